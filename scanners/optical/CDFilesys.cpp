// The disc scan driver: sessions, tracks, audio tracks, the blank-media
// pass, the readers of UDF and HFS tracks, and the reading of found items
// back for saving and preview.
#include "scanners/optical/CDFilesys.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <algorithm>
#include <unistd.h>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/WrittenFile.h"
#include "scanners/optical/HfsFileSys.h"
#include "scanners/optical/UdfFileSys.h"
#include "store/FoundItemStore.h"

namespace {

// Disc items go through the disc adders; the store kind of ScannerBase is
// not used by this scanner.
constexpr int kDiscStoreKind = 0;
// Sectors of one image read while a found item is streamed.
constexpr std::uint32_t kImageStreamSectors = 256;
// Sectors of an image offered as one run (4 MiB).
constexpr std::uint64_t kImageRunSectors = 2048;

// Built on first use, so a reader can be replaced even during static initialisation. Index 0 is
// UDF and index 1 HFS, the order SetDiscVolumeReader and runVolumeReader rely on.
std::array<DiscVolumeReaderKind, 2>& volumeReaders()
{
    static std::array<DiscVolumeReaderKind, 2> readers = {UdfReaderKind(), HfsReaderKind()};
    return readers;
}

std::uint8_t normalisedMode(std::uint8_t mode)
{
    return (mode == kSectorRaw || mode == kSectorData || mode == kSectorMode2Form1 || mode == kSectorMode2Form2)
               ? mode
               : kSectorData;
}

// "mm ss ff" of a table-of-contents entry as a sector address.
std::uint32_t tocAddress(const ByteReader& toc, std::size_t entry)
{
    // A 4-byte header is followed by descriptors of 8 bytes: entry 2 starts at byte 20, with its
    // minute, second and frame at bytes 25 to 27.
    const std::size_t off = 4 + 8 * entry;
    // A second has 75 frames, and sector 0 lies at 00:02:00, which is frame 150. So 01:00:00 is
    // frame 4500 and sector 4350; anything below two seconds is clamped to 0.
    const std::uint32_t frames = (std::uint32_t(toc.u8or(off + 5)) * 60 + toc.u8or(off + 6)) * 75 + toc.u8or(off + 7);
    return frames >= 150 ? frames - 150 : 0;
}

// The name space of an ISO 9660 root item by its name kind.
QString nameSpaceOf(std::uint8_t nameKind)
{
    switch (nameKind) {
    case kNameBoot: return QStringLiteral("El Torito");
    case kNameRockRidgeRoot: return QStringLiteral("Rock Ridge");
    case kNameJoliet:
    case kNameJolietLostRoot: return QStringLiteral("Joliet");
    default: return QStringLiteral("ISO 9660");
    }
}

}  // namespace

// The table is shared by the whole process, so the new reader serves each CDFilesys that reads a
// track of this kind afterwards.
void SetDiscVolumeReader(DiscReaderSlot slot, DiscVolumeReaderKind kind)
{
    volumeReaders()[slot == DiscReaderSlot::Udf ? 0 : 1] = std::move(kind);
}

// Creating a scanner also clears the global counters, so it must not happen while another scan is
// still counting in them.
CDFilesys::CDFilesys(QObject* parent) : ScannerBase(kDiscStoreKind, parent)
{
    ResetScanState();
}

CDFilesys::~CDFilesys() = default;

// ---- Set-up

void CDFilesys::SetSource(std::uint8_t fromImage)
{
    CdDriveInfo* drive = nullptr;
    {
        // The lock covers only the lookup of the current drive; the source is opened after it is
        // released. Without a selected drive the present source stays.
        QMutexLocker lock(&DriveListLock());
        if (App().OpticalInfo) drive = App().OpticalInfo->CurrentDrive;
    }
    if (drive) SetSource(*drive, fromImage);
}

// Drops all that belongs to the previous source and opens the new one. The drive is kept by
// address and must outlive its use here. A transport passed in is used instead of opening the
// drive's device path.
void CDFilesys::SetSource(CdDriveInfo& drive, std::uint8_t fromImage, std::unique_ptr<ScsiTransport> transport)
{
    drive_ = &drive;
    fromImage_ = fromImage;
    discSourcePath_ = drive.ImagePath.left(255);
    // A copy made of the previous source is not this source.
    rawCopy_.reset();
    rawImagePath_.clear();
    imageCopiedToRaw_ = 0;
    transport_ = std::move(transport);
    driveReader_.reset();
    imageReader_.reset();
    readFamily_ = drive.DiscFamily;
    // The result is not needed here: the read methods call openReaders themselves and report the
    // failure there.
    openReaders();
}

// The read mode also serves as the from-image flag: any value but 0 reads the image.
void CDFilesys::SetupFromSelectedDrive(std::uint8_t readMode)
{
    readMode_ = readMode;
    SetSource(readMode);
}

// Opens what the source needs and keeps what is already open, so reads can call it each time.
// After FreeScanLists it opens the source anew.
bool CDFilesys::openReaders()
{
    if (!drive_) return false;
    if (fromImage_) {
        // The copy made by CopyImageToRawFile has plain 2048-byte sectors, so once it is in use
        // the image's ReadMode no longer applies.
        if (!imageReader_) imageReader_ = OpticalImageReader::Open(discSourcePath_, drive_->ReadMode == 1 && !imageCopiedToRaw_);
        return imageReader_ != nullptr;
    }
    if (!transport_) {
        auto sg = SgScsiTransport::Open(drive_->DevicePath);
        if (!sg) return false;
        transport_ = std::move(sg);
    }
    if (!driveReader_) {
        // Only an SgScsiTransport has a descriptor to pass on; any other transport gives -1.
        const auto* sg = dynamic_cast<const SgScsiTransport*>(transport_.get());
        driveReader_ = std::make_unique<OpticalDriveReader>(*transport_, sg ? sg->Descriptor() : -1);
        driveReader_->SetMediaFamily(drive_->DiscFamily ? drive_->DiscFamily : 1);
    }
    return true;
}

void CDFilesys::ResetScanState()
{
    GlobalApp& g = App();
    g.EntriesFoundCount = 0;
    g.ScannedEntryCount = 0;
    g.FoundFileCount = 0;
    g.FoundBytesTotal = 0;
    g.ProgressValue = 0;
    nextEntryId_ = 501;
    sectorsPerBlock_ = 1;
    trackRootNames_.clear();
    unreadFileSystems_.clear();
}

