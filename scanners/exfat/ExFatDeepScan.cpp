// The deep scan: every cluster of the heap read and classified, carved
// files, lost folders.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/SectorAccess.h"
#include "scanners/common/CarvedFiles.h"
#include "scanners/common/SignatureMatch.h"
#include "scanners/exfat/CexFAT.h"
#include "scanners/exfat/ExFatGeometry.h"
#include "scanners/fat/FatDirEntry.h"
#include "scanners/ntfs/NTFileSys.h"
#include "scanners/ntfs/NtfsRecord.h"
#include "scanners/raw/RawFileSys.h"

namespace {
constexpr std::uint32_t kWalkProgressMax = 100000;
constexpr std::uint32_t kTypeFolderLimit = 2500;
constexpr std::uint32_t kLostFoldersId = 0xFFFFFA;
}  // namespace

bool CexFAT::clusterWalked(std::uint32_t c) const
{
    return walkedClusters_.count(c) != 0;
}

void CexFAT::markClusterWalked(std::uint32_t c)
{
    walkedClusters_.insert(c);
}

void CexFAT::noteFolderSets(std::uint32_t cluster, const std::uint8_t* data, std::size_t clusterBytes,
                            std::size_t avail)
{
    // Sets that begin in this cluster; the bytes after it (when read) only
    // complete a set that crosses its end.
    const ByteReader dir(data, avail);
    for (std::size_t at = 0; at + exfat::kEntryBytes <= clusterBytes;) {
        exfat::EntrySet set;
        if (!exfat::ParseEntrySet(dir, at, set)) {
            at += exfat::kEntryBytes;
            continue;
        }
        at += set.entries * exfat::kEntryBytes;
        if (!set.haveStream || !set.Folder() || set.firstCluster == cluster || !ValidCluster(set.firstCluster))
            continue;
        FolderNaming& n = folderNamedIn_[set.firstCluster];
        if (n.holder == 0 || (!n.live && !set.Deleted())) n = {cluster, !set.Deleted()};
    }
}

bool CexFAT::namedInUnwalkedFolder(std::uint32_t cluster) const
{
    const auto it = folderNamedIn_.find(cluster);
    if (it == folderNamedIn_.end()) return false;
    const std::uint32_t holder = it->second.holder;
    return IsQueuedSet(holder) && !clusterWalked(holder) && !IsVisitedFolder(holder);
}

bool CexFAT::IsDirectoryCluster(const std::uint8_t* data, std::size_t bytes)
{
    return exfat::LooksLikeDirectoryCluster(ByteReader(data, bytes));
}

void CexFAT::DeepScan()
{
    DeepScanMode = 1;
    DeletedFolderWalk = 0;
    emit ProcessInfo(QString());
    if (!ReadBootSector()) {
        if (!failure_.isEmpty()) return;
        if (!DeriveHeapGeometry()) {
            if (!failure_.isEmpty()) return;
            // Neither boot sector nor heap: one-sector clusters from the
            // volume's first sector, no FAT, every sector of the volume
            // scanned. What is found by its own bytes has its place; the
            // clusters that entry sets name have none (HeapPlaced).
            SectorsPerCluster = 1;
            FatLength = 1;
            FatOffset = 0;
            HeapStart = 0;
            FatChoice = 2;
            ClusterCount = std::uint32_t(std::min<std::uint64_t>(VolumeLength, exfat::kMaxClusterCount));
            RootDirCluster = 0;
        }
    }
    RunDeepScanPhases();
}

