#pragma once
// Hands tree-expansion requests from a scanning thread to the GUI thread.
//
// StartExpand stores the folder id and starts the thread (or wakes it when
// it still runs); the thread emits the id once through SetExpandTree and
// ends. The results window receives the signal queued, on the GUI thread,
// and opens that folder in its tree. A request that arrives while the
// thread still runs replaces the stored id: it is emitted in place of the
// earlier one if the thread has not yet taken the id, and is lost
// otherwise.

#include <QMutex>
#include <QThread>
#include <QWaitCondition>
#include <cstdint>

class QTreeExpandThread : public QThread {
    Q_OBJECT
public:
    explicit QTreeExpandThread(QObject* parent = nullptr);
    ~QTreeExpandThread() override;

    void StartExpand(std::uint32_t id);

signals:
    void SetExpandTree(unsigned long id);

protected:
    void run() override;

private:
    QMutex mutex_;
    QWaitCondition wake_;
    std::uint32_t id_ = 0;
};