// Releases the source, the scratch copy and the lists of the scan, but keeps the drive, so a later
// read can reopen it. The extent maps go too: items that need them must be read back before this
// call.
void CDFilesys::FreeScanLists()
{
    GlobalApp& g = App();
    if (g.VolumeHandle >= 0) {
        ::close(g.VolumeHandle);
        g.VolumeHandle = -1;
    }
    // The drive reader is built on *transport_, so it is released before the transport.
    driveReader_.reset();
    imageReader_.reset();
    transport_.reset();
    trackRecords_.clear();
    // This points into trackRecords_, which has just been emptied.
    current_ = nullptr;
    currentDescriptor_ = nullptr;
    visitedSectors_.clear();
    walkVisited_.clear();
    oldSessionValues_.clear();
    isoExtents_.clear();
    itemExtents_.clear();
    window_.clear();
    windowCount_ = 0;
    // The copy this scanner made has no name: closing it removes it. The
    // path it was read by names a descriptor number that another file may
    // take next, so the image is the source again whenever a copy was in
    // use (the scan entry points clear imageCopiedToRaw_ while it still is).
    if ((imageCopiedToRaw_ || rawCopy_.valid()) && drive_) discSourcePath_ = drive_->ImagePath.left(255);
    rawCopy_.reset();
    rawImagePath_.clear();
    imageCopiedToRaw_ = 0;
}

// ---- Reading

bool CDFilesys::ReadDataSectors(std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& out)
{
    // Sized and zeroed before the source is opened, so the caller gets a buffer of the full size
    // even when the read fails.
    out.assign(std::size_t(count) * kUserSectorBytes, 0);
    if (count == 0 || !openReaders()) return false;
    int ok;
    std::uint32_t size;
    if (fromImage_) {
        ok = imageReader_->ReadSectors(first, count, out, kSectorData);
        size = imageReader_->SectorSize();
    } else {
        ok = driveReader_->ReadSectors(first, count, out, kSectorData, 1);
        size = driveReader_->SectorSize();
    }
    App().CdSectorSize = size;
    return ok != 0;
}

// The offset counts user bytes, 2048 to a sector, and need not lie on a sector edge. For a drive,
// ReadBytesOfSectors turns the range into whole-sector reads through the lambda.
bool CDFilesys::ReadDataBytes(std::uint64_t offset, std::span<std::uint8_t> out)
{
    std::fill(out.begin(), out.end(), std::uint8_t(0));
    if (out.empty() || !openReaders()) return false;
    bool ok;
    if (fromImage_) {
        ok = imageReader_->ReadUserBytes(offset, out);
        App().CdSectorSize = imageReader_->SectorSize();
    } else {
        ok = ReadBytesOfSectors(offset, out, [this](std::uint32_t first, std::uint32_t count, std::uint8_t* into) {
            const std::span<std::uint8_t> sectors(into, std::size_t(count) * kUserSectorBytes);
            return driveReader_->ReadSectors(first, count, sectors, kSectorData, 1) != 0;
        });
        App().CdSectorSize = driveReader_->SectorSize();
    }
    return ok;
}

// The reader behind item streams: it picks the source, the sector form and audio or data access.
// The buffer must have room for the form asked for. The sector size is reported even when the read
// fails.
int CDFilesys::ReadSectors(std::uint32_t first, std::uint32_t count, std::span<std::uint8_t> buffer,
                           std::uint8_t embedded, std::uint8_t attributes, std::uint8_t mode, std::uint32_t* sectorSize)
{
    if (!openReaders() || count == 0) return 0;
    const bool audio = attributes & kAttrAudioTrack;
    // Only discs of family 1 use the caller's mode; the others are read as plain data sectors.
    std::uint8_t readMode = normalisedMode(drive_->DiscFamily == 1 ? mode : kSectorData);
    int ok = 0;
    std::uint32_t size = 0;
    if (fromImage_) {
        // A raw image keeps audio sectors whole; a 2048-byte image has none.
        if (audio && !imageReader_->Raw()) return 0;
        // Audio has no user-data part to cut out, so the raw sector is returned whole.
        if (audio) readMode = kSectorRaw;
        ok = imageReader_->ReadSectors(first, count, buffer, readMode);
        size = imageReader_->SectorSize();
    } else if (audio) {
        ok = driveReader_->ReadAudioSectors(first, count, buffer);
        size = driveReader_->SectorSize();
    } else {
        ok = driveReader_->ReadSectors(first, count, buffer, readMode, drive_->DiscFamily);
        size = driveReader_->SectorSize();
    }
    if (embedded) {
        const std::span<const std::uint8_t> data =
            EmbeddedUdfData(std::span<const std::uint8_t>(buffer.data(), std::min(buffer.size(), kUserSectorBytes)));
        if (!data.empty()) {
            // The data lies further along in the same buffer it is moved to the front of, so it
            // goes through a scratch sector to survive the overlap.
            std::array<std::uint8_t, kUserSectorBytes> scratch{};
            std::copy(data.begin(), data.end(), scratch.begin());
            // With data shorter than 4 bytes, the start of the entry would otherwise show behind
            // it: 2 bytes of data are followed by 2 zeros.
            std::fill_n(buffer.begin(), std::min<std::size_t>(4, buffer.size()), 0);
            std::copy_n(scratch.begin(), data.size(), buffer.begin());
        }
    }
    App().CdSectorSize = size;
    if (sectorSize) *sectorSize = size;
    return ok;
}

