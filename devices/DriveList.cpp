#include "devices/DriveList.h"

#include <algorithm>
#include <bit>
#include <functional>

#include "devices/ByteReader.h"
#include "devices/DiskIdentity.h"
#include "devices/FatBoot.h"
#include "devices/GlobalApp.h"
#include "devices/SectorAccess.h"
#include "devices/SizeText.h"

namespace {

// One build at a time, whichever thread or page asks for it.
QMutex& buildMutex()
{
    static QMutex m;
    return m;
}

// Bounds of one partition-table walk: nesting of extended tables and the
// number of distinct tables read.
constexpr int kMaxTableDepth = kMaxLogicalPartitions;
constexpr std::size_t kMaxTablesPerWalk = 256;

bool isExtendedType(std::uint8_t t) { return t == 0x05 || t == 0x0F; }

struct MbrSlot {
    std::uint8_t type = 0;
    std::uint32_t start = 0;
    std::uint32_t count = 0;
};

// Reads the table at a sector and reports what it holds, depth first, in
// the order of its four entries: extended entries are followed, the GPT
// of a protective entry in the table at sector 0 is read once, and every
// other entry goes to onPartition with the table base it is relative to.
struct TableWalker {
    PartitionWalkState& state;
    SectorReadFn read;
    std::function<void(const MbrSlot&, std::uint64_t base)> onPartition;
    std::function<void()> onGpt;

    std::uint64_t walk(std::uint64_t tableSector)
    {
        if (state.Visited.size() >= kMaxTablesPerWalk ||
            std::find(state.Visited.begin(), state.Visited.end(), tableSector) != state.Visited.end())
            return state.TableBase;  // a chain that loops back, or absurdly long
        state.Visited.push_back(tableSector);

        std::uint8_t sector[512];
        if (!read(tableSector, sector, sizeof sector)) return 0;
        ByteReader r(sector, sizeof sector);
        if (r.le16or(510) != 0xAA55) return state.TableBase;  // no partition table here
        if (tableSector == 0 && IsFileSystemBootSector(sector)) return state.TableBase;

        MbrSlot entries[4];
        for (int i = 0; i < 4; ++i) {
            const std::size_t e = 446 + 16 * std::size_t(i);
            entries[i] = {r.u8or(e + 4), GetMbrEntryStart(sector + e), r.le32or(e + 12)};
        }
        for (const MbrSlot& s : entries) {
            if (isExtendedType(s.type)) {
                if (state.Depth >= kMaxTableDepth) continue;
                std::uint64_t next;
                if (state.ExtendedBase == 0) {
                    next = state.TableBase + s.start;
                    state.ExtendedBase = next;
                } else {
                    next = state.ExtendedBase + s.start;
                }
                const std::uint64_t savedBase = state.TableBase;
                ++state.Depth;
                state.TableBase = next;
                walk(next);
                state.TableBase = savedBase;
                --state.Depth;
            } else if (s.type == 0xEE) {
                if (tableSector == 0 && !state.GptDone) {
                    state.GptDone = true;
                    if (onGpt) onGpt();
                }
            } else if (s.type != 0) {
                onPartition(s, state.TableBase);
            }
        }
        return state.TableBase;
    }
};

// The GPT entries of a disk or image (entry array where the header puts
// it, every used entry); empty when it has no GPT.
std::vector<TableEntry> gptEntries(const SectorReadFn& read)
{
    PartitionTable t = ReadPartitionTable(read);
    if (t.kind != TableKind::Gpt) return {};
    return std::move(t.entries);
}

bool isGuid(const TableEntry& e, const char* guid) { return GuidToString(e.typeGuid) == QLatin1String(guid); }

QString fatName(std::uint8_t subtype) { return subtype == FsSubFat32 ? QStringLiteral("FAT32") : QStringLiteral("FAT"); }

// Sector reads of the build go straight to the disk or volume: a list
// rebuilt while an image or a RAID set is the source still describes the
// machine.
SectorReadFn diskReader(DriveId disk)
{
    return [disk](std::uint64_t sector, void* buffer, std::size_t bytes) {
        return bytes <= UINT32_MAX && ReadWritePhysical(disk, sector, buffer, std::uint32_t(bytes), nullptr) == 1;
    };
}

bool readVolumeSector(DriveId letter, std::uint64_t sector, std::uint8_t* buffer512)
{
    return ReadWriteByDrive(letter, sector, buffer512, 512) == 1;
}

// The file-system name of a volume as Linux reports it, in the names the
// rest of the program compares with ("FAT" for FAT12 and FAT16). Empty
// when the volume could not be looked at.
QString reportedFileSystemName(const LinuxVolumeInfo& info)
{
    if (!info.Probed) return {};
    const QString t = info.FsType.toLower();
    if (t.isEmpty()) return QStringLiteral("RAW");
    if (t == QLatin1String("vfat") || t == QLatin1String("msdos"))
        return info.FsVersion.compare(QLatin1String("FAT32"), Qt::CaseInsensitive) == 0 ? QStringLiteral("FAT32")
                                                                                        : QStringLiteral("FAT");
    if (t == QLatin1String("ntfs")) return QStringLiteral("NTFS");
    if (t == QLatin1String("exfat")) return QStringLiteral("exFAT");
    return info.FsType;
}

DriveNode* lastNode(DriveNode* head)
{
    while (head && head->NextNode) head = head->NextNode;
    return head;
}

bool listContains(const DriveNode* head, const DriveNode* node)
{
    for (const DriveNode* n = head; n; n = n->NextNode)
        if (n == node) return true;
    return false;
}

std::unique_ptr<DriveNode> imageVolumeNode(const QString& imagePath, std::uint64_t start, std::uint64_t count,
                                           std::uint64_t end)
{
    auto node = std::make_unique<DriveNode>();
    node->NodeType = NodeImagePartition;
    node->NodePath = FitField(imagePath, FieldUnits::NodePath);
    auto rec = DriveRecord::MakeVolume();
    rec->StartSector = start;
    rec->SectorCount = count;
    rec->EndSector = end;
    rec->VolumeLabel = QStringLiteral("Local DiskImage");
    rec->DriveTypeText = QStringLiteral("FIXED_IMG");
    node->NodeRecord = std::move(rec);
    return node;
}

}  // namespace

