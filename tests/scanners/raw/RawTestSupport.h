/*
 * Lets a carving test run one parser on bytes it builds itself, with no disk image. The put
 * functions lay out a buffer, which parse serves to a fresh RawFileSys through MemorySource. The
 * outcome then gathers the return value, the record and what was left in the App() globals. Those
 * globals outlive a run, so parse resets them first.
 */
#pragma once
// Helpers of the carving tests: a parser run over bytes held in memory, and
// the signature database this build wrote.

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/GlobalApp.h"
#include "scanners/raw/RawFileSys.h"
#include "store/FoundItemRecord.h"

namespace rawtest {

// The database written next to the build's programs.
inline QString builtDatabase()
{
    // dir() is the folder holding the media directory: for /b/media the result is
    // /b/HeaderFile32.cfg. A trailing slash in the macro would keep the path inside the media
    // directory.
    return QFileInfo(QStringLiteral(BK_TEST_MEDIA_DIR)).dir().absoluteFilePath(QStringLiteral("HeaderFile32.cfg"));
}

inline QString sourceTable()
{
    return QStringLiteral(BK_TEST_SOURCE_DIR "/../scanners/raw/signatures.tsv");
}

// Bytes padded to whole sectors, served as the whole source from sector `at`.
struct MemorySource {
    std::vector<std::uint8_t> bytes;
    std::uint64_t at = 0;
    explicit MemorySource(std::vector<std::uint8_t> b, std::uint64_t startSector = 0) : bytes(std::move(b)), at(startSector)
    {
        // Rounds up to whole sectors, then adds one of zeros: 100 bytes become 1024, and an empty
        // vector 512.
        bytes.resize((bytes.size() + 511) / 512 * 512 + 512, 0);
    }
    void attach(RawFileSys& fs) const
    {
        fs.SetReadBlock(at, bytes.data(), bytes.size());
        // The end is exclusive: 1024 bytes at sector 10 end the source at sector 12.
        fs.SetSourceEnd(at + bytes.size() / 512);
    }
};

struct ParseOutcome {
    int result = 0;
    FoundItemRecord record;
    QString name;
    std::uint8_t exact = 0;
    std::array<std::uint8_t, 10> office{};
};

inline ParseOutcome parse(std::uint8_t typeId, const std::vector<std::uint8_t>& bytes, std::uint32_t sizeKb = 64,
                          std::uint64_t startSector = 0)
{
    RawFileSys fs;
    MemorySource src(bytes, startSector);
    src.attach(fs);
    ParseOutcome o;
    // Cleared before the parser runs, or a name or flag left by an earlier parse would show up in
    // this outcome.
    App().FoundName.clear();
    App().OfficeKindFlags.fill(0);
    o.result = fs.ParseByTypeId(typeId, &o.record, kImageOrRaidDriveId, startSector, sizeKb, &o.exact);
    o.name = App().FoundName;
    o.office = App().OfficeKindFlags;
    return o;
}

inline std::vector<std::uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

inline void put(std::vector<std::uint8_t>& b, std::size_t at, std::string_view s)
{
    // Grows the buffer with zeros when the text ends past it, and never shrinks it.
    if (b.size() < at + s.size()) b.resize(at + s.size());
    std::copy(s.begin(), s.end(), b.begin() + std::ptrdiff_t(at));
}
inline void putLe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}
inline void putLe16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v)
{
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}
inline void putBe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    if (b.size() < at + 4) b.resize(at + 4);
    // The highest byte goes first: 0x12345678 is stored as 12 34 56 78, where putLe32 stores 78 56
    // 34 12.
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * (3 - i)));
}
inline void putBe16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v)
{
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = std::uint8_t(v >> 8);
    b[at + 1] = std::uint8_t(v);
}

}  // namespace rawtest
