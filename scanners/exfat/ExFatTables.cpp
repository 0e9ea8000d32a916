// The FAT copy, its verification and the cluster map.
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "devices/GlobalApp.h"
#include "devices/WrittenFile.h"
#include "scanners/exfat/CexFAT.h"

namespace {
// Sectors of the FAT read and written at a time.
constexpr std::uint32_t kFatBlockSectors = 2048;
}  // namespace

QString CexFAT::TempFolder() const
{
    return App().TempFolderPath.isEmpty() ? QDir::tempPath() : App().TempFolderPath;
}

int CexFAT::openScratch(const QString& what)
{
    const int fd = OpenScratchFile(TempFolder());
    if (fd < 0) failTempFile(what, errno);
    return fd;
}

void CexFAT::failTempFile(const QString& what, int error)
{
    failure_ = tr("The scan cannot write %1 in its temporary folder %2: %3")
                   .arg(what, TempFolder(), QString::fromLocal8Bit(std::strerror(error)));
}

bool CexFAT::readFatSectors(std::uint64_t sector, std::uint32_t count, void* buffer)
{
    // FAT sectors are addressed from the volume start even when the rest of
    // the scan reads absolute sectors.
    return ReadSectors(sector, count, buffer) != 0;
}

bool CexFAT::VerifyAndLoadFat()
{
    std::uint8_t first[512] = {};
    // A first sector that cannot be read says nothing against the FAT: it
    // is copied like a readable one, its unreadable sectors noted, so that
    // chains are followed as far as they can be read (and no further)
    // instead of every file being taken as one contiguous run.
    const bool readable = readFatSectors(FatOffset, 1, first);
    const bool valid = !readable || (first[0] == 0xF8 && first[1] == 0xFF && first[2] == 0xFF);
    // The FAT is read once, in large blocks, and copied as it is read;
    // Stop stays disabled meanwhile.
    UncancellableStep step(*this, 2);
    if (valid) BeginPhase(DeepScanMode ? tr("Phase 1 of 6") : tr("Phase 1 of 3"), PhaseFirst);
    FatChoice = valid ? 0 : 2;
    const bool loaded = LoadFat();
    if (DeepScanMode)
        BeginPhase(tr("Phase 2 of 6"), PhaseBetween3);
    else
        BeginPhase(tr("Phase 2 of 3"), PhaseLongPass);
    return loaded;
}

bool CexFAT::LoadFat()
{
    if (fatCopyFd_ >= 0) ::close(fatCopyFd_);
    fatCopyFd_ = -1;
    fatUnreadable_.clear();
    forgetBitmap();
    const int fd = openScratch(tr("the copy of the FAT"));
    if (fd < 0) return false;
    bool written = true;
    const std::uint64_t first = FatOffset + (FatChoice == 1 ? FatLength : 0);
    emit SetMaxProgressValue(std::uint32_t(std::min<std::uint64_t>(FatLength, UINT32_MAX)));
    SendProgress(1);
    emit ProcessInfo(tr("Loading FAT"));
    {
        UncancellableStep step(*this, 2);
        std::vector<std::uint8_t> block(std::size_t(std::min<std::uint64_t>(kFatBlockSectors, std::max<std::uint64_t>(FatLength, 1))) * 512);
        for (std::uint64_t i = 0; i < FatLength && !StopRequested();) {
            const std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(kFatBlockSectors, FatLength - i));
            if (!readFatSectors(first + i, n, block.data())) {
                // An unreadable FAT sector is copied as zeros and noted:
                // its entries are read as unknown, which ends every chain
                // that reaches them (the file is partial from there).
                for (std::uint32_t s = 0; s < n; ++s)
                    if (!readFatSectors(first + i + s, 1, block.data() + std::size_t(s) * 512)) {
                        std::memset(block.data() + std::size_t(s) * 512, 0, 512);
                        fatUnreadable_.push_back(std::uint32_t(i + s));
                    }
            }
            if (const int e = PwriteAll(fd, block.data(), std::size_t(n) * 512, i * 512)) {
                failTempFile(tr("the copy of the FAT"), e);
                written = false;
                break;
            }
            i += n;
            SendProgress(std::uint32_t(std::min<std::uint64_t>(i, UINT32_MAX)));
        }
    }
    if (!written) {
        ::close(fd);
        return false;
    }
    fatCopyFd_ = fd;
    return true;
}

std::uint32_t CexFAT::findBitmapCluster()
{
    // The root directory's bitmap entry names it; mkfs puts it at cluster 2.
    if (!ValidCluster(RootDirCluster)) return 2;
    std::vector<std::uint8_t> root(ClusterBytes());
    if (!ReadCluster(RootDirCluster, 0, root.data(), SectorsPerCluster)) return 2;
    const ByteReader r(root.data(), root.size());
    for (std::size_t at = 0; r.has(at, exfat::kEntryBytes); at += exfat::kEntryBytes) {
        const std::uint8_t t = r.u8or(at);
        if (t == exfat::TypeEndOfDirectory) break;
        // The first bitmap (of the first FAT) is the one the volume uses.
        if (t == exfat::TypeBitmap && (r.u8or(at + 1) & 1) == 0) {
            const std::uint32_t c = r.le32or(at + 20);
            return ValidCluster(c) ? c : 2;
        }
    }
    return 2;
}

