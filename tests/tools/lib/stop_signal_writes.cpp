// Preloaded into bkprobe by the shell tests: stop signals that come at a
// chosen moment of a write, slow writes, and a destination without
// anonymous files, without a debugger, strace or a mount.
//   STOP_AT_WRITE_END=N  the pwrite (or kernel copy, copy_file_range)
//                        that ends at byte N of its file sends
//                        the process SIGTERM (STOP_SIGNAL=INT or HUP for
//                        another), lets 100 ms pass for the signal to be
//                        taken, and only then writes; with
//                        STOP_AT_MATCH=K the K-th write that ends there
//                        (the first by default);
//   STOP_AGAIN_MS=M      ... and sends the same signal again M ms after
//                        the first (inside that write);
//   SLOW_WRITES_US=U     every write and pwrite waits U microseconds first;
//   NO_TMPFILE=1         opening an anonymous file (O_TMPFILE) fails with
//                        EOPNOTSUPP, as on FUSE and FAT.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace {

long long envNumber(const char* name, long long fallback)
{
    const char* v = getenv(name);
    if (!v || !*v) return fallback;
    return strtoll(v, nullptr, 10);
}

// Sleeps the whole time even when a signal handler runs meanwhile.
void pause(long long micros)
{
    if (micros <= 0) return;
    timespec left{time_t(micros / 1000000), long(micros % 1000000) * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

int stopSignal()
{
    const char* s = getenv("STOP_SIGNAL");
    if (s && strcmp(s, "INT") == 0) return SIGINT;
    if (s && strcmp(s, "HUP") == 0) return SIGHUP;
    return SIGTERM;
}

void beforeWrite(long long offset, size_t count)
{
    const int saved = errno;
    pause(envNumber("SLOW_WRITES_US", 0));
    const long long end = envNumber("STOP_AT_WRITE_END", -1);
    static long long matches = 0;
    if (end >= 0 && offset >= 0 && offset + (long long)count == end &&
        __atomic_add_fetch(&matches, 1, __ATOMIC_SEQ_CST) == envNumber("STOP_AT_MATCH", 1)) {
        const int sig = stopSignal();
        kill(getpid(), sig);
        const long long again = envNumber("STOP_AGAIN_MS", -1);
        if (again >= 0) {
            pause(again * 1000);
            kill(getpid(), sig);
        }
        pause(100000);
    }
    errno = saved;
}

bool refuseTmpfile(int flags)
{
    if ((flags & O_TMPFILE) != O_TMPFILE || envNumber("NO_TMPFILE", 0) == 0) return false;
    errno = EOPNOTSUPP;
    return true;
}

}  // namespace

#define REAL(type, name, args) (reinterpret_cast<type(*) args>(dlsym(RTLD_NEXT, #name)))

extern "C" {

ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t offset)
{
    beforeWrite(offset, count);
    return REAL(ssize_t, pwrite64, (int, const void*, size_t, off64_t))(fd, buf, count, offset);
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset)
{
    beforeWrite(offset, count);
    return REAL(ssize_t, pwrite, (int, const void*, size_t, off_t))(fd, buf, count, offset);
}

ssize_t write(int fd, const void* buf, size_t count)
{
    // Standard output and error are not held up.
    if (fd > 2) beforeWrite(-1, count);
    return REAL(ssize_t, write, (int, const void*, size_t))(fd, buf, count);
}

ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t count, unsigned flags)
{
    beforeWrite(outOffset ? *outOffset : -1, count);
    return REAL(ssize_t, copy_file_range, (int, off64_t*, int, off64_t*, size_t, unsigned))(in, inOffset, out,
                                                                                          outOffset, count, flags);
}

int openat(int dirfd, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = mode_t(va_arg(ap, int));
        va_end(ap);
    }
    if (refuseTmpfile(flags)) return -1;
    return REAL(int, openat, (int, const char*, int, ...))(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = mode_t(va_arg(ap, int));
        va_end(ap);
    }
    if (refuseTmpfile(flags)) return -1;
    return REAL(int, openat64, (int, const char*, int, ...))(dirfd, path, flags, mode);
}

int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = mode_t(va_arg(ap, int));
        va_end(ap);
    }
    if (refuseTmpfile(flags)) return -1;
    return REAL(int, open, (const char*, int, ...))(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = mode_t(va_arg(ap, int));
        va_end(ap);
    }
    if (refuseTmpfile(flags)) return -1;
    return REAL(int, open64, (const char*, int, ...))(path, flags, mode);
}

}  // extern "C"