// Lists the blocks of a file in file order, one number for each block. With multiExtent set, the
// start is the key under which the file's extents are recorded; if none are found, the list is
// empty.
std::vector<std::uint32_t> CDFilesys::FileSectorList(std::uint32_t start, std::uint64_t size, std::uint8_t multiExtent,
                                                     std::uint8_t attributes) const
{
    const std::uint64_t unit = (attributes & kAttrAudioTrack) ? kRawSectorBytes : kUserSectorBytes;
    const std::uint64_t block = std::uint64_t(sectorsPerBlock_) * unit;
    // Rounded up twice, first to sectors and then to blocks: 10000 bytes are 5 data sectors, and
    // with 2 sectors per block the list has 3 entries.
    std::uint64_t sectors = size / unit + (size % unit ? 1 : 0);
    sectors = sectors / sectorsPerBlock_ + (sectors % sectorsPerBlock_ ? 1 : 0);
    std::vector<std::uint32_t> out;
    // The size comes from the disc and may be damaged, so the memory reserved in advance is capped
    // at 16777216 entries.
    out.reserve(std::size_t(std::min<std::uint64_t>(sectors, 1u << 24)));
    // Stops at the end of the extent, at the number of blocks the size calls for, or at the last
    // 32-bit number, whichever comes first, so overlong extents cannot lengthen the list.
    const auto append = [&](std::uint32_t first, std::uint64_t length) {
        for (std::uint64_t s = first; length > 0 && out.size() < sectors && s <= UINT32_MAX; ++s) {
            out.push_back(std::uint32_t(s));
            length = length > block ? length - block : 0;
        }
    };
    if (multiExtent) {
        // Extents gathered by this scanner take precedence; the lists of the disc description are
        // searched only when it has none for this start.
        if (auto it = isoExtents_.find(start); it != isoExtents_.end()) {
            for (const auto& [first, length] : it->second) append(first, length);
        } else if (const CCDInfo* info = App().OpticalInfo) {
            for (const FileExtentRecord* r = info->FileExtentLists; r; r = r->Next) {
                if (r->FileKey != start) continue;
                // The count is bounded by both arrays, so a record whose count is too large cannot
                // index past either of them.
                const std::size_t n = std::min({std::size_t(r->ExtentCount), r->ExtentLengths.size(), r->ExtentPositions.size()});
                for (std::size_t k = 0; k < n; ++k) append(r->ExtentPositions[k], r->ExtentLengths[k]);
            }
        }
    } else {
        append(start, size);
    }
    return out;
}

std::uint64_t CDFilesys::discSectorLimit() const
{
    // An image that is not open gives 0, so nothing is read from it. A drive whose size is unknown
    // gives no limit, and the reads themselves then show where the disc ends.
    if (fromImage_) return imageReader_ ? imageReader_->CompleteSectorCount() : 0;
    if (drive_ && drive_->Ready && drive_->DiscSectors > 1) return drive_->DiscSectors;
    return UINT64_MAX;
}

// Delivers bytes from consecutive sectors, starting skip bytes into the first. Returns true when
// all of them were handed over, and false when the stream wants no more or the source ended; the
// caller should stop then. Unreadable sectors do not end it: they are delivered as zeros and
// reported.
bool CDFilesys::streamSectors(std::uint64_t first, std::uint64_t bytes, std::uint8_t attributes, std::uint8_t mode,
                              std::size_t skip, ItemStream& stream)
{
    const bool audio = attributes & kAttrAudioTrack;
    // unit is what each sector adds to the file, perSector the room the reader is given for one;
    // they are kept apart because the second depends on the mode alone.
    const std::uint64_t unit = audio ? kRawSectorBytes : (mode == kSectorMode2Form2 ? kForm2SectorBytes : kUserSectorBytes);
    const std::size_t perSector = audio ? kRawSectorBytes : MaxUserBytes(mode);
    const std::uint32_t perCall = fromImage_ ? kImageStreamSectors : kMaxSectorsPerCommand;
    // Sector numbers are 32-bit.
    const std::uint64_t limit = std::min<std::uint64_t>(discSectorLimit(), std::uint64_t(UINT32_MAX) + 1);
    std::vector<std::uint8_t> buffer;
    std::uint64_t left = bytes;
    std::uint64_t sector = first;
    bool offer = fromImage_ && imageReader_ && !audio && unit == kUserSectorBytes && perSector == kUserSectorBytes &&
                 stream.Request().runs;
    while (left > 0) {
        if (stream.Done()) return false;
        // Whole sectors before the window are not read.
        if (const std::uint64_t pass = (stream.SkippableBytes() + skip) / unit; pass > 0) {
            // With 5000 skippable bytes, a skip of 100 and 2048-byte sectors, 2 sectors are
            // passed: 3996 bytes of the file are skipped, and the next sector starts with no skip.
            const std::uint64_t n = std::min<std::uint64_t>(pass * unit - skip, left);
            stream.Skip(n);
            left -= n;
            sector += pass;
            skip = 0;
            continue;
        }
        if (sector >= limit) {
            stream.EndOfSource();
            return false;
        }
        // The skip counts towards the sectors to read but not towards the bytes delivered: 5000
        // bytes after a skip of 100 need 3 sectors, 6144 bytes, of which 5000 are handed on.
        const std::uint64_t wanted = std::min<std::uint64_t>({perCall, (skip + left + unit - 1) / unit, limit - sector});
        const std::uint64_t delivered = std::min<std::uint64_t>(wanted * unit - skip, left);
        if (offer && skip == 0) {
            // Sectors of a 2048-byte image: offered as a run of the file,
            // in larger blocks than a read takes.
            const std::uint64_t count = std::min<std::uint64_t>({kImageRunSectors, (left + unit - 1) / unit, limit - sector});
            const std::uint64_t length = std::min<std::uint64_t>(count * unit, left);
            SourceFileRun run;
            if (stream.TakesRun(length) && imageReader_->LocateSectors(std::uint32_t(sector), std::uint32_t(count), run)) {
                // The run was located in whole sectors; the file may end inside the last one.
                run.length = length;
                std::uint64_t taken = 0;
                const bool go = stream.PutRun(run, taken);
                left -= taken;
                // The stream may stop inside a sector. After 5000 bytes taken, reading resumes 2
                // sectors on with a skip of 904, which keeps file and disc positions in step.
                sector += taken / unit;
                skip = std::size_t(taken % unit);
                if (!go) return false;
                // A run not taken whole: its rest, and what follows, is read.
                if (taken != length) offer = false;
                continue;
            }
        }
        buffer.assign(std::size_t(wanted) * perSector + perSector, 0);
        const std::span<std::uint8_t> span(buffer.data(), std::size_t(wanted) * perSector);
        if (!ReadSectors(std::uint32_t(sector), std::uint32_t(wanted), span, 0, attributes, mode)) {
            // Sector by sector: a failed read spoils the first bytes of the
            // buffer, and the sectors that stay unreadable are reported.
            for (std::uint64_t i = 0; i < wanted; ++i) {
                // Slots are placed unit bytes apart, the layout Put expects. A slot may be longer
                // than that and reach into the next one's place, so the sectors must be read in
                // ascending order.
                const std::span<std::uint8_t> slot(buffer.data() + i * unit, perSector);
                if (ReadSectors(std::uint32_t(sector + i), 1, slot, 0, attributes, mode)) continue;
                std::fill(slot.begin(), slot.begin() + std::ptrdiff_t(unit), std::uint8_t(0));
                ++App().ReadErrorCount;
                // Turns the bad sector into a range of the stream, less the skipped bytes and cut
                // at the file's end. With a skip of 100, sector 0 covers bytes 0 to 1948 and
                // sector 1 bytes 1948 to 3996.
                const std::uint64_t from = i * unit > skip ? i * unit - skip : 0;
                const std::uint64_t to = std::min((i + 1) * unit - skip, delivered);
                if (to > from && !stream.Unreadable(stream.Position() + from, to - from)) return false;
            }
        }
        if (!stream.Put(buffer.data() + skip, std::size_t(delivered))) return false;
        left -= delivered;
        sector += wanted;
        skip = 0;
    }
    return true;
}