bool CexFAT::BuildClusterMap()
{
    if (clusterMapFd_ >= 0) ::close(clusterMapFd_);
    clusterMapFd_ = -1;
    ClusterMapBytes = 0;
    // Kept open for reading and writing: the lost-folder report marks
    // clusters in it after it is built.
    const int fd = openScratch(tr("the cluster map"));
    if (fd < 0) return false;
    clusterMapFd_ = fd;

    emit ProcessInfo(tr("Searching Critical Information"));
    const std::uint64_t bitmapBytes = (std::uint64_t(ClusterCount) + 7) / 8;
    const std::uint64_t bitmapSectors = (bitmapBytes + 511) / 512;
    const std::uint64_t spc = std::max<std::uint32_t>(SectorsPerCluster, 1);
    emit SetMaxProgressValue(std::uint32_t(std::min<std::uint64_t>((bitmapSectors + spc - 1) / spc * spc, UINT32_MAX)));
    SendProgress(1);
    emit StopProcess(0);

    // Without a usable boot sector or a heap worked out there is no bitmap
    // to read: every cluster counts as free.
    if (!HeapPlaced()) {
        emit StopProcess(1);
        return true;
    }
    BitmapFirstCluster = findBitmapCluster();
    std::vector<std::uint32_t> chain = ClusterChain(BitmapFirstCluster);
    const std::uint64_t neededClusters = (bitmapSectors + spc - 1) / spc;
    if (chain.size() < neededClusters) chain = FileClusters(BitmapFirstCluster, bitmapSectors * 512, true);

    std::vector<std::uint8_t> bits(ClusterBytes());
    std::vector<std::uint8_t> block;
    std::uint64_t b = 0;
    std::uint32_t progress = 1;
    for (std::uint32_t c : chain) {
        if (b >= ClusterCount) break;
        if (!ReadCluster(c, 0, bits.data(), SectorsPerCluster)) std::fill(bits.begin(), bits.end(), 0);
        const std::uint64_t take = std::min<std::uint64_t>(std::uint64_t(bits.size()) * 8, ClusterCount - b);
        block.assign(std::size_t(take), 0);
        for (std::uint64_t k = 0; k < take; ++k) block[std::size_t(k)] = (bits[std::size_t(k / 8)] >> (k % 8)) & 1;
        if (const int e = PwriteAll(fd, block.data(), std::size_t(take), b)) {
            failTempFile(tr("the cluster map"), e);
            emit StopProcess(1);
            return false;
        }
        b += take;
        progress += SectorsPerCluster;
        SendProgress(progress);
    }
    ClusterMapBytes = b;
    // The file ends on a 4096-byte boundary.
    const std::uint64_t padded = (b + 4095) / 4096 * 4096;
    if (padded > b && ::ftruncate(fd, off_t(padded)) != 0) {
        failTempFile(tr("the cluster map"), errno);
        emit StopProcess(1);
        return false;
    }
    emit StopProcess(1);
    return true;
}

void CexFAT::MarkClusterUsed(std::uint32_t cluster, const FoundItemRecord& item)
{
    if (cluster == 4 || clusterMapFd_ < 0 || cluster > std::uint64_t(ClusterCount) + 1 || cluster < 2 ||
        cluster - 2 >= ClusterMapBytes)
        return;
    std::uint64_t n = 1;
    if (item.Flags & kFlagCompressedOrChained) {
        const std::uint64_t sectors = (item.Size + 511) / 512;
        n = SectorsPerCluster ? (sectors + SectorsPerCluster - 1) / SectorsPerCluster : 1;
    }
    n = std::min<std::uint64_t>(n, ClusterMapBytes - (cluster - 2));
    const std::vector<std::uint8_t> ones(std::size_t(std::min<std::uint64_t>(n, 1 << 20)), 1);
    for (std::uint64_t done = 0; done < n;) {
        const std::size_t piece = std::size_t(std::min<std::uint64_t>(n - done, ones.size()));
        if (PwriteAll(clusterMapFd_, ones.data(), piece, cluster - 2 + done) != 0) return;
        done += piece;
    }
}

void CexFAT::ReadClusterMap(std::uint32_t firstCluster, std::uint32_t count, std::uint8_t* out) const
{
    std::memset(out, 0, count);
    if (clusterMapFd_ < 0 || firstCluster < 2) return;
    const std::uint64_t at = firstCluster - 2;
    if (at >= ClusterMapBytes) return;
    const std::size_t n = std::size_t(std::min<std::uint64_t>(count, ClusterMapBytes - at));
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(clusterMapFd_, out + done, n - done, off_t(at + done));
        if (r <= 0) break;
        done += std::size_t(r);
    }
}
