/*
 * Turns raw ISO 9660 bytes into records, names, times and sizes without keeping state between
 * calls. DecodeDirRecord is the base: the directory checks use it to find "." and "..", then go
 * back to the raw bytes to compare both byte orders, which the decoded record has already merged
 * into one value. Names pass through DecodeIsoName or, for Rock Ridge, ParseRockRidge, which asks
 * its caller for continuation areas. Damaged input gives an empty optional, a zero or a shorter
 * list.
 */
#include "scanners/optical/IsoRecords.h"

#include <QDateTime>
#include <QStringDecoder>
#include <QTimeZone>

namespace {

// Continuation areas followed for one record, and the bytes they may add.
constexpr int kMaxContinuations = 16;
constexpr std::size_t kMaxSectorBytes = 2048;
// Entry numbers are 16 bits and start at 1, so 65535 entries is the most that can be numbered
// without wrapping to 0.
constexpr std::size_t kMaxPathTableEntries = 65535;

}  // namespace

std::uint32_t RecordExtent(const ByteReader& record)
{
    const std::uint32_t le = record.le32or(2);
    // Sectors 0 to 15 are the system area, where no directory or file lies, so a value there means
    // a bad copy: 0 little-endian and 23 big-endian gives 23.
    return le < 16 ? record.be32or(6) : le;
}

std::uint32_t RecordDataLength(const ByteReader& record)
{
    const std::uint32_t le = record.le32or(10);
    return le == 0 ? record.be32or(14) : le;
}

std::optional<IsoDirRecord> DecodeDirRecord(const ByteReader& data, std::size_t offset)
{
    const std::uint8_t length = data.u8or(offset);
    // A length of 0, the padding at the end of a directory sector, fails here too.
    if (length < kDirRecordMin || !data.has(offset, length)) return std::nullopt;
    const ByteReader r = data.sub(offset, length);
    IsoDirRecord rec;
    rec.Length = length;
    rec.NameLength = r.u8or(32);
    // The name starts at byte 33, so the shortest record, 34 bytes, has room for a name of one
    // byte.
    if (33u + rec.NameLength > length) return std::nullopt;
    rec.Extent = RecordExtent(r);
    rec.DataLength = RecordDataLength(r);
    r.copy(18, rec.Time.data(), rec.Time.size());
    rec.Flags = r.u8or(25);
    rec.Name = r.sub(33, rec.NameLength);
    // An even name length is followed by a padding byte, which keeps the System Use area at an
    // even offset: a name of 1 starts it at 34, a name of 12 at 46. It can land past the record,
    // hence the test below.
    const std::size_t su = 33u + rec.NameLength + ((rec.NameLength % 2 == 0) ? 1u : 0u);
    if (su < length) rec.SystemUse = r.sub(su, length - su);
    return rec;
}

std::uint8_t GuessNameKind(const ByteReader& name)
{
    const std::size_t n = name.size();
    if (n == 0) return kNameIso;
    // Rounds up so that the last byte of an odd length is looked at: 5 bytes have even positions
    // 0, 2 and 4.
    const std::size_t positions = n / 2 + (n % 2);
    for (std::size_t i = 0; i < positions; ++i)
        if (name.u8or(2 * i, 1) != 0) return kNameIso;
    return kNameJoliet;
}

