/*
 * Turns a chosen reconstruction result into the program's source. ApplyRaidResult copies the
 * result into the shared RAID configuration and then lists the volumes, either from dynamic-disk
 * metadata or by walking the virtual disk from its first sector. CreateRaidDeviceNodes builds
 * drive-list nodes from the volume list and the virtual size left there, so it has to run after
 * ApplyRaidResult. RaidVolumeIndexOfNode maps a node back to its volume and relies on the
 * consecutive ids given at creation. The functions that touch the drive list hold its lock
 * throughout.
 */
#include "raid/RaidApply.h"

#include <QMutexLocker>
#include <array>
#include <memory>
#include <vector>

#include "devices/ByteReader.h"
#include "devices/DriveList.h"
#include "devices/DynamicDisk.h"
#include "devices/FatBoot.h"
#include "devices/GlobalApp.h"
#include "devices/SizeText.h"
#include "raid/RaidSetup.h"
#include "raid/RaidVolumeCheck.h"
#include "scanners/exfat/ExFatFormat.h"
#include "scanners/ntfs/NtfsBoot.h"

namespace {

constexpr std::size_t kSector = 512;

// What a RAID volume's record says about its file system, from its first
// sector.
void describeFileSystem(DriveRecord& rec, const FoundVolume& v)
{
    const std::uint8_t* s = v.FirstSector.data();
    const ByteReader b(s, kSector);
    std::uint8_t fatType = 0;
    switch (ClassifyBootSector(s, &fatType)) {
    case BootSectorKind::Fat: {
        FatParameters p;
        ParseFatBootSector(s, p);
        rec.FileSystemName = p.FatType == 2 ? QStringLiteral("FAT32") : QStringLiteral("FAT");
        rec.FsCode = FsCodeFat;
        rec.FsSubtype = p.FatType;
        rec.ClusterSectors = p.SectorsPerCluster;
        rec.FatSize = p.SectorsPerFat;
        rec.FatStart = p.ReservedSectors;
        rec.RootDirSize = p.RootDirSectors;
        // FAT32 keeps its root directory in a cluster chain, so the cluster is recorded; for the
        // other FAT types it is set to 0.
        rec.RootDirCluster = p.FatType == 2 ? p.RootCluster : 0;
        rec.VolumeLabel = QStringLiteral("RaidVol");
        return;
    }
    case BootSectorKind::Ntfs: {
        rec.FileSystemName = QStringLiteral("NTFS");
        rec.FsCode = FsCodeNtfs;
        rec.FsSubtype = FsSubNtfs;
        const auto boot = ntfs::ParseBootSector(b);
        // If the sector does not parse, the raw byte at offset 13 serves as the cluster size.
        const std::uint64_t spc = boot ? boot->ClusterUnits() : b.u8or(13);
        rec.NtfsClusterSectors = std::uint16_t(spc);
        // The boot sector gives a cluster number, which is turned into a sector: cluster 4 at 8
        // sectors per cluster is sector 32. The mirror is handled the same way.
        rec.MftSector = spc * b.le64or(48);
        rec.MftMirrSector = spc * b.le64or(56);
        rec.VolumeLabel = QStringLiteral("RaidVol");
        return;
    }
    case BootSectorKind::ExFat: {
        rec.FileSystemName = QStringLiteral("exFAT");
        rec.FsCode = FsCodeExFat;
        rec.FsSubtype = FsSubExFat;
        exfat::BootGeometry g;
        // When the check fails ClusterSectors keeps the record's initial value, while the fields
        // below are still read from their fixed offsets.
        if (exfat::ParseBootSector(b, g) == exfat::BootCheck::Ok) rec.ClusterSectors = std::uint8_t(g.sectorsPerCluster);
        rec.FatSize = b.le32or(84);
        rec.FatStart = b.le32or(80);
        rec.RootDirCluster = b.le32or(96);
        rec.VolumeLabel = QStringLiteral("RaidVol");
        return;
    }
    case BootSectorKind::None: break;
    }
    // An unrecognised volume shares FsCodeFat with real FAT volumes; FsSubRaw is what tells them
    // apart.
    rec.FileSystemName = QStringLiteral("RAW");
    rec.FsCode = FsCodeFat;
    rec.FsSubtype = FsSubRaw;
}

// Relies on the RAID node kinds being numbered without a gap from NodeRaidDisk to
// NodeRaidLostDeep, with no other kind between them.
bool isRaidNode(std::uint8_t type) { return type >= NodeRaidDisk && type <= NodeRaidLostDeep; }

}  // namespace