bool CexFAT::DeriveHeapGeometry()
{
    constexpr std::uint32_t chunk = kChunkSectors;
    if (VolumeLength <= exfat::kMinHeapStart) return false;
    BeginPhase(tr("Phase 1 of 6"), PhaseFirst);
    emit ProcessInfo(tr("Searching critical information..."));
    emit SetMaxProgressValue(std::uint32_t(std::min<std::uint64_t>(VolumeLength, UINT32_MAX)));
    exfat::HeapClues clues;
    {
        std::shared_ptr<BlockSource> device = ReadThroughPath ? nullptr : OpenDriveDevice(SourceDriveId);
        BlockPipeline::Config config;
        config.unitBytes = 512;
        config.maxUnits = std::uint32_t(std::min<std::uint64_t>(chunk, VolumeLength));
        config.reach = 512;
        config.read = [this, device](std::uint64_t first, std::uint32_t n, std::uint8_t* out, std::uint8_t*) {
            readSectorsOrZeros(first, n, out, device.get());
        };
        config.classify = [](const BlockPipeline::Block& b, std::uint32_t begin, std::uint32_t end, std::uint8_t* flags) {
            for (std::uint32_t k = begin; k < end; ++k)
                flags[k] = exfat::ClassifySector(ByteReader(b.bytes + std::size_t(k) * 512, 512));
        };
        const std::uint64_t sectors = VolumeLength;
        config.next = [sectors](std::uint64_t s, std::uint32_t n, std::uint64_t& next, std::uint32_t& count) {
            next = s + n;
            count = std::uint32_t(std::min<std::uint64_t>(chunk, sectors > next ? sectors - next : 0));
            return next < sectors;
        };
        BlockPipeline pipeline(std::move(config));
        // The pass ends early once a geometry is beyond doubt and its heap
        // runs to the volume's end (one that ends before may be that of a
        // volume image stored in the volume, whose own folders may lie
        // further on); it is looked for each time the directory sectors
        // found have doubled.
        std::size_t nextLook = 64;
        for (std::uint64_t s = 0; s < VolumeLength; s += chunk) {
            if (StopRequested()) return false;
            emit ProcessInfo(tr("Reading sector ") + QString::number(VolumeStartSector + s) + tr(" of ") +
                             QString::number(VolumeStartSector + VolumeLength));
            const std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(chunk, VolumeLength - s));
            const BlockPipeline::Block& block = pipeline.Get(s, n);
            SendProgress(std::uint32_t(std::min<std::uint64_t>(s, UINT32_MAX)));
            for (std::uint32_t k = 0; k < n; ++k) {
                if (block.flags[k] == 0) continue;
                const std::size_t at = std::size_t(k) * 512;
                clues.Note(s + k, block.flags[k], ByteReader(block.bytes + at, std::size_t(n) * 512 - at));
            }
            if (clues.DirectorySectors().size() >= nextLook) {
                nextLook = clues.DirectorySectors().size() * 2;
                const auto g = exfat::DeriveHeapGeometry(clues, VolumeLength);
                if (g && g->spansVolume && g->support >= 32 && g->rivalSupport * 4 <= g->support) break;
            }
        }
    }
    // The up-case table's bytes and sectors of the allocation bitmap.
    const auto readVolume = [this](std::uint64_t sector, std::uint64_t bytes, std::vector<std::uint8_t>& out) {
        if (bytes > (1u << 20)) return false;
        out.assign(std::size_t((bytes + 511) / 512 * 512), 0);
        if (!ReadSectors(sector, std::uint32_t(out.size() / 512), out.data())) return false;
        out.resize(std::size_t(bytes));
        return true;
    };
    const auto g = exfat::DeriveHeapGeometry(clues, VolumeLength, readVolume);
    if (!g || StopRequested()) return false;
    FileSystemKind = FsCodeExFat;
    HeapStart = g->heapStart;
    SectorsPerCluster = g->sectorsPerCluster;
    ClusterCount = g->clusterCount;
    RootDirCluster = g->rootCluster;
    VolumeEndSector = VolumeStartSector + VolumeLength;
    NextItemId = RootDirCluster ? RootDirCluster + 1 : 5;
    if (!locateFat()) {
        // No FAT: a file whose entry says it follows a chain has its first
        // cluster only (dataRuns).
        FatOffset = 0;
        FatLength = 0;
        FatChoice = 2;
        return true;
    }
    // A FAT copy that could not be written fails the scan (ScanFailure).
    return VerifyAndLoadFat();
}

void CexFAT::readSectorsOrZeros(std::uint64_t sector, std::uint32_t n, std::uint8_t* out, BlockSource* handle)
{
    if (ReadSectors(sector, n, out, handle)) return;
    for (std::uint32_t k = 0; k < n; ++k)
        if (!ReadSectors(sector + k, 1, out + std::size_t(k) * 512, handle)) std::memset(out + std::size_t(k) * 512, 0, 512);
}

bool CexFAT::locateFat()
{
    // The first FAT entries: the media type F8 and the end mark of cluster 1.
    static constexpr std::uint8_t kFatStart[8] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    constexpr std::uint64_t kBootRegions = 24;
    constexpr std::uint32_t kStep = 2048;
    if (HeapStart <= kBootRegions) return false;
    // Entries up to the last cluster of the heap.
    const std::uint64_t needed = ((std::uint64_t(ClusterCount) + 2) * 4 + 511) / 512;
    std::vector<std::uint8_t> block(std::size_t(kStep) * 512);
    for (std::uint64_t s = kBootRegions; s < HeapStart && !StopRequested(); s += kStep) {
        const std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(kStep, HeapStart - s));
        readSectorsOrZeros(s, n, block.data());
        for (std::uint32_t k = 0; k < n; ++k) {
            if (std::memcmp(block.data() + std::size_t(k) * 512, kFatStart, sizeof kFatStart) != 0) continue;
            const std::uint64_t offset = s + k;
            const std::uint64_t length = std::min(needed, HeapStart - offset);
            // The root directory always follows its chain: a FAT of this
            // volume has an entry for its cluster, never 0.
            if (RootDirCluster != 0) {
                const std::uint64_t at = std::uint64_t(RootDirCluster) * 4;
                std::uint8_t sector[512] = {};
                if (at / 512 < length && ReadSectors(offset + at / 512, 1, sector) &&
                    ByteReader(sector, sizeof sector).le32or(std::size_t(at % 512)) == 0)
                    return false;
            }
            FatOffset = offset;
            FatLength = length;
            return true;
        }
    }
    return false;
}

