#pragma once
// What the lost-volume tests share: a drive list reset around each test,
// the finds of the list in start order, and small disk images made in
// memory (FAT and NTFS structures written byte by byte).

#include <gtest/gtest.h>

#include <QMutexLocker>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/BlockSource.h"
#include "devices/DriveIdMap.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/SectorAccess.h"
#include "support/TestMedia.h"

namespace lvtest {

// One find of the drive list, as the tests compare it.
struct Find {
    std::uint16_t id = 0;
    std::uint8_t kind = 0;
    std::uint8_t flags = 0;
    std::uint64_t start = 0;
    std::uint64_t count = 0;
    std::uint8_t subtype = 0;
    DriveId disk = 0;
    QString name;
    QString path;
};

inline std::vector<Find> Finds()
{
    std::vector<Find> out;
    QMutexLocker lock(&DriveListLock());
    for (const DriveNode* n = App().DriveList; n; n = n->NextNode) {
        switch (n->NodeType) {
        case NodeLostQuick: case NodeLostDeep: case NodeImageLostQuick: case NodeImageLostDeep: break;
        default: continue;
        }
        const DriveRecord& r = *n->NodeRecord;
        out.push_back({n->NodeId, n->NodeType, n->NodeFlags, r.StartSector, r.SectorCount, r.FsSubtype, r.HostDriveId,
                       r.VolumeRoot, n->NodePath});
    }
    return out;
}

// Clears the drive list, the device map and the source modes around a test.
class DriveListTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        {
            QMutexLocker lock(&DriveListLock());
            App().CurrentDrive = nullptr;
        }
        InstallDriveList(nullptr, 0);
        unsetenv("BK_DEVICE_MAP");
        RefreshDevices();
        SourceTable::Clear();
        App().RaidMode = 0;
        App().ImageMode = 0;
        SetRaidRangeReader({});
        App().SetWorkerEnded();
        App().LostVolumeListLoaded = 0;
        App().LostVolumeScanSaved = 0;
    }
    static void mapDisks(const QString& value)
    {
        setenv("BK_DEVICE_MAP", value.toLocal8Bit().constData(), 1);
        RefreshDevices();
        CCreateDiskDriveList().BuildDriveList();
    }
};

// A disk image held in memory, written out for a test.
class Disk {
public:
    explicit Disk(std::uint64_t sectors) : bytes_(sectors * 512, 0) {}
    std::uint8_t* sector(std::uint64_t n) { return bytes_.data() + n * 512; }
    void put(std::uint64_t sector, std::size_t offset, const void* data, std::size_t n)
    {
        std::memcpy(bytes_.data() + sector * 512 + offset, data, n);
    }
    void le16(std::uint64_t sector, std::size_t off, std::uint16_t v)
    {
        for (int i = 0; i < 2; ++i) bytes_[sector * 512 + off + i] = std::uint8_t(v >> (8 * i));
    }
    void le32(std::uint64_t sector, std::size_t off, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i) bytes_[sector * 512 + off + i] = std::uint8_t(v >> (8 * i));
    }
    // The first sector of a FAT: media byte 0xF8, then 0xFF 0xFF.
    void fatMark(std::uint64_t sector) { put(sector, 0, "\xF8\xFF\xFF", 3); }
    // The first sector of a folder cluster: "." naming cluster, then "..".
    void folder(std::uint64_t sector, std::uint32_t cluster)
    {
        put(sector, 0, ".          ", 11);
        put(sector, 11, "\x10", 1);
        le16(sector, 20, std::uint16_t(cluster >> 16));
        le16(sector, 26, std::uint16_t(cluster));
        put(sector, 32, "..         ", 11);
        put(sector, 43, "\x10", 1);
    }
    QString save(const QString& name) const { return testmedia::writeTempFile(name, bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace lvtest