// Works in place on the shared state, and RaidMode is on before the index is checked. A false
// return for unusable dynamic-disk metadata comes after the member rows and parameters were
// replaced and the volume list emptied, so the earlier setup is not restored.
bool ApplyRaidResult(std::size_t index)
{
    GlobalApp& app = App();
    RaidState& raid = app.Raid;
    app.RaidMode = 1;
    if (raid.Results.empty()) return true;
    if (index >= raid.Results.size()) return false;
    const RaidResult r = raid.Results[index];
    RaidConfig& c = raid.Config;
    // Bounded by both the member count and the length of the order, so rows past a shorter order
    // stay as they were.
    for (int j = 0; j < c.MemberCount && std::size_t(j) < r.MemberOrder.size(); ++j) {
        RaidMemberRow& m = c.Members[std::size_t(j)];
        m.Disk = r.MemberOrder[std::size_t(j)];
        const RaidMemberRow* saved = nullptr;
        // The lookup uses SavedMembers because the rows of Config are being overwritten in this
        // loop. With the order 2, 0, 1 the first row gets disk 2 together with the sector count
        // saved for disk 2, not the count that stood in that row.
        for (int i = 0; i < c.MemberCount; ++i)
            if (raid.SavedMembers[std::size_t(i)].Disk == m.Disk) saved = &raid.SavedMembers[std::size_t(i)];
        // If the start sector was part of the search, the found one applies to each member;
        // otherwise each disk brings its own saved start, and a member with no saved row keeps the
        // row's present value.
        m.StartSector = raid.StartSectorUnknown ? r.StartSector : (saved ? saved->StartSector : m.StartSector);
        m.SectorCount = saved ? saved->SectorCount : 0;
    }
    SetRaidParameters(raid, r.BlockSizeKib, r.ParityOrder);
    raid.ParityName = c.RaidLevel == 0 ? QString() : RaidParityOrderName(r.ParityOrder);

    app.Ldm.LdmVolumeMode = 0;
    raid.RaidVolumes.clear();
    const int level = c.RaidLevel;
    // The level is tested first, so detection runs for levels 0 and 5 and is skipped for others.
    if ((level == 0 || level == 5) && DetectDynamicDisks()) {
        raid.ParityOrder = 0;
        DynamicDiskState& ldm = app.Ldm;
        if (ldm.LdmDisks.empty()) return false;
        ParseLdmDatabase();
        if (ldm.LdmComponents.empty() || ldm.LdmPartitions.empty() || ldm.LdmDiskRecords.empty() ||
            ldm.LdmVolumeRecords.empty())
            return false;
        ldm.LdmVolumeMode = 1;
        PairLdmDiskRecords();
        BuildLdmVolumes();
        // One less than the result's number but not below 0: 3 becomes 2, and 0 stays 0.
        raid.ParityOrder = std::max(0, r.ParityOrder - 1);
        ProbeLdmVolumes(raid.ParityOrder);
        // The virtual disk holds the volumes one after another.
        raid.VirtualSectors =
            raid.RaidVolumes.empty() ? 0 : raid.RaidVolumes.back().StartSector + raid.RaidVolumes.back().SectorCount;
        return true;
    }
    // The size of the virtual disk follows the start sector now chosen.
    ComputeVirtualRaidSize(raid);
    std::array<std::uint8_t, kSector> sector0{};
    // After a failed read the walk gets a sector of zeros, not whatever part of the buffer was
    // filled.
    if (!ReadRaidRange(raid, app.Ldm, false, 0, sector0.data(), kSector)) sector0.fill(0);
    RaidVolumeCheck walk([&](std::uint64_t sector, void* buffer, std::size_t bytes) {
        return ReadRaidRange(raid, app.Ldm, false, sector, buffer, bytes) == 1;
    });
    walk.WalkApplying(sector0.data(), raid.VirtualSectors, raid.RaidVolumes);
    return true;
}