// Reads a found item back, from registered byte extents, from data embedded in its entry, or from
// its sector extents, in that order. False means that reading could not begin. Once the stream is
// being filled the result is true, even when it ends early; the stream itself is told of gaps and
// of the end.
bool CDFilesys::ReadItemStream(const FoundItemRecord& item, ItemStream& stream, QString* error)
{
    const auto failWith = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (item.Attributes & kAttrFolder) return failWith(QStringLiteral("a folder has no data"));
    if (!openReaders()) return failWith(QStringLiteral("the disc source cannot be opened"));
    // Copies of the packed record's fields (no reference binds to them).
    const std::uint64_t itemSize = item.Size;
    const std::uint32_t itemStart = std::uint32_t(item.Start);
    const bool audio = item.Attributes & kAttrAudioTrack;
    const bool form2 = item.Attributes & kAttrAudioTrack2;
    const std::uint8_t mode = form2 ? kSectorMode2Form2 : normalisedMode(item.TrackOrVariant);
    // Bits 4 and 5 of DiscMode mark data kept inside the entry; bit 6, tested in sectorExtents,
    // marks several extents. So 0x10 gives 1 here and 0x40 gives 0.
    const std::uint8_t embedded = (item.DiscMode >> 4) & 0x03;
    if (audio && fromImage_ && !imageReader_->Raw())
        return failWith(QStringLiteral("a 2048-byte image holds no audio sectors"));
    const std::uint32_t itemId = item.Id;
    if (auto it = itemExtents_.find(itemId); it != itemExtents_.end() && !audio) {
        readByteExtents(it->second, item.Attributes, mode, stream);
        return true;
    }

    if (embedded) {
        // The data lies inside the file's entry: one sector at most.
        if (itemStart >= discSectorLimit()) {
            stream.EndOfSource();
            return true;
        }
        std::vector<std::uint8_t> block(kRawSectorBytes, 0);
        // Read with embedded set to 0, so that the entry arrives unchanged and the data can be
        // taken from it below with its true length.
        if (!ReadSectors(itemStart, 1, block, 0, item.Attributes, kSectorData))
            return failWith(QStringLiteral("the entry holding the file's data cannot be read"));
        const auto data = EmbeddedUdfData(std::span<const std::uint8_t>(block.data(), kUserSectorBytes));
        const std::size_t n = std::size_t(std::min<std::uint64_t>(itemSize, data.size()));
        if (!stream.Put(data.data(), n)) return true;
        // The entry held less than the recorded size, so the stream is told that the source ends
        // here.
        if (stream.Remaining() > 0) stream.EndOfSource();
        return true;
    }

    for (const auto& [first, length] : sectorExtents(item)) {
        // Extents are often rounded up to whole sectors, so the size of the item, not their sum,
        // decides where reading ends.
        if (stream.Remaining() == 0) break;
        if (!streamSectors(first, std::min(length, stream.Remaining()), item.Attributes, mode, 0, stream)) return true;
    }
    // Extents that hold less than the size: the rest is not on the disc.
    if (stream.Remaining() > 0) stream.EndOfSource();
    return true;
}

// Gives (first sector, byte length) pairs in file order. Bit 0x40 of DiscMode selects the recorded
// extents; without it the item is one run from its start.
std::vector<std::pair<std::uint32_t, std::uint64_t>> CDFilesys::sectorExtents(const FoundItemRecord& item) const
{
    // The extents of the item: one, or those of a file recorded in several.
    const std::uint64_t itemSize = item.Size;
    const std::uint32_t itemStart = std::uint32_t(item.Start);
    std::vector<std::pair<std::uint32_t, std::uint64_t>> extents;
    if ((item.DiscMode & 0x40) && isoExtents_.count(itemStart)) {
        extents = isoExtents_.at(itemStart);
    } else if (item.DiscMode & 0x40) {
        const std::vector<std::uint32_t> list = FileSectorList(itemStart, itemSize, 1, item.Attributes);
        for (std::uint32_t s : list) {
            // Joins neighbouring sectors into one extent: 100, 101, 102, 200 become 6144 bytes at
            // 100 and 2048 bytes at 200.
            if (!extents.empty() && extents.back().first + extents.back().second / kUserSectorBytes == s)
                extents.back().second += kUserSectorBytes;
            else
                extents.push_back({s, kUserSectorBytes});
        }
    } else {
        extents.push_back({itemStart, itemSize});
    }
    return extents;
}

// Describes an item as runs of 512-byte sectors in the image file, so that it can be read without
// this object. False means that ReadItemStream has to be used; the plan may then be partly filled
// and must be ignored.
bool CDFilesys::PlanItemRead(const FoundItemRecord& item, std::uint64_t maxBytes, ItemReadPlan& plan)
{
    plan = ItemReadPlan{};
    const std::uint64_t size = item.Size;
    const std::uint8_t embedded = (item.DiscMode >> 4) & 0x03;
    if ((item.Attributes & (kAttrFolder | kAttrAudioTrack | kAttrAudioTrack2)) || embedded || size > maxBytes)
        return false;
    // Only an image of 2048-byte sectors holds each sector's data as four
    // sectors of the file; a drive and a raw image are read through this
    // object alone.
    // The scratch copy of an image is read through this object too: its
    // path names a descriptor of this scanner, not a file others may open.
    if (!fromImage_ || !openReaders() || imageReader_->Raw() || imageReader_->Path().isEmpty() || rawCopy_.valid())
        return false;
    plan.size = size;
    plan.throughPath = true;
    plan.path = imageReader_->Path();
    // The limit is in 512-byte units like the runs: 1000 complete image sectors give 4000.
    const std::uint64_t limit = imageReader_->CompleteSectorCount() * (kUserSectorBytes / 512);
    const auto addBytes = [&](std::uint64_t offset, std::uint64_t length, bool zero) {
        if (zero) {
            plan.runs.push_back({0, length, 0, true});
            return true;
        }
        // Ranges that start inside a 512-byte sector are not planned.
        if (offset % 512) return false;
        // A byte offset of 40960 becomes sector 80. The length stays in bytes, as a file may end
        // inside a sector.
        plan.runs.push_back({offset / 512, length, limit, false});
        return true;
    };
    // The unary plus makes a copy of the packed field, to which find() can bind its reference.
    if (auto it = itemExtents_.find(+item.Id); it != itemExtents_.end()) {
        for (const DiscByteExtent& e : it->second) {
            // Bytes without a known place are reported by the reader itself.
            if (e.Missing || !addBytes(e.Offset, e.Length, e.Zero)) return false;
        }
        return true;
    }
    for (const auto& [first, length] : sectorExtents(item))
        if (!addBytes(std::uint64_t(first) * kUserSectorBytes, length, false)) return false;
    return true;
}

