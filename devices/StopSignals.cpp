#include "devices/StopSignals.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <ftw.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "devices/GlobalApp.h"

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kGraceMs = 30000;

std::atomic<int> received{0};
std::atomic<int> guards{0};
int wakeRead = -1;
int wakeWrite = -1;

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void onStopSignal(int sig)
{
    const int saved = errno;
    int none = 0;
    received.compare_exchange_strong(none, sig);
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite, &byte, 1);
    errno = saved;
}

std::mutex& scratchLock()
{
    static std::mutex lock;
    return lock;
}

// What a stop signal cleans up: a folder to remove, or a process group to
// kill (group > 0).
struct Leftover {
    std::string folder;
    int group = 0;
};

std::map<std::uint64_t, Leftover>& leftovers()
{
    static std::map<std::uint64_t, Leftover> listed;
    return listed;
}

std::uint64_t lastTicket = 0;

std::uint64_t listLeftover(Leftover leftover)
{
    std::lock_guard<std::mutex> hold(scratchLock());
    leftovers()[++lastTicket] = std::move(leftover);
    return lastTicket;
}

// The temporary names of files being written. Their own lock: a writer
// holds it while it makes, renames or removes a name on a destination
// that may be slow.
struct TemporaryName {
    int dirFd = -1;
    std::string name;
};

std::timed_mutex& namesLock()
{
    static std::timed_mutex lock;
    return lock;
}

std::map<std::uint64_t, TemporaryName>& temporaryNames()
{
    static std::map<std::uint64_t, TemporaryName> listed;
    return listed;
}

std::uint64_t lastNameTicket = 0;
bool namesRemoved = false;  // the process is ending: no name may be made

// Removes the listed names; a writer in the middle of a step is waited
// for, but not for ever (a destination that does not answer).
void removeTemporaryNames()
{
    std::unique_lock<std::timed_mutex> hold(namesLock(), std::defer_lock);
    if (!hold.try_lock_for(std::chrono::seconds(5))) return;
    namesRemoved = true;
    for (const auto& [ticket, listed] : temporaryNames()) {
        ::unlinkat(listed.dirFd, listed.name.c_str(), 0);
        ::close(listed.dirFd);
    }
    temporaryNames().clear();
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    ::remove(path);
    return 0;  // what cannot be removed is left; the rest still goes
}

// Kills the listed helper programs (so that none writes into a folder
// again), then removes the listed folders, deepest entries first, without
// following symbolic links or leaving the folder's file system.
void cleanUpLeftovers()
{
    removeTemporaryNames();
    std::lock_guard<std::mutex> hold(scratchLock());
    for (const auto& [ticket, leftover] : leftovers())
        if (leftover.group > 0) {
            ::kill(-leftover.group, SIGKILL);
            // Before the helper made its session the group does not exist.
            ::kill(leftover.group, SIGKILL);
        }
    for (const auto& [ticket, leftover] : leftovers())
        if (!leftover.folder.empty())
            ::nftw(leftover.folder.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
    leftovers().clear();
}

[[noreturn]] void endBySignal(int sig)
{
    cleanUpLeftovers();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::kill(::getpid(), sig);
    // The signal ends the process on its way back; should it not:
    ::usleep(200000);
    ::_exit(128 + sig);
}

// Reads one byte of the pipe within timeoutMs (-1: no limit).
bool wakeWithin(int timeoutMs)
{
    pollfd p{wakeRead, POLLIN, 0};
    const int r = ::poll(&p, 1, timeoutMs);
    if (r <= 0) return false;
    unsigned char byte;
    return ::read(wakeRead, &byte, 1) == 1;
}

void watch()
{
    while (!wakeWithin(-1)) {
    }
    const int sig = received.load();
    App().RequestStop();
    const auto start = std::chrono::steady_clock::now();
    while (guards.load() > 0) {
        // A second signal does not wait any longer.
        if (wakeWithin(50)) break;
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kGraceMs)) break;
    }
    endBySignal(sig);
}

}  // namespace

void InstallStopSignals()
{
    static const bool installed = [] {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        wakeRead = fds[0];
        wakeWrite = fds[1];
        std::thread(watch).detach();
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (const int sig : kSignals) {
            // A signal ignored from the start (nohup, a background job of a
            // shell) stays ignored.
            struct sigaction before {};
            if (::sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
            ::sigaction(sig, &action, nullptr);
        }
        return true;
    }();
    (void)installed;
}

std::uint64_t RemoveOnStopSignal(const std::string& folder)
{
    if (folder.empty()) return 0;
    return listLeftover({folder, 0});
}

std::uint64_t KillGroupOnStopSignal(int group)
{
    if (group <= 0) return 0;
    return listLeftover({std::string(), group});
}

void ForgetOnStopSignal(std::uint64_t ticket)
{
    if (ticket == 0) return;
    std::lock_guard<std::mutex> hold(scratchLock());
    leftovers().erase(ticket);
}

std::uint64_t RemoveNameOnStopSignal(int dirFd, const std::string& name, const std::function<bool()>& make)
{
    std::lock_guard<std::timed_mutex> hold(namesLock());
    if (namesRemoved) {
        errno = EINTR;
        return 0;
    }
    const int own = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return 0;
    if (!make()) {
        const int error = errno;
        ::close(own);
        errno = error;
        return 0;
    }
    temporaryNames()[++lastNameTicket] = TemporaryName{own, name};
    return lastNameTicket;
}

int ChangeNameOnStopSignal(std::uint64_t ticket, const std::function<int()>& step)
{
    if (ticket == 0) return step();
    std::lock_guard<std::timed_mutex> hold(namesLock());
    const auto it = temporaryNames().find(ticket);
    if (namesRemoved || it == temporaryNames().end()) {
        errno = EINTR;
        return -1;
    }
    const int result = step();
    const int error = errno;
    // ENOENT from a rename may be the new name's folder that is missing:
    // the name stays listed while it is still there.
    struct stat left;
    if (result == 0 ||
        (error == ENOENT && ::fstatat(it->second.dirFd, it->second.name.c_str(), &left, AT_SYMLINK_NOFOLLOW) != 0)) {
        ::close(it->second.dirFd);
        temporaryNames().erase(it);
    }
    errno = error;
    return result;
}

int StopSignalReceived()
{
    return received.load();
}

StopSignalGuard::StopSignalGuard()
{
    guards.fetch_add(1);
}

StopSignalGuard::~StopSignalGuard()
{
    guards.fetch_sub(1);
}

void EndIfStopSignalled()
{
    const int sig = received.load();
    if (sig == 0) return;
    const auto start = std::chrono::steady_clock::now();
    while (guards.load() > 0 && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kGraceMs))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    endBySignal(sig);
}