void CreateRaidDeviceNodes(bool diskOnly)
{
    GlobalApp& app = App();
    const RaidState& raid = app.Raid;
    QMutexLocker lock(&DriveListLock());

    // Unlink the RAID nodes of an earlier reconstruction.
    DriveNode* kept = nullptr;
    DriveNode* keptTail = nullptr;
    DriveNode* dropped = nullptr;
    // Splits the list in two in one pass. Kept nodes retain their order and keptTail ends on the
    // last of them; RAID nodes are pushed onto the front of the dropped chain.
    for (DriveNode* node = app.DriveList; node;) {
        DriveNode* next = node->NextNode;
        node->NextNode = nullptr;
        if (isRaidNode(node->NodeType)) {
            // The node is freed below, so a selection pointing at it has to be cleared first.
            if (app.CurrentDrive == node) app.CurrentDrive = nullptr;
            node->NextNode = dropped;
            dropped = node;
        } else {
            (keptTail ? keptTail->NextNode : kept) = node;
            keptTail = node;
        }
        node = next;
    }
    app.DriveList = kept;
    app.DriveListCursor = keptTail;
    FreeDriveList(dropped);

    // The list takes over ownership here. DriveListCursor is the tail, which saves a walk; when it
    // is null the list is empty and the node becomes its head.
    auto append = [&](std::unique_ptr<DriveNode> node) {
        DriveNode* raw = node.release();
        (app.DriveListCursor ? app.DriveListCursor->NextNode : app.DriveList) = raw;
        app.DriveListCursor = raw;
    };

    auto disk = std::make_unique<DriveNode>();
    disk->NodeType = NodeRaidDisk;
    // Ids go on from the last kept node: if that has id 4, the disk gets 5 and the volumes 6, 7
    // and so on. An empty list starts at 0.
    disk->NodeId = keptTail ? std::uint16_t(keptTail->NodeId + 1) : 0;
    auto diskRecord = DriveRecord::MakeDisk();
    diskRecord->DiskDriveId = kImageOrRaidDriveId;
    diskRecord->DiskSectors = raid.VirtualSectors;
    diskRecord->DiskBytesPerSector = 512;
    diskRecord->DiskSizeText = FitField(FormatSectorSize(raid.VirtualSectors), FieldUnits::DiskSizeText);
    disk->NodeRecord = std::move(diskRecord);
    const std::uint16_t diskId = disk->NodeId;
    append(std::move(disk));

    if (!diskOnly) {
        for (std::size_t j = 0; j < raid.RaidVolumes.size(); ++j) {
            const FoundVolume& v = raid.RaidVolumes[j];
            auto node = std::make_unique<DriveNode>();
            node->NodeType = NodeRaidVolume;
            node->NodeId = std::uint16_t(diskId + j + 1);
            auto rec = DriveRecord::MakeVolume();
            rec->VolumeLetter = kImageOrRaidDriveId;
            rec->HostDriveId = kImageOrRaidDriveId;
            rec->VolumeRoot = FitField(QStringLiteral("Raid-Vol %1").arg(j), FieldUnits::VolumeRoot);
            rec->DriveTypeText = QStringLiteral("FIXED");
            rec->StartSector = v.StartSector;
            rec->SectorCount = v.SectorCount;
            // The end is exclusive: a volume of 4096 sectors from sector 2048 ends at 6144.
            rec->EndSector = v.StartSector + v.SectorCount;
            rec->TotalBytes = v.SectorCount * kSector;
            rec->VolumeBytesPerSector = 512;
            rec->VolumeSizeText = FitField(FormatSectorSize(v.SectorCount), FieldUnits::VolumeSizeText);
            describeFileSystem(*rec, v);
            node->NodeRecord = std::move(rec);
            append(std::move(node));
        }
    }
    app.Raid.DiskListChanged = 1;
}

int RaidVolumeIndexOfNode(std::uint16_t nodeId)
{
    GlobalApp& app = App();
    QMutexLocker lock(&DriveListLock());
    const DriveNode* diskNode = nullptr;
    for (const DriveNode* n = app.DriveList; n; n = n->NextNode) {
        // The disk node is appended before its volumes, so it has been seen by the time a volume
        // node is met.
        if (n->NodeType == NodeRaidDisk) diskNode = n;
        if (n->NodeType == NodeRaidVolume && n->NodeId == nodeId && diskNode) {
            // With the disk at id 5, node 7 gives 7 - 5 - 1 = 1. The range check covers a volume
            // list that was refilled after the nodes were made.
            const int index = int(nodeId) - int(diskNode->NodeId) - 1;
            return index >= 0 && std::size_t(index) < app.Raid.RaidVolumes.size() ? index : -1;
        }
    }
    return -1;
}