// A second call for the same item replaces its list. For data items the list then takes precedence
// over the item's start in both ReadItemStream and PlanItemRead.
void CDFilesys::RegisterItemExtents(std::uint32_t itemId, std::vector<DiscByteExtent> extents)
{
    itemExtents_[itemId] = std::move(extents);
}

// Walks the extents in file order; together they describe the file from its first byte, so a zero
// or missing extent must still advance the stream by its length.
void CDFilesys::readByteExtents(const std::vector<DiscByteExtent>& extents, std::uint8_t attributes, std::uint8_t mode,
                                ItemStream& stream)
{
    for (std::size_t k = 0; k < extents.size(); ++k) {
        const DiscByteExtent& e = extents[k];
        if (stream.Remaining() == 0) return;
        const std::uint64_t length = std::min(e.Length, stream.Remaining());
        if (e.Missing) {
            // Bytes whose place could not be read: the file has no data
            // there; at its end the file ends with them.
            const bool last = std::none_of(extents.begin() + std::ptrdiff_t(k) + 1, extents.end(),
                                           [](const DiscByteExtent& x) { return !x.Missing; });
            // With nothing but missing extents left, the file ends here instead of being filled
            // up. A gap with data after it is passed as missing bytes, so that the later data
            // keeps its offset.
            if (last) {
                stream.EndOfAllocation();
                return;
            }
            if (!stream.PutMissing(length)) return;
            continue;
        }
        if (e.Zero) {
            if (!stream.PutZeros(length)) return;
            continue;
        }
        // The offset is split into a sector and a remainder: 5000 gives sector 2 with a skip of
        // 904.
        const std::uint64_t sector = e.Offset / kUserSectorBytes;
        if (sector > UINT32_MAX) {
            stream.EndOfSource();
            return;
        }
        if (!streamSectors(sector, length, attributes, mode, std::size_t(e.Offset % kUserSectorBytes), stream)) return;
    }
    // A file longer than its extents: the rest is not on the disc.
    if (stream.Remaining() > 0) stream.EndOfSource();
}

// ---- Found items

FoundItemRecord CDFilesys::discRecord(std::uint8_t attributes, std::uint64_t start, std::uint64_t size) const
{
    FoundItemRecord r;
    r.Attributes = attributes;
    r.Start = start;
    r.Size = size;
    // Outside ScanTracks there may be no current session; the mode and session number then keep
    // their defaults, and the audio track methods set the mode themselves.
    if (current_) {
        r.TrackOrVariant = current_->Volume.DataMode;
        r.OpticalSpare = current_->Volume.SessionNumber;
    }
    return r;
}

void CDFilesys::ensureDiscRoot()
{
    GlobalApp& g = App();
    // The count doubles as the sign that a root exists, so this must run before a caller counts
    // its own first entry; otherwise the scan would have no root.
    if (g.EntriesFoundCount != 0) return;
    ++g.ScannedEntryCount;
    g.EntriesFoundCount = 1;
    TakeResultsWindow();
    QString name = discRootName_;
    if (name.isEmpty() && drive_) name = drive_->VolumeLabel;
    if (name.isEmpty()) name = QStringLiteral("Disc");
    g.Store().CreateDiscRoot(name);
    emit SetStatusMsg(false);
}

QString CDFilesys::VolumeRefusal() const
{
    // An empty text means that each file system found on the disc gave at least a root.
    if (unreadFileSystems_.isEmpty()) return QString();
    return tr("These file systems of the disc could not be read: %1").arg(unreadFileSystems_.join(QStringLiteral(", ")));
}

// Makes a root name that is unique on its track. A second "DATA" in the Joliet name space becomes
// "DATA (Joliet)", a third "DATA (Joliet) 2". ScanTracks clears the list of taken names at each
// data track.
QString CDFilesys::TrackRootName(const QString& name, const QString& nameSpace)
{
    // Compared as a case-blind destination (FAT, NTFS) compares them.
    const auto taken = [&](const QString& n) {
        return std::any_of(trackRootNames_.begin(), trackRootNames_.end(),
                           [&](const QString& t) { return t.compare(n, Qt::CaseInsensitive) == 0; });
    };
    QString unique = name.left(255);
    if (taken(unique)) {
        // Cut to 200 characters to leave room for the name space and a number.
        const QString spaced = name.left(200) + QStringLiteral(" (") + nameSpace + u')';
        unique = spaced;
        for (int n = 2; taken(unique); ++n) unique = spaced + u' ' + QString::number(n);
    }
    trackRootNames_.push_back(unique);
    return unique;
}

void CDFilesys::addRootItem(const QString& name, std::uint32_t start, std::uint8_t nameKind)
{
    GlobalApp& g = App();
    FoundItemRecord r = discRecord(kAttrFolder, start, kUserSectorBytes);
    r.DiscMode = nameKind;
    ++g.EntriesFoundCount;
    ++g.ScannedEntryCount;
    TakeResultsWindow();
    // The text is held in a local because the pointer from utf16() is valid only while the string
    // lives.
    const QString text = TrackRootName(name, nameSpaceOf(nameKind));
    g.Store().AddDiscItem(r, 201, 0, reinterpret_cast<const char16_t*>(text.utf16()));
    emit SetStatusMsg(false);
}