// ---------------------------------------------------------------- helpers

QString FitField(const QString& text, int units)
{
    const qsizetype room = std::max(0, units - 1);
    if (text.size() <= room) return text;
    qsizetype cut = room;
    if (cut > 0 && text.at(cut - 1).isHighSurrogate()) --cut;
    return text.left(cut);
}

RecordForm RecordFormOf(std::uint8_t t)
{
    switch (t) {
    case NodeFixedDisk: case NodeRemovableDisk: case NodeOptical: case NodeImageDisk:
    case NodeImageOptical: case NodeImageRemovable: case NodeRaidDisk:
        return RecordForm::Disk;
    default:
        return RecordForm::Volume;
    }
}

std::unique_ptr<DriveRecord> DriveRecord::Clone() const
{
    auto r = std::make_unique<DriveRecord>();
    r->Form = Form;
    r->DiskDriveId = DiskDriveId;
    r->DiskSectors = DiskSectors;
    r->DiskBytesPerSector = DiskBytesPerSector;
    r->DiskSizeText = DiskSizeText;
    r->DiskLetters = DiskLetters;
    if (DiskInfo) r->DiskInfo = std::make_unique<DiskInfoBlock>(*DiskInfo);
    r->VolumeLetter = VolumeLetter;
    r->VolumeRoot = VolumeRoot;
    r->VolumeLabel = VolumeLabel;
    r->DriveTypeText = DriveTypeText;
    r->FreeBytes = FreeBytes;
    r->TotalBytes = TotalBytes;
    r->FileSystemName = FileSystemName;
    r->Spanned = Spanned;
    r->HostDriveId = HostDriveId;
    r->StartSector = StartSector;
    r->SectorCount = SectorCount;
    r->EndSector = EndSector;
    r->FsSubtype = FsSubtype;
    r->FsCode = FsCode;
    r->VolumeBytesPerSector = VolumeBytesPerSector;
    r->FatSize = FatSize;
    r->FatStart = FatStart;
    r->RootDirSize = RootDirSize;
    r->ClusterSectors = ClusterSectors;
    r->RootDirCluster = RootDirCluster;
    r->FolderClusters = FolderClusters;
    r->FolderClusterCount = FolderClusterCount;
    r->MftSector = MftSector;
    r->MftMirrSector = MftMirrSector;
    r->NtfsClusterSectors = NtfsClusterSectors;
    r->VolumeSizeText = VolumeSizeText;
    return r;
}

std::uint32_t GetMbrEntryStart(const std::uint8_t* entry16)
{
    return ByteReader(entry16, 16).le32or(8);
}

BootSectorKind ClassifyBootSector(const std::uint8_t* s, std::uint8_t* fatSubtype)
{
    ByteReader r(s, 512);
    if (r.equals(3, "NTFS", 4)) return BootSectorKind::Ntfs;
    if (r.equals(3, "EXFAT", 5)) return BootSectorKind::ExFat;
    if (r.le16or(510) != 0xAA55) return BootSectorKind::None;
    if (r.u8or(0) != 0xEB && r.u8or(0) != 0xE9) return BootSectorKind::None;
    const std::uint16_t bytesPerSector = r.le16or(11);
    if (bytesPerSector != 512 && bytesPerSector != 1024 && bytesPerSector != 2048 && bytesPerSector != 4096)
        return BootSectorKind::None;
    const std::uint8_t fats = r.u8or(16);
    if (fats != 1 && fats != 2) return BootSectorKind::None;
    FatParameters p;
    if (!ParseFatBootSector(s, p)) {
        // A FAT12/16 boot sector whose 16-bit FAT size alone is past what
        // FAT16 can address is still a FAT volume's: its scanner says what
        // is wrong, and the deep scan works the layout out from the folders.
        const std::uint8_t spc = r.u8or(13), media = r.u8or(21);
        if (spc == 0 || (spc & (spc - 1)) != 0 || r.le16or(14) == 0 || r.le16or(17) == 0 ||
            (media != 0xF0 && media < 0xF8) || r.le16or(22) < 266 || (r.le16or(19) == 0 && r.le32or(32) == 0))
            return BootSectorKind::None;
        p.FatType = 1;
    }
    if (fatSubtype) *fatSubtype = p.FatType;
    return BootSectorKind::Fat;
}