bool CexFAT::ReadBootSector()
{
    if (!AcceptBootSector()) {
        App().SetWorkerStarted();  // a pending stop request is dropped
        App().FileDataBusy = 0;
        return false;
    }
    // A FAT copy that could not be written fails the scan (ScanFailure).
    return VerifyAndLoadFat();
}

void CexFAT::RunDeepScanPhases()
{
    BeginPhase(tr("Phase 3 of 6"), PhaseBetween4);
    if (!BuildClusterMap()) return;
    BeginPhase(tr("Phase 4 of 6"), PhaseBetween6);
    ScanClusters();
}

int CexFAT::matchRawSignature(const std::uint8_t* data, std::size_t bytes, char16_t* typeName, BlockSource* handle,
                              FoundItemRecord* record, std::uint64_t absoluteSector, std::uint32_t cluster,
                              std::uint8_t* exactSize)
{
    if (!matcher_ || !matchSource_) return 0;
    matchSource_->handle = handle;
    return matcher_->Match(*matchSource_, data, bytes, typeName, true, record, absoluteSector, cluster, exactSize);
}

void CexFAT::ScanClusters()
{
    GlobalApp& g = App();
    const std::uint64_t clusterBytes = ClusterBytes();
    // A chunk holds 8 MiB, or one cluster when clusters are larger.
    // A small volume's chunk holds just its clusters.
    const std::uint32_t perChunk = std::max<std::uint32_t>(
        1, std::min<std::uint32_t>(kChunkSectors / std::max<std::uint32_t>(SectorsPerCluster, 1), ClusterCount));
    std::vector<std::uint8_t> map(perChunk);
    RecordRefStore.clear();
    RecordRefStore.reserve((2u << 20) / sizeof(ntfs::MftRecordRef));
    std::shared_ptr<BlockSource> device = ReadThroughPath ? nullptr : OpenDriveDevice(SourceDriveId);
    g.FoundBytesTotal = 0;
    g.FoundFileCount = 0;
    g.ScannedEntryCount = 0;
    g.EntriesFoundCount = 0;
    NextItemId = 2;
    walkedClusters_.clear();
    folderNamedIn_.clear();
    std::vector<bool>().swap(fatTargets_);
    fatTargetsBuilt_ = false;

    // The signature matcher for this scan.
    if (!RawParser) RawParser = new RawFileSys;
    RawParser->SetSourceEnd(VolumeStartSector + VolumeLength);
    signatureIndex_ = std::make_unique<SignatureIndex>(BuildActiveSignatureIndex());
    matcher_ = std::make_unique<SignatureMatcher>(*signatureIndex_);
    matchSource_ = std::make_unique<SignatureMatchSource>();
    matchSource_->parser = RawParser;
    matchSource_->drive = SourceDriveId;
    matchSource_->readThroughPath = ReadThroughPath;
    matchSource_->pathReader = [this](std::uint64_t s, void* b, std::uint32_t n) { return ReadSectorsFromPath(s, b, n); };
    matchSource_->clusterGrowth = false;
    matchSource_->sectorsPerCluster = SectorsPerCluster;
    matchSource_->clusterCount = ClusterCount;

    std::unordered_set<std::uint32_t> ntfsDirs;
    std::vector<std::uint8_t> record(1024);
    const std::uint32_t last = ClusterCount + 1;
    const bool carving = g.RawRecoveryEnabled != 0;
    // The chunks are read, and each cluster's bytes sifted, by the
    // pipeline's workers while this thread works through the chunk before.
    BlockPipeline::Config config;
    config.unitBytes = clusterBytes;
    config.maxUnits = perChunk;
    config.reach = std::max<std::size_t>(clusterBytes, signatureIndex_->Reach());
    // The reader holds its own reference to the device: a chunk read ahead
    // may still be read after the pass lets go of it.
    config.read = [this, device](std::uint64_t cluster, std::uint32_t n, std::uint8_t* out, std::uint8_t*) {
        // Unreadable sectors come back as zeros.
        ReadSectors(ClusterToSector(std::uint32_t(cluster)), std::uint32_t(n * std::uint64_t(SectorsPerCluster)), out,
                    device.get());
    };
    config.classify = [this, carving](const BlockPipeline::Block& b, std::uint32_t begin, std::uint32_t end,
                                      std::uint8_t* flags) {
        classifyHeapClusters(b, begin, end, carving, flags);
    };
    config.next = [perChunk, last](std::uint64_t c, std::uint32_t, std::uint64_t& next, std::uint32_t& n) {
        next = c + perChunk;
        n = std::uint32_t(std::min<std::uint64_t>(perChunk, last >= next ? last - next + 1 : 0));
        return next <= last;
    };
    BlockPipeline pipeline(std::move(config));
    emit SetMaxProgressValue(ClusterCount);
    const std::uint64_t volumeBase = AbsoluteSectors ? 0 : VolumeStartSector;
    for (std::uint64_t c = 2; ClusterCount > 0 && c <= last; c += perChunk) {
        SendProgress(std::uint32_t(c));
        if (StopRequested()) break;
        emit ProcessInfo(tr("Reading Cluster ") + QString::number(c) + tr(" of ") + QString::number(ClusterCount));
        emit SetStatusMsg(false);
        const std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(perChunk, last - c + 1));
        const std::uint64_t firstSector = ClusterToSector(std::uint32_t(c));
        const std::size_t bytes = std::size_t(n) * clusterBytes;
        const BlockPipeline::Block& chunk = pipeline.Get(c, n);
        ReadClusterMap(std::uint32_t(c), n, map.data());
        RawParser->SetReadBlock(volumeBase + firstSector, chunk.bytes, bytes);

        for (std::uint32_t i = 0; i < n; ++i) {
            // A cluster whose bytes hold nothing this pass looks for.
            const std::uint8_t found = chunk.flags[i];
            if (found == 0) continue;
            const std::uint32_t k = std::uint32_t(c + i);
            const std::uint8_t* data = chunk.bytes + std::size_t(i) * clusterBytes;
            const bool free = map[i] == 0;
            if (found & kHeapDirectory) {
                QueuedSetNode q;
                q.firstCluster = k;
                q.ownId = NextItemId++;
                q.opensMidSet = data[0] == exfat::TypeStream || data[0] == exfat::TypeName;
                queuedSets_.push_back(q);
                queuedIndex_.emplace(k, queuedSets_.size() - 1);
                // (The clusters sets name are no clusters of this pass
                // when the heap is not placed.)
                if (HeapPlaced()) noteFolderSets(k, data, clusterBytes, bytes - std::size_t(i) * clusterBytes);
            } else if (free) {
                for (std::uint32_t s = 0; s < SectorsPerCluster;) {
                    const std::uint8_t* sec = data + std::size_t(s) * 512;
                    const std::uint64_t sector = ClusterToSector(k) + s;
                    if (ntfs::IsFileRecordStart(sec)) {
                        // A FILE record of an earlier NTFS (two sectors).
                        if (s + 1 < SectorsPerCluster) {
                            std::memcpy(record.data(), sec, 1024);
                        } else if (!ReadSectors(sector, 2, record.data(), device.get())) {
                            ++s;
                            continue;
                        }
                        ntfs::ApplyFixup(record.data(), record.size(), "FILE");
                        const ntfs::FileRecord rec(record.data(), record.size());
                        const std::uint32_t parent = ntfsReader_->GetParentRecordNumber(rec);
                        const std::uint32_t number = ByteReader(sec, 512).le32or(44);
                        const std::uint8_t flags = sec[22];
                        if (parent == 0) {
                            ++s;
                            continue;
                        }
                        ntfs::MftRecordRef row;
                        row.sector = sector;
                        row.parentRecord = parent;
                        row.record = number;
                        if (flags == 2 || flags == 3) {
                            if (ntfsDirs.insert(number).second) {
                                DirRefList.push_back({parent, sector, false, number, 0});
                                row.isFile = 0;
                                row.placed = 1;
                                RecordRefStore.push_back(row);
                            }
                        } else if (number != 5) {
                            row.isFile = 1;
                            row.placed = 0;
                            RecordRefStore.push_back(row);
                        }
                        s += 2;
                        continue;
                    }
                    const ByteReader sr(sec, 512);
                    if (fat::BeginsWithStrictDotEntries(sr)) {
                        // A directory cluster of an earlier FAT.
                        const std::uint32_t self = std::uint32_t(sr.le16or(20)) << 16 | sr.le16or(26);
                        const std::uint32_t up = std::uint32_t(sr.le16or(52)) << 16 | sr.le16or(58);
                        if (self <= VolumeLength && up <= VolumeLength) DirRefList.push_back({up, sector, false, self, 1});
                    }
                    ++s;
                }
            }
            if (carving && free && (found & kHeapSignature)) {
                FoundItemRecord rec;
                char16_t typeName[kTypeNameUnits] = {};
                std::uint8_t exact = 0;
                const std::size_t avail = bytes - std::size_t(i) * clusterBytes;
                if (matchRawSignature(data, avail, typeName, device.get(), &rec, volumeBase + ClusterToSector(k), k,
                                      &exact)) {
                    const QString type = QString::fromUtf16(typeName);
                    const CarvedFileNode node = MakeCarvedFileNode(rec, type, 15, k, g.FoundName);
                    AddRawDataFile(node, k, node.contentName);
                    if (exact && rec.Size > 0) {
                        const std::uint64_t q = (rec.Size + clusterBytes - 1) / clusterBytes - 1;
                        i += std::uint32_t(std::min<std::uint64_t>(q, n - 1 - i));
                    }
                }
            }
        }
    }
    RawParser->ClearReadBlock();
    device.reset();
    ReportLostFolders(true);
    std::vector<QueuedSetNode>().swap(queuedSets_);
    std::vector<std::size_t>().swap(queuedByCluster_);
    queuedIndex_.clear();
    std::unordered_map<std::uint32_t, FolderNaming>().swap(folderNamedIn_);
    BeginPhase(tr("Phase 5 of 6"), PhaseLongPass);
    if (!StopRequested()) ReportFatFolders();
    BeginPhase(tr("Phase 6 of 6"), PhaseLast);
    if (!StopRequested()) ReportNtfsFolders();
    std::vector<DirRefNode>().swap(DirRefList);
}

