// Taking the FAT scanner back from the header of a saved scan.
#include <algorithm>

#include "devices/ByteReader.h"
#include "devices/GlobalApp.h"
#include "scanners/fat/CDosPartition.h"
#include "scanners/ntfs/NtfsRestore.h"

int CDosPartition::RestoreVolumeFromScanInfo(std::uint8_t* header, std::size_t headerBytes)
{
    if (!header || headerBytes < 1024) return 0;
    const ByteReader h(header, headerBytes);
    SourceDrive = h.u8or(2);
    FatSectors = h.le32or(4);
    RootCluster = h.le32or(8);
    // The number of FAT copies decides where the data area begins.
    const std::uint8_t copies = h.u8or(16);
    FatCount = copies == 1 ? 1 : 2;
    SectorsPerCluster = h.u8or(17);
    FatType = std::min<std::uint8_t>(h.u8or(18), 2);
    FatChoice = std::min<std::uint8_t>(h.u8or(19), 2);
    ReservedSectors = h.le32or(20);
    RootDirSectors = h.le32or(24);
    NtfsSectorsPerCluster = h.le16or(60) ? h.le16or(60) : 1;
    ReadThroughPath = h.u8or(63);
    readMode_ = ReadThroughPath;
    VolumeStart = h.le64or(64);
    VolumeEnd = h.le64or(72);
    VolumeSectors = h.le64or(80);
    AbsoluteSectors = h.u8or(358) ? 1 : 0;
    SourcePath = SavedScanSourcePath(header, headerBytes);
    NextEntryId = 2;
    // The clusters the data area can hold, in signed 64-bit arithmetic and
    // kept inside 0 .. 2^32 - 1 whatever the header says.
    if (SectorsPerCluster != 0) {
        const std::int64_t data = std::int64_t(VolumeSectors & 0x3FFFFFFFFFFFFFFFull) -
                                  (std::int64_t(FatCount) * FatSectors + RootDirSectors + ReservedSectors);
        const std::int64_t clusters = data / SectorsPerCluster + 2;
        MaxCluster = std::uint32_t(std::clamp<std::int64_t>(clusters, 0, UINT32_MAX));
    } else {
        MaxCluster = 0;
    }
    GlobalApp& g = App();
    g.EntriesFoundCount = 0;
    g.ScannedEntryCount = 0;
    g.FoundFileCount = 0;
    g.FoundBytesTotal = 0;
    const int ok = RestoreSourceFromScanInfo(header, headerBytes, SourcePath);
    // A disk found under a new number is read under that number.
    if (ok) SourceDrive = header[2];
    return ok;
}