// Counts an item, stores it and tells the window. The caller sets the id and parent first. Folders
// count as scanned entries; only files add to the file count and the total size.
void CDFilesys::reportEntry(FoundItemRecord& record, const QString& name)
{
    GlobalApp& g = App();
    ++g.EntriesFoundCount;
    if (record.Attributes & kAttrFolder) {
        ++g.ScannedEntryCount;
    } else {
        ++g.FoundFileCount;
        g.FoundBytesTotal += record.Size;
    }
    TakeResultsWindow();
    const QString text = name.left(255);
    g.Store().AddDiscEntry(record, reinterpret_cast<const char16_t*>(text.utf16()));
    AdvanceProgress();
    emit SetStatusMsg(false);
    emit ProcessInfo(EntriesFoundText(g.EntriesFoundCount));
}

// ---- The disc scan

void CDFilesys::ScanTracks()
{
    GlobalApp& g = App();
    if (!drive_) return;
    // The scan builds a tree: the disc root, an item for each session, its tracks, and under data
    // tracks what the file system readers find. The store hands out the latest session as parent,
    // so the order in which items are added matters.
    visitedSectors_.clear();
    readFamily_ = drive_->DiscFamily;
    g.SetWorkerStarted();
    imageCopiedToRaw_ = 0;
    emptyTrackSearched_ = false;

    const std::uint64_t sessions = drive_->SessionCount;
    // An estimate for the progress bar: 360000 sectors in 2 sessions give 3600. Without sessions
    // or a size it is 0, which also avoids the division by zero.
    const std::uint64_t maximum = sessions && drive_->DiscSectors ? drive_->DiscSectors / (sessions * 50) : 0;
    emit ProcessInfo(tr("Searching critical information..."));
    emit SetMaxProgressValue(std::uint32_t(std::min<std::uint64_t>(maximum, UINT32_MAX)));
    SendProgress(1);
    TakeResultsWindow();

    std::uint32_t trackNumber = 1;
    CdVolumeInfo* volume = drive_->Volumes;
    // Both the session count and the end of the list bound the loop, since the two may disagree.
    for (int i = 1; i <= drive_->SessionCount && volume && !StopRequested(); ++i, volume = volume->Next) {
        isoLookingDirs_ = jolietLookingDirs_ = 0;
        // Each record is allocated on its own, so current_ stays valid when the vector grows.
        trackRecords_.push_back(std::make_unique<TrackRecord>());
        current_ = trackRecords_.back().get();
        // The session is copied, so the readers work on the copy; only the two root extents are
        // written back at the end.
        current_->Volume = *volume;
        CdVolumeInfo& v = current_->Volume;
        current_->PrimaryRoot = v.PrimaryRootExtent;
        current_->SupplementaryRoot = v.SupplementaryRootExtent;
        ensureDiscRoot();

        // Counted only after ensureDiscRoot, which does nothing once the entry count has left 0.
        ++g.EntriesFoundCount;
        ++g.ScannedEntryCount;
        {
            FoundItemRecord r = discRecord(kAttrFolder, v.FirstTrackStart, v.Length);
            TakeResultsWindow();
            g.Store().AddDiscItem(r, 1, v.SessionNumber, nullptr);
        }

        for (CdVolumeTrack* t = v.Tracks; t && !StopRequested();) {
            const std::uint8_t mode = t->DataMode;
            // On a disc of content type 3 the audio tracks are added in one go, so the list must
            // then be moved past all of them.
            if (drive_->ContentType == 3 && mode == CdModeAudio) {
                AddAudioTracks(1, v.FirstOtherTrack, v.LastOtherTrack);
                trackNumber = std::uint32_t(v.LastOtherTrack) + 1;
                // The present track is skipped even if the last audio track has a lower number
                // than it; without this the same track would be met again and the loop would not
                // end.
                const std::uint8_t here = t->TrackNumber;
                while (t && (t->TrackNumber < trackNumber || t->TrackNumber == here)) t = t->Next;
                continue;
            }
            // The type is changed in the drive description, so this track and the later Form 2
            // tracks take the branch that reports each as a single file.
            if (drive_->ContentType == 3 && mode == CdMode2Form2) drive_->ContentType = 2;
            const bool dataTrack = drive_->ContentType == 3 || mode == CdMode1 || mode == CdMode2Form1;
            if (mode == CdMode2Form2 && drive_->ContentType != 3) {
                FoundItemRecord r = discRecord(kAttrAudioTrack2, t->Start, std::uint64_t(t->Size) * kUserSectorBytes);
                r.TrackOrVariant = CdMode2Form2;
                // The session item was added just above, so it is the latest one in the store.
                r.ParentId = g.Store().LastSessionId();
                r.Id = nextEntryId_++;
                reportEntry(r, tr("Track") + u' ' + QString::number(trackNumber));
                ++trackNumber;
            } else if (dataTrack) {
                ++g.EntriesFoundCount;
                ++g.ScannedEntryCount;
                FoundItemRecord r = discRecord(kAttrFolder, t->Start, t->Size);
                r.TrackOrVariant = mode;
                TakeResultsWindow();
                // The store takes the track number as one byte, so larger numbers are held at 255.
                g.Store().AddDiscItem(r, 101, std::uint8_t(std::min<std::uint32_t>(trackNumber, 255)), nullptr);
                emit SetStatusMsg(false);
                ++trackNumber;
                trackRootNames_.clear();

                // Each file system the description found on the track must
                // give at least its root; one that gives nothing is noted.
                const std::uint32_t track = trackNumber - 1;
                // A reader is judged by its effect: if the latest root id has not changed, nothing
                // was found and the file system is noted for VolumeRefusal. One that was not run
                // is noted as well; a scan that was stopped is not.
                const auto readWith = [&](const char* fileSystem, bool run, void (CDFilesys::*reader)()) {
                    const std::uint32_t roots = g.Store().LastDiscRootId();
                    if (run) (this->*reader)();
                    if (g.Store().LastDiscRootId() == roots && !StopRequested())
                        unreadFileSystems_ << QStringLiteral("%1 on track %2").arg(QLatin1String(fileSystem)).arg(track);
                };
                // These flags belong to the session, so each of its data tracks is tried with the
                // same readers.
                const bool iso = v.IsoFound, udf = v.UdfFound;
                // A track that also holds UDF is read only when its first sector could be.
                if (iso) readWith("ISO 9660", !udf || t->Readable, &CDFilesys::ReadVolumeDescriptors);
                if (udf) readWith("UDF", t->Readable, &CDFilesys::RunUdfReader);
                if (v.HfsFound) readWith("HFS", true, &CDFilesys::RunHfsReader);
            }
            t = t->Next;
        }

        // What later users of the session need from this scan.
        volume->PrimaryRootExtent = current_->PrimaryRoot;
        volume->SupplementaryRootExtent = current_->SupplementaryRoot;
    }
}

