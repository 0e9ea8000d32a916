#pragma once
// Helpers of the NTFS scanner tests: FILE records built attribute by
// attribute, index entries, and a quick scan of an image file with what it
// reported read back from the found-item store.

#include <gtest/gtest.h>

#include <QFile>
#include <QMutexLocker>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "scanners/ntfs/NTFileSys.h"
#include "store/FoundItemStore.h"
#include "support/ImageVolumeSource.h"
#include "support/ScannedItems.h"
#include "support/TestMedia.h"

namespace ntfstest {

inline void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v)
{
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}
inline void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    put16(b, at, std::uint16_t(v));
    put16(b, at + 2, std::uint16_t(v >> 16));
}
inline void put64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v)
{
    put32(b, at, std::uint32_t(v));
    put32(b, at + 4, std::uint32_t(v >> 32));
}
inline void putName(std::vector<std::uint8_t>& b, std::size_t at, const std::u16string& name)
{
    for (std::size_t i = 0; i < name.size(); ++i) put16(b, at + 2 * i, name[i]);
}

// A $FILE_NAME value (also the key of an index entry).
inline std::vector<std::uint8_t> FileNameValue(std::uint32_t parent, const std::u16string& name, std::uint8_t ns,
                                               std::uint64_t size = 0, std::uint32_t fileFlags = 0)
{
    std::vector<std::uint8_t> v(0x42 + 2 * name.size(), 0);
    put64(v, 0, parent);
    put64(v, 0x08, 0x01D0000000000001ull);
    put64(v, 0x10, 0x01D0000000000002ull);
    put64(v, 0x30, size);
    put32(v, 0x38, fileFlags);
    v[0x40] = std::uint8_t(name.size());
    v[0x41] = ns;
    putName(v, 0x42, name);
    return v;
}

// One index entry; flags 0x02 makes the end entry.
inline std::vector<std::uint8_t> IndexEntry(std::uint32_t record, std::uint32_t parent, const std::u16string& name,
                                            std::uint8_t ns, bool folder = false, std::uint64_t size = 0,
                                            std::uint16_t flags = 0)
{
    if (flags & 0x02) {
        std::vector<std::uint8_t> e(16, 0);
        put16(e, 8, 16);
        put16(e, 12, flags);
        return e;
    }
    const std::vector<std::uint8_t> key = FileNameValue(parent, name, ns, size, folder ? 0x10000000u : 0x20u);
    std::vector<std::uint8_t> e(16 + ((key.size() + 7) & ~std::size_t(7)), 0);
    put64(e, 0, record | (std::uint64_t(1) << 48));
    put16(e, 8, std::uint16_t(e.size()));
    put16(e, 10, std::uint16_t(key.size()));
    put16(e, 12, flags);
    std::memcpy(e.data() + 16, key.data(), key.size());
    return e;
}

// A FILE record of recordBytes bytes, built attribute by attribute.
class RecordBuilder {
public:
    explicit RecordBuilder(std::uint16_t flags = 1, std::size_t recordBytes = 1024, std::uint16_t usaOffset = 0x30)
        : bytes_(recordBytes, 0), usaOffset_(usaOffset)
    {
        std::memcpy(bytes_.data(), "FILE", 4);
        put16(bytes_, 4, usaOffset);
        put16(bytes_, 6, std::uint16_t(recordBytes / 512 + 1));
        put16(bytes_, 0x16, flags);
        const std::size_t first = (usaOffset + 2 * (recordBytes / 512 + 1) + 7) & ~std::size_t(7);
        put16(bytes_, 0x14, std::uint16_t(first));
        next_ = first;
    }

