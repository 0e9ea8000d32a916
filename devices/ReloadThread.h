#pragma once
// The worker that rebuilds the drive list and the optical-drive description
// for a page, so the interface stays responsive. It announces the start
// (OnRefreshing) and the end (OnLoading); in between the page shows itself
// busy and does not walk the list.
//
// Runs of one thread object follow each other (its own mutex); builds of
// different pages' threads take turns inside the drive-list builder. The new
// list replaces the old one in one step under DriveListLock(), with
// CurrentDrive re-selected or cleared, so a page never sees half a list.

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

class QThreadLoad : public QThread {
    Q_OBJECT
public:
    explicit QThreadLoad(QObject* parent = nullptr);
    // Waits for a running reload to finish.
    ~QThreadLoad() override;

signals:
    void OnLoading();     // the reload is finished
    void OnRefreshing();  // the reload starts

protected:
    void run() override;

private:
    QMutex mutex_;
    QWaitCondition condition_;
};
