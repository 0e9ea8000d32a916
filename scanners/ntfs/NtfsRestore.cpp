// Taking the scanner's geometry and source back from the header of a saved
// scan, and making sure the source is still there: an image file by its
// path, a fixed disk by its model, serial number, firmware and sector count;
// where those do not name one disk (and for a removable disk, known by its
// sector count), by its real size and the volume at the scan's start.
#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>

#include "devices/BlockSource.h"
#include "devices/DiskIdentity.h"
#include "devices/DriveIdMap.h"
#include "devices/DriveList.h"
#include "devices/FatBoot.h"
#include "devices/GlobalApp.h"
#include "devices/SectorAccess.h"
#include "scanners/exfat/ExFatFormat.h"
#include "scanners/ntfs/NTFileSys.h"
#include "scanners/ntfs/NtfsBoot.h"
#include "scanners/ntfs/NtfsRestore.h"

namespace {

SavedScanDisks& disksHook()
{
    static SavedScanDisks disks;
    return disks;
}

QMutex& hintMutex()
{
    static QMutex m;
    return m;
}

std::function<void(const SourceRefusalNote&)>& hintHook()
{
    static std::function<void(const SourceRefusalNote&)> hook;
    return hook;
}

thread_local int quietHints = 0;
thread_local SourceRefusalNote lastRefusal;

// A NUL-terminated text of at most n bytes at an offset of the header.
QByteArray headerText(const ByteReader& h, std::size_t offset, std::size_t n)
{
    QByteArray out;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t c = h.u8or(offset + i);
        if (c == 0) break;
        out.append(char(c));
    }
    return out;
}

QByteArray fieldText(const char* field, std::size_t n)
{
    return QByteArray(field, qsizetype(strnlen(field, n)));
}

// Offsets of what this program records of a scanned disk.
constexpr std::size_t kRealSectorsAt = 964, kMarkSectorsAt = 972, kMarkSerialAt = 994, kMarkStateAt = 1002,
                      kMarkKindAt = 1003;
// Where no boot sector was recognised: the samples (sector, check, count)
// and whether the save took them.
constexpr std::size_t kSampleSectorAt[2] = {972, 994}, kSampleCheckAt[2] = {1004, 1008},
                      kSampleCountAt[2] = {1012, 1013}, kSampledAt = 1014;
// The further samples in the save-info block after the header (where 1014
// is 2): their number, then 16 bytes each.
constexpr std::size_t kFurtherCountAt = 1024 + 640, kFurtherAt = 1024 + 648, kFurtherBytes = 16;
constexpr std::size_t kHeaderSamples = 2;

// Where a saved volume is looked for: a disk, a volume read through its own
// id, or an image file.
struct SectorSource {
    std::function<std::uint64_t()> sectorCount;
    // count sectors (1 to kMaxSampleSectors) from sector.
    std::function<bool(std::uint64_t sector, std::uint32_t count, std::uint8_t* out)> readSectors;
    bool readSector(std::uint64_t sector, std::uint8_t* out512) const { return readSectors(sector, 1, out512); }
};

SectorSource diskSource(const SavedScanDisks& disks, DriveId id)
{
    return {[&disks, id] { return disks.sectorCount(id); },
            [&disks, id](std::uint64_t sector, std::uint32_t count, std::uint8_t* out) {
                if (disks.readSectors) return disks.readSectors(id, sector, count, out);
                for (std::uint32_t i = 0; i < count; ++i)
                    if (!disks.readSector || !disks.readSector(id, sector + i, out + std::size_t(i) * 512))
                        return false;
                return true;
            }};
}

// An image file (or a block device read as one): its size in whole
// sectors, and its sectors.
SectorSource imageSource(const std::shared_ptr<FileBlockSource>& file)
{
    return {[file] { return file ? file->SizeBytes() / 512 : 0; },
            [file](std::uint64_t sector, std::uint32_t count, std::uint8_t* out) {
                const std::uint64_t sectors = file ? file->SizeBytes() / 512 : 0;
                const std::size_t n = std::size_t(count) * 512;
                return sector < sectors && count <= sectors - sector && file->ReadAt(sector * 512, out, n) == n;
            }};
}

