// Taking the exFAT scanner back from the header of a saved scan, its FAT
// copy and cluster map from the loaded files, and handing both to a save.
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "devices/ByteReader.h"
#include "devices/GlobalApp.h"
#include "scanners/exfat/CexFAT.h"
#include "scanners/ntfs/NtfsRestore.h"

namespace {

// n bytes from offset; zeros past the end of the file. False on a read error.
bool readFileBytes(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, out + done, n - done, off_t(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) break;
        done += std::size_t(r);
    }
    std::memset(out + done, 0, n - done);
    return true;
}

}  // namespace

int CexFAT::RestoreVolumeFromScanInfo(std::uint8_t* header, std::size_t headerBytes)
{
    if (!header || headerBytes < 1024) return 0;
    const ByteReader h(header, headerBytes);
    SourceDriveId = h.u8or(2);
    FatLength = h.le32or(4);
    RootDirCluster = h.le32or(8);
    ClusterMapBytes = h.le32or(12);
    FatDirSectorsPerCluster = h.u8or(17);
    FileSystemKind = h.u8or(18);
    FatChoice = std::min<std::uint8_t>(h.u8or(19), 2);
    FatOffset = h.le32or(20);
    SectorsPerCluster = h.le16or(60);
    ReadThroughPath = h.u8or(63);
    readMode_ = ReadThroughPath;
    VolumeStartSector = h.le64or(64);
    VolumeEndSector = h.le64or(72);
    VolumeLength = h.le64or(80);
    AbsoluteSectors = h.u8or(358) ? 1 : 0;
    SourcePath = SavedScanSourcePath(header, headerBytes);
    ClusterCount = h.le32or(955);
    NtfsSectorsPerCluster = std::uint16_t(h.le32or(982));
    // Where the cluster heap begins (0: no boot sector was usable, clusters
    // counted from the volume's first sector, as the deep scan does then).
    HeapStart = h.le64or(986);
    NextItemId = 5;
    GlobalApp& g = App();
    g.EntriesFoundCount = 0;
    g.ScannedEntryCount = 0;
    g.FoundFileCount = 0;
    g.FoundBytesTotal = 0;
    const int ok = RestoreSourceFromScanInfo(header, headerBytes, SourcePath);
    // A disk found under a new number is read under that number.
    if (ok) SourceDriveId = header[2];
    return ok;
}

bool CexFAT::AdoptSavedTables(OwnedFd fatCopy, OwnedFd clusterMap)
{
    if (fatCopyFd_ >= 0) ::close(fatCopyFd_);
    if (clusterMapFd_ >= 0) ::close(clusterMapFd_);
    fatUnreadable_.clear();
    forgetBitmap();
    fatCopyFd_ = fatCopy.release();
    clusterMapFd_ = clusterMap.release();
    return true;
}

bool CexFAT::ReadFatCopyBytes(std::uint64_t offset, std::uint8_t* out, std::size_t n) const
{
    if (fatCopyFd_ < 0) return false;
    return readFileBytes(fatCopyFd_, offset, out, n);
}

bool CexFAT::ReadClusterMapBytes(std::uint64_t offset, std::uint8_t* out, std::size_t n) const
{
    if (clusterMapFd_ < 0) return false;
    return readFileBytes(clusterMapFd_, offset, out, n);
}
