#pragma once
// Helpers of the exFAT scanner tests: a small exFAT volume built in memory
// (boot sectors, FAT, allocation bitmap, directories made of entry sets)
// and a scan of an image file with what it reported read back from the
// found-item store.

#include <gtest/gtest.h>

#include <QFile>
#include <QMutexLocker>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "scanners/exfat/CexFAT.h"
#include "store/FoundItemStore.h"
#include "support/ImageVolumeSource.h"
#include "support/ScannedItems.h"
#include "support/TestMedia.h"

namespace exfattest {

using Entry = std::array<std::uint8_t, 32>;

inline void put16(std::uint8_t* b, std::uint16_t v)
{
    b[0] = std::uint8_t(v);
    b[1] = std::uint8_t(v >> 8);
}
inline void put32(std::uint8_t* b, std::uint32_t v)
{
    put16(b, std::uint16_t(v));
    put16(b + 2, std::uint16_t(v >> 16));
}
inline void put64(std::uint8_t* b, std::uint64_t v)
{
    put32(b, std::uint32_t(v));
    put32(b + 4, std::uint32_t(v >> 32));
}

// One entry set: file, stream and name entries.
inline std::vector<Entry> FileSet(const std::u16string& name, bool folder, std::uint32_t firstCluster,
                                  std::uint64_t size, bool contiguous = true, bool deleted = false,
                                  int secondaryCount = -1)
{
    const std::size_t nameEntries = (name.size() + 14) / 15;
    std::vector<Entry> set(2 + nameEntries);
    for (auto& e : set) e.fill(0);
    set[0][0] = deleted ? 0x05 : 0x85;
    set[0][1] = std::uint8_t(secondaryCount >= 0 ? secondaryCount : int(1 + nameEntries));
    put16(&set[0][4], folder ? 0x10 : 0x20);
    put32(&set[0][8], 0x5A8C0000u);
    put32(&set[0][12], 0x5A8D0000u);
    set[1][0] = deleted ? 0x40 : 0xC0;
    set[1][1] = contiguous ? 3 : 1;
    set[1][3] = std::uint8_t(name.size());
    put64(&set[1][8], size);
    put32(&set[1][20], firstCluster);
    put64(&set[1][24], size);
    for (std::size_t k = 0; k < name.size(); ++k) {
        Entry& e = set[2 + k / 15];
        e[0] = deleted ? 0x41 : 0xC1;
        put16(&e[2 + 2 * (k % 15)], name[k]);
    }
    for (std::size_t k = 0; k < nameEntries; ++k)
        if (set[2 + k][0] == 0) set[2 + k][0] = deleted ? 0x41 : 0xC1;
    return set;
}

// The set with the checksum its file entry carries over it (bytes 2 and 3),
// as a formatter writes it.
inline std::vector<Entry> WithChecksum(std::vector<Entry> set)
{
    std::uint16_t sum = 0;
    for (std::size_t e = 0; e < set.size(); ++e)
        for (std::size_t i = 0; i < 32; ++i) {
            if (e == 0 && (i == 2 || i == 3)) continue;
            sum = std::uint16_t(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[e][i]);
        }
    put16(&set[0][2], sum);
    return set;
}

// A volume of 512-byte sectors: boot sector and backup, one FAT at sector
// 24, the heap after it; cluster 2 holds the bitmap, 3 the (empty) up-case
// table, rootCluster the root directory with its bitmap entry.
class Volume {
public:
    Volume(std::uint32_t clusterCount, std::uint8_t spcShift, std::uint32_t rootCluster = 4)
        : clusterCount_(clusterCount), spcShift_(spcShift), root_(rootCluster)
    {
        fatOffset_ = 24;
        fatLength_ = ((clusterCount + 2) * 4 + 511) / 512;
        heap_ = fatOffset_ + fatLength_;
        const std::uint64_t sectors = heap_ + (std::uint64_t(clusterCount) << spcShift);
        bytes_.assign(sectors * 512, 0);
        writeBoot(0);
        writeBoot(12);
        setFat(0, 0xFFFFFFF8);
        setFat(1, 0xFFFFFFFF);
        setFat(2, 0xFFFFFFFF);
        setFat(3, 0xFFFFFFFF);
        setFat(root_, 0xFFFFFFFF);
        use(2);
        use(3);
        use(root_);
        Entry bitmap{};
        bitmap[0] = 0x81;
        put32(&bitmap[20], 2);
        put64(&bitmap[24], (clusterCount + 7) / 8);
        put(root_, 0, {bitmap});
    }