// The check of count sectors from sector; false when one cannot be read.
bool checkSectors(const SectorSource& source, std::uint64_t sector, std::uint8_t count, std::uint32_t& check,
                  bool* alike = nullptr)
{
    if (count == 0 || count > kMaxSampleSectors || sector > UINT64_MAX - count) return false;
    std::uint8_t bytes[kMaxSampleSectors * 512];
    if (!source.readSectors(sector, count, bytes)) return false;
    const std::size_t n = std::size_t(count) * 512;
    check = SampleCheck(bytes, n);
    if (alike) *alike = std::all_of(bytes, bytes + n, [&](std::uint8_t b) { return b == bytes[0]; });
    return true;
}

SavedScanDisks currentDisks()
{
    SavedScanDisks d = disksHook().enumerate ? disksHook() : SavedScanDisks::System();
    if (!d.readSector) {
        const SavedScanDisks system = SavedScanDisks::System();
        d.readSector = system.readSector;
        d.readSectors = system.readSectors;
    }
    // Disks put in without volumes have none.
    if (!d.volumes) d.volumes = [] { return std::vector<DriveId>(); };
    return d;
}

SavedVolumeMark markAt(const SectorSource& source, std::uint64_t sector)
{
    std::uint8_t boot[512];
    if (!source.readSector(sector, boot)) return {};
    return MarkOfBootSector(boot);
}

// Whether check is that of count sectors holding one byte over and over
// (what a fresh card's sectors hold).
bool isCheckOfOneByte(std::uint32_t check, std::uint8_t count)
{
    static const auto checks = [] {
        std::array<std::array<std::uint32_t, 256>, kMaxSampleSectors> t{};
        std::uint8_t bytes[kMaxSampleSectors * 512];
        for (int b = 0; b < 256; ++b) {
            std::memset(bytes, b, sizeof bytes);
            for (std::size_t c = 1; c <= kMaxSampleSectors; ++c) t[c - 1][std::size_t(b)] = SampleCheck(bytes, c * 512);
        }
        return t;
    }();
    if (count == 0 || count > kMaxSampleSectors) return false;
    const auto& row = checks[count - 1];
    return std::find(row.begin(), row.end(), check) != row.end();
}

// The samples a save recorded of a volume without a boot sector: the
// header's two, and the further ones of the save-info block where the
// header says it holds them. False where they cannot be known: further
// samples recorded but the block not given, or more of them, or a mark
// this program does not write (a writer that knows more than this one).
bool savedSamples(const ByteReader& h, std::vector<SavedVolumeSample>& out)
{
    const std::uint8_t sampled = h.u8or(kSampledAt);
    if (sampled > 2) return false;
    for (std::size_t i = 0; i < kHeaderSamples; ++i)
        if (const std::uint8_t count = h.u8or(kSampleCountAt[i]); count != 0)
            out.push_back({h.le64or(kSampleSectorAt[i]), count, h.le32or(kSampleCheckAt[i])});
    if (sampled != 2) return true;
    const std::uint8_t further = h.u8or(kFurtherCountAt);
    if (!h.has(kFurtherAt, kFurtherBytes * (kMaxSavedSamples - kHeaderSamples)) || further == 0 ||
        further > kMaxSavedSamples - kHeaderSamples)
        return false;
    for (std::size_t i = 0; i < further; ++i) {
        const std::size_t at = kFurtherAt + kFurtherBytes * i;
        if (const std::uint8_t count = h.u8or(at + 12); count != 0)
            out.push_back({h.le64or(at), count, h.le32or(at + 8)});
    }
    return true;
}

// Whether the samples a save took of a volume without a boot sector are
// there again from start on: every one that can be read holds what it
// held, and one at least was read (a damaged card may have lost a sector
// since). A sample of one byte over and over is found on any fresh card:
// where the save took one whose bytes tell something, that one must be
// there; only a save that found nothing else (an older one, or one whose
// files hold nothing but such bytes) is known by such samples.
bool holdsSamples(const SectorSource& source, const std::vector<SavedVolumeSample>& samples, std::uint64_t start)
{
    bool telling = false;
    for (const SavedVolumeSample& s : samples)
        if (!isCheckOfOneByte(s.check, s.count)) telling = true;
    int matched = 0;
    for (const SavedVolumeSample& s : samples) {
        if (s.sector > UINT64_MAX - start) return false;
        std::uint32_t check = 0;
        if (!checkSectors(source, start + s.sector, s.count, check)) continue;
        if (check != s.check) return false;
        if (!telling || !isCheckOfOneByte(check, s.count)) ++matched;
    }
    return matched > 0;
}