std::uint64_t BootSectorVolumeSectors(const std::uint8_t* s)
{
    const ByteReader r(s, 512);
    std::uint64_t count = 0;
    unsigned shift = 0;  // log2 of the volume's sector size over 512
    switch (ClassifyBootSector(s)) {
    case BootSectorKind::Ntfs: {
        const std::uint16_t bytesPerSector = r.le16or(11);
        if (bytesPerSector < 512 || bytesPerSector > 4096 || (bytesPerSector & (bytesPerSector - 1))) return 0;
        shift = unsigned(std::countr_zero(bytesPerSector)) - 9;
        count = r.le64or(40);
        if (count == 0 || count == UINT64_MAX) return 0;
        ++count;  // the backup boot sector
        break;
    }
    case BootSectorKind::Fat:
        // ClassifyBootSector has checked the sector size.
        shift = unsigned(std::countr_zero(r.le16or(11))) - 9;
        count = r.le16or(19) != 0 ? r.le16or(19) : r.le32or(32);
        break;
    case BootSectorKind::ExFat: {
        const std::uint8_t sectorShift = r.u8or(108);
        if (sectorShift < 9 || sectorShift > 12) return 0;
        shift = sectorShift - 9u;
        count = r.le64or(72);
        break;
    }
    case BootSectorKind::None:
        return 0;
    }
    if (count > (UINT64_MAX / 512) >> shift) return 0;
    return count << shift;
}

QString ExtVolumeName(const std::uint8_t* sb)
{
    ByteReader r(sb, 512);
    if (r.le16or(56) != 0xEF53) return {};
    const auto text = [&](std::size_t off) {
        const char* p = reinterpret_cast<const char*>(sb + off);
        qsizetype n = 0;
        while (n < 16 && p[n] != '\0') ++n;
        return QString::fromUtf8(p, n);
    };
    if (r.u8or(136) == '/') return text(136);
    if (r.u8or(120) != 0) return text(120);
    return {};
}

// ---------------------------------------------------------------- the shared list

QMutex& DriveListLock()
{
    static QMutex m;
    return m;
}

void FreeDriveList(DriveNode* head)
{
    while (head) {
        DriveNode* next = head->NextNode;
        delete head;
        head = next;
    }
}

bool SameDriveSource(const DriveNode& a, const DriveNode& b)
{
    if (a.NodeType != b.NodeType || a.NodePath != b.NodePath) return false;
    const DriveRecord* ra = a.NodeRecord.get();
    const DriveRecord* rb = b.NodeRecord.get();
    if (!ra || !rb) return !ra && !rb && a.NodeId == b.NodeId;
    if (ra->Form != rb->Form) return false;
    if (ra->Form == RecordForm::Disk)
        return a.NodeId == b.NodeId && ra->DiskDriveId == rb->DiskDriveId && ra->DiskSectors == rb->DiskSectors;
    return ra->VolumeLetter == rb->VolumeLetter && ra->HostDriveId == rb->HostDriveId &&
           ra->StartSector == rb->StartSector && ra->SectorCount == rb->SectorCount &&
           ra->VolumeRoot == rb->VolumeRoot;
}

void InstallDriveList(DriveNode* head, std::uint16_t nextDriveId)
{
    DriveNode* old = nullptr;
    {
        QMutexLocker lock(&DriveListLock());
        GlobalApp& g = App();
        old = g.DriveList;
        DriveNode* current = g.CurrentDrive;
        if (current && listContains(old, current)) {
            DriveNode* same = nullptr;
            for (DriveNode* n = head; n && !same; n = n->NextNode)
                if (SameDriveSource(*current, *n)) same = n;
            g.CurrentDrive = same;
        }
        g.DriveList = head;
        g.DriveListCursor = lastNode(head);
        g.NextDriveId = nextDriveId;
    }
    FreeDriveList(old);
}

std::vector<std::uint16_t> AppendDriveNodes(std::vector<std::unique_ptr<DriveNode>> nodes, bool assignIds)
{
    std::vector<std::uint16_t> ids;
    ids.reserve(nodes.size());
    QMutexLocker lock(&DriveListLock());
    GlobalApp& g = App();
    if (!g.DriveListCursor) g.DriveListCursor = lastNode(g.DriveList);
    // The cursor may have been left inside the list by a walk.
    while (g.DriveListCursor && g.DriveListCursor->NextNode) g.DriveListCursor = g.DriveListCursor->NextNode;
    for (std::unique_ptr<DriveNode>& owned : nodes) {
        if (!owned) continue;
        if (assignIds) {
            if (g.NextDriveId < kFirstVolumeNodeId) g.NextDriveId = kFirstVolumeNodeId;
            owned->NodeId = g.NextDriveId++;
        }
        DriveNode* node = owned.release();
        node->NextNode = nullptr;
        if (g.DriveListCursor) g.DriveListCursor->NextNode = node;
        else g.DriveList = node;
        g.DriveListCursor = node;
        ids.push_back(node->NodeId);
    }
    return ids;
}