void CexFAT::classifyHeapClusters(const BlockPipeline::Block& block, std::uint32_t begin, std::uint32_t end,
                                  bool carving, std::uint8_t* flags) const
{
    const std::size_t clusterBytes = ClusterBytes();
    const std::size_t blockBytes = std::size_t(block.units) * clusterBytes;
    for (std::uint32_t i = begin; i < end; ++i) {
        const std::uint8_t* data = block.bytes + std::size_t(i) * clusterBytes;
        std::uint8_t f = 0;
        if (IsDirectoryCluster(data, clusterBytes)) f |= kHeapDirectory;
        for (std::size_t at = 0; at < clusterBytes; at += 512) {
            const std::uint8_t* sec = data + at;
            if (ntfs::IsFileRecordStart(sec)) f |= kHeapRecords;
            if (fat::BeginsWithStrictDotEntries(ByteReader(sec, 512))) f |= kHeapRecords;
        }
        if (carving && matcher_->Probe(data, blockBytes - std::size_t(i) * clusterBytes)) f |= kHeapSignature;
        flags[i] = f;
    }
}

// ---------------------------------------------------------------- carved files

void CexFAT::AddRawDataFile(const CarvedFileNode& node, std::uint64_t startCluster, const QString& name)
{
    TakeResultsWindow();
    // The type folder: the first of that name (exactly) with room; a full
    // one sends the file on to the type name followed by a number.
    QString wanted = node.typeName;
    int full = 0;
    RawTypeFolder* folder = nullptr;
    for (RawTypeFolder& f : RawTypeFolderList) {
        if (f.name != wanted) continue;
        if (f.fileCount < kTypeFolderLimit) {
            folder = &f;
            ++f.fileCount;
            break;
        }
        wanted = node.typeName + QString::number(++full);
    }
    if (!folder) {
        if (!rawDataRootMade_) {
            rawDataRootId_ = NextItemId++;
            rawDataRootMade_ = true;
            reportFolderItem(rawDataRootId_, kFatRootId, rawDataRootId_, QStringLiteral("Raw Data"), kFlagContiguous);
        }
        RawTypeFolder f;
        f.name = wanted;
        f.parentId = rawDataRootId_;
        f.ownId = NextItemId++;
        RawTypeFolderList.push_back(f);
        folder = &RawTypeFolderList.back();
        reportFolderItem(folder->ownId, rawDataRootId_, folder->ownId, wanted, kFlagContiguous);
    }
    FoundItemRecord r;
    r.Size = node.size;
    r.Start = startCluster;
    r.Preview1Offset = node.preview1Offset;
    r.Preview1Length = node.preview1Length;
    r.Preview2Offset = node.preview2Offset;
    r.Preview2Length = node.preview2Length;
    r.ParentId = folder->ownId;
    r.Id = NextItemId++;
    r.Attributes = kAttrFile;
    r.CreatedTime = node.createdTime;
    r.Flags = kFlagContiguous;
    r.TrackOrVariant = node.specialKind;
    if (node.specialExtraction) r.DiscMode |= 0x40;
    const QString text = name.isEmpty() ? QString::number(startCluster) + u'.' + node.typeName : name;
    const std::u16string n(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size()));
    ReportFoundEntry(r, n.c_str(), kWalkProgressMax);
}

