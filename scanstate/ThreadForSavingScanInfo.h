#pragma once
// The worker each results window owns for writing its scan into a
// scan-state file and for loading one back (ScanStateApp.h does the work;
// this thread runs it off the GUI thread and reports through signals).
//
// StartTask takes one request at a time: while a task runs, another
// request is refused (false), not queued. A save ends with CompleteProcess
// when the file was written and committed, else with ScanFileStatus (the
// reason) and AbortProcess; ScanStateSaved is set only after the commit. A
// load ends with HideMacFileSysWidget (the totals) and ShowRootChildItems;
// a file that is refused leaves the results on show as they were and says
// why through ScanFileStatus.

#include <QMutex>
#include <QString>
#include <QThread>
#include <cstdint>

#include "scanstate/ScanStateApp.h"

class ThreadForSavingScanInfo : public QThread {
    Q_OBJECT
public:
    enum Mode : int { LoadMode = 0, SaveMode = 1 };

    explicit ThreadForSavingScanInfo(QObject* parent = nullptr);
    // Waits for a running task to end.
    ~ThreadForSavingScanInfo() override;

    // mode 1 save, 0 load; tag: handed back by a save's final signal (0 the
    // window closes, 1 it goes back, 2 home, 3 it stays). False, and
    // nothing started, while a task runs.
    bool StartTask(const QString& path, int mode, uint tag);

    // False only when the scanner of the file refuses its header: the
    // scanned image or disk is not there (its hint has been sent).
    static bool CheckScanFile(const QString& path);

    // What the last task ended with (read after it has finished).
    QString LastError() const;
    ScanStateLoad LastLoadOutcome() const;
    // The file system of the last load's results (ScanStateLoadResult).
    std::uint8_t LastLoadFileSystem() const;
    bool LastSaveSucceeded() const;
    // The path of the last request.
    QString LastPath() const;

signals:
    void SetMaxProgressValue(ulong);
    void SetProgressValue(ulong);
    void ScanFileStatus(QString);
    void AbortProcess(uint);
    void CompleteProcess(uint);
    void ProcessInfo(QString);
    void SetStatusMsg(bool);
    void ProcessStart();
    void SaveScanMaxProgressValue(ulong);
    void SaveScanProgressValue(ulong);
    void ShowRootChildItems(bool);
    void HideMacFileSysWidget(QString);

protected:
    void run() override;

private:
    void runSave();
    void runLoad();

    mutable QMutex mutex_;
    QString path_;
    int mode_ = LoadMode;
    uint tag_ = 0;
    std::uint8_t fsCode_ = 0;
    QString refusal_;
    QString lastError_;
    ScanStateLoad lastLoad_ = ScanStateLoad::Invalid;
    std::uint8_t lastLoadFileSystem_ = 0;
    bool lastSave_ = false;
};
