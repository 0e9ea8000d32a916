// Preloaded into bkprobe by the shell tests: the process's renames, links,
// new folders and new files (openat with O_CREAT) meet a destination that
// refuses names, as NTFS mounted with Windows name rules does (EINVAL) or
// FUSE's exFAT (ENOENT), without a mount. A name is refused when it holds
// one of <>:"\|?* or a control character, ends in a dot or a space, or
// names a device (CON, PRN, AUX, NUL, COM0-9, LPT0-9, with or without an
// extension); the errno is REFUSE_ERRNO ("EINVAL", the default, or
// "ENOENT"). With REFUSE_ERRNO "ENAMETOOLONG" only names longer than 143
// bytes are refused.
#undef _FORTIFY_SOURCE
#include <ctype.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

namespace {

int refusal()
{
    const char* e = getenv("REFUSE_ERRNO");
    if (e && strcmp(e, "ENOENT") == 0) return ENOENT;
    if (e && strcmp(e, "ENAMETOOLONG") == 0) return ENAMETOOLONG;
    return EINVAL;
}

int device(const char* name)
{
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL"};
    size_t stem = strcspn(name, ".");
    while (stem > 0 && name[stem - 1] == ' ') --stem;
    for (int i = 0; i < 4; ++i)
        if (stem == 3 && strncasecmp(name, devices[i], 3) == 0) return 1;
    return stem == 4 && (strncasecmp(name, "COM", 3) == 0 || strncasecmp(name, "LPT", 3) == 0) && isdigit(static_cast<unsigned char>(name[3]));
}

int refused(const char* path)
{
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    const size_t n = strlen(name);
    if (n == 0 || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return 0;
    if (refusal() == ENAMETOOLONG) return n > 143;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
        if (*p < 0x20 || *p == 0x7F || strchr("<>:\"\\|?*", *p)) return 1;
    return name[n - 1] == '.' || name[n - 1] == ' ' || device(name);
}

}  // namespace

#define REAL(type, name, args) (reinterpret_cast<type(*) args>(dlsym(RTLD_NEXT, #name)))

extern "C" {

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags)
{
    if (refused(newpath)) {
        errno = refusal();
        return -1;
    }
    return REAL(int, renameat2, (int, const char*, int, const char*, unsigned int))(olddirfd, oldpath, newdirfd, newpath,
                                                                                     flags);
}

int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath)
{
    if (refused(newpath)) {
        errno = refusal();
        return -1;
    }
    return REAL(int, renameat, (int, const char*, int, const char*))(olddirfd, oldpath, newdirfd, newpath);
}

int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags)
{
    if (refused(newpath)) {
        errno = refusal();
        return -1;
    }
    return REAL(int, linkat, (int, const char*, int, const char*, int))(olddirfd, oldpath, newdirfd, newpath, flags);
}

int mkdirat(int dirfd, const char* path, mode_t mode)
{
    if (refused(path)) {
        errno = refusal();
        return -1;
    }
    return REAL(int, mkdirat, (int, const char*, mode_t))(dirfd, path, mode);
}

int openat(int dirfd, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
        if ((flags & O_CREAT) && refused(path)) {
            errno = refusal();
            return -1;
        }
    }
    return REAL(int, openat, (int, const char*, int, ...))(dirfd, path, flags, mode);
}

}  // extern "C"