// The header's file-system kind as a boot sector's: FAT's subtype (0 to 2)
// counts as FAT.
bool sameFileSystem(std::uint8_t headerKind, std::uint8_t headerSubtype, std::uint8_t bootKind)
{
    switch (headerKind) {
    case 1: return bootKind <= 2 && (headerSubtype > 2 || headerSubtype == bootKind);
    case 3: return bootKind == 3;
    case 7: return bootKind == 7;
    default: return false;
    }
}

// Whether a boot sector shows the volume a header that recorded nothing of
// it (an older save, another writer) describes: the scan's file system, a
// volume that fits in the scanned length, and the geometry the scan took
// from that boot sector. A FAT quick scan (no cluster map) with a usable
// FAT walks the boot sector's clusters and FATs; an exFAT scan with a
// usable FAT has the boot sector's FAT, cluster count and length; an NTFS
// scan without found-record rows the boot sector's cluster size and $MFT.
// A deep scan may have voted a geometry of its own: only the file system
// and size are asked of it.
bool bootAgreesWithSavedScan(const ByteReader& h, const std::uint8_t* boot)
{
    const SavedVolumeMark m = MarkOfBootSector(boot);
    if (m.state != 1 || !sameFileSystem(h.u8or(0), h.u8or(18), m.kind)) return false;
    const std::uint64_t length = h.le64or(80);
    if (length != 0 && m.sectors > length) return false;
    const bool usableFat = h.u8or(19) != 2;
    switch (m.kind) {
    case 0: case 1: case 2: {
        FatParameters p;
        if (!ParseFatBootSector(boot, p)) return false;
        if (!usableFat || h.le32or(12) != 0) return true;
        return h.u8or(17) == p.SectorsPerCluster && h.le32or(20) == p.ReservedSectors &&
               h.le32or(4) == p.SectorsPerFat && (p.FatType != 2 || h.le32or(8) == p.RootCluster);
    }
    case 3: {
        exfat::BootGeometry g;
        if (exfat::ParseBootSector(ByteReader(boot, 512), g) != exfat::BootCheck::Ok) return !usableFat;
        if (!usableFat) return true;
        return length == g.volumeLength && h.le32or(20) == g.fatOffset && h.le32or(4) == g.fatLength &&
               h.le32or(955) == g.clusterCount;
    }
    default: {
        if (h.le32or(52) != 0) return true;
        // Cluster size and $MFT in 512-byte sectors.
        const auto ntfsBoot = ntfs::ParseBootSector(ByteReader(boot, 512));
        if (!ntfsBoot) return false;
        const std::uint64_t cluster = ntfsBoot->ClusterUnits();
        const std::uint64_t mft = h.le64or(28);
        return h.le16or(60) == cluster &&
               (mft == 0 || (cluster != 0 && mft / cluster == ntfsBoot->mftCluster && mft % cluster == 0));
    }
    }
}

// What a disk (or volume, or image file) is to a saved scan: not of its
// size, of its size but not holding the scanned volume, or holding it.
// (Unknown: what the file recorded cannot be read by this program.)
enum class Holds { OtherSize, Unknown, NotTheVolume, Volume };

// Whether disk (or volume) id holds what the header recorded of the
// scanned disk and its volume (used where the identification does not
// decide).
Holds holdsSavedVolume(const SectorSource& source, const ByteReader& h)
{
    const std::uint64_t size = source.sectorCount();
    const std::uint64_t realSectors = h.le64or(kRealSectorsAt);
    const std::uint8_t state = h.u8or(kMarkStateAt);
    if (realSectors != 0 && size != realSectors) return Holds::OtherSize;
    const std::uint64_t start = h.le64or(64);
    const std::uint64_t length = h.le64or(80);
    if (size != 0 && (start >= size || length > size - start)) return Holds::OtherSize;
    const auto holds = [](bool yes) { return yes ? Holds::Volume : Holds::NotTheVolume; };
    switch (state) {
    case 0: {
        // A file that recorded nothing of the volume: the boot sector there
        // must agree with what the header says of the scan.
        std::uint8_t boot[512];
        return holds(source.readSector(start, boot) && bootAgreesWithSavedScan(h, boot));
    }
    case 1: {
        const SavedVolumeMark m = markAt(source, start);
        return holds(m.state == 1 && m.kind == h.u8or(kMarkKindAt) && m.sectors == h.le64or(kMarkSectorsAt) &&
                     m.serial == h.le64or(kMarkSerialAt));
    }
    case 2: {
        // The scanned volume showed no boot sector: what its scan found must
        // be there again. An older save took no samples, nor does a scan
        // that found no file data to take them from: its disk's size is all
        // there is to go by.
        if (realSectors == 0) return Holds::OtherSize;
        std::vector<SavedVolumeSample> samples;
        if (!savedSamples(h, samples)) return Holds::Unknown;
        if (h.u8or(kSampledAt) == 0 || samples.empty()) return Holds::Volume;
        return holds(holdsSamples(source, samples, start));
    }
    default:
        // Recorded by a writer that knows more than this one: nothing here
        // can tell whether the volume is there.
        return Holds::Unknown;
    }
}

}  // namespace