// ---------------------------------------------------------------- the builder

CCreateDiskDriveList::CCreateDiskDriveList() = default;

CCreateDiskDriveList::~CCreateDiskDriveList()
{
    FreeDriveList(head_);  // a list built but never installed
}

DriveNode* CCreateDiskDriveList::append(std::unique_ptr<DriveNode> owned)
{
    DriveNode* node = owned.release();
    if (tail_) tail_->NextNode = node;
    else head_ = node;
    tail_ = node;
    return node;
}

void CCreateDiskDriveList::BuildDriveList()
{
    QMutexLocker build(&buildMutex());
    FreeDriveList(head_);
    head_ = tail_ = nullptr;
    nextId_ = kFirstVolumeNodeId;
    linuxNameCounter_ = 0;
    PartitionList.clear();

    fixedCount_ = removableCount_ = 0;
    EnumeratePhysicalDisks(fixedCount_, removableCount_);
    volumes_ = QueryLinuxVolumes(*CurrentDevices());

    AddDisks();
    AddVolumes();
    ResolveVolumeExtents();
    AddLinuxVolumes();
    Install();
}

void CCreateDiskDriveList::Install()
{
    {
        QMutexLocker lock(&DriveListLock());
        App().FixedDiskCount = fixedCount_;
        App().RemovableDiskCount = removableCount_;
    }
    InstallDriveList(head_, nextId_);
    head_ = tail_ = nullptr;
}

void CCreateDiskDriveList::SetMachine(std::vector<LinuxVolumeInfo> volumes, std::uint8_t fixedCount,
                                      std::uint8_t removableCount)
{
    volumes_ = std::move(volumes);
    fixedCount_ = fixedCount;
    removableCount_ = removableCount;
}

QString CCreateDiskDriveList::DriveLettersOfDisk(DriveId disk) const
{
    QString text = QStringLiteral("Drive: ");
    for (const LinuxVolumeInfo& v : volumes_) {
        if (v.Layout.Extents.empty()) continue;
        if (kFirstPhysicalDiskId + std::uint64_t(v.Layout.Extents.front().DiskNumber) != disk) continue;
        text += v.Name + QLatin1Char(' ');
    }
    return FitField(text, FieldUnits::DiskLetters);
}

void CCreateDiskDriveList::AddDisks()
{
    for (const bool removable : {false, true}) {
        const auto& flags = removable ? RemovableDiskFlags : FixedDiskFlags;
        for (int n = 0; n < kMaxListedDisks; ++n) {
            if (!flags[std::size_t(n)]) continue;
            const DriveId id = DriveId(kFirstPhysicalDiskId + n);
            auto node = std::make_unique<DriveNode>();
            node->NodeId = id;
            node->NodeType = removable ? NodeRemovableDisk : NodeFixedDisk;
            auto rec = DriveRecord::MakeDisk();
            rec->DiskDriveId = id;
            GetDiskSectorCount(id, rec->DiskSectors);
            rec->DiskSizeText = FitField(FormatSectorSize(rec->DiskSectors), FieldUnits::DiskSizeText);
            if (!removable) {
                rec->DiskInfo = std::make_unique<DiskInfoBlock>();
                GetDriveIdentity(id, *rec->DiskInfo);
            }
            rec->DiskLetters = DriveLettersOfDisk(id);
            node->NodeRecord = std::move(rec);
            append(std::move(node));
        }
    }
}

