#pragma once
// Tests of how the process ends (a stop signal, what it leaves behind) run
// one test of this same program again as a child and look at how it ended.

#include <QByteArray>
#include <QList>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs this test program again with only TEST, in an environment of ENV
// and QT_QPA_PLATFORM=offscreen (nothing else is inherited); returns the
// child's wait status, -1 when it could not be run or waited for.
inline int RunTestInChild(const char* test, QList<QByteArray> env)
{
    const QByteArray filter = QByteArray("--gtest_filter=") + test;
    char self[] = "/proc/self/exe";
    char* argv[] = {self, const_cast<char*>(filter.constData()), nullptr};
    env.append("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (const QByteArray& e : env) envp.push_back(const_cast<char*>(e.constData()));
    envp.push_back(nullptr);
    pid_t child = -1;
    if (::posix_spawn(&child, self, nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    return status;
}

// In such a child: sends itself SIG and waits for the stop-signal watcher
// to end the process by it (the signal may cut one sleep short); should it
// not within 10 s, the child ends with status 0, which its parent reports.
[[noreturn]] inline void SignalSelfAndWait(int sig)
{
    ::kill(::getpid(), sig);
    for (int i = 0; i < 100; ++i) ::usleep(100000);
    ::_exit(0);
}
