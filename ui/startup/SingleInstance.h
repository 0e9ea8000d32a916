#pragma once
// Only one copy of the program runs at a time. The running copy holds an
// exclusive lock (flock) on a file named by the program's instance key in
// the user's runtime folder; the system drops the lock with the process,
// so a copy that crashed or was killed never blocks a later start.

#include <QString>

inline constexpr char kSingleInstanceKey[] = "7b3e0c52-d49a-4e86-b1f7-2a6c90e15d34";

// The lock file: <runtime folder>/<key>.lock (the temporary folder when
// there is no runtime folder).
QString SingleInstanceLockPath();

// What a second copy tells the user before it ends: on standard error, and
// in the kit's small message box where a screen shows it (HEADLESS false).
QString AlreadyRunningMessage();
void TellAlreadyRunning(bool headless);

class SingleInstanceLock {
public:
    explicit SingleInstanceLock(QString path = SingleInstanceLockPath());
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    enum class Result {
        Acquired,        // this process is the one copy
        HeldElsewhere,   // another process holds the lock
        Unavailable,     // the lock file cannot be used; nothing is known
    };
    Result Acquire();
    // Drops the lock (the destructor does too).
    void Release();

private:
    QString path_;
    int fd_ = -1;
};
