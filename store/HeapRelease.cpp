/*
 * Does nothing when the C library is not glibc.
 */
#include "store/HeapRelease.h"

#include <QThreadPool>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void ReleaseFreedHeap()
{
#if defined(__GLIBC__)
    QThreadPool::globalInstance()->start([] { malloc_trim(0); });
#endif
}
