/*
 * Turns an image file or a cue sheet into the description a drive would give for the same disc.
 * DescribeDiscImage sends a .cue path to the cue parser and probes other files for a chain of
 * sessions; an image without such a chain goes to DescribeOpticalImage. The cue and multi-session
 * paths both fill an EmulatedDisc, with one track per cue entry or session, attach a sector reader
 * over the open file and run the ordinary disc query on it. The readers share ownership of that
 * file, so it stays open while one of them exists.
 */
#include "scanners/optical/DiscImage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <array>
#include <memory>

#include "devices/ByteReader.h"
#include "devices/DriveList.h"
#include "devices/EmulatedCdDrive.h"
#include "devices/OpticalImage.h"
#include "devices/UnreadableSectors.h"
#include "scanners/optical/OpticalSectors.h"

namespace {

// Sessions on a file follow each other at this alignment.
constexpr std::uint32_t kSessionAlign = 32;
// Sessions are numbered in a std::uint8_t by DescribeDiscImage, and this bound keeps the count
// inside its range.
constexpr std::size_t kMaxImageSessions = 99;
// Tested before the sheet is read whole into memory, so a huge file with a .cue suffix is refused
// at the cost of opening it.
constexpr qint64 kMaxCueBytes = 1 << 20;

// The two facts FindImageSessions compares between descriptors: the volume's size in sectors and
// the root directory record, kept as raw bytes for a byte-by-byte comparison.
struct PrimaryFacts {
    std::uint32_t VolumeSpace = 0;
    std::array<std::uint8_t, 34> Root{};
};

// Accepts a sector as an ISO 9660 primary volume descriptor when its type byte is 1 and CD001
// follows. An unreadable sector and one of other content both give nullopt, so a caller cannot
// tell them apart.
std::optional<PrimaryFacts> primaryAt(OpticalImageReader& image, std::uint32_t sector)
{
    std::array<std::uint8_t, kUserSectorBytes> d{};
    if (!image.ReadSectors(sector, 1, d, kSectorData)) return std::nullopt;
    const ByteReader r(d.data(), d.size());
    if (r.u8or(0) != 1 || !r.equals(1, "CD001", 5)) return std::nullopt;
    PrimaryFacts f;
    // The field is stored in both byte orders, the little-endian half first, so reading four bytes
    // at 80 is enough.
    f.VolumeSpace = r.le32or(80);
    r.copy(156, f.Root.data(), f.Root.size());
    return f;
}

// "mm:ss:ff" as a sector count.
std::optional<std::uint32_t> msf(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^(\\d{1,3}):(\\d{1,2}):(\\d{1,2})$"));
    const auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const std::uint32_t mm = m.captured(1).toUInt(), ss = m.captured(2).toUInt(), ff = m.captured(3).toUInt();
    if (ss >= 60 || ff >= 75) return std::nullopt;
    // A second holds 75 frames of one sector each: 03:25:40 gives (3 * 60 + 25) * 75 + 40 = 15415.
    // The largest text the pattern admits, 999:59:74, gives 4499999, so 32 bits cannot overflow.
    return (mm * 60 + ss) * 75 + ff;
}

// The words of a cue line; a quoted word keeps its blanks.
QStringList words(const QString& line)
{
    QStringList out;
    QString cur;
    // have marks that a word has begun even while cur is empty, so a quoted empty name still
    // counts as a word while a run of blanks adds none.
    bool quoted = false, have = false;
    for (QChar c : line) {
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            have = true;
        } else if (!quoted && c.isSpace()) {
            if (have) out << cur;
            cur.clear();
            have = false;
        } else {
            cur += c;
            have = true;
        }
    }
    if (have) out << cur;
    return out;
}

}  // namespace