    // A resident attribute with the value at offset 0x18 (or valueOffset).
    RecordBuilder& Resident(std::uint32_t type, const std::vector<std::uint8_t>& value, std::u16string name = u"",
                            std::uint16_t flags = 0, std::uint16_t valueOffset = 0)
    {
        const std::size_t nameAt = 0x18;
        if (valueOffset == 0) valueOffset = std::uint16_t((nameAt + 2 * name.size() + 7) & ~std::size_t(7));
        const std::size_t length = (valueOffset + value.size() + 7) & ~std::size_t(7);
        std::vector<std::uint8_t> a(length, 0);
        put32(a, 0, type);
        put32(a, 4, std::uint32_t(length));
        a[9] = std::uint8_t(name.size());
        put16(a, 0x0A, std::uint16_t(nameAt));
        put16(a, 0x0C, flags);
        put32(a, 0x10, std::uint32_t(value.size()));
        put16(a, 0x14, valueOffset);
        putName(a, nameAt, name);
        std::memcpy(a.data() + valueOffset, value.data(), value.size());
        return Raw(a);
    }
    // A non-resident attribute with the given run-list bytes.
    RecordBuilder& NonResident(std::uint32_t type, const std::vector<std::uint8_t>& runs, std::uint64_t realSize,
                               std::u16string name = u"", std::uint16_t flags = 0, std::uint16_t compressionUnit = 0,
                               std::uint64_t lowestVcn = 0)
    {
        const std::size_t nameAt = 0x40;
        const std::size_t runsAt = (nameAt + 2 * name.size() + 7) & ~std::size_t(7);
        const std::size_t length = (runsAt + runs.size() + 1 + 7) & ~std::size_t(7);
        std::vector<std::uint8_t> a(length, 0);
        put32(a, 0, type);
        put32(a, 4, std::uint32_t(length));
        a[8] = 1;
        a[9] = std::uint8_t(name.size());
        put16(a, 0x0A, std::uint16_t(nameAt));
        put16(a, 0x0C, flags);
        put64(a, 0x10, lowestVcn);
        put16(a, 0x20, std::uint16_t(runsAt));
        put16(a, 0x22, compressionUnit);
        put64(a, 0x28, (realSize + 4095) & ~std::uint64_t(4095));
        put64(a, 0x30, realSize);
        put64(a, 0x38, realSize);
        putName(a, nameAt, name);
        std::memcpy(a.data() + runsAt, runs.data(), runs.size());
        return Raw(a);
    }
    RecordBuilder& StandardInformation(std::uint32_t fileAttributes = 0x20)
    {
        std::vector<std::uint8_t> v(0x48, 0);
        put64(v, 0, 0x01D1111111111111ull);
        put64(v, 8, 0x01D2222222222222ull);
        put32(v, 0x20, fileAttributes);
        return Resident(ntfs::AttrStandardInformation, v);
    }
    RecordBuilder& FileName(std::uint32_t parent, const std::u16string& name, std::uint8_t ns)
    {
        return Resident(ntfs::AttrFileName, FileNameValue(parent, name, ns));
    }
    // An $INDEX_ROOT holding the entries (an end entry is appended).
    RecordBuilder& IndexRoot(const std::vector<std::vector<std::uint8_t>>& entries, std::uint32_t blockBytes = 4096,
                             bool large = false)
    {
        std::vector<std::uint8_t> list;
        for (const auto& e : entries) list.insert(list.end(), e.begin(), e.end());
        const auto end = IndexEntry(0, 0, u"", 0, false, 0, std::uint16_t(large ? 0x03 : 0x02));
        list.insert(list.end(), end.begin(), end.end());
        std::vector<std::uint8_t> v(0x20 + list.size(), 0);
        put32(v, 0, ntfs::AttrFileName);
        put32(v, 4, 1);
        put32(v, 8, blockBytes);
        v[12] = 1;
        put32(v, 0x10, 0x10);
        put32(v, 0x14, std::uint32_t(0x10 + list.size()));
        put32(v, 0x18, std::uint32_t(0x10 + list.size()));
        v[0x1C] = large ? 1 : 0;
        std::memcpy(v.data() + 0x20, list.data(), list.size());
        return Resident(ntfs::AttrIndexRoot, v, u"$I30");
    }
    RecordBuilder& Raw(const std::vector<std::uint8_t>& attribute)
    {
        std::memcpy(bytes_.data() + next_, attribute.data(), attribute.size());
        next_ += attribute.size();
        return *this;
    }
    std::size_t NextOffset() const { return next_; }