void CCreateDiskDriveList::AddVolumes()
{
    int listed = 0;
    for (const LinuxVolumeInfo& info : volumes_) {
        if (listed >= kMaxVolumeIds) break;
        ++listed;
        auto rec = DriveRecord::MakeVolume();
        const DriveId letter = info.Letter;
        rec->VolumeLetter = letter;
        rec->VolumeRoot = FitField(info.Name, FieldUnits::VolumeRoot);
        rec->VolumeLabel = FitField(info.Label.isEmpty() ? QStringLiteral("Local Disk") : info.Label,
                                    FieldUnits::VolumeLabel);
        rec->DriveTypeText = info.Removable ? QStringLiteral("REMOVABLE") : QStringLiteral("FIXED");
        if (info.Removable) rec->HostDriveId = letter;

        rec->TotalBytes = info.SizeBytes;
        rec->FreeBytes = info.FreeBytes;
        if (rec->TotalBytes == 0 && (rec->FreeBytes == 0 || rec->FreeBytes == kFreeBytesUnknown) &&
            removableCount_ == 1 && info.Removable) {
            for (const DriveNode* n = head_; n; n = n->NextNode) {
                if (n->NodeType != NodeRemovableDisk || !n->NodeRecord) continue;
                if (n->NodeRecord->DiskSectors) rec->TotalBytes = n->NodeRecord->DiskSectors * kSectorSize - 1;
                break;
            }
        }

        QString fsName = reportedFileSystemName(info);
        if (fsName.isEmpty()) {
            // Linux could not look at the volume; its first sector decides.
            std::uint8_t s[512];
            if (readVolumeSector(letter, 0, s)) {
                ByteReader r(s, sizeof s);
                if (r.equals(3, "EXFAT", 5)) {
                    fsName = QStringLiteral("exFAT");
                    if (rec->TotalBytes == 0) rec->TotalBytes = r.le64or(72) * kSectorSize;
                } else if (!info.Removable) {
                    fsName = QStringLiteral("FAT32");
                } else {
                    const std::uint64_t last = rec->TotalBytes / kSectorSize;
                    if (last && readVolumeSector(letter, last - 1, s) && r.equals(3, "NTFS", 4))
                        fsName = QStringLiteral("NTFS");
                    else if (readVolumeSector(letter, 6, s) && r.equals(3, "MSDOS", 5))
                        fsName = QStringLiteral("FAT32");
                    else if (readVolumeSector(letter, 12, s) && r.equals(3, "EXFAT", 5))
                        fsName = QStringLiteral("exFAT");
                    else
                        fsName = QStringLiteral("FAT32");
                }
            } else {
                // The first sector cannot be read: a backup of the boot
                // sector names the file system (NTFS in the volume's last
                // sector, FAT32 at sector 6, exFAT at sector 12).
                const std::uint64_t last = rec->TotalBytes / kSectorSize;
                if (last && readVolumeSector(letter, last - 1, s) && ClassifyBootSector(s) == BootSectorKind::Ntfs)
                    fsName = QStringLiteral("NTFS");
                else if (readVolumeSector(letter, 6, s) && ClassifyBootSector(s) == BootSectorKind::Fat)
                    fsName = QStringLiteral("FAT32");
                else if (readVolumeSector(letter, 12, s) && ClassifyBootSector(s) == BootSectorKind::ExFat)
                    fsName = QStringLiteral("exFAT");
            }
        }
        rec->FileSystemName = FitField(fsName, FieldUnits::FileSystemName);
        rec->VolumeSizeText = FitField(FormatByteSize(rec->TotalBytes), FieldUnits::VolumeSizeText);

        auto node = std::make_unique<DriveNode>();
        node->NodeType = rec->FileSystemName == QLatin1String("RAW") ? NodeRawVolume : NodeVolume;
        node->NodeId = nextId_++;
        rec->SectorCount = rec->TotalBytes / kSectorSize;
        rec->EndSector = rec->SectorCount;

        const QString& name = rec->FileSystemName;
        if (name == QLatin1String("RAW")) {
            rec->FsSubtype = FsSubRaw;
        } else if (name == QLatin1String("exFAT")) {
            rec->FsSubtype = FsSubExFat;
            rec->FsCode = FsCodeExFat;
        } else if (name == QLatin1String("NTFS")) {
            rec->FsSubtype = FsSubNtfs;
            rec->FsCode = FsCodeNtfs;
        } else if (name == QLatin1String("FAT32")) {
            rec->FsSubtype = FsSubFat32;
            rec->FsCode = FsCodeFat;
        } else if (name == QLatin1String("FAT")) {
            if (info.FsVersion.compare(QLatin1String("FAT12"), Qt::CaseInsensitive) == 0) {
                rec->FsSubtype = FsSubFat12;
            } else if (info.FsVersion.compare(QLatin1String("FAT16"), Qt::CaseInsensitive) == 0) {
                rec->FsSubtype = FsSubFat16;
            } else {
                // The boot sector's own type; where it is not usable, a FAT
                // of more than 12 sectors is taken for FAT16.
                std::uint8_t s[512];
                const bool read = readVolumeSector(letter, 0, s);
                FatParameters p;
                const std::int16_t sectorsPerFat = read ? std::int16_t(ByteReader(s, sizeof s).le16or(22)) : 0;
                if (read && ParseFatBootSector(s, p) && p.FatType != FsSubFat32) rec->FsSubtype = p.FatType;
                else rec->FsSubtype = sectorsPerFat <= 12 ? FsSubFat12 : FsSubFat16;
            }
            rec->FsCode = FsCodeFat;
        }
        node->NodeRecord = std::move(rec);
        append(std::move(node));
    }
}

int CCreateDiskDriveList::GetVolumeExtents(DriveId letter)
{
    Extents.reset();
    for (const LinuxVolumeInfo& v : volumes_) {
        if (v.Letter != letter) continue;
        if (!v.Layout.Spanned && v.Layout.Extents.empty()) return 0;
        Extents = v.Layout;
        return 1;
    }
    return 0;
}