SavedScanDisks SavedScanDisks::System()
{
    SavedScanDisks d;
    d.enumerate = [](std::array<std::uint8_t, 128>& fixed, std::array<std::uint8_t, 128>& removable) {
        std::uint8_t f = 0, r = 0;
        EnumeratePhysicalDisks(f, r);
        fixed = FixedDiskFlags;
        removable = RemovableDiskFlags;
    };
    d.sectorCount = [](DriveId id) {
        std::uint64_t n = 0;
        GetDiskSectorCount(id, n);
        return n;
    };
    d.identity = [](DriveId id, DiskInfoBlock& block) { return GetDriveIdentity(id, block); };
    d.readSector = [](DriveId id, std::uint64_t sector, std::uint8_t* out) {
        return ReadWriteByDrive(id, sector, out, 512) == 1;
    };
    d.readSectors = [](DriveId id, std::uint64_t sector, std::uint32_t count, std::uint8_t* out) {
        return count <= kMaxSampleSectors && ReadWriteByDrive(id, sector, out, count * 512) == 1;
    };
    d.volumes = [] {
        std::vector<DriveId> ids;
        for (const VolumeLocation& v : CurrentDevices()->volumes)
            if (IsVolumeId(v.id)) ids.push_back(v.id);
        return ids;
    };
    return d;
}

SavedVolumeMark MarkOfBootSector(const std::uint8_t* s)
{
    SavedVolumeMark m;
    m.state = 2;
    std::uint8_t fatSubtype = 0;
    const BootSectorKind kind = ClassifyBootSector(s, &fatSubtype);
    const std::uint64_t sectors = BootSectorVolumeSectors(s);
    if (kind == BootSectorKind::None || sectors == 0) return m;
    const ByteReader r(s, 512);
    switch (kind) {
    case BootSectorKind::Fat:
        m.kind = fatSubtype;
        // The extended boot signature says whether the serial number is there.
        if (fatSubtype == 2) {
            if (r.u8or(66) == 0x29 || r.u8or(66) == 0x28) m.serial = r.le32or(67);
        } else if (r.u8or(38) == 0x29 || r.u8or(38) == 0x28) {
            m.serial = r.le32or(39);
        }
        break;
    case BootSectorKind::ExFat:
        m.kind = 3;
        m.serial = r.le32or(100);
        break;
    case BootSectorKind::Ntfs:
        m.kind = 7;
        m.serial = r.le64or(72);
        break;
    case BootSectorKind::None:
        return m;
    }
    m.state = 1;
    m.sectors = sectors;
    return m;
}

std::uint32_t SampleCheck(const std::uint8_t* bytes, std::size_t n)
{
    // FNV-1a, 64 bits folded to 32.
    std::uint64_t v = 14695981039346656037ull;
    for (std::size_t i = 0; i < n; ++i) {
        v ^= bytes[i];
        v *= 1099511628211ull;
    }
    return std::uint32_t(v ^ (v >> 32));
}