// ---------------------------------------------------------------- lost folders

void CexFAT::setAsideClusterRun(std::uint32_t first, std::uint64_t count)
{
    const auto clusterOf = [this](std::size_t index) { return queuedSets_[index].firstCluster; };
    auto it = std::lower_bound(queuedByCluster_.begin(), queuedByCluster_.end(), std::uint64_t(first),
                               [&](std::size_t index, std::uint64_t c) { return clusterOf(index) < c; });
    for (; it != queuedByCluster_.end() && clusterOf(*it) < std::uint64_t(first) + count; ++it) {
        // Only clusters the allocation bitmap gives a file: a directory in a
        // free cluster is a lost folder whatever an entry claims.
        std::uint8_t used = 0;
        ReadClusterMap(std::uint32_t(clusterOf(*it)), 1, &used);
        if (used) queuedSets_[*it].removed = true;
    }
}

void CexFAT::setAsideFileClusters(const exfat::EntrySet& set)
{
    const std::uint64_t clusterBytes = ClusterBytes();
    if (queuedByCluster_.empty() || !HeapPlaced() || !set.haveStream || !ValidCluster(set.firstCluster) ||
        set.dataLength == 0 || clusterBytes == 0)
        return;
    // The clusters its data is read from; without a FAT a chained file's
    // clusters after the first are not known.
    const bool contiguous = set.streamFlags == 3;
    if (!contiguous && FatChoice == 2) {
        setAsideClusterRun(set.firstCluster, 1);
        return;
    }
    std::vector<std::uint32_t> clusters = FileClusters(set.firstCluster, set.dataLength, contiguous);
    const std::uint64_t own = (set.dataLength - 1) / clusterBytes + 1;
    if (clusters.size() > own) clusters.resize(std::size_t(own));
    // A run at a time.
    for (std::size_t i = 0; i < clusters.size();) {
        std::size_t j = i + 1;
        while (j < clusters.size() && clusters[j] == clusters[j - 1] + 1) ++j;
        setAsideClusterRun(clusters[i], j - i);
        i = j;
    }
}