void CCreateDiskDriveList::ResolveVolumeExtents()
{
    for (DriveNode* n = head_; n; n = n->NextNode) {
        if (n->NodeType != NodeVolume && n->NodeType != NodeRawVolume) continue;
        DriveRecord* rec = n->NodeRecord.get();
        if (!rec || rec->DriveTypeText != QLatin1String("FIXED")) continue;
        if (!GetVolumeExtents(rec->VolumeLetter)) continue;
        if (Extents->Spanned || Extents->Extents.size() > 1) {
            rec->Spanned = 1;
            rec->StartSector = 0;
            rec->EndSector = rec->SectorCount;
            rec->HostDriveId = rec->VolumeLetter;
        } else {
            const VolumeExtent& e = Extents->Extents.front();
            rec->Spanned = 0;
            rec->StartSector = e.StartSector;
            rec->EndSector = e.EndSector;
            rec->HostDriveId = DriveId(kFirstPhysicalDiskId + std::min<std::uint32_t>(e.DiskNumber, 126));
        }
        if (rec->SectorCount == 0) {
            rec->SectorCount = rec->EndSector >= rec->StartSector ? rec->EndSector - rec->StartSector : 0;
            rec->TotalBytes = rec->SectorCount * kSectorSize;
            rec->VolumeSizeText = FitField(FormatByteSize(rec->TotalBytes), FieldUnits::VolumeSizeText);
            static const QStringList known = {QStringLiteral("NTFS"), QStringLiteral("FAT32"), QStringLiteral("FAT12"),
                                              QStringLiteral("FAT16"), QStringLiteral("exFAT")};
            std::uint8_t s[512];
            if (!known.contains(rec->FileSystemName) && readVolumeSector(rec->VolumeLetter, 0, s)) {
                ByteReader r(s, sizeof s);
                if (r.le16or(510) == 0xAA55 && r.equals(3, "NTFS", 4)) {
                    rec->FileSystemName = QStringLiteral("NTFS");
                    rec->FsSubtype = FsSubNtfs;
                    rec->FsCode = FsCodeNtfs;
                }
            }
        }
        Extents.reset();
    }
}

std::uint64_t CCreateDiskDriveList::CollectLinuxPartitions(DriveId disk, std::uint64_t tableSector)
{
    const SectorReadFn read = diskReader(disk);
    TableWalker walker{WalkState, read, {}, {}};
    walker.onPartition = [&](const MbrSlot& s, std::uint64_t base) {
        if (s.type != 0x83) return;
        PartitionEntry e;
        e.StartSector = s.start + base;
        e.SectorCount = s.count;
        e.EndSector = e.StartSector + e.SectorCount;
        e.Disk = disk;
        PartitionList.push_back(e);
        ++LinuxPartitionCount;
    };
    walker.onGpt = [&] {
        for (const TableEntry& t : gptEntries(read)) {
            bool linux = isGuid(t, kGuidLinuxData);
            if (!linux && isGuid(t, kGuidBasicData)) {
                std::vector<std::uint8_t> head(1536);
                if (read(t.start, head.data(), head.size())) {
                    ByteReader r(head.data(), head.size());
                    linux = ClassifyBootSector(head.data()) == BootSectorKind::None &&
                            r.u8or(1080) == 0x53 && r.u8or(1081) == 0xEF;
                }
            }
            if (!linux) continue;
            PartitionEntry e;
            e.StartSector = t.start;
            e.SectorCount = t.count;
            e.EndSector = t.start + t.count - 1;
            e.Disk = disk;
            PartitionList.push_back(e);
            ++LinuxPartitionCount;
        }
    };
    return walker.walk(tableSector);
}

void CCreateDiskDriveList::AddLinuxVolumes()
{
    std::vector<DriveId> disks;
    for (const DriveNode* n = head_; n; n = n->NextNode)
        if ((n->NodeType == NodeFixedDisk || n->NodeType == NodeRemovableDisk) && n->NodeRecord)
            disks.push_back(n->NodeRecord->DiskDriveId);

    for (const DriveId disk : disks) {
        WalkState.Reset();
        LinuxPartitionCount = 0;
        PartitionList.clear();
        CollectLinuxPartitions(disk, 0);
        for (const PartitionEntry& e : PartitionList) {
            auto node = std::make_unique<DriveNode>();
            node->NodeType = NodeLinuxVolume;
            node->NodeId = nextId_++;
            auto rec = DriveRecord::MakeVolume();
            rec->StartSector = e.StartSector;
            rec->SectorCount = e.SectorCount;
            rec->EndSector = e.EndSector;
            rec->FsSubtype = FsSubLinux;
            rec->HostDriveId = disk;
            rec->TotalBytes = std::min(e.SectorCount, UINT64_MAX / kSectorSize) * kSectorSize;
            rec->FileSystemName = QStringLiteral("EXTx");
            rec->DriveTypeText = QStringLiteral("FIXED");
            rec->VolumeLabel = QStringLiteral("Linux Disk");
            rec->VolumeSizeText = FitField(FormatByteSize(rec->TotalBytes), FieldUnits::VolumeSizeText);

            ++linuxNameCounter_;
            QString name;
            std::uint8_t sb[512];
            if (e.StartSector <= UINT64_MAX - 2 && diskReader(disk)(e.StartSector + 2, sb, sizeof sb))
                name = ExtVolumeName(sb);
            if (name.isEmpty()) name = QStringLiteral("Volume %1").arg(linuxNameCounter_);
            rec->VolumeRoot = FitField(name, FieldUnits::VolumeRoot);
            node->NodeRecord = std::move(rec);
            append(std::move(node));
        }
    }
}

