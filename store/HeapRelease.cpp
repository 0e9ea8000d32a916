#include "store/HeapRelease.h"

#include <QThreadPool>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void ReleaseFreedHeapNow()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void ReleaseFreedHeap()
{
    QThreadPool::globalInstance()->start([] { ReleaseFreedHeapNow(); });
}