// With fromTrackScan set, the caller's range is used and the session item already exists. Without
// it the method stands alone: it takes the range from the table of contents and creates the disc
// root and session itself.
void CDFilesys::AddAudioTracks(std::uint8_t fromTrackScan, std::uint8_t first, std::uint8_t last)
{
    imageCopiedToRaw_ = 0;
    if (fromImage_) {
        AddImageAudioTracks(fromTrackScan, first, last);
        return;
    }
    GlobalApp& g = App();
    g.SetWorkerStarted();
    // If the drive cannot be opened the table stays zero, which gives no descriptors, and the loop
    // below ends at its first step.
    std::array<std::uint8_t, kTocBytes> toc{};
    if (openReaders()) driveReader_->ReadToc(toc);
    const ByteReader d(toc.data(), toc.size());
    // Track descriptors the table really holds (the lead-out included).
    const std::size_t entries = std::min<std::size_t>(d.be16or(0) >= 2 ? (d.be16or(0) - 2) / 8 : 0, 100);
    const std::uint8_t tocFirst = d.u8or(2);
    if (!fromTrackScan) {
        first = tocFirst;
        last = d.u8or(3);
    }
    emit ProcessInfo(tr("Reading Audio Tracks..."));
    TakeResultsWindow();
    // Raising the first track to the table's own first also keeps n - tocFirst from going below
    // zero.
    if (first == 0 || first < tocFirst) first = std::max<std::uint8_t>(tocFirst, 1);
    last = std::min<std::uint8_t>(last, 99);
    audioTrackCount_ = last;
    for (std::uint32_t n = first; n <= last && !StopRequested(); ++n) {
        const std::size_t index = n - tocFirst;
        // A track's length needs the entry after it, so the last descriptor only closes the one
        // before. A table length of 26 gives (26 - 2) / 8 = 3 descriptors: two tracks and the
        // lead-out.
        if (index + 1 >= entries) break;
        const std::uint32_t start = tocAddress(d, index);
        const std::uint32_t next = tocAddress(d, index + 1);
        // Addresses that do not ascend give an empty track instead of a wrapped length.
        const std::uint32_t length = next > start ? next - start : 0;
        const std::uint64_t size = std::uint64_t(length) * kRawSectorBytes;
        if (g.EntriesFoundCount == 0) {
            emit SetMaxProgressValue(last);
            SendProgress(1);
            // The disc root has to come before the session is counted, because ensureDiscRoot acts
            // only while the entry count is 0.
            ensureDiscRoot();
            FoundItemRecord s = discRecord(kAttrFolder, start, size);
            s.TrackOrVariant = drive_ && drive_->Volumes ? drive_->Volumes->DataMode : std::uint8_t(CdModeAudio);
            ++g.EntriesFoundCount;
            ++g.ScannedEntryCount;
            g.Store().AddDiscItem(s, 1, 1, nullptr);
            emit SetStatusMsg(false);
        }
        FoundItemRecord r = discRecord(kAttrAudioTrack, start, size);
        r.TrackOrVariant = drive_ && drive_->Volumes ? drive_->Volumes->DataMode : std::uint8_t(CdModeAudio);
        r.ParentId = g.Store().LastSessionId();
        r.Id = nextEntryId_++;
        reportEntry(r, tr("Track") + u' ' + QString::number(n));
    }
}

// The image counterpart of the table-of-contents walk: starts and sizes come from the track list
// of the first volume, which must be in ascending track order because it is walked only once.
void CDFilesys::AddImageAudioTracks(std::uint8_t fromTrackScan, std::uint8_t first, std::uint8_t last)
{
    GlobalApp& g = App();
    const CdVolumeInfo* volume = drive_ ? drive_->Volumes : nullptr;
    if (!volume) return;
    if (!fromTrackScan) {
        first = 1;
        last = volume->TrackCount;
    }
    emit ProcessInfo(tr("Reading Audio Tracks..."));
    TakeResultsWindow();
    last = std::min<std::uint8_t>(last, 99);
    audioTrackCount_ = last;
    const CdVolumeTrack* node = volume->Tracks;
    for (std::uint32_t n = std::max<std::uint8_t>(first, 1); n <= last && !StopRequested(); ++n) {
        while (node && node->TrackNumber < n) node = node->Next;
        if (!node) break;
        const std::uint64_t size = std::uint64_t(node->Size) * kRawSectorBytes;
        if (g.EntriesFoundCount == 0) {
            emit SetMaxProgressValue(last);
            SendProgress(1);
            ensureDiscRoot();
            FoundItemRecord s = discRecord(kAttrFolder, node->Start, size);
            s.TrackOrVariant = volume->DataMode;
            ++g.EntriesFoundCount;
            ++g.ScannedEntryCount;
            g.Store().AddDiscItem(s, 1, 1, nullptr);
            emit SetStatusMsg(false);
        }
        QString& name = audioTrackNames_[n];
        // A name already set for the track is kept; only empty ones get the numbered default,
        // which stays for later calls.
        if (name.isEmpty()) name = tr("Track") + u' ' + QString::number(n);
        FoundItemRecord r = discRecord(kAttrAudioTrack, node->Start, size);
        r.TrackOrVariant = volume->DataMode;
        r.ParentId = g.Store().LastSessionId();
        r.Id = nextEntryId_++;
        reportEntry(r, name);
        if (node->TrackNumber == n) node = node->Next;
    }
}

void CDFilesys::Prepare()
{
    sectorsPerBlock_ = 1;
    imageCopiedToRaw_ = 0;
    // Only images of family 1 are copied. If the copy fails, the pass below reads the image
    // itself.
    if (fromImage_ && drive_ && drive_->DiscFamily == 1) {
        CopyImageToRawFile();
        emit ProcessInfo(QString());
        SendProgress(0);
    }
    BlankMediaPass();
}