// ---------------------------------------------------------------- partitions inside an image

namespace {

// The node of a file system that fills an image from sector 0 (an image
// without a partition table), recognised as the drive list recognises
// boot sectors; null when sector 0 is no boot sector the program reads.
std::unique_ptr<DriveNode> wholeImageVolume(const QString& imagePath, const SectorReadFn& read, std::uint64_t imageSectors)
{
    std::uint8_t boot[512];
    if (!read(0, boot, sizeof boot)) {
        // The first sector cannot be read: a backup of the boot sector
        // (FAT32 at sector 6, exFAT at sector 12, NTFS in the last sector)
        // tells the volume.
        const auto backup = [&](std::uint64_t at, BootSectorKind kind) {
            return at < imageSectors && read(at, boot, sizeof boot) && ClassifyBootSector(boot) == kind;
        };
        if (!backup(6, BootSectorKind::Fat) && !backup(12, BootSectorKind::ExFat) &&
            !(imageSectors > 0 && backup(imageSectors - 1, BootSectorKind::Ntfs)))
            return nullptr;
    }
    std::uint8_t fatSubtype = 0;
    const std::uint64_t count = BootSectorVolumeSectors(boot);
    if (count == 0) return nullptr;
    std::uint64_t end = count;
    std::uint8_t code = FsCodeNone, subtype = 0;
    QString fsName;
    switch (ClassifyBootSector(boot, &fatSubtype)) {
    case BootSectorKind::Ntfs:
        // The volume's last sector is the backup boot sector.
        end = count - ByteReader(boot, sizeof boot).le16or(11) / 512;
        code = FsCodeNtfs;
        subtype = FsSubNtfs;
        fsName = QStringLiteral("NTFS");
        break;
    case BootSectorKind::Fat:
        code = FsCodeFat;
        subtype = fatSubtype;
        fsName = fatName(fatSubtype);
        break;
    case BootSectorKind::ExFat:
        code = FsCodeExFat;
        subtype = FsSubExFat;
        fsName = QStringLiteral("exFAT");
        break;
    case BootSectorKind::None:
        return nullptr;
    }
    auto node = imageVolumeNode(imagePath, 0, count, end);
    DriveRecord& rec = *node->NodeRecord;
    rec.FsCode = code;
    rec.FsSubtype = subtype;
    rec.FileSystemName = fsName;
    return node;
}

}  // namespace

void CCreateDiskDriveList::AddImageVolumes(const QString& imagePath, std::uint32_t tableSector)
{
    AppendDriveNodes(CollectImageVolumes(imagePath, tableSector), true);
}

