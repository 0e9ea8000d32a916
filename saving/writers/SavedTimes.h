#pragma once
// The time a saved file (or zip entry) gets from its found item.
//
// Which field and which encoding follow the record and the file system it
// came from:
//   - a contiguous entry of the scan itself (carved, Origin 0): its
//     creation field as a FILETIME;
//   - an NTFS record found on a FAT or exFAT volume (Origin 0xFFFFFE) and
//     NTFS entries: the modification field as a FILETIME;
//   - FAT entries and entries of an earlier FAT found by a deep scan (any
//     other Origin): the modification field as a DOS pair (time in the low,
//     date in the high 32 bits);
//   - exFAT entries (Origin 0): the exFAT stamp (date in the high, time in
//     the low 16 bits) held in the high 32 bits of the field.
// FILETIMEs count in UTC. DOS and exFAT stamps carry no zone: they are the
// local time of the machine that wrote them, taken here as the local time
// of this machine. A stamp that is no real date (month 0, 30 February,
// hour 25, an all-zero field) gives no time: the file keeps the time of
// its writing rather than a made-up one. Linux keeps no creation time, so
// only the modification time is restored.

#include <QDateTime>
#include <cstdint>
#include <ctime>
#include <optional>

#include "store/FoundItemRecord.h"

// fileSystemCode: 2 FAT, 3 exFAT, 4 NTFS, 5 disc.
std::optional<timespec> SavedModificationTime(const FoundItemRecord& record, std::uint8_t fileSystemCode);

// The same time as a local date and time for a zip entry; invalid when none.
QDateTime SavedModificationDateTime(const FoundItemRecord& record, std::uint8_t fileSystemCode);