void CexFAT::ReportLostFolders(bool notDeleted)
{
    TakeResultsWindow();
    // The queue by cluster, for the clusters of the live files listed.
    queuedByCluster_.resize(queuedSets_.size());
    for (std::size_t i = 0; i < queuedSets_.size(); ++i) queuedByCluster_[i] = i;
    std::stable_sort(queuedByCluster_.begin(), queuedByCluster_.end(), [this](std::size_t a, std::size_t b) {
        return queuedSets_[a].firstCluster < queuedSets_[b].firstCluster;
    });
    // The root first, whether or not its cluster was taken for a directory:
    // every folder its tree reaches is listed under its own name.
    if (ValidCluster(RootDirCluster) && !clusterWalked(RootDirCluster)) ScanFoundFolder(0, RootDirCluster, !notDeleted);
    bool lostMade = false;
    // A folder named by a set in a directory cluster not walked yet waits:
    // the walk of that directory lists it under its name. What is still
    // not walked after the first round (a cycle, a set the walk refused)
    // is listed as a lost folder in the second.
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < queuedSets_.size(); ++i) {
            if (StopRequested()) return;
            const QueuedSetNode node = queuedSets_[i];
            if (node.removed) continue;
            const std::uint32_t cluster = std::uint32_t(node.firstCluster);
            // Reached by an earlier walk: part of a folder already reported.
            if (IsVisitedFolder(cluster) || clusterWalked(cluster)) continue;
            if (round == 0 && namedInUnwalkedFolder(cluster)) continue;
            if (cluster != RootDirCluster) {
                if (!lostMade) {
                    reportFolderItem(kLostFoldersId, kFatRootId, 1, QStringLiteral("Lost Folder(s)"));
                    AddVisitedFolder(1, kLostFoldersId);
                    lostMade = true;
                }
                FoundItemRecord r;
                r.Id = std::uint32_t(node.ownId);
                r.ParentId = kFatRootId;
                r.Start = cluster;
                r.Attributes = kAttrFolder;
                const QString name = tr("Folder") + u' ' + QString::number(cluster);
                const std::u16string n(reinterpret_cast<const char16_t*>(name.utf16()), std::size_t(name.size()));
                reportEntry(r, n.c_str());
                AddVisitedFolder(cluster, node.ownId);
                MarkClusterUsed(cluster, r);
            }
            ScanFoundFolder(std::uint32_t(node.ownId), cluster, !notDeleted);
        }
    }
}

bool CexFAT::fatLeadsTo(std::uint32_t cluster)
{
    if (!fatTargetsBuilt_) {
        fatTargetsBuilt_ = true;
        fatTargets_.assign(std::size_t(ClusterCount) + 2, false);
        // The FAT copy a block at a time, the entries of heap clusters only.
        constexpr std::size_t kBlockEntries = 1u << 16;
        std::vector<std::uint8_t> block(kBlockEntries * 4);
        const std::uint64_t total = std::min<std::uint64_t>(std::uint64_t(ClusterCount) + 2, FatLength * 512 / 4);
        for (std::uint64_t first = 2; first < total && !StopRequested(); first += kBlockEntries) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(kBlockEntries, total - first));
            if (!ReadFatCopyBytes(first * 4, block.data(), n * 4)) break;
            for (std::size_t k = 0; k < n; ++k) {
                const std::uint32_t next = ByteReader(block.data(), n * 4).le32or(k * 4);
                if (ValidCluster(next) && next != first + k) fatTargets_[next] = true;
            }
        }
    }
    return cluster < fatTargets_.size() && fatTargets_[cluster];
}