std::vector<std::unique_ptr<DriveNode>> CCreateDiskDriveList::CollectImageVolumes(const QString& imagePath,
                                                                                  std::uint32_t tableSector)
{
    const std::shared_ptr<BlockSource> src = SourceTable::Get(imagePath);
    if (!src) return {};
    if (tableSector == 0) {
        WalkState.Reset();
        imageVolumeCount_ = 0;
        otherVolumeCount_ = 0;
    }
    const SectorReadFn read = [src](std::uint64_t sector, void* buffer, std::size_t bytes) {
        return sector <= UINT64_MAX / kSectorSize && src->ReadExact(sector * kSectorSize, buffer, bytes);
    };
    std::vector<std::unique_ptr<DriveNode>> nodes;
    TableWalker walker{WalkState, read, {}, {}};
    walker.onPartition = [&](const MbrSlot& s, std::uint64_t base) {
        const std::uint64_t start = s.start + base;
        const std::uint64_t count = s.count;
        switch (s.type) {
        case 0x01: case 0x04: case 0x06: case 0x0B: case 0x0C: case 0x0E: case 0x83: {
            auto node = imageVolumeNode(imagePath, start, count, start + count);
            DriveRecord& rec = *node->NodeRecord;
            QString name;
            if (s.type == 0x83) {
                rec.FsSubtype = FsSubLinux;
                rec.FsCode = FsCodeNone;  // no scanner of the program reads ext volumes
                rec.FileSystemName = QStringLiteral("EXTx");
                std::uint8_t sb[512];
                if (start <= UINT64_MAX - 2 && read(start + 2, sb, sizeof sb)) name = ExtVolumeName(sb);
            } else {
                rec.FsSubtype = s.type == 0x01 ? FsSubFat12 : (s.type == 0x0B || s.type == 0x0C) ? FsSubFat32 : FsSubFat16;
                rec.FsCode = FsCodeFat;
                rec.FileSystemName = fatName(rec.FsSubtype);
            }
            rec.VolumeRoot = FitField(name, FieldUnits::VolumeRoot);
            nodes.push_back(std::move(node));
            break;
        }
        case 0x07: case 0x42: case 0x86: case 0x87: {
            auto node = imageVolumeNode(imagePath, start, count, start + count);
            DriveRecord& rec = *node->NodeRecord;
            rec.FsSubtype = s.type;
            std::uint8_t boot[512];
            if (read(start, boot, sizeof boot)) {
                std::uint8_t fatSubtype = 0;
                switch (ClassifyBootSector(boot, &fatSubtype)) {
                case BootSectorKind::Ntfs: {
                    const std::uint64_t sectors = ByteReader(boot, sizeof boot).le64or(40);
                    rec.FsCode = FsCodeNtfs;
                    rec.EndSector = sectors <= UINT64_MAX - start ? start + sectors : UINT64_MAX;
                    break;
                }
                case BootSectorKind::Fat:
                    rec.FsSubtype = fatSubtype;
                    rec.FsCode = FsCodeFat;
                    break;
                case BootSectorKind::ExFat:
                    rec.FsSubtype = FsSubExFat;
                    rec.FsCode = FsCodeExFat;
                    break;
                case BootSectorKind::None:
                    break;
                }
            }
            if (rec.FsSubtype == 0x07 || rec.FsSubtype == 0x42 || rec.FsSubtype == 0x86 || rec.FsSubtype == 0x87) {
                rec.FileSystemName = QStringLiteral("NTFS");
                rec.FsCode = FsCodeNtfs;
            } else if (rec.FsSubtype == FsSubExFat) {
                rec.FileSystemName = QStringLiteral("exFAT");
                rec.FsCode = FsCodeExFat;
            } else {
                rec.FsCode = FsCodeFat;
                rec.FileSystemName = fatName(rec.FsSubtype);
            }
            nodes.push_back(std::move(node));
            break;
        }
        default:
            break;
        }
    };
    walker.onGpt = [&] {
        for (const TableEntry& t : gptEntries(read)) {
            const bool linux = isGuid(t, kGuidLinuxData);
            if (!linux && !isGuid(t, kGuidBasicData)) continue;
            auto node = imageVolumeNode(imagePath, t.start, t.count, t.start + t.count - 1);
            DriveRecord& rec = *node->NodeRecord;
            if (linux) {
                rec.FsSubtype = FsSubLinux;
                rec.FileSystemName = QStringLiteral("EXTx");
            } else {
                std::vector<std::uint8_t> head(1536);
                if (read(t.start, head.data(), head.size())) {
                    ByteReader r(head.data(), head.size());
                    std::uint8_t fatSubtype = 0;
                    switch (ClassifyBootSector(head.data(), &fatSubtype)) {
                    case BootSectorKind::Ntfs:
                        rec.FsCode = FsCodeNtfs;
                        rec.FsSubtype = FsSubNtfs;
                        rec.FileSystemName = QStringLiteral("NTFS");
                        break;
                    case BootSectorKind::Fat:
                        rec.FsCode = FsCodeFat;
                        rec.FsSubtype = fatSubtype;
                        rec.FileSystemName = fatName(fatSubtype);
                        break;
                    case BootSectorKind::ExFat:
                        rec.FsCode = FsCodeExFat;
                        rec.FsSubtype = FsSubExFat;
                        rec.FileSystemName = QStringLiteral("exFAT");
                        break;
                    case BootSectorKind::None:
                        if (r.u8or(1080) == 0x53 && r.u8or(1081) == 0xEF) {
                            rec.FsSubtype = FsSubLinux;
                            rec.FileSystemName = QStringLiteral("EXTx");
                        }
                        break;
                    }
                }
            }
            nodes.push_back(std::move(node));
        }
    };
    walker.walk(tableSector);

    // No partition table: a file system that starts at sector 0 is the
    // image's one volume.
    if (tableSector == 0 && nodes.empty()) {
        if (auto whole = wholeImageVolume(imagePath, read, src->SizeBytes() / kSectorSize)) nodes.push_back(std::move(whole));
    }

    // Volumes the program scans are numbered "IMG_Volume n" in table order;
    // the others (ext) keep the name their superblock gives or "Volume n".
    for (auto& node : nodes) {
        DriveRecord& rec = *node->NodeRecord;
        if (rec.FsCode != FsCodeNone)
            rec.VolumeRoot = QStringLiteral("IMG_Volume %1").arg(++imageVolumeCount_);
        else if (rec.VolumeRoot.isEmpty())
            rec.VolumeRoot = QStringLiteral("Volume %1").arg(++otherVolumeCount_);
        const std::uint64_t bytes = std::min(rec.SectorCount, UINT64_MAX / kSectorSize) * kSectorSize;
        rec.VolumeSizeText = FitField(GlobalApp::FormatSize(bytes), FieldUnits::VolumeSizeText);
    }
    return nodes;
}