SavedDiskMark MarkSavedScanDisk(DriveId disk, std::uint64_t volumeStart, const SampleFiles& files,
                                const QString& imagePath, const std::vector<SampleCandidate>& listing)
{
    const SavedScanDisks disks = currentDisks();
    std::shared_ptr<FileBlockSource> image;
    if (!imagePath.isEmpty()) image = FileBlockSource::Open(imagePath);
    if (!imagePath.isEmpty() && !image) return {};
    const SectorSource source = image ? imageSource(image) : diskSource(disks, disk);
    SavedDiskMark m;
    m.realSectors = source.sectorCount();
    m.volume = markAt(source, volumeStart);
    if (m.volume.state != 2) return m;
    m.sampled = true;
    // Places read of one byte over and over (the first two), in case
    // nothing else is found.
    std::vector<SavedVolumeSample> alike;
    // Bytes the current search has read.
    std::uint64_t spent = 0;
    const auto bytesOf = [&](const SampleCandidate& c) {
        return c.sector < volumeStart || c.count == 0 || c.count > kMaxSampleSectors ? 0 : std::uint64_t(c.count) * 512;
    };
    // What a place held: read (false where it cannot be read), and whether
    // it is one byte over and over.
    struct PlaceRead {
        bool ok = false;
        bool same = false;
        SavedVolumeSample sample;
    };
    const auto readPlace = [&](const SampleCandidate& c) {
        PlaceRead r;
        const std::uint64_t bytes = bytesOf(c);
        if (bytes == 0) return r;
        spent += bytes;
        m.sampleBytesRead += bytes;
        r.ok = checkSectors(source, c.sector, c.count, r.sample.check, &r.same);
        r.sample.sector = c.sector - volumeStart;
        r.sample.count = c.count;
        if (r.ok && r.same && alike.size() < 2) alike.push_back(r.sample);
        return r;
    };
    // Reads a place of the listing: true, with its sample, when its bytes
    // tell something.
    const auto take = [&](const SampleCandidate& c, SavedVolumeSample& s) {
        const PlaceRead r = readPlace(c);
        if (!r.ok || r.same) return false;
        s = r.sample;
        return true;
    };

    // Where the scan listed its files from, from the first place on.
    SavedVolumeSample listingFirst;
    bool haveListingFirst = false;
    std::size_t looked = 0;  // listing places looked at from the front
    for (spent = 0; looked < listing.size() && !haveListingFirst; ++looked) {
        if (spent + bytesOf(listing[looked]) > kSampleListingBytes) break;
        haveListingFirst = take(listing[looked], listingFirst);
    }

    // The files' data: place d of file k is files[k][d]; read[k] has bit d
    // set once a search's cursor came to it (a file has at most 64 places:
    // its first, then at each doubling of the sectors into it, then its
    // last). What each place held once read is kept: the neighbours a
    // place is held against are read once too.
    const std::size_t n = files.size();
    constexpr std::size_t kMaxDepth = 64;
    std::vector<std::uint64_t> read(n, 0);
    std::map<std::pair<std::size_t, std::size_t>, PlaceRead> dataReads;
    // The first place of the files' data read, in case none tells.
    SavedVolumeSample firstData;
    bool haveFirstData = false;
    const auto placesOf = [&](std::size_t file) { return std::min(files[file].size(), kMaxDepth); };
    // Place d of a file as read (false where the search's budget does not
    // reach it).
    const auto readData = [&](std::size_t file, std::size_t d, PlaceRead& out) {
        const auto at = dataReads.find({file, d});
        if (at != dataReads.end()) {
            out = at->second;
            return true;
        }
        if (spent + bytesOf(files[file][d]) > kSampleDataBytes) return false;
        out = readPlace(files[file][d]);
        dataReads.emplace(std::make_pair(file, d), out);
        if (out.ok && !haveFirstData) {
            firstData = out.sample;
            haveFirstData = true;
        }
        return true;
    };
    // What the files share at the same place tells nothing: the checks of
    // places found in two of them.
    std::set<std::uint32_t> shared;
    // Whether place d of a file tells something: its bytes are not one
    // byte over and over, and differ from those of the files before and
    // after it at that place (as far as the budget reaches them).
    const auto tells = [&](std::size_t file, std::size_t d, const PlaceRead& r) {
        if (!r.ok || r.same) return false;
        if (shared.count(r.sample.check)) return false;
        for (const std::size_t other : {file + 1, file - 1}) {
            if (other >= n || d >= placesOf(other)) continue;
            PlaceRead o;
            if (!readData(other, d, o)) continue;
            if (o.ok && o.sample.count == r.sample.count && o.sample.check == r.sample.check) {
                shared.insert(r.sample.check);
                return false;
            }
        }
        return true;
    };
    // Looks among `count` files from the front (or from the back) for the
    // first place that tells something in the first file that has one; the
    // file it lies in.
    const auto searchData = [&](bool back, std::size_t count, SavedVolumeSample& found, std::size_t& foundFile) {
        spent = 0;
        const auto fileAt = [&](std::size_t k) { return back ? n - 1 - k : k; };
        std::size_t depths = 0;
        for (std::size_t k = 0; k < count; ++k) depths = std::max(depths, placesOf(fileAt(k)));
        const auto unread = [&](std::size_t k, std::size_t d) {
            const std::size_t file = fileAt(k);
            return d < placesOf(file) && ((read[file] >> d) & 1) == 0;
        };
        // The file (k, in the search's order) of the sample found so far.
        std::size_t best = count;
        // File by file: each file's places before the next file's. What it
        // finds lies in the first file that has such a place.
        std::size_t byFile = 0, byFileDepth = 0;
        const auto nextByFile = [&](std::size_t& k, std::size_t& d) {
            for (; byFile < best; ++byFile, byFileDepth = 0)
                for (; byFileDepth < placesOf(fileAt(byFile)); ++byFileDepth)
                    if (unread(byFile, byFileDepth)) {
                        k = byFile;
                        d = byFileDepth++;
                        return true;
                    }
            return false;
        };
        // A depth at a time: every file's first place, then every file's
        // second, ... (it finds a clip among files of zeros sooner; the
        // files before it are then read file by file).
        std::size_t byDepth = 0, byDepthFile = 0;
        const auto nextByDepth = [&](std::size_t& k, std::size_t& d) {
            for (; byDepth < depths; ++byDepth, byDepthFile = 0)
                for (; byDepthFile < count; ++byDepthFile)
                    if (unread(byDepthFile, byDepth)) {
                        k = byDepthFile++;
                        d = byDepth;
                        return true;
                    }
            return false;
        };
        // The file-by-file cursor takes one turn in four: a file's zeros
        // cost it one read a doubling, while a recording among loop files
        // of zeros may lie anywhere among them.
        bool moreByFile = true, moreByDepth = true;
        for (unsigned turns = 0; moreByFile || moreByDepth; ++turns) {
            const bool turn = turns % 4 != 0;
            std::size_t k = 0, d = 0;
            bool got = false;
            if (!turn)
                got = moreByFile = moreByFile && nextByFile(k, d);
            else
                got = moreByDepth = moreByDepth && best == count && nextByDepth(k, d);
            if (!got) continue;
            const std::size_t file = fileAt(k);
            PlaceRead r;
            if (!readData(file, d, r)) break;
            read[file] |= std::uint64_t(1) << d;
            if (!tells(file, d, r)) continue;
            found = r.sample;
            best = k;
            // File by file, nothing lies before it.
            if (!turn) break;
        }
        if (best == count) return false;
        foundFile = fileAt(best);
        return true;
    };
    SavedVolumeSample first, last;
    std::size_t firstFile = 0, lastFile = 0;
    const bool haveFirst = searchData(false, n, first, firstFile);
    // From the last file back, up to the one the first sample lies in.
    const bool haveLast = searchData(true, haveFirst ? n - firstFile : n, last, lastFile);

    std::vector<SavedVolumeSample> chosen;
    if (haveListingFirst) chosen.push_back(listingFirst);
    if (haveFirst) chosen.push_back(first);
    if (haveLast) chosen.push_back(last);
    if (!haveFirst && !haveLast && haveFirstData) {
        // No place of the files' data tells anything: what this card holds
        // there all the same (another card's files may hold another byte).
        chosen.push_back(firstData);
    }
    if (haveListingFirst && !haveFirst && !haveLast) {
        // And the last place of the listing that tells something, from the
        // back up to where the first search stopped.
        SavedVolumeSample s;
        spent = 0;
        for (std::size_t k = listing.size(); k > looked; --k) {
            if (spent + bytesOf(listing[k - 1]) > kSampleListingBytes) break;
            if (take(listing[k - 1], s)) {
                chosen.push_back(s);
                break;
            }
        }
    }
    // Nothing but one byte over and over: the first two places read.
    if (chosen.size() < 2 && !haveListingFirst)
        for (const SavedVolumeSample& s : alike)
            if (chosen.size() < 2 && (chosen.empty() || chosen.front().sector != s.sector)) chosen.push_back(s);
    for (std::size_t i = 0; i < std::min(chosen.size(), m.samples.size()); ++i) m.samples[i] = chosen[i];
    return m;
}