std::uint32_t CexFAT::findEntrySetRest(const std::uint8_t* head, std::size_t headBytes, std::uint32_t lastCluster,
                                       std::vector<std::uint8_t>& joined)
{
    joined.clear();
    // A set in use of a file entry, a stream entry and at least one name
    // entry, cut after headBytes.
    if (headBytes < exfat::kEntryBytes || headBytes % exfat::kEntryBytes != 0 || head[0] != exfat::TypeFile ||
        head[1] < 2 || FatChoice == 2)
        return 0;
    const std::size_t entries = std::size_t(head[1]) + 1;
    const std::size_t setBytes = entries * exfat::kEntryBytes;
    if (setBytes <= headBytes) return 0;
    const std::uint16_t stored = std::uint16_t(head[2] | head[3] << 8);
    const std::size_t restBytes = setBytes - headBytes;
    const std::size_t clusterBytes = ClusterBytes();
    std::vector<std::uint8_t> candidate(setBytes, 0);
    std::memcpy(candidate.data(), head, headBytes);
    std::vector<std::uint8_t> sectors;
    const auto completes = [&](std::uint32_t c) {
        if (!ValidCluster(c) || clusterWalked(c) || IsVisitedFolder(c) || fatLeadsTo(c)) return false;
        // The rest's clusters: c, and its chain for a rest longer than a cluster.
        const std::vector<std::uint32_t> clusters =
            restBytes > clusterBytes ? ClusterChain(c) : std::vector<std::uint32_t>{c};
        std::size_t got = 0;
        for (std::size_t k = 0; k < clusters.size() && got < restBytes; ++k) {
            const std::size_t n = std::min(clusterBytes, restBytes - got);
            const std::uint32_t count = std::uint32_t((n + 511) / 512);
            sectors.assign(std::size_t(count) * 512, 0);
            if (!ReadCluster(clusters[k], 0, sectors.data(), count)) return false;
            std::memcpy(candidate.data() + headBytes + got, sectors.data(), n);
            got += n;
        }
        if (got < restBytes) return false;
        // The set's own stream entry after its file entry, only entries in
        // use after it, and the checksum the file entry carries over them.
        for (std::size_t at = exfat::kEntryBytes; at < setBytes; at += exfat::kEntryBytes)
            if (!(candidate[at] & 0x80) || !(at == exfat::kEntryBytes ? exfat::IsStreamEntry(candidate[at])
                                                                      : exfat::IsNameEntry(candidate[at])))
                return false;
        const auto sum = exfat::EntrySetChecksum(ByteReader(candidate.data(), candidate.size()), 0, entries);
        return sum && *sum == stored;
    };
    std::uint32_t found = 0;
    std::size_t matches = 0;
    bool same = true;
    std::unordered_set<std::uint32_t> tried;
    const auto consider = [&](std::uint32_t c) {
        if (!tried.insert(c).second || !completes(c)) return;
        if (matches++ == 0) {
            found = c;
            joined = candidate;
        } else if (candidate != joined) {
            same = false;
        }
    };
    if (ValidCluster(lastCluster)) consider(lastCluster + 1);
    for (std::size_t i = 0; i < queuedSets_.size(); ++i) {
        if (StopRequested()) break;
        const QueuedSetNode& n = queuedSets_[i];
        if (!n.removed && n.opensMidSet) consider(std::uint32_t(n.firstCluster));
    }
    if (!same || StopRequested()) joined.clear();
    return matches == 1 ? found : 0;
}