    std::uint32_t ClusterBytes() const { return 512u << spcShift_; }
    std::uint64_t ClusterOffset(std::uint32_t c) const { return (heap_ + (std::uint64_t(c - 2) << spcShift_)) * 512; }
    std::uint64_t FatOffsetBytes() const { return fatOffset_ * 512; }
    std::uint64_t HeapSector() const { return heap_; }
    std::vector<std::uint8_t>& Bytes() { return bytes_; }

    void setFat(std::uint32_t c, std::uint32_t v) { put32(&bytes_[FatOffsetBytes() + 4 * c], v); }
    // Marks a cluster allocated in the bitmap.
    void use(std::uint32_t c) { bytes_[ClusterOffset(2) + (c - 2) / 8] |= std::uint8_t(1u << ((c - 2) % 8)); }
    void chain(const std::vector<std::uint32_t>& clusters)
    {
        for (std::size_t i = 0; i < clusters.size(); ++i) {
            setFat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : 0xFFFFFFFF);
            use(clusters[i]);
        }
    }
    // Writes entries from byte `at` of the cluster (spilling into the next
    // cluster on the volume when they run past its end).
    void put(std::uint32_t cluster, std::size_t at, const std::vector<Entry>& entries)
    {
        std::uint64_t o = ClusterOffset(cluster) + at;
        for (const Entry& e : entries) {
            std::memcpy(&bytes_[o], e.data(), 32);
            o += 32;
        }
    }
    // Writes entries at byte `at` of a directory whose clusters are given
    // in order (entries follow the chain across cluster ends).
    void putChain(const std::vector<std::uint32_t>& clusters, std::size_t at, const std::vector<Entry>& entries)
    {
        for (const Entry& e : entries) {
            const std::size_t k = at / ClusterBytes();
            std::memcpy(&bytes_[ClusterOffset(clusters.at(k)) + at % ClusterBytes()], e.data(), 32);
            at += 32;
        }
    }
    void fill(std::uint32_t cluster, std::uint8_t value, std::size_t n, std::size_t at = 0)
    {
        std::memset(&bytes_[ClusterOffset(cluster) + at], value, n);
    }
    QString Write(const QString& name) const { return testmedia::writeTempFile(name, bytes_); }

private:
    void writeBoot(std::uint64_t sector)
    {
        std::uint8_t* b = &bytes_[sector * 512];
        b[0] = 0xEB;
        b[1] = 0x76;
        b[2] = 0x90;
        std::memcpy(b + 3, "EXFAT   ", 8);
        put64(b + 72, bytes_.size() / 512);
        put32(b + 80, std::uint32_t(fatOffset_));
        put32(b + 84, std::uint32_t(fatLength_));
        put32(b + 88, std::uint32_t(heap_));
        put32(b + 92, clusterCount_);
        put32(b + 96, root_);
        b[108] = 9;
        b[109] = spcShift_;
        b[110] = 1;
        b[510] = 0x55;
        b[511] = 0xAA;
    }

    std::uint32_t clusterCount_;
    std::uint8_t spcShift_;
    std::uint32_t root_;
    std::uint64_t fatOffset_ = 0, fatLength_ = 0, heap_ = 0;
    std::vector<std::uint8_t> bytes_;
};

// Points the application at an exFAT image file as the selected volume.
class ImageSource : public ImageVolumeSource {
public:
    explicit ImageSource(const QString& path) : ImageVolumeSource(path, FsCodeExFat) {}
};

// A quick or deep scan the way the scan thread runs it.
inline std::vector<ScannedItem> Scan(CexFAT& scanner, bool deep)
{
    return ScanSelectedVolume(scanner, deep);
}

inline int CountPath(const std::vector<ScannedItem>& items, const QString& path)
{
    int n = 0;
    for (const ScannedItem& i : items) n += i.path == path;
    return n;
}

inline std::vector<std::uint8_t> ReadItem(CexFAT& scanner, const FoundItemRecord& record)
{
    std::vector<std::uint8_t> data;
    scanner.ReadItemData(record, [&](const std::uint8_t* p, std::size_t n) {
        data.insert(data.end(), p, p + n);
        return true;
    });
    return data;
}

}  // namespace exfattest
