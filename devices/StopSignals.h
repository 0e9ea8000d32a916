#pragma once
// How the program and bkprobe end on SIGTERM, SIGINT and SIGHUP: the work
// that would leave something unfinished behind (a file being written under
// a temporary name, an image not complete) is asked to stop, removes what
// it has not finished, and then the process ends by the signal, with the
// status the signal gives.
//
// The handler only notes the signal and writes a byte into a pipe (both
// async-signal-safe); a watcher thread reads the pipe, raises the stop flag
// (GlobalApp::RequestStop) that every worker checks, waits while a
// StopSignalGuard lives (at most 30 seconds; a second signal ends the wait
// at once), then restores the signal's default action and sends it again.
// Work that leaves nothing behind needs no guard: the process ends at once.
// Folders of scratch files that must have names (copies that another
// program opens by path) are listed with RemoveOnStopSignal and removed,
// with what they hold, just before the process ends by the signal; the
// helper programs that may still write into them are killed first.
// The temporary names of files being written (where the file system has
// no anonymous files) are listed too: whatever ends the wait (the work
// done, a second signal, the grace time) they are removed before the
// process ends. Only SIGKILL (or a crash) can still leave a temporary name
// behind.

#include <cstdint>
#include <functional>
#include <string>

// Installs the handlers (a signal ignored when the process started stays
// ignored) and starts the watcher; later calls do nothing.
void InstallStopSignals();

// The signal that asked the process to end, 0 while none did. A worker
// that sees it removes what it has not finished instead of keeping it.
int StopSignalReceived();

// Lists FOLDER for removal when a stop signal ends the process; returns a
// ticket for ForgetOnStopSignal (0 when the folder is empty).
std::uint64_t RemoveOnStopSignal(const std::string& folder);
// Lists a helper program started in a session of its own (its process
// group GROUP) to be killed, with the processes it started, before the
// folders go; 0 when GROUP is not a process.
std::uint64_t KillGroupOnStopSignal(int group);
// Takes a folder or a group off the list (its owner removed or ended it).
void ForgetOnStopSignal(std::uint64_t ticket);

// A temporary name `name` in the folder dirFd (a descriptor of its own is
// kept): make creates it (true when it did) and the name is listed for
// removal when a stop signal ends the process. The ticket, or 0 when make
// failed (errno as make left it) or the process is already ending by a
// stop signal (make is not run then; errno EINTR). make runs while the
// removal cannot, so no name is ever made behind its back.
std::uint64_t RemoveNameOnStopSignal(int dirFd, const std::string& name, const std::function<bool()>& make);
// Runs step, which renames the listed name away or removes it (0, or -1
// with errno), while the removal cannot run; the name is taken off the list
// when it is gone (step succeeded, or said ENOENT). Once the process is
// ending by a stop signal the name is gone already and step is not run:
// -1 with errno EINTR. A ticket of 0 (no name listed) just runs step.
int ChangeNameOnStopSignal(std::uint64_t ticket, const std::function<int()>& step);

// While one lives, a stop signal waits for the work to stop and clean up.
class StopSignalGuard {
public:
    StopSignalGuard();
    ~StopSignalGuard();
    StopSignalGuard(const StopSignalGuard&) = delete;
    StopSignalGuard& operator=(const StopSignalGuard&) = delete;
};

// On the main thread's way out: when a stop signal came, ends the process
// by it (after the guards are gone); returns otherwise.
void EndIfStopSignalled();