void SetSavedScanDisks(SavedScanDisks disks)
{
    disksHook() = std::move(disks);
}

QuietDriveHints::QuietDriveHints()
{
    ++quietHints;
}

QuietDriveHints::~QuietDriveHints()
{
    --quietHints;
}

void SetDriveHintReceiver(std::function<void(const SourceRefusalNote&)> receiver)
{
    QMutexLocker lock(&hintMutex());
    hintHook() = std::move(receiver);
}

QString ChangedSourceText(const SourceRefusalNote& refusal)
{
    // A drive is known by its size where nothing else names it: the one
    // found may be another card, which nothing here tells from this one
    // formatted or written since.
    if (refusal.why == SourceRefusal::Ambiguous)
        return QCoreApplication::translate("NTFileSys",
                                           "More than one drive was found that could hold the scanned volume of the "
                                           "saved scan's drive, %1: connect only that drive and resume again.")
            .arg(refusal.name);
    return (refusal.image
                ? QCoreApplication::translate("NTFileSys",
                                              "The image file of the saved scan, %1, was found, but it no longer "
                                              "holds the scanned volume: it may have been formatted or written since.")
                : QCoreApplication::translate("NTFileSys",
                                              "A drive of the size of the saved scan's drive, %1, was found, but it "
                                              "does not hold the scanned volume: it is another drive or card, or that "
                                              "one formatted or written since."))
        .arg(refusal.name);
}