std::optional<CueSheet> ParseCueSheet(const QByteArray& text, const QString& sheetPath, QString* error)
{
    const auto failWith = [error](const QString& why) -> std::optional<CueSheet> {
        if (error) *error = why;
        return std::nullopt;
    };
    CueSheet sheet;
    int files = 0;
    CueTrack* current = nullptr;
    bool haveIndex = false;
    for (const QByteArray& raw : text.split('\n')) {
        const QStringList w = words(QString::fromUtf8(raw).trimmed());
        if (w.isEmpty()) continue;
        const QString key = w[0].toUpper();
        if (key == QLatin1String("FILE")) {
            if (w.size() < 2) return failWith(QStringLiteral("FILE without a name"));
            if (++files > 1) return failWith(QStringLiteral("sheets of several FILE entries are not read"));
            sheet.DataFile = QFileInfo(sheetPath).dir().filePath(w[1]);
        } else if (key == QLatin1String("TRACK")) {
            if (files == 0 || w.size() < 3) return failWith(QStringLiteral("TRACK outside a FILE"));
            // A track's INDEX 01 can be missed only once the next TRACK line or the end of the
            // sheet is reached, so the test stands here and again after the loop.
            if (current && !haveIndex) return failWith(QStringLiteral("track %1 has no INDEX 01").arg(current->Number));
            bool ok = false;
            const int number = w[1].toInt(&ok);
            // Zero means no track has been read yet: the first may carry any number from 1 to 99,
            // and each later one must be its predecessor plus one, as 4, 5, 6.
            const int expected = sheet.Tracks.empty() ? 0 : sheet.Tracks.back().Number + 1;
            if (!ok || number < 1 || number > 99 || (expected && number != expected))
                return failWith(QStringLiteral("track number %1 out of order").arg(w[1]));
            CueTrack t;
            t.Number = std::uint8_t(number);
            const QString type = w[2].toUpper();
            if (type == QLatin1String("AUDIO")) {
                t.Audio = true;
            } else if (type == QLatin1String("MODE1/2352")) {
                t.Mode = 1;
            } else if (type == QLatin1String("MODE2/2352")) {
                t.Mode = 2;
            } else if (type == QLatin1String("MODE1/2048")) {
                t.SectorBytes = 2048;
            } else {
                return failWith(QStringLiteral("track type %1 is not read").arg(w[2]));
            }
            if (!sheet.Tracks.empty() && sheet.Tracks.front().SectorBytes != t.SectorBytes)
                return failWith(QStringLiteral("tracks of different sector sizes in one file"));
            sheet.Tracks.push_back(t);
            // Taken anew after each push_back, because growing the vector may move the tracks and
            // leave an older pointer dangling.
            current = &sheet.Tracks.back();
            haveIndex = false;
        } else if (key == QLatin1String("INDEX") && current) {
            if (w.size() < 3) return failWith(QStringLiteral("INDEX without a time"));
            // Other indexes, such as the pregap's INDEX 00, are passed over, so a pregap stored in
            // the file counts toward the track before it.
            if (w[1].toInt() != 1) continue;
            const auto at = msf(w[2]);
            if (!at) return failWith(QStringLiteral("bad INDEX time %1").arg(w[2]));
            // Strictly rising starts are what let describeCue subtract neighbouring starts without
            // wrapping or getting an empty track.
            if (sheet.Tracks.size() > 1 && *at <= sheet.Tracks[sheet.Tracks.size() - 2].Start)
                return failWith(QStringLiteral("track %1 starts before the one ahead of it").arg(current->Number));
            current->Start = *at;
            haveIndex = true;
        }
    }
    if (sheet.Tracks.empty()) return failWith(QStringLiteral("no track"));
    if (!haveIndex) return failWith(QStringLiteral("track %1 has no INDEX 01").arg(sheet.Tracks.back().Number));
    return sheet;
}

// Follows the chain from sector 32, taking each session's length from its own descriptor, then
// checks the result against the descriptor at sector 16. A chain that breaks off before the newest
// session fails that check and yields an empty list, not a partial one.
std::vector<ImageSession> FindImageSessions(const QString& path, bool raw)
{
    std::vector<ImageSession> sessions;
    auto image = OpticalImageReader::Open(path, raw);
    if (!image) return sessions;
    // A probe: a sector it cannot read is not noted here (in the disc's
    // numbering, where a recognition counts the file's sectors); the
    // description reads it again.
    UnreadableSectorLog probeOnly;
    UnreadableSectorScope quiet(probeOnly);
    const std::uint64_t total = image->SectorCount();
    const auto copy = primaryAt(*image, 16);
    if (!copy) return sessions;
    std::optional<PrimaryFacts> last;
    for (std::uint64_t start = kSessionAlign; start + 16 < total && sessions.size() < kMaxImageSessions;) {
        const auto p = primaryAt(*image, std::uint32_t(start + 16));
        // A zero volume size would leave start where it is and repeat the same session, and a size
        // past the file's end cannot belong to a whole session.
        if (!p || p->VolumeSpace == 0 || start + p->VolumeSpace > total) break;
        sessions.push_back({std::uint32_t(start), p->VolumeSpace});
        last = p;
        // Rounds the length up to the alignment: a session at 32 of 1000 sectors takes up 1024, so
        // the next one is looked for at 1056.
        start += (std::uint64_t(p->VolumeSpace) + kSessionAlign - 1) / kSessionAlign * kSessionAlign;
    }
    // The descriptors at 16 are a copy of the newest session's: the same
    // root, and a volume that ends where that session ends.
    if (!last || last->Root != copy->Root ||
        copy->VolumeSpace != std::uint64_t(sessions.back().Start) + sessions.back().Length)
        sessions.clear();
    return sessions;
}