QString EightBitText(const ByteReader& bytes)
{
    const QByteArray raw(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    // Stateless makes a sequence cut off at the end an error, so such a name falls back to Latin-1
    // instead of losing its last character.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = utf8.decode(raw);
    if (utf8.hasError()) s = QString::fromLatin1(raw);
    return s;
}

QString DecodeIsoName(const ByteReader& name, std::uint8_t kind)
{
    QString s;
    if (kind == kNameJoliet) {
        // Testing i + 1 leaves out an odd last byte and also holds for an empty name, where size()
        // - 1 would wrap.
        for (std::size_t i = 0; i + 1 < name.size(); i += 2) s.append(QChar(char16_t(name.be16or(i))));
    } else {
        s = EightBitText(name);
    }
    // The version suffix: ";" and digits at the end.
    const qsizetype semi = s.lastIndexOf(QLatin1Char(';'));
    // "README.TXT;1" becomes "README.TXT", while "a;b" stays whole. A bare ";" at the end is cut
    // too, as no character after it fails the test.
    if (semi >= 0) {
        bool digits = true;
        for (qsizetype i = semi + 1; i < s.size(); ++i) digits = digits && s[i].isDigit();
        if (digits) s.truncate(semi);
    }
    while (!s.isEmpty() && s.back().unicode() < 0x20) s.chop(1);
    return s;
}

QString VolumeIdentifier(const ByteReader& d, bool joliet)
{
    QString s;
    if (joliet) {
        for (std::size_t i = 0; i + 1 < 32; i += 2) {
            // Zero units are dropped, not taken as the end, so text after them is kept.
            const std::uint16_t u = d.be16or(40 + i);
            if (u) s.append(QChar(char16_t(u)));
        }
    } else {
        QByteArray bytes;
        for (std::size_t i = 0; i < 32; ++i)
            if (const std::uint8_t c = d.u8or(40 + i)) bytes.append(char(c));
        s = EightBitText(ByteReader(bytes.constData(), std::size_t(bytes.size())));
    }
    while (s.endsWith(QLatin1Char(' '))) s.chop(1);
    return s;
}

std::optional<std::uint8_t> SuspSkipLength(const ByteReader& su)
{
    // The two check bytes tell a real SP entry from chance text. A skip of 0 is a valid answer,
    // distinct from nothing.
    if (su.equals(0, "SP", 2) && su.u8or(2) >= 7 && su.u8or(4) == 0xBE && su.u8or(5) == 0xEF) return su.u8or(6);
    return std::nullopt;
}

// Walks one area at a time. A CE entry is just noted while its area is walked and followed
// afterwards, so entries behind it still count; of several in one area the last wins.
RockRidgeFacts ParseRockRidge(const ByteReader& systemUse, std::uint8_t skip, const ContinuationReader& readArea)
{
    RockRidgeFacts facts;
    QByteArray name;
    bool nameDone = false;
    std::vector<std::uint8_t> area;
    // A skip beyond the area gives an empty reader instead of a wrapped length.
    ByteReader current = systemUse.sub(skip, systemUse.size() > skip ? systemUse.size() - skip : 0);
    for (int continuation = 0;; ++continuation) {
        bool haveNext = false;
        std::uint32_t nextSector = 0, nextOffset = 0, nextLength = 0;
        for (std::size_t pos = 0; current.has(pos, 4);) {
            const std::uint8_t len = current.u8or(pos + 2);
            // A length below 4 cannot hold the entry's own header, and 0 would keep the loop at
            // the same place for ever.
            if (len < 4 || !current.has(pos, len)) break;
            const ByteReader e = current.sub(pos, len);
            if (e.equals(0, "ST", 2)) break;
            if (e.equals(0, "CE", 2) && len >= 28) {
                haveNext = true;
                nextSector = e.le32or(4);
                nextOffset = e.le32or(12);
                nextLength = e.le32or(20);
            } else if (e.equals(0, "NM", 2) && len >= 5 && !nameDone) {
                const std::uint8_t flags = e.u8or(4);
                if (flags & 0x02) {
                    name = ".";
                } else if (flags & 0x04) {
                    name = "..";
                } else {
                    name.append(reinterpret_cast<const char*>(e.data() + 5), qsizetype(len - 5));
                }
                facts.HasName = true;
                // Flag 0x01 says the name goes on in the next NM entry: "long" with the flag, then
                // "name" without it, gives "longname". Later NM entries are ignored.
                nameDone = (flags & 0x01) == 0;
            } else if (e.equals(0, "PX", 2)) {
                facts.HasPosix = true;
            } else if (e.equals(0, "RR", 2)) {
                facts.HasRrip = true;
            } else if (e.equals(0, "ER", 2) && len >= 8) {
                const std::uint8_t idLength = e.u8or(4);
                const ByteReader id = e.sub(8, idLength);
                if (id.equals(0, "RRIP_1991A", 10) || id.equals(0, "IEEE_P1282", 10) || id.equals(0, "IEEE_1282", 9))
                    facts.HasRrip = true;
            } else if (e.equals(0, "RE", 2)) {
                facts.Relocated = true;
            } else if (e.equals(0, "CL", 2) && len >= 12) {
                facts.HasChildLink = true;
                facts.ChildLink = e.le32or(4);
            }
            pos += len;
        }
        // The count also ends a chain of areas that points back at itself.
        if (!haveNext || continuation >= kMaxContinuations || !readArea) break;
        // The offset is tested first so that the subtraction cannot wrap. Offset 2000 with length
        // 48 passes, 49 does not. The readers passed in rely on this when they cut the area out of
        // a sector.
        if (nextLength == 0 || nextOffset >= kMaxSectorBytes || nextLength > kMaxSectorBytes - nextOffset) break;
        if (!readArea(nextSector, nextOffset, nextLength, area) || area.size() < nextLength) break;
        current = ByteReader(area.data(), nextLength);
    }
    // Decoded once the pieces are joined, as a UTF-8 character may be split between two NM
    // entries.
    if (facts.HasName) facts.Name = EightBitText(ByteReader(name.constData(), std::size_t(name.size())));
    return facts;
}

namespace {

struct DotPair {
    ByteReader dot, dotdot;
    std::size_t thirdOffset = 0;
};

// "." and ".." are stored as names of one byte, 0 and 1. Both must be there, in this order, at the
// start of data.
std::optional<DotPair> dotRecords(const ByteReader& data)
{
    const auto dot = DecodeDirRecord(data, 0);
    if (!dot || dot->NameLength != 1 || dot->Name.u8or(0) != 0) return std::nullopt;
    const auto dotdot = DecodeDirRecord(data, dot->Length);
    if (!dotdot || dotdot->NameLength != 1 || dotdot->Name.u8or(0) != 1) return std::nullopt;
    DotPair p;
    p.dot = data.sub(0, dot->Length);
    p.dotdot = data.sub(dot->Length, dotdot->Length);
    p.thirdOffset = std::size_t(dot->Length) + dotdot->Length;
    return p;
}

std::uint8_t thirdNameKind(const ByteReader& data, std::size_t offset)
{
    const auto third = DecodeDirRecord(data, offset);
    return third ? GuessNameKind(third->Name) : kNameIso;
}

}  // namespace

std::optional<DirCheck> CheckRootDirSector(const ByteReader& data, std::uint32_t sector)
{
    const auto p = dotRecords(data);
    if (!p) return std::nullopt;
    const ByteReader& d = p->dot;
    const ByteReader& dd = p->dotdot;
    if (d.le32or(2) != sector || d.be32or(6) != sector) return std::nullopt;
    if (dd.le32or(2) != dd.be32or(6) || dd.le32or(2) != sector) return std::nullopt;
    // Either each record's two copies agree, or "." and ".." agree with each other in both byte
    // orders, since in the root they describe the same directory.
    const bool lengthsAgree = (d.le32or(10) == d.be32or(14) && dd.le32or(10) == dd.be32or(14)) ||
                              (d.le32or(10) == dd.le32or(10) && d.be32or(14) == dd.be32or(14));
    if (!lengthsAgree) return std::nullopt;
    DirCheck c;
    c.DataLength = d.le32or(10);
    c.NameKind = thirdNameKind(data, p->thirdOffset);
    return c;
}

std::optional<DirCheck> CheckDirSector(const ByteReader& data, std::uint32_t sector)
{
    const auto p = dotRecords(data);
    if (!p) return std::nullopt;
    const ByteReader& d = p->dot;
    const ByteReader& dd = p->dotdot;
    if (d.le32or(2) != sector || d.be32or(6) != sector) return std::nullopt;
    // The parent lies elsewhere, so ".." has to agree with itself but not with sector.
    if (dd.le32or(2) != dd.be32or(6)) return std::nullopt;
    if (d.le32or(10) != d.be32or(14) || dd.le32or(10) != dd.be32or(14)) return std::nullopt;
    DirCheck c;
    c.DataLength = d.le32or(10);
    c.NameKind = thirdNameKind(data, p->thirdOffset);
    return c;
}

std::uint64_t DiscRecordTime(const std::array<std::uint8_t, 7>& t)
{
    const QDate date(1900 + t[0], t[1], t[2]);
    // Seven zero bytes end here, because month 0 is no valid date.
    if (!date.isValid() || t[3] > 23 || t[4] > 59 || t[5] > 59) return 0;
    // The offset from UTC is a signed count of quarter hours: 0xF0 is -16, which is -240 minutes.
    const int offsetMinutes = std::int8_t(t[6]) * 15;
    const QDateTime recorded(date, QTime(t[3], t[4], t[5]), QTimeZone(offsetMinutes * 60));
    const QDateTime local = recorded.toLocalTime();
    if (!local.isValid()) return 0;
    const QDate ld = local.date();
    const QTime lt = local.time();
    const std::uint32_t hhmmss = std::uint32_t(lt.hour() * 10000 + lt.minute() * 100 + lt.second());
    const std::uint32_t ddmmyyyy = std::uint32_t(ld.day() * 1000000 + ld.month() * 10000 + ld.year());
    // 5 March 2004, 14:07:09 local time gives 5032004 in the high half and 140709 in the low half.
    return std::uint64_t(ddmmyyyy) << 32 | hhmmss;
}

std::vector<PathTableEntry> ParsePathTable(const ByteReader& table, bool bigEndian, std::uint8_t kind)
{
    std::vector<PathTableEntry> out;
    for (std::size_t pos = 0; table.has(pos, 8) && out.size() < kMaxPathTableEntries;) {
        const std::uint8_t nameLength = table.u8or(pos);
        const std::uint32_t extent = bigEndian ? table.be32or(pos + 2) : table.le32or(pos + 2);
        const std::uint16_t parent = bigEndian ? table.be16or(pos + 6) : table.le16or(pos + 6);
        if (nameLength == 0 && extent == 0) break;
        if (!table.has(pos + 8, nameLength)) break;
        PathTableEntry e;
        e.NameLength = nameLength;
        e.Extent = extent;
        e.Parent = parent;
        // Parent fields refer to entries by this number, so no entry may be left out of the list;
        // number 1 is the root.
        e.Number = std::uint16_t(out.size() + 1);
        e.Name = DecodeIsoName(table.sub(pos + 8, nameLength), kind);
        out.push_back(std::move(e));
        // Entries are padded to an even length: a name of 5 takes 14 bytes, a name of 6 also 14.
        pos += 8u + nameLength + (nameLength % 2);
    }
    return out;
}

std::uint64_t BootImageSize(std::uint8_t mediaType, std::uint16_t sectorCount)
{
    // The media type is in the low four bits; the upper ones are masked off.
    switch (mediaType & 0x0F) {
    case 1: return 1228800;
    case 2: return 1474560;
    case 3: return 2949120;
    case 4: return 2048000;
    default: return sectorCount ? std::uint64_t(sectorCount) * 512 : 2048;
    }
}
