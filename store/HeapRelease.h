#pragma once

// Results of a large scan are many small blocks; once they are freed the
// allocator keeps their pages, so the process stays as large as it was with
// the results. ReleaseFreedHeap hands those pages back to the system on a
// pool thread (the walk over the free lists takes tens of milliseconds for
// half a million results, which the interface does not wait for).
void ReleaseFreedHeap();