namespace {

// Shared last step for cue sheets and multi-session images. The drive is needed only during the
// query and is destroyed on return; the description that comes back stands on its own.
CdDrivePtr describeThrough(std::unique_ptr<EmulatedCdDrive> drive, const QString& shownPath, const QString& dataPath,
                           const std::shared_ptr<BlockSource>& file, bool raw)
{
    CdDrivePtr info(new CdDriveInfo);
    info->DevicePath = FitField(shownPath, 260);
    info->ImagePath = FitField(dataPath, 260);
    info->ReadMode = raw ? 1 : 2;
    CCDInfo scratch;
    if (!raw)
        scratch.ReadSectorPieces = [file](std::uint32_t lba, std::span<std::uint8_t, 2048> user) {
            ReadCookedImageSector(*file, lba, user);
        };
    scratch.GetDiscInfo(*info, *drive);
    // DiscFamily is filled by GetDiscInfo, so this choice has to follow the call.
    info->DriveMediaType = info->DiscFamily == 1 ? QStringLiteral("CD-ROM") : QStringLiteral("DVD");
    return info;
}

std::function<bool(std::uint32_t, std::span<std::uint8_t, 2352>)> sectorsOf(std::shared_ptr<BlockSource> file, bool raw)
{
    if (raw)
        return [file](std::uint32_t lba, std::span<std::uint8_t, 2352> out) {
            // Widened before multiplying: from sector 1826092 on, the byte offset no longer fits
            // 32 bits.
            return file->ReadExact(std::uint64_t(lba) * kRawSectorBytes, out.data(), out.size());
        };
    return [file](std::uint32_t lba, std::span<std::uint8_t, 2352> out) {
        std::array<std::uint8_t, kUserSectorBytes> user{};
        if (!ReadCookedImageSector(*file, lba, user)) return false;
        // The emulated drive deals in 2352-byte sectors, so a 2048-byte image gets a Mode 1 sector
        // built around its user data.
        EmulatedCdDrive::MakeMode1Sector(lba, user, out);
        return true;
    };
}

CdDrivePtr describeCue(const QString& path, QString* error)
{
    QFile f;
    QString why;
    if (!OpenSourceFile(f, path, &why) || f.size() > kMaxCueBytes) {
        if (error)
            *error = QStringLiteral("cannot read %1").arg(path) + (why.isEmpty() ? QString() : QStringLiteral(": ") + why);
        return nullptr;
    }
    const auto sheet = ParseCueSheet(f.readAll(), path, error);
    if (!sheet) return nullptr;
    std::shared_ptr<BlockSource> file = SourceTable::Open(sheet->DataFile, error);
    if (!file) return nullptr;
    const bool raw = sheet->Tracks.front().SectorBytes == kRawSectorBytes;
    // The division drops an incomplete sector at the file's end. One sector size serves the whole
    // file because ParseCueSheet refuses sheets that mix sizes.
    const std::uint64_t sectors = file->SizeBytes() / (raw ? kRawSectorBytes : kUserSectorBytes);
    if (sectors == 0 || sectors > UINT32_MAX || sheet->Tracks.back().Start >= sectors) {
        if (error) *error = QStringLiteral("%1 ends before its last track").arg(sheet->DataFile);
        return nullptr;
    }
    EmulatedDisc disc;
    disc.Profile = 0x08;
    disc.CapacitySectors = std::uint32_t(sectors);
    for (std::size_t i = 0; i < sheet->Tracks.size(); ++i) {
        const CueTrack& c = sheet->Tracks[i];
        // A sheet gives starts but no lengths, so a track runs to the next start and the last one
        // to the end of the file. The test above guarantees the last track at least one sector.
        const std::uint32_t end = i + 1 < sheet->Tracks.size() ? sheet->Tracks[i + 1].Start : std::uint32_t(sectors);
        EmulatedTrack t;
        t.Start = c.Start;
        t.Size = end - c.Start;
        t.Audio = c.Audio;
        t.DataModeNibble = c.Audio ? 15 : c.Mode;
        disc.Tracks.push_back(t);
    }
    disc.RawSector = sectorsOf(file, raw);
    return describeThrough(std::make_unique<EmulatedCdDrive>(std::move(disc)), path, sheet->DataFile, file, raw);
}

}  // namespace

CdDrivePtr DescribeDiscImage(const QString& path, QString* error)
{
    if (QFileInfo(path).suffix().compare(QLatin1String("cue"), Qt::CaseInsensitive) == 0) return describeCue(path, error);

    std::shared_ptr<BlockSource> file = SourceTable::Open(path, error);
    if (!file) return nullptr;
    const OpticalImageLayout layout = IdentifyOpticalImage(*file);
    if (layout.Format == OpticalImageFormat::None || layout.Sectors == 0) {
        if (error) *error = QStringLiteral("%1 holds no sector").arg(path);
        return nullptr;
    }
    const bool raw = layout.Format == OpticalImageFormat::Raw2352;
    const std::vector<ImageSession> sessions = FindImageSessions(path, raw);
    // An ordinary single-session image ends up here, as does one whose chain did not match its
    // copy.
    if (sessions.empty()) {
        CdDrivePtr info = DescribeOpticalImage(path);
        if (!info && error) *error = QStringLiteral("cannot describe %1").arg(path);
        return info;
    }
    EmulatedDisc disc;
    disc.Profile = layout.Profile;
    disc.CapacitySectors = layout.Sectors;
    std::uint8_t number = 0;
    for (const ImageSession& s : sessions) {
        EmulatedTrack t;
        t.Session = ++number;
        t.Start = s.Start;
        t.Size = s.Length;
        t.DataModeNibble = layout.DataMode;
        disc.Tracks.push_back(t);
    }
    disc.RawSector = sectorsOf(file, raw);
    return describeThrough(std::make_unique<EmulatedCdDrive>(std::move(disc)), path, path, file, raw);
}