    // The record as it lies on disk: end marker, then the update sequence
    // number written over the end of every 512-byte stride (the bytes it
    // replaced kept in the array).
    std::vector<std::uint8_t> OnDisk(std::uint16_t usn = 0x0007) const
    {
        std::vector<std::uint8_t> b = bytes_;
        put32(b, next_, ntfs::AttrEnd);
        put32(b, 0x18, std::uint32_t(next_ + 8));
        put32(b, 0x1C, std::uint32_t(b.size()));
        put16(b, usaOffset_, usn);
        for (std::size_t k = 0; k < b.size() / 512; ++k) {
            const std::size_t end = (k + 1) * 512 - 2;
            b[usaOffset_ + 2 + 2 * k] = b[end];
            b[usaOffset_ + 3 + 2 * k] = b[end + 1];
            put16(b, end, usn);
        }
        return b;
    }
    // The record fixed up, ready for FileRecord.
    std::vector<std::uint8_t> Fixed() const
    {
        std::vector<std::uint8_t> b = OnDisk();
        EXPECT_EQ(ntfs::ApplyFixup(b.data(), b.size(), "FILE"), ntfs::FixupStatus::Ok);
        return b;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint16_t usaOffset_;
    std::size_t next_ = 0;
};

// Points the application at an NTFS image file as the selected volume (a
// volume image, or a partition at startSector), for scans and reads.
class ImageSource : public ImageVolumeSource {
public:
    explicit ImageSource(const QString& path, std::uint64_t startSector = 0)
        : ImageVolumeSource(path, FsCodeNtfs, startSector)
    {
    }
};

// Runs a quick scan the way the scan thread does and returns what the store
// received (the root left out).
inline std::vector<ScannedItem> QuickScan(NTFileSys& scanner, std::uint8_t readMode = 1)
{
    GlobalApp& g = App();
    g.Store().ResetScanSession();
    scanner.SetSwitchPauseIterations(0);
    scanner.FreeScanLists();
    scanner.ResetScanState();
    scanner.SetupFromSelectedDrive(readMode);
    g.SetScanRunning(true, false);
    scanner.QuickScan();
    return CollectScannedItems();
}

// Reads a found file through the scanner.
inline std::vector<std::uint8_t> ReadItem(NTFileSys& scanner, const FoundItemRecord& record, int* result = nullptr)
{
    std::vector<std::uint8_t> data;
    const int r = scanner.ReadItemData(record, [&](const std::uint8_t* p, std::size_t n) {
        data.insert(data.end(), p, p + n);
        return true;
    });
    if (result) *result = r;
    return data;
}

// A copy of a test image in a fresh temporary folder.
inline QString CopyImage(const QString& name)
{
    const QString to = testmedia::tempDir() + u'/' + name;
    QFile::copy(testmedia::path(name), to);
    QFile(to).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return to;
}

// Overwrites bytes of a file at an offset.
inline void Patch(const QString& path, std::uint64_t offset, const std::vector<std::uint8_t>& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(qint64(offset)));
    ASSERT_EQ(f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())), qint64(bytes.size()));
}

inline std::vector<std::uint8_t> ReadAt(const QString& path, std::uint64_t offset, std::size_t n)
{
    QFile f(path);
    std::vector<std::uint8_t> b(n, 0);
    if (f.open(QIODevice::ReadOnly) && f.seek(qint64(offset))) f.read(reinterpret_cast<char*>(b.data()), qint64(n));
    return b;
}

}  // namespace ntfstest