void CexFAT::ScanFoundFolder(std::uint32_t ownId, std::uint32_t firstCluster, bool deleted)
{
    struct Frame {
        std::vector<std::uint8_t> data;
        std::vector<std::uint32_t> clusters;
        std::size_t limit = 0;  // sets begin before it; the bytes after it only complete a set
        std::size_t pos = 0;
        std::uint32_t parentOfSets = 0;
        bool deleted = false;
        // Read along its FAT chain, which ends at a free entry: the chain
        // lost its link after the last cluster, and the folder may go on.
        bool openEnd = false;
    };
    const std::uint64_t clusterBytes = ClusterBytes();
    const std::uint64_t volumeBytes = VolumeLength * 512;
    const auto endsFree = [this](const std::vector<std::uint32_t>& clusters) {
        std::uint32_t next = 1;
        return FatChoice != 2 && !clusters.empty() && FatEntry(clusters.back(), next) && next == 0;
    };
    // The cluster after the last one, for a set that crosses its end.
    const auto readNeighbour = [&](Frame& f) {
        if (!f.clusters.empty() && ValidCluster(f.clusters.back() + 1)) {
            const std::size_t at = f.data.size();
            f.data.resize(at + clusterBytes);
            if (!ReadCluster(f.clusters.back() + 1, 0, f.data.data() + at, SectorsPerCluster))
                std::memset(f.data.data() + at, 0, clusterBytes);
        }
    };
    auto open = [&](std::uint32_t id, std::uint32_t first, bool del, bool contiguous, std::uint64_t size, Frame& f) {
        f.parentOfSets = first == RootDirCluster ? 0 : id;
        f.deleted = del;
        if (contiguous && size > clusterBytes) {
            ReadDirectory(first, true, size, f.data, &f.clusters);
        } else if (del || contiguous) {
            ReadDirectory(first, true, clusterBytes, f.data, &f.clusters);
        } else {
            ReadDirectory(first, false, 0, f.data, &f.clusters);
            f.openEnd = endsFree(f.clusters);
        }
        f.limit = f.data.size();
        for (std::uint32_t c : f.clusters) markClusterWalked(c);
        readNeighbour(f);
    };
    // The folder goes on in `rest` (and its chain): its entries there are
    // the folder's, walked in it, and no lost folder of their own.
    auto goOn = [&](Frame& f, std::uint32_t rest) {
        std::vector<std::uint8_t> more;
        std::vector<std::uint32_t> clusters;
        if (!ReadDirectory(rest, false, 0, more, &clusters)) return false;
        std::size_t keep = 0;
        while (keep < clusters.size() && !clusterWalked(clusters[keep]) &&
               f.limit + (keep + 1) * clusterBytes <= kMaxDirectoryBytes)
            ++keep;
        if (keep == 0) return false;
        f.data.resize(f.limit);
        f.data.insert(f.data.end(), more.begin(), more.begin() + std::ptrdiff_t(keep * clusterBytes));
        for (std::size_t k = 0; k < keep; ++k) {
            f.clusters.push_back(clusters[k]);
            markClusterWalked(clusters[k]);
            RemoveQueuedSet(clusters[k]);
        }
        f.limit = f.data.size();
        f.openEnd = endsFree(f.clusters);
        readNeighbour(f);
        return true;
    };
    std::vector<Frame> stack(1);
    open(ownId, firstCluster, deleted, false, 0, stack.back());
    while (!stack.empty()) {
        if (StopRequested()) return;
        Frame& f = stack.back();
        if (f.pos + exfat::kEntryBytes > f.limit) {
            for (std::size_t k = 0; k < f.clusters.size(); ++k) AdvanceProgress();
            stack.pop_back();
            continue;
        }
        const ByteReader dir(f.data.data(), f.data.size());
        exfat::EntrySet set;
        if (!exfat::ParseEntrySet(dir, f.pos, set)) {
            f.pos += exfat::kEntryBytes;
            continue;
        }
        if (f.openEnd && !f.clusters.empty() && set.type == exfat::TypeFile &&
            f.pos + (std::size_t(set.secondaryCount) + 1) * exfat::kEntryBytes > f.limit) {
            // A set in use that the folder's last cluster cuts where its chain
            // lost its link: its rest is taken only where the set's checksum
            // proves the join, and the folder goes on there.
            const std::uint32_t last = f.clusters.back();
            std::vector<std::uint8_t> joined;
            const std::uint32_t rest = findEntrySetRest(f.data.data() + f.pos, f.limit - f.pos, last, joined);
            if (rest != 0 && goOn(f, rest)) continue;
            if (StopRequested()) return;
            exfat::EntrySet whole;
            if (joined.empty() || !exfat::ParseEntrySet(ByteReader(joined.data(), joined.size()), 0, whole)) {
                // Not found: the entry is listed, and reading it says that it
                // may be missing.
                reportCutEntries(f.parentOfSets, last, &set,
                                 set.haveStream && set.streamOffset + exfat::kEntryBytes <= f.limit);
                f.pos = f.limit;
                continue;
            }
            // More than one cluster holds the same rest (folders of the same
            // names): the set is proven, where the folder goes on is not.
            whole.offset += f.pos;
            whole.streamOffset += f.pos;
            whole.entries = (f.limit - f.pos) / exfat::kEntryBytes;
            set = whole;
        }
        if (set.haveStream &&
            (set.nameLength == 0 || set.validLength >= volumeBytes || set.firstCluster >= VolumeLength)) {
            f.pos = set.streamOffset + exfat::kEntryBytes;
            continue;
        }
        f.pos += set.entries * exfat::kEntryBytes;
        if (!set.HasName()) continue;
        FoundItemRecord r;
        fillRecord(set, f.parentOfSets, f.deleted, r);
        if (!set.Folder()) {
            reportEntry(r, set.name);
            if (!(r.Flags & kFlagDeleted)) setAsideFileClusters(set);
            continue;
        }
        reportEntry(r, set.name);
        // Without a known heap its first cluster names no sector (nor any of
        // the pass's one-sector clusters): what the folder holds is listed
        // where the pass found it, as a lost folder.
        if (!HeapPlaced()) continue;
        const bool walkedBefore = IsVisitedFolder(set.firstCluster) || clusterWalked(set.firstCluster);
        AddVisitedFolder(set.firstCluster, r.Id);
        RemoveQueuedSet(set.firstCluster);
        if (walkedBefore || !ValidCluster(set.firstCluster)) continue;
        const bool childDeleted = (r.Flags & kFlagDeleted) != 0;
        Frame child;
        std::size_t held = 0;
        for (const Frame& d : stack) held += d.data.size();
        // A damaged tree of huge folders nested in each other: their first
        // clusters only.
        const bool small = held + std::min<std::uint64_t>(set.dataLength, kMaxDirectoryBytes) > kMaxHeldDirectoryBytes;
        open(r.Id, set.firstCluster, childDeleted, set.streamFlags == 3 || small, small ? clusterBytes : set.dataLength,
             child);
        stack.push_back(std::move(child));
    }
}