SourceRefusalNote LastSourceRefusal()
{
    return lastRefusal;
}

int RestoreSourceFromScanInfo(std::uint8_t* header, std::size_t headerBytes, const QString& sourcePath)
{
    const ByteReader h(header, headerBytes);
    GlobalApp& g = App();
    lastRefusal = {};
    const auto refuse = [&](const QString& text, SourceRefusal why, bool image) {
        lastRefusal = {why, text, image};
        if (quietHints > 0) return 0;
        std::function<void(const SourceRefusalNote&)> receiver;
        {
            QMutexLocker lock(&hintMutex());
            receiver = hintHook();
        }
        if (receiver)
            receiver(lastRefusal);
        else if (g.ResumeRecoveryInstance && why != SourceRefusal::Missing)
            QMetaObject::invokeMethod(g.ResumeRecoveryInstance, "RequestChangedDriveHint", Qt::DirectConnection,
                                      Q_ARG(QString, ChangedSourceText(lastRefusal)), Q_ARG(QString, text));
        else if (g.ResumeRecoveryInstance)
            QMetaObject::invokeMethod(g.ResumeRecoveryInstance, "RequestDriveHint", Qt::DirectConnection,
                                      Q_ARG(QString, text));
        return 0;
    };
    const std::uint8_t nodeType = h.u8or(954);
    if (nodeType == NodeOptical) return 1;
    if (IsImageFileNode(nodeType)) {
        // The image file, or a block device read as one, holding what the
        // save recorded of it (an older save recorded nothing).
        struct stat st {};
        if (!sourcePath.isEmpty() && ::stat(QFile::encodeName(sourcePath).constData(), &st) == 0 &&
            (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
            if (h.le64or(kRealSectorsAt) == 0 && h.u8or(kMarkStateAt) == 0) return 1;
            const Holds holds = holdsSavedVolume(imageSource(FileBlockSource::Open(sourcePath)), h);
            if (holds == Holds::Volume) return 1;
            // There, but of another size or with other bytes.
            if (holds != Holds::Unknown) return refuse(sourcePath, SourceRefusal::Changed, true);
        }
        return refuse(sourcePath, SourceRefusal::Missing, true);
    }
    // Every other scan read a disk, or a volume through its own id (a
    // memory card or stick without partitions, a volume spread over
    // disks): whatever the no-disk flag says, that source must be found
    // and must hold the scanned volume.
    const SavedScanDisks disks = currentDisks();
    std::array<std::uint8_t, 128> fixed{}, removable{};
    disks.enumerate(fixed, removable);
    const QByteArray model = headerText(h, 879, 41);
    const QByteArray serial = headerText(h, 920, 21);
    const QByteArray firmware = headerText(h, 941, 9);
    const std::uint32_t sectors = h.le32or(950);
    // A model and a serial number name one disk; without them many disks
    // look alike (every image, most virtual disks, many USB bridges).
    const bool identityDecides = !model.isEmpty() && !serial.isEmpty();

    std::vector<DriveId> passing;
    // Whether a disk of the saved size (and identification) is there that
    // does not hold the volume.
    bool changed = false;
    const auto ask = [&](DriveId id) {
        const Holds holds = holdsSavedVolume(diskSource(disks, id), h);
        if (holds == Holds::Volume) passing.push_back(id);
        if (holds == Holds::NotTheVolume) changed = true;
    };
    if (IsVolumeId(h.u8or(2))) {
        // Read through a volume's id: no identification names it, so every
        // volume there is now is asked (a size recorded at 950 must be its
        // size too).
        for (const DriveId id : disks.volumes()) {
            if (!IsVolumeId(id)) continue;
            if (sectors != 0 && h.le64or(kRealSectorsAt) == 0 && std::uint32_t(disks.sectorCount(id)) != sectors)
                continue;
            ask(id);
        }
    }
    // Fixed disks first, then removable ones; numbers above 23 are not searched.
    for (int pass = 0; pass < 2 && !IsVolumeId(h.u8or(2)); ++pass) {
        const auto& flags = pass == 0 ? fixed : removable;
        for (int n = 0; n < 24; ++n) {
            if (flags[std::size_t(n)] != 1) continue;
            const DriveId id = DriveId(0x80 + n);
            if (pass == 0) {
                DiskInfoBlock block;
                disks.identity(id, block);
                const bool same = fieldText(block.ModelNumber.data(), block.ModelNumber.size()) == model &&
                                  fieldText(block.SerialNumber.data(), block.SerialNumber.size()) == serial &&
                                  fieldText(block.FirmwareRevision.data(), block.FirmwareRevision.size()) == firmware &&
                                  block.TotalSectors == sectors;
                if (!same) continue;
                if (identityDecides) {
                    header[2] = id;
                    return 1;
                }
            } else {
                const std::uint64_t count = disks.sectorCount(id);
                if ((count >> 32) != 0 || std::uint32_t(count) != sectors) continue;
            }
            ask(id);
        }
    }
    // Two disks that both hold the volume cannot be told apart.
    if (passing.size() == 1) {
        header[2] = passing.front();
        return 1;
    }
    QString text = QString::fromLatin1(model);
    text += model.isEmpty() ? QStringLiteral("(") : QStringLiteral(" (");
    text += serial.isEmpty() ? QCoreApplication::translate("NTFileSys", "Untitled Disk") : QString::fromLatin1(serial);
    text += u')';
    return refuse(text,
                  passing.size() > 1           ? SourceRefusal::Ambiguous
                  : passing.empty() && changed ? SourceRefusal::Changed
                                               : SourceRefusal::Missing,
                  false);
}

QString SavedScanSourcePath(const std::uint8_t* header, std::size_t headerBytes)
{
    const ByteReader h(header, headerBytes);
    std::u16string path;
    for (std::size_t i = 0; i < 260; ++i) {
        const char16_t c = char16_t(h.le16or(359 + 2 * i));
        if (c == 0) break;
        path.push_back(c);
    }
    return QString::fromStdU16String(path);
}

int NTFileSys::RestoreVolumeFromScanInfo(std::uint8_t* header, std::size_t headerBytes)
{
    if (!header || headerBytes < 1024) return 0;
    const ByteReader h(header, headerBytes);
    SourceDrive = h.u8or(2);
    FatDirSectorsPerCluster = h.u8or(17);
    MftStartSector = h.le64or(28);
    MftMirrStartSector = h.le64or(36);
    MftRunCount = h.le32or(44);
    MftRunBytes = h.le32or(48);
    RecordRefCount = h.le32or(52);
    RecordRefBase = h.le32or(56);
    SectorsPerCluster = h.le16or(60);
    ReadThroughPath = h.u8or(63);
    VolumeStart = h.le64or(64);
    VolumeEnd = h.le64or(72);
    VolumeSectors = h.le64or(80);
    FsSubtype = 7;
    GlobalApp& g = App();
    g.EntriesFoundCount = 0;
    g.ScannedEntryCount = 0;
    g.FoundFileCount = 0;
    g.FoundBytesTotal = 0;
    // Sizes of FILE records and index blocks, kept beside the geometry
    // (FILE records are 1024 bytes unless the volume's sectors are larger).
    const std::uint32_t recordBytes = h.le32or(986);
    const std::uint32_t indexBytes = h.le32or(990);
    const auto usableSize = [](std::uint32_t v) { return v >= 512 && v <= 65536 && (v & (v - 1)) == 0; };
    RecordBytes = usableSize(recordBytes) ? recordBytes : 1024;
    IndexBlockBytes = usableSize(indexBytes) ? indexBytes : 4096;
    SourcePath = SavedScanSourcePath(header, headerBytes);
    const int ok = RestoreSourceFromScanInfo(header, headerBytes, SourcePath);
    // A disk found under a new number is read under that number.
    if (ok) SourceDrive = header[2];
    return ok;
}