// Copies the user data of an image into a nameless scratch file and makes that the source. The
// members change only at the end, after the copy is complete and has been opened; an earlier
// return closes the descriptor and so discards it.
bool CDFilesys::CopyImageToRawFile()
{
    if (!drive_ || !openReaders()) return false;
    const std::uint64_t count = std::min<std::uint64_t>(imageReader_->SectorCount(), UINT32_MAX);
    emit SetMaxProgressValue(std::uint32_t(count));
    SendProgress(1);
    // The copy has no name: it goes when its descriptor is closed, also
    // when the process is ended by a signal or killed.
    const QString folder = App().TempFolderPath.isEmpty() ? QDir::tempPath() : App().TempFolderPath;
    OwnedFd copy(OpenScratchFile(folder));
    if (!copy.valid()) return false;
    emit ProcessInfo(tr("Processing image file..."));
    emit StopProcess(0);
    // Each sector's 2048 user bytes (the first 2048 of a Form 2 sector),
    // written a run of sectors at a time.
    constexpr std::size_t kRunSectors = 64;
    std::vector<std::uint8_t> user(kForm2SectorBytes);
    std::vector<std::uint8_t> run;
    // A full run is 64 * 2048 = 131072 bytes, so the later inserts do not reallocate.
    run.reserve(kRunSectors * kUserSectorBytes);
    std::uint64_t written = 0;
    const auto flush = [&]() {
        // written is also the file offset of the next run, so it may advance only after a
        // successful write.
        if (PwriteAll(copy.get(), run.data(), run.size(), written) != 0) return false;
        written += run.size();
        run.clear();
        return true;
    };
    // A sector that cannot be read, a write that fails or a stop leaves the
    // copy unfinished: it is dropped, and the scan reads the image itself,
    // where an unreadable sector is met and reported like any other.
    bool complete = true;
    for (std::uint64_t i = 0; i < count && complete; ++i) {
        if (StopRequested()) {
            complete = false;
            break;
        }
        std::fill(user.begin(), user.end(), 0);
        if (!imageReader_->ReadSectors(std::uint32_t(i), 1, user, kSectorMode2Form2)) {
            complete = false;
            break;
        }
        AdvanceProgress();
        run.insert(run.end(), user.begin(), user.begin() + kUserSectorBytes);
        if (run.size() >= kRunSectors * kUserSectorBytes) complete = flush();
    }
    // The last run is usually shorter than 64 sectors and has not been flushed inside the loop.
    if (complete && !run.empty()) complete = flush();
    emit StopProcess(1);
    emit SetProgressValue(std::uint32_t(count));
    if (!complete) return false;
    // The file has no name, so it is opened through its descriptor number. That path holds only
    // while the descriptor stays open, which is why rawCopy_ takes ownership of it.
    auto reader = OpticalImageReader::Open(QStringLiteral("/proc/self/fd/%1").arg(copy.get()), false);
    if (!reader) return false;
    rawCopy_ = std::move(copy);
    rawImagePath_ = reader->Path();
    discSourcePath_ = rawImagePath_;
    imageCopiedToRaw_ = 1;
    imageReader_ = std::move(reader);
    return true;
}

void CDFilesys::BlankMediaPass()
{
    GlobalApp& g = App();
    // The counters start from 0 again, so the next ensureDiscRoot creates a new root.
    g.FoundBytesTotal = 0;
    g.FoundFileCount = 0;
    g.ScannedEntryCount = 0;
    g.EntriesFoundCount = 0;
    const std::uint64_t first = 0;
    const std::uint64_t count = drive_ ? drive_->DiscSectors : 0;
    // One progress step covers two sectors: 1000 sectors give a maximum of 500.
    emit SetMaxProgressValue(std::uint32_t(std::min<std::uint64_t>(count / 2, UINT32_MAX)));
    SendProgress(1);
    std::vector<std::uint8_t> buffer;
    // Sector numbers are passed on as 32-bit values, so the loop ends there even if the disc
    // claims more.
    for (std::uint64_t s = first; s < first + count && s <= UINT32_MAX && !StopRequested(); s += 2) {
        AdvanceProgress();
        emit ProcessInfo(tr("Reading sector") + QString::number(s) + u' ' + tr(" of ") + u' ' +
                         QString::number(first + count));
        ReadDataSectors(std::uint32_t(s), 2, buffer);
    }
}

// Runs one file system reader as a scanner of its own, on the same source, with its signals passed
// on through this object. It is published in the global holder for the length of the scan only.
void CDFilesys::runVolumeReader(DiscReaderSlot slot)
{
    const DiscVolumeReaderKind& kind = volumeReaders()[slot == DiscReaderSlot::Udf ? 0 : 1];
    // Without both functions there is nothing to run; ScanTracks then sees no new root and notes
    // the file system as unread.
    if (!kind.make || !kind.scan) return;
    GlobalApp& g = App();
    // A reference to the global pointer, so that the assignments below change the global itself.
    QObject*& holder = slot == DiscReaderSlot::Udf ? g.UdfScanner : g.HfsScanner;
    if (auto* old = qobject_cast<ScannerBase*>(holder)) {
        old->FreeScanLists();
        delete old;
    }
    // Cleared before make() is called, so that a reader that cannot be made leaves no pointer to
    // the deleted one.
    holder = nullptr;
    std::unique_ptr<ScannerBase> reader = kind.make();
    if (!reader) return;
    holder = reader.get();
    connect(reader.get(), &ScannerBase::SetMaxProgressValue, this, &ScannerBase::SetMaxProgressValue);
    connect(reader.get(), &ScannerBase::SetProgressValue, this, &ScannerBase::SetProgressValue);
    connect(reader.get(), &ScannerBase::ProcessInfo, this, &ScannerBase::ProcessInfo);
    connect(reader.get(), &ScannerBase::SetStatusMsg, this, &ScannerBase::SetStatusMsg);
    connect(reader.get(), &ScannerBase::StopProcess, this, &ScannerBase::StopProcess);
    // Set up before the scan, and with the same from-image flag, so that the reader opens the kind
    // of source this scanner uses.
    reader->SetupFromSelectedDrive(fromImage_);
    kind.scan(*reader, *this);
    reader->FreeScanLists();
    // The reader is destroyed when this method returns, so the global must let go of it first.
    holder = nullptr;
}

// Takes no arguments so that ScanTracks can pass it as a member pointer, like the other readers.
void CDFilesys::RunUdfReader()
{
    runVolumeReader(DiscReaderSlot::Udf);
}

void CDFilesys::RunHfsReader()
{
    runVolumeReader(DiscReaderSlot::Hfs);
}
