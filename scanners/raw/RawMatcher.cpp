/*
 * Turns the first bytes of a cluster into a found file with a type, a size and a name. The rows
 * that match are tried in turn: a built-in one is judged by its parser, and any other gets its
 * size by growth. The name and the Office flags travel through the shared state behind App(), so
 * they are reset before the rows run and read once one has accepted.
 */
#include "scanners/raw/RawMatcher.h"

#include "devices/GlobalApp.h"

namespace {
// Longest content name kept: the file name it becomes still fits 255 bytes
// with its extension in any encoding the destination uses.
constexpr int kMaxContentName = 120;
}  // namespace

QString RawTypeFolderName(const std::string& typeText, const std::array<std::uint8_t, 10>& f)
{
    if (typeText == "JPEG, JPG") return QStringLiteral("JPEG");
    if (typeText == "MPEG, MPG") return QStringLiteral("MPEG");
    if (typeText == "AIFF, AIF") return QStringLiteral("AIFF");
    if (typeText == "MIDI, MID") return QStringLiteral("MIDI");
    if (typeText == "TIFF, TIF") return QStringLiteral("TIFF");
    if (typeText == "Office") {
        QString name;
        // Slot 4 picks the older formats and wins over slot 5. Inside a family the last flag set
        // wins, so 0 and 1 together give PPT. With neither family set the name stays empty.
        if (f[4]) {
            if (f[0]) name = QStringLiteral("DOC");
            if (f[2]) name = QStringLiteral("XLS");
            if (f[1]) name = QStringLiteral("PPT");
        } else if (f[5]) {
            if (f[0]) name = QStringLiteral("DOCX");
            if (f[2]) name = QStringLiteral("XLSX");
            if (f[1]) name = QStringLiteral("PPTX");
        }
        return name;
    }
    return QString::fromLatin1(typeText.data(), qsizetype(std::min<std::size_t>(typeText.size(), 32)));
}

QString SanitizeFoundName(const QString& name)
{
    QString out;
    out.reserve(std::min<qsizetype>(name.size(), kMaxContentName));
    for (QChar c : name) {
        if (out.size() >= kMaxContentName) break;
        if (c == QLatin1Char('\\') || c == QLatin1Char('/') || c == QLatin1Char(':')) {
            out += QLatin1Char('-');
            continue;
        }
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) continue;
        out += c;
    }
    // Names made only of dots would name a folder or nothing.
    if (out.trimmed().isEmpty() || out == QLatin1String(".") || out == QLatin1String("..")) return {};
    return out;
}

QString CarvedFileName(const QString& foundName, const QString& typeName, std::uint64_t start)
{
    const QString base = foundName.isEmpty() ? QString::number(start) : foundName;
    return base + QLatin1Char('.') + typeName;
}

std::uint64_t RawSignatureMatcher::growUserType(std::uint64_t startSector, std::uint32_t sizeKb)
{
    const std::uint64_t limit = std::uint64_t(sizeKb) * 1024;
    const std::uint64_t unitSectors = growthUnit_ / kSectorSize;
    // The first unit is taken without a probe. With units of 4096 bytes and 512-byte sectors, a
    // start at 1000 is probed next at 1008, then 1016. A limit below one unit skips the loop and
    // is returned itself.
    std::uint64_t size = growthUnit_;
    probeBuffer_.resize(kSectorSize);
    while (size < limit) {
        if (App().AbortFlag()) break;
        const std::uint64_t next = startSector + size / kSectorSize;
        if (fs_.SourceEndSector() && next >= fs_.SourceEndSector()) break;
        if (!fs_.ReadSectors(drive_, next, probeBuffer_.data(), kSectorSize)) break;
        if (index_.AnyMatch(probeBuffer_.data(), probeBuffer_.size())) break;
        size += unitSectors * kSectorSize;
    }
    return std::min(size, limit);
}

int RawSignatureMatcher::Match(const std::uint8_t* bytes, std::size_t size, std::uint64_t startSector,
                               FoundItemRecord& record, RawMatchResult& result)
{
    GlobalApp& g = App();
    g.FoundName.clear();
    // Flags left by an earlier cluster would otherwise choose this file's Office type.
    for (int i : {4, 5, 6, 7, 9}) g.OfficeKindFlags[std::size_t(i)] = 0;
    record.CreatedTime = 0;
    record.TrackOrVariant = 0;
    record.DiscMode &= std::uint8_t(~0x40);
    result = RawMatchResult{};

    index_.Matches(bytes, size, matches_);
    bool accepted = false;
    for (std::uint16_t i : matches_) {
        const SignatureIndex::Row& row = index_.row(i);
        std::uint8_t exact = 0;
        if (row.typeId <= kLastBuiltInTypeId) {
            if (fs_.ParseByTypeId(row.typeId, &record, drive_, startSector, row.sizeKb, &exact) != 1) continue;
        } else {
            // A parser that refused an earlier row may have filled in fields, so the record starts
            // afresh.
            record = FoundItemRecord{};
            record.Size = growUserType(startSector, row.sizeKb);
            exact = 1;
        }
        accepted = true;
        result.typeId = row.typeId;
        result.exactSize = exact;
        result.typeName = RawTypeFolderName(row.typeText, g.OfficeKindFlags);
        break;
    }
    // The first acceptance has ended the walk, so a size of 0 gives up the cluster and tries no
    // later row.
    if (!accepted || record.Size == 0) return 0;

    // A size taken from a damaged header must not run past the source.
    if (const std::uint64_t end = fs_.SourceEndSector()) {
        // With the end at sector 1000 and a start at 990, ten sectors are left. An end of 0 skips
        // this cut.
        const std::uint64_t room = startSector < end ? (end - startSector) * kSectorSize : 0;
        if (record.Size > room) record.Size = room;
        if (record.Size == 0) return 0;
    }
    g.FoundName = SanitizeFoundName(g.FoundName);
    return 1;
}
