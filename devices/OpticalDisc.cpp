// Describing the disc in an optical drive: media profile, capacity,
// sessions, tracks and, per session, the file systems found by reading
// the volume descriptors. Every answer of the drive and every sector of
// the disc is decoded through ByteReader.

#include <QStringList>
#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>

#include "devices/DriveList.h"
#include "devices/OpticalInfo.h"
#include "devices/ScsiTransport.h"
#include "devices/UdfAnchor.h"

namespace {

constexpr std::size_t kRawSector = 2352;
constexpr std::size_t kUserSector = 2048;
constexpr std::size_t kBlock = 512;
// Entries of an Apple partition map that are looked at.
constexpr std::uint32_t kMaxMapEntries = 256;

// Sends one command whose length is the number of bytes listed, so a command must be listed in
// full, trailing zeros included, and may not exceed the 16 bytes of the array.
ScsiReply run(ScsiTransport& dev, std::initializer_list<std::uint8_t> cdb, std::span<std::uint8_t> data)
{
    std::array<std::uint8_t, 16> bytes{};
    std::copy(cdb.begin(), cdb.end(), bytes.begin());
    return dev.Execute(std::span<const std::uint8_t>(bytes.data(), cdb.size()), data);
}

// The part of a buffer the device delivered.
ByteReader answer(const ScsiReply& r, std::span<const std::uint8_t> data)
{
    // Transferred is capped at the buffer size, so a reply that claims more than was asked for
    // cannot carry the reader past the buffer.
    return ByteReader(data.data(), std::min(r.Transferred, data.size()));
}

// Commands take block numbers high byte first: b3 to b0 send 0x00012345 as 00 01 23 45.
std::uint8_t b3(std::uint32_t v) { return std::uint8_t(v >> 24); }
std::uint8_t b2(std::uint32_t v) { return std::uint8_t(v >> 16); }
std::uint8_t b1(std::uint32_t v) { return std::uint8_t(v >> 8); }
std::uint8_t b0(std::uint32_t v) { return std::uint8_t(v); }

std::uint32_t addSat(std::uint32_t a, std::uint32_t b)
{
    // The subtraction cannot wrap, so the test is exact: 0xFFFFFFF0 + 0x20 gives 0xFFFFFFFF
    // instead of wrapping round to 0x10.
    return b > UINT32_MAX - a ? UINT32_MAX : a + b;
}

// An ISO 9660 volume identifier (32 bytes at 40): 8-bit text with zero
// bytes skipped, or for a Joliet descriptor UCS-2 big-endian.
QString isoVolumeName(const ByteReader& d, bool joliet)
{
    QString s;
    if (joliet) {
        // Sixteen characters of two bytes each. A zero is passed over rather than taken as the
        // end, so text behind it is kept.
        for (std::size_t i = 0; i + 1 < 32; i += 2) {
            const std::uint16_t u = d.be16or(40 + i);
            if (u == 0) continue;
            s.append(QChar(char16_t(u)));
        }
    } else {
        for (std::size_t i = 0; i < 32; ++i) {
            const std::uint8_t c = d.u8or(40 + i);
            if (c == 0) continue;
            s.append(QChar(char16_t(c)));
        }
    }
    while (s.endsWith(QLatin1Char(' '))) s.chop(1);
    return FitField(s, CdTextUnits::Short);
}

// The volume identifier of a UDF primary volume descriptor (a 32-byte
// dstring at 24: compression id, characters, used length in its last byte).
QString udfVolumeName(const ByteReader& d)
{
    const std::uint8_t compression = d.u8or(24);
    std::size_t used = d.u8or(24 + 31);
    // The length counts the compression id too: "DISC" in 8-bit form has used = 5, and bytes 1 to
    // 4 are read. A length of 0 or above 31 is replaced by 31, and the stop at the first zero
    // character then finds the end.
    if (used == 0 || used > 31) used = 31;
    QString s;
    if (compression == 16) {
        // Four 16-bit characters give used = 9, read at 1, 3, 5 and 7; an incomplete last pair is
        // dropped.
        for (std::size_t i = 1; i + 1 < used; i += 2) {
            const std::uint16_t u = d.be16or(24 + i);
            if (u == 0) break;
            s.append(QChar(char16_t(u)));
        }
    } else if (compression == 8) {
        for (std::size_t i = 1; i < used; ++i) {
            const std::uint8_t c = d.u8or(24 + i);
            if (c == 0) break;
            s.append(QChar(char16_t(c)));
        }
    }
    return FitField(s.trimmed(), CdTextUnits::Short);
}

QString fileSystemText(const CdVolumeInfo& v)
{
    const bool iso = v.IsoFound, udf = v.UdfFound, hfs = v.HfsFound;
    if (iso && !udf && !hfs) {
        // With both descriptor kinds present the root directories decide: different extents, say
        // 20 and 30, mean a separate Joliet tree, while the same extent means both descriptors
        // lead to one tree.
        if (v.PrimaryCount && v.SupplementaryCount)
            return v.PrimaryRootExtent != v.SupplementaryRootExtent ? QStringLiteral("ISO 9660+Joliet")
                                                                    : QStringLiteral("ISO 9660:1999");
        if (v.SupplementaryCount) return QStringLiteral("Joliet");
        return QStringLiteral("ISO 9660");
    }
    // The order of these tests matters: UDF without ISO 9660 is named UDF even when HFS was found
    // as well.
    if (udf && !iso) return QStringLiteral("UDF");
    if (iso && udf && !hfs) return QStringLiteral("ISO 9660/UDF");
    if (iso && udf && hfs) return QStringLiteral("HFS/UDF/ISO 9660");
    if (hfs && iso) return QStringLiteral("HFS/ISO 9660");
    if (hfs) return QStringLiteral("HFS");
    // Reached only when none of the three was found.
    return QStringLiteral("CDFS");
}

}  // namespace

// Gives the place of the user data in a raw sector: 12 sync and 4 header bytes make 16, and Mode 2
// adds an 8-byte subheader, making 24. The answer hangs on ModeText, so that must be settled
// before a sector's data is looked at.
std::size_t CCDInfo::descriptorOffset() const
{
    return disc_ && disc_->ModeText == QLatin1String("Mode 2 Form1") ? 24 : 16;
}

// Reads sector n into the 2352-byte raw layout, whatever the medium. The buffer is cleared first,
// so after a failure nothing of an earlier sector is left in it, and a caller that keeps a sector
// across calls must forget it when this returns false. A short transfer counts as a failure. A
// disc of unknown family (0) takes the CD path.
bool CCDInfo::readSector(ScsiTransport& dev, std::uint32_t n, std::array<std::uint8_t, 2352>& raw)
{
    raw.fill(0);
    if (disc_ && (disc_->DiscFamily == 2 || disc_->DiscFamily == 3)) {
        // DVD and BD carry 2048-byte sectors; they are kept in the layout of
        // a Mode 1 sector, the data at byte 16.
        std::array<std::uint8_t, kUserSector> data{};
        const ScsiReply r = run(dev, {0x28, 0x00, b3(n), b2(n), b1(n), b0(n), 0x00, 0x00, 0x01, 0x00}, data);
        if (!r.Ok() || r.Transferred < data.size()) return false;
        // Stands in for the mode byte of a CD sector header, so ReadVolumeDescriptor reports Mode
        // 1 for these media without a case of its own.
        raw[15] = 1;
        std::copy(data.begin(), data.end(), raw.begin() + 16);
        return true;
    }
    const ScsiReply r = run(dev, {0xBE, 0x00, b3(n), b2(n), b1(n), b0(n), 0x00, 0x00, 0x01, 0xF8, 0x00, 0x00}, raw);
    return r.Ok() && r.Transferred == raw.size();
}

// Tells a CD (1) from another medium (2) when the drive gave no profile. The first of sectors 0 to
// 49 that can be read raw decides: a non-zero byte in its 16 bytes of sync and header means CD. If
// none can be read the answer is 2. It sends the raw read itself because DiscFamily, which
// readSector goes by, is not set yet at that point.
int CCDInfo::ProbeRawRead(ScsiTransport& dev)
{
    for (std::uint32_t n = 0; n < 50; ++n) {
        std::array<std::uint8_t, kRawSector> raw{};
        const ScsiReply r = run(dev, {0xBE, 0x00, b3(n), b2(n), b1(n), b0(n), 0x00, 0x00, 0x01, 0xF8, 0x00, 0x00}, raw);
        if (!r.Ok()) continue;
        return std::any_of(raw.begin(), raw.begin() + 16, [](std::uint8_t b) { return b != 0; }) ? 1 : 2;
    }
    return 2;
}

// Works in two ways. With modeOut it only tells the mode of sector n and leaves the volume alone;
// without it, it enters whatever the sector holds into CurrentVolume and the drive record. The
// result is 1 when the sector could be read, even if nothing in it was recognised, and 0 when
// there is no disc or the read failed.
int CCDInfo::ReadVolumeDescriptor(ScsiTransport& dev, std::uint32_t n, std::uint8_t* modeOut)
{
    if (!disc_) return 0;
    std::array<std::uint8_t, kRawSector> raw;
    if (!readSector(dev, n, raw)) return 0;
    CdDriveInfo& drive = *disc_;

    if (modeOut) {
        switch (raw[15]) {
        case 0:
            *modeOut = CdModeRaw;
            drive.DiscKindText = QStringLiteral("CD-ROM");
            drive.ModeText = QStringLiteral("Raw Mode");
            break;
        // Byte 18 is the submode byte of the subheader; its bit 0x20 marks Form 2.
        case 2:
            *modeOut = (raw[18] & 0x20) ? CdMode2Form2 : CdMode2Form1;
            break;
        // Any mode byte other than 0 and 2 is taken as Mode 1.
        default:
            *modeOut = CdMode1;
            break;
        }
        return 1;
    }

    // On a CD, ModeText changes only when the sector's own mode byte agrees with the mode found
    // for the volume's first track. Otherwise the text of an earlier sector stays, and with it the
    // data offset.
    const std::uint8_t volumeMode = CurrentVolume ? CurrentVolume->DataMode : 0;
    if (drive.DiscFamily == 2) {
        drive.DiscKindText = QStringLiteral("DVD");
        drive.ModeText = QStringLiteral("DVD Mode");
    } else if (drive.DiscFamily == 3) {
        drive.DiscKindText = QStringLiteral("BD");
        drive.ModeText = QStringLiteral("BD Mode");
    } else if (raw[15] == 1) {
        drive.DiscKindText = QStringLiteral("CD-DA/CD-ROM");
        if (volumeMode == CdMode1) drive.ModeText = QStringLiteral("Mode 1");
    } else if (raw[15] == 2) {
        drive.DiscKindText = QStringLiteral("CD-ROM XA");
        if (volumeMode == CdMode2Form1) drive.ModeText = QStringLiteral("Mode 2 Form1");
    }
    if (!CurrentVolume) return 1;

    // This must follow the choice of ModeText above, since descriptorOffset reads it.
    const ByteReader d = ByteReader(raw.data(), raw.size()).sub(descriptorOffset(), kUserSector);
    CdVolumeInfo& v = *CurrentVolume;
    const std::uint32_t start = v.VolumeStart;
    const std::uint8_t type = d.u8or(0);
    const bool iso = d.equals(1, "CD001", 5);
    if (iso) {
        v.IsoFound = 1;
        // A boot record counts only directly behind the first descriptor sector, at start + 17.
        if (type == 0 && n == start + 17) {
            v.BootRecordSeen = 1;
            v.BootRecordSector = n;
        } else if (type == 1) {
            // The count stops at the size of the array, so further descriptors are dropped rather
            // than written past its end.
            if (v.PrimaryCount < v.PrimarySectors.size()) v.PrimarySectors[v.PrimaryCount++] = n;
        } else if (type == 2) {
            if (v.SupplementaryCount < v.SupplementarySectors.size())
                v.SupplementarySectors[v.SupplementaryCount++] = n;
        } else if (type == 255) {
            v.TerminatorSeen = 1;
            v.TerminatorSector = n;
        }
        // Name and root extent are taken from the first primary descriptor, and only if it lies at
        // start + 16. Offset 158 is the little-endian extent inside the root directory record,
        // which begins at 156.
        if (type == 1 && v.PrimaryCount == 1 && n == start + 16) {
            v.VolumeName = isoVolumeName(d, false);
            v.PrimaryRootExtent = d.le32or(158);
        }
        // The supplementary root is kept so fileSystemText can compare it with the primary one.
        // Its name is used only when no primary descriptor was seen.
        if (type == 2 && v.SupplementaryCount == 1 && !v.TerminatorSeen) {
            v.SupplementaryRootExtent = d.le32or(158);
            if (v.PrimaryCount == 0) v.VolumeName = isoVolumeName(d, true);
        }
    } else if (d.equals(1, "BEA01", 5)) {
        v.UdfFound = 1;
        v.BeaSector = n;
        // A placeholder; the name in a primary volume descriptor replaces it if one is found.
        if (!v.IsoFound && v.VolumeName.isEmpty()) v.VolumeName = QStringLiteral("UDF");
    } else if (d.equals(1, "NSR0", 4)) {
        v.NsrSector = n;
        const std::uint8_t c = d.u8or(5);
        // Byte 5 is the last character of the identifier: "NSR02" gives 2, "NSR03" gives 3 and
        // anything else 0.
        v.NsrVersion = c == '2' ? 2 : c == '3' ? 3 : 0;
    } else if (d.equals(1, "TEA01", 5)) {
        v.TeaSector = n;
    }
    if (n == start + 17 && v.BootRecordSeen)
        drive.ElTorito = iso && type == 0 && d.equals(7, "EL TORITO SPECIFICATION", 23) ? 1 : 0;

    // Descriptors that point at further sectors are followed one level
    // deep only: a chain that points back at itself ends there.
    const bool follow = nesting_ == 0;
    // The counter goes back down after the nested read, so a later top-level call can follow
    // pointers again. If sector 15 names itself, it is read a second time with follow false and
    // the chain stops.
    const auto readAlso = [&](std::uint32_t sector) {
        ++nesting_;
        ReadVolumeDescriptor(dev, sector);
        --nesting_;
    };
    const std::uint16_t tag = d.le16or(0);
    const std::uint32_t tagLocation = d.le32or(12);
    // The anchor holds the length of the main descriptor sequence at 16 and its first sector at
    // 20; only that first sector is read from here.
    if (n == start && IsUdfAnchor(d, n, kUdfDiscBlockSize, true)) {
        v.UdfAnchor = n;
        if (follow) readAlso(d.le32or(20));
    }
    if (n == 15 && d.equals(3, "MS", 2)) {
        drive.Sector15Value1 = d.le32or(32);
        drive.Sector15Value2 = d.le32or(36);
        drive.MarkerFlag = drive.Sector15Value1 == 0 && drive.Sector15Value2 > 32 ? 1 : 0;
        // Set before the nested read, which may already meet the sector named here. Without the
        // flag, a Sector15Value1 never filled in would be compared with n below.
        sector15Seen_ = true;
        if (follow) readAlso(drive.Sector15Value1);
    }
    if (sector15Seen_ && n == drive.Sector15Value1 && d.equals(0, "CSMVPSMV", 8)) drive.MarkerFound = 1;
    // The first test keeps start + kUdfAnchorBlock from wrapping round to a low sector number.
    if (start <= UINT32_MAX - kUdfAnchorBlock && n == start + kUdfAnchorBlock &&
        IsUdfAnchor(d, n, kUdfDiscBlockSize, true) && follow)
        readAlso(d.le32or(20));
    // A UDF descriptor records its own sector number. Requiring it to equal n rejects data that
    // merely begins with the same tag value, as well as a descriptor copied from elsewhere.
    if (tag == kUdfTagPrimary && tagLocation == n) {
        v.VolumeName = udfVolumeName(d);
        v.UdfFound = 1;
        // Tells searchFileSystems that the name was found in blocks of the disc's own size, so
        // other sizes need not be tried.
        udfPrimarySeen_ = true;
    }
    if (n == start) v.HfsFound = DetectHfsDisc(dev, d);
    return 1;
}

namespace {

// A master directory block (HFS) or volume header (HFS+) that a reader can
// use: its signature, a block size that is a multiple of 512 and a block count.
bool saneHfsHeader(const ByteReader& h)
{
    if (h.equals(0, "BD", 2)) {
        // For HFS the block size lies at 20 and the 16-bit block count at 18; HFS+ has them at 40
        // and 44, both 32-bit.
        const std::uint32_t size = h.be32or(20);
        return size >= 512 && size % 512 == 0 && h.be16or(18) != 0;
    }
    if (h.equals(0, "H+", 2) || h.equals(0, "HX", 2)) {
        const std::uint32_t size = h.be32or(40);
        // HFS+ sizes must also be a power of two, up to 16 MiB: 4096 & 4095 is 0 and passes, 1536
        // & 1535 is 1024 and fails.
        return size >= 512 && size <= (1u << 24) && (size & (size - 1)) == 0 && h.be32or(44) != 0;
    }
    return false;
}

}  // namespace

// Searches first through a partition map, then for a volume header written straight onto the
// medium, and returns 1 if either gives an HFS volume. d must be the user data of the volume's
// first sector. A map without an HFS entry still changes the volume's name, start and size,
// although the result may stay 0.
int CCDInfo::DetectHfsDisc(ScsiTransport& dev, const ByteReader& d)
{
    if (!CurrentVolume) return 0;
    CdVolumeInfo& v = *CurrentVolume;
    const ByteReader a = d.sub(0, kBlock), c = d.sub(2 * kBlock, kBlock);
    int result = 0;

    // An Apple partition map: entry k lies in block k, in the block size
    // that the driver descriptor ("ER") of block 0 gives (512 when none).
    std::uint32_t mapBlock = a.equals(0, "ER", 2) && a.be16or(2) == 2048 ? 2048 : std::uint32_t(kBlock);
    const auto mapEntry = [&](std::uint32_t k, std::array<std::uint8_t, kRawSector>& raw,
                              std::uint32_t& loadedSector) -> ByteReader {
        // With 512-byte blocks, entries 1 to 3 lie in d and need no read. Entry 5 is at byte 2560,
        // so it is found 512 bytes into the user data of sector VolumeStart + 1.
        const std::uint64_t byte = std::uint64_t(k) * mapBlock;
        if (byte + kBlock <= kUserSector) return d.sub(std::size_t(byte), kBlock);
        const std::uint64_t sector = std::uint64_t(v.VolumeStart) + byte / kUserSector;
        if (sector > UINT32_MAX) return ByteReader();
        if (sector != loadedSector) {
            if (!readSector(dev, std::uint32_t(sector), raw)) return ByteReader();
            loadedSector = std::uint32_t(sector);
        }
        return ByteReader(raw.data(), raw.size()).sub(descriptorOffset() + std::size_t(byte % kUserSector), kBlock);
    };
    std::array<std::uint8_t, kRawSector> raw;
    std::uint32_t loadedSector = UINT32_MAX;
    ByteReader first = mapEntry(1, raw, loadedSector);
    if (!first.equals(0, "PM", 2) && mapBlock != kBlock) {
        // A descriptor that names 2048-byte blocks over a map written in 512-byte ones.
        mapBlock = kBlock;
        first = mapEntry(1, raw, loadedSector);
    }
    bool mapFound = first.equals(0, "PM", 2);
    // Taken out now because the view may point into raw, which the next mapEntry call can
    // overwrite.
    std::uint32_t entries = first.be32or(4);
    if (!mapFound) {
        // Every entry gives the size of the map: the map's own entry, when
        // it cannot be read (zeros in its place), does not hide the others.
        const ByteReader next = mapEntry(2, raw, loadedSector);
        mapFound = next.equals(0, "PM", 2);
        entries = next.be32or(4);
    }
    // Bounds the number of reads when the map gives a huge count. A count of 0 skips the loop
    // below.
    entries = std::min(entries, kMaxMapEntries);
    // Map blocks of 2048 bytes give 4, so a partition at map block 100 starts at 512-byte block
    // 400. The products are formed in 64 bits and capped, so a large entry cannot wrap to a small
    // start.
    const std::uint32_t unit = mapBlock / kBlock;  // 512-byte blocks per map block
    if (mapFound) {
        // Every entry is looked at for the HFS partition, not only the
        // second one. Starts and sizes are kept in 512-byte blocks.
        v.VolumeName = QStringLiteral("HFS Disc");
        const ByteReader second = mapEntry(2, raw, loadedSector);
        // The second entry serves as the default; the loop replaces both values when it meets an
        // HFS partition.
        v.HfsPartitionStart = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(second.be32or(8)) * unit, UINT32_MAX));
        v.HfsBlockCount = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(second.be32or(12)) * unit, UINT32_MAX));
        for (std::uint32_t k = 1; k <= entries; ++k) {
            const ByteReader entry = mapEntry(k, raw, loadedSector);
            if (!entry.equals(0, "PM", 2)) {
                // Entry 1 may lack its signature when the map was recognised by entry 2. From
                // entry 2 on, a block without one ends the map, whatever the count says.
                if (k == 1) continue;
                break;
            }
            // The tenth byte compared is the terminating zero, so a longer type name such as
            // "Apple_HFSX" does not match.
            if (entry.equals(48, "Apple_HFS\0", 10)) {
                v.HfsPartitionStart = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(entry.be32or(8)) * unit, UINT32_MAX));
                v.HfsBlockCount = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(entry.be32or(12)) * unit, UINT32_MAX));
                result = 1;
                break;
            }
        }
    }
    // A volume written straight onto the medium: its master directory block
    // or volume header 1024 bytes in, with or without a boot signature.
    const bool bootSignature = a.u8or(510) == 0x55 && a.u8or(511) == 0xAA;
    const bool hfs = c.equals(0, "BD", 2), hfsPlus = c.equals(0, "H+", 2) || c.equals(0, "HX", 2);
    // A partition found in the map takes precedence. Two letters can turn up by chance, so they
    // must be backed by the boot signature or by plausible sizes in the header.
    if (!result && (hfs || hfsPlus) && (bootSignature || saneHfsHeader(c))) {
        if (hfs) {
            // The name is a counted string: its length at 36, then at most 27 characters from 37
            // on.
            const std::size_t length = std::min<std::size_t>(c.u8or(36), 27);
            QByteArray name;
            for (std::size_t i = 0; i < length; ++i) name.append(char(c.u8or(37 + i)));
            v.VolumeName = FitField(QString::fromLatin1(name), CdTextUnits::Short);
        } else {
            // An HFS+ volume header does not hold the volume's name, so a fixed text is shown.
            v.VolumeName = QStringLiteral("HFS Disc");
        }
        v.HfsPartitionStart = 0;
        v.HfsBlockCount = 0;
        result = 1;
    }
    return result;
}

// Asks for a record for each number from 1 to the session or track count and chains the answers in
// that order under head. Each node is linked before its command is sent, so a failed command
// leaves an entry with default values and the list keeps its full length. With a count of 0, head
// is not touched.
void CCDInfo::readTrackRecords(ScsiTransport& dev, bool bySession, CdTrackInfo*& head)
{
    CdDriveInfo& drive = *disc_;
    const int count = bySession ? drive.SessionCount : drive.TrackCount;
    CdTrackInfo* tail = nullptr;
    int previousSession = 0;
    for (int i = 1; i <= count; ++i) {
        auto* t = new CdTrackInfo;
        if (tail) tail->Next = t;
        else head = t;
        tail = t;

        std::array<std::uint8_t, 68> data{};
        const ScsiReply r = run(dev, {0x52, std::uint8_t(bySession ? 0x02 : 0x01), 0x00, 0x00, 0x00, std::uint8_t(i),
                                      0x00, 0x00, std::uint8_t(data.size()), 0x00},
                                data);
        if (!r.Ok()) continue;
        const ByteReader d = answer(r, data);
        t->SessionNumber = d.u8or(3);
        t->TrackNumber = d.u8or(2);
        const std::uint8_t nibble = d.u8or(6) & 0x0F;
        t->DataMode = nibble;
        t->NextWritableValid = d.u8or(7) & 0x01;
        t->LastRecordedValid = (d.u8or(7) >> 1) & 0x01;
        t->Start = d.be32or(8);
        t->NextWritable = d.be32or(12);
        t->Size = d.be32or(24);
        t->LastRecorded = d.be32or(28);
        const bool dataTrack = d.u8or(5) & 0x04;

        if (!bySession) {
            // Session numbers may rise by one at most: after session 1, a track that claims
            // session 5 is put into session 2. buildDataVolumes picks tracks by session number up
            // to SessionCount, so a number beyond that would leave the track in no volume.
            if (t->SessionNumber > previousSession + 1) t->SessionNumber = std::uint8_t(std::min(previousSession + 1, 255));
            previousSession = t->SessionNumber;
            // The drive gives no definite mode here. On a disc of mixed content the track is taken
            // as audio for now; a data track is still corrected below from its sector header.
            if (nibble == 15) t->DataMode = drive.ContentType == 3 ? CdModeAudio : CdModeUnknown;
        }

        const bool last = i == count;
        // A record counts as open if it is the last one on a disc whose DiscStatus and
        // LastSessionState are both 1, or if the disc has a single session and fewer sectors than
        // the record claims.
        const bool open = (last && drive.DiscStatus == 1 && drive.LastSessionState == 1) ||
                          (drive.SessionCount == 1 && drive.DiscSectors >= 2 && drive.DiscSectors < t->Size);
        t->Status = open ? 1 : 3;
        if (open) {
            // For an open record the size becomes what has been written, by the last recorded
            // address if valid, else by the next writable one. Start 1000 and last recorded 5000
            // give 4000. An address of 0, or one not beyond Start, leaves the drive's size as it
            // is.
            const std::uint32_t a = t->LastRecordedValid ? t->LastRecorded : t->NextWritableValid ? t->NextWritable : 0;
            if (a != 0) {
                if (t->Start == 0) t->Size = a;
                else if (t->Start < a) t->Size = a - t->Start;
            }
        }
        // An audio track has no header to tell a mode by.
        if (dataTrack) {
            std::uint8_t mode = CdModeUnknown;
            if (ReadVolumeDescriptor(dev, t->Start, &mode)) {
                // A track starting before sector 16 that looks like Form 2 is judged again by
                // sector 16, where volume descriptors begin.
                if (t->Start < 16 && mode == CdMode2Form2) {
                    std::uint8_t at16 = CdModeUnknown;
                    if (ReadVolumeDescriptor(dev, 16, &at16)) mode = at16;
                }
                t->DataMode = mode;
            }
        }
        // CD sector modes mean nothing on these media, so the track list shows Mode 1 even if the
        // drive said otherwise or the read failed.
        if (!bySession && (drive.DiscFamily == 2 || drive.DiscFamily == 3)) t->DataMode = CdMode1;
    }
}

// Makes a single volume for the whole disc, so its session number is the session count. The track
// list is copied without touching the disc, and the volume's End is that of the last track.
void CCDInfo::buildAudioVolume()
{
    CdDriveInfo& drive = *disc_;
    auto* v = new CdVolumeInfo;
    drive.Volumes = v;
    CurrentVolume = v;
    v->SessionNumber = drive.SessionCount;
    v->DataMode = CdModeAudio;
    v->TrackCount = drive.TrackCount;
    drive.DiscKindText = QStringLiteral("CD-DA/CD-ROM");
    v->FileSystemText = QStringLiteral("CDDA");
    v->VolumeName = QStringLiteral("Audio CD");
    drive.ModeText = QStringLiteral("Audio Mode");
    drive.ElTorito = 0;
    CdVolumeTrack* tail = nullptr;
    for (const CdTrackInfo* t = drive.Tracks; t; t = t->Next) {
        auto* vt = new CdVolumeTrack;
        vt->TrackNumber = t->TrackNumber;
        vt->DataMode = t->DataMode;
        vt->Size = t->Size;
        vt->Start = t->Start;
        vt->End = addSat(t->Start, t->Size);
        if (tail) tail->Next = vt;
        else v->Tracks = vt;
        tail = vt;
        v->End = vt->End;
    }
    v->Length = addSat(v->End, 1);
    v->Status = drive.LastSessionState;
}

// Makes a volume for each session from 1 to SessionCount, also for one that no track belongs to.
// The track records must be complete by now, as they are only matched by session number here. Each
// volume is linked into the drive before it is searched.
void CCDInfo::buildDataVolumes(ScsiTransport& dev)
{
    CdDriveInfo& drive = *disc_;
    CdVolumeInfo* tail = nullptr;
    for (int s = 1; s <= drive.SessionCount; ++s) {
        auto* v = new CdVolumeInfo;
        v->SessionNumber = std::uint8_t(s);
        if (tail) tail->Next = v;
        else drive.Volumes = v;
        tail = v;
        // ReadVolumeDescriptor and DetectHfsDisc write their findings here, so it must point at
        // the new volume before any sector is read for it.
        CurrentVolume = v;

        CdVolumeTrack* trackTail = nullptr;
        bool first = true;
        for (const CdTrackInfo* t = drive.Tracks; t; t = t->Next) {
            if (t->SessionNumber != s) continue;
            ++v->TrackCount;
            // These values are overwritten by every track of the session, so those of its last
            // track remain.
            v->End = addSat(t->Start, t->Size);
            v->Status = t->Status;
            v->NextWritable = t->NextWritable;
            v->LastRecorded = t->LastRecorded;
            std::uint8_t mode = t->DataMode;
            // Only these two modes are checked against the sector again; if the read fails, the
            // recorded mode stands.
            if (mode == CdMode2Form1 || mode == CdModeUnknown) {
                std::uint8_t reread = CdModeUnknown;
                if (ReadVolumeDescriptor(dev, t->Start, &reread)) mode = reread;
            }
            if (first) {
                v->FirstTrackStart = t->Start;
                // The first track sets the mode of the volume, which ReadVolumeDescriptor later
                // compares with each sector's mode byte.
                v->DataMode = mode;
                first = false;
            }
            auto* vt = new CdVolumeTrack;
            vt->TrackNumber = t->TrackNumber;
            vt->DataMode = mode;
            // An address of 0 that is marked valid makes the track unreadable, which keeps
            // searchFileSystems from trying it.
            vt->Readable = (t->NextWritableValid && t->NextWritable == 0) || (t->LastRecordedValid && t->LastRecorded == 0) ? 0 : 1;
            vt->NextWritableValid = t->NextWritableValid;
            vt->LastRecordedValid = t->LastRecordedValid;
            vt->Size = t->Size;
            vt->NextWritable = t->NextWritable;
            vt->LastRecorded = t->LastRecorded;
            vt->Start = t->Start;
            vt->End = addSat(t->Start, t->Size);
            if (trackTail) trackTail->Next = vt;
            else v->Tracks = vt;
            trackTail = vt;
            // On a mixed disc this gives the first and last number of the tracks without a data
            // mode; FirstOtherTrack stays 0 when there are none.
            if (drive.ContentType == 3 && mode != CdMode1 && mode != CdMode2Form1 && mode != CdMode2Form2) {
                if (v->FirstOtherTrack == 0) v->FirstOtherTrack = t->TrackNumber;
                v->LastOtherTrack = t->TrackNumber;
            }
        }
        // The test keeps the unsigned difference from wrapping when the tracks are not in rising
        // order.
        v->Length = v->End >= v->FirstTrackStart ? addSat(v->End - v->FirstTrackStart, 1) : 1;
        v->UdfAnchor = 0;
        v->IsoFound = v->UdfFound = v->HfsFound = 0;
        v->VolumeStart = v->FirstTrackStart;
        searchFileSystems(dev, *v);
    }
}

// Chooses the track to search, reads the sectors where descriptors may lie and lets
// ReadVolumeDescriptor collect the findings in v. UDF in other block sizes and a piecewise read
// for HFS are tried only when the plain reads leave a gap. v must be CurrentVolume, because the
// nested calls write there and not to the parameter.
void CCDInfo::searchFileSystems(ScsiTransport& dev, CdVolumeInfo& v)
{
    CdDriveInfo& drive = *disc_;
    static const QStringList stopAtFirst = {QStringLiteral("Win"), QStringLiteral("XP"), QStringLiteral("2000")};
    const bool stopEarly = sizeCorrected_ ||
                           (OsCode == QLatin1String("Vista") && drive.MediaName.startsWith(QLatin1Char('B'))) ||
                           stopAtFirst.contains(OsCode);
    // The file system is looked for at the last readable data track of the
    // session (the first one after a size correction); audio tracks of a
    // mixed session carry none.
    for (CdVolumeTrack* t = v.Tracks; t; t = t->Next) {
        if (!t->Readable || t->DataMode == CdModeAudio) continue;
        // Readable is set back only if the first sector can be read. VolumeStart moves before that
        // read, so a track that fails here can still be the one searched below.
        t->Readable = 0;
        v.VolumeStart = t->Start;
        std::uint8_t mode = CdModeUnknown;
        if (ReadVolumeDescriptor(dev, t->Start, &mode)) {
            t->Readable = 1;
            if (stopEarly) break;
        }
    }

    const QString& media = drive.MediaName;
    // Sector 15 is looked at only on rewritable media other than CD, such as DVD-RW or BD-RE.
    if ((!media.startsWith(QLatin1Char('C')) && media.contains(QLatin1String("RW"))) || media.contains(QLatin1String("RE")))
        ReadVolumeDescriptor(dev, 15);
    const std::uint32_t start = v.VolumeStart;
    // Cleared for each session; otherwise a primary descriptor found in an earlier one would hold
    // back the search in other block sizes.
    udfPrimarySeen_ = false;
    // Keeps start + 256 from wrapping. For a volume at 0 the reads are 16 to 31, then 0, then 256.
    if (start <= UINT32_MAX - 256) {
        for (std::uint32_t n = start + 16; n <= start + 31; ++n) ReadVolumeDescriptor(dev, n);
        ReadVolumeDescriptor(dev, start);
        ReadVolumeDescriptor(dev, start + 256);
    }
    if (v.UdfFound && !udfPrimarySeen_) readUdfOfOtherBlockSize(dev, v);
    // Only the last look at the first sector counts for HFS. As DetectHfsDisc also sets the name,
    // an HFS name replaces an ISO 9660 or UDF name found before.
    v.HfsFound = 0;
    if (!ReadVolumeDescriptor(dev, start) && ReadSectorPieces) {
        // The first sector could not be read whole. On a medium of 512-byte
        // sectors an HFS volume's header, 1024 bytes in, and the entries
        // of an Apple partition map may still be read around the piece
        // that fails.
        std::array<std::uint8_t, kUserSector> user{};
        ReadSectorPieces(start, user);
        v.HfsFound = DetectHfsDisc(dev, ByteReader(user.data(), user.size()));
    }
    // A file system found on the track says it holds data, also when its
    // first sector (which neither ISO 9660 nor UDF uses) could not be read.
    if (v.IsoFound || v.UdfFound || v.HfsFound)
        for (CdVolumeTrack* t = v.Tracks; t; t = t->Next)
            if (t->Start == start && t->DataMode != CdModeAudio) t->Readable = 1;
    v.FileSystemText = fileSystemText(v);
}

void CCDInfo::readUdfOfOtherBlockSize(ScsiTransport& dev, CdVolumeInfo& v)
{
    // A volume written in blocks of another size than the disc's (to a
    // disk or a stick): its anchor at block 256 of that size, then the
    // primary volume descriptor in the main sequence the anchor names.
    std::array<std::uint8_t, kRawSector> raw;
    // The disc sector raw holds: the blocks of one sector are read once.
    std::optional<std::uint32_t> held;
    for (const std::uint32_t size : kUdfBlockSizes) {
        if (size == kUdfDiscBlockSize) continue;
        // The first bytes of a block, up to the end of the disc sector
        // holding them (every field looked at lies in its first 512).
        const auto block = [&](std::uint64_t b) {
            const std::uint64_t byte = b * size;
            // Block numbers are 64-bit here, so one that lies beyond the last addressable sector
            // is refused instead of being cut to 32 bits.
            if (byte / kUserSector > UINT32_MAX) return ByteReader();
            const std::uint32_t sector = std::uint32_t(byte / kUserSector);
            if (held != sector) {
                // Forgotten before the read, because readSector clears raw even when it fails; the
                // old sector number would then stand for zeros.
                held.reset();
                if (!readSector(dev, sector, raw)) return ByteReader();
                held = sector;
            }
            // With 512-byte blocks, block 257 is byte 131584: sector 64, 512 bytes in. A block
            // larger than a sector is seen only up to the end of its first sector.
            const std::size_t within = std::size_t(byte % kUserSector);
            return ByteReader(raw.data(), raw.size()).sub(descriptorOffset() + within, std::min<std::size_t>(size, kUserSector - within));
        };
        // The start is converted to the other block size first: sector 100 is block 400 of 512
        // bytes, so its anchor is looked for at 656.
        const std::uint64_t at = std::uint64_t(v.VolumeStart) * kUserSector / size + kUdfAnchorBlock;
        if (at > UINT32_MAX) continue;
        const ByteReader anchor = block(at);
        if (!IsUdfAnchor(anchor, std::uint32_t(at), size, true)) continue;
        // Location and length are copied before the loop, since the next block read may overwrite
        // the buffer that anchor points into.
        const std::uint32_t location = anchor.le32or(20);
        // The length is in bytes, so 8192 bytes in 512-byte blocks are 16 descriptors. The cap
        // bounds the reads when the length is absurd.
        const std::uint32_t blocks = std::min<std::uint32_t>(anchor.le32or(16) / size, 16);
        for (std::uint32_t i = 0; i < blocks; ++i) {
            const std::uint64_t b = std::uint64_t(location) + i;
            const ByteReader d = block(b);
            const std::uint16_t tag = d.le16or(0);
            if (tag == kUdfTagPrimary && d.le32or(12) == b) {
                v.VolumeName = udfVolumeName(d);
                v.UdfFound = 1;
                return;
            }
            // An empty block or the terminator ends the sequence; descriptors of other kinds are
            // passed over.
            if (tag == 0 || tag == kUdfTagTerminator) break;
        }
    }
}

// Fills drive in steps that build on each other: profile and capacity, session and track counts,
// family, then the records, and last the volumes. The family must be known before readSector is
// used, and the content type before the track records are read. disc_ points at the caller's
// record only during the call, and every return clears it. Without a capacity, the function stops
// and reports no disc.
void CCDInfo::GetDiscInfo(CdDriveInfo& drive, ScsiTransport& device)
{
    BoundedScsiTransport dev(device);
    disc_ = &drive;
    CurrentVolume = nullptr;
    configFailed_ = false;
    sizeCorrected_ = false;
    sector15Seen_ = false;
    nesting_ = 0;
    OsCode = GetOsName();

    // Media profile and the profiles the drive knows.
    {
        std::vector<std::uint8_t> data(2048);
        const ScsiReply r = run(dev, {0x46, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00}, data);
        if (r.Ok() && r.Transferred >= 8) {
            const ByteReader d = answer(r, data);
            drive.CurrentProfile = d.be16or(6);
            drive.MediaName = MediaProfileName(drive.CurrentProfile);
            if (d.be16or(8) == 0x0000) {  // the Profile List feature comes first
                // Byte 11 is the length of the list: 8 gives end = 20, so two entries, at 12 and
                // 16. The second test in the loop stops at what the drive really sent.
                const std::size_t end = 12 + std::size_t(d.u8or(11));
                auto& rd = drive.ReadCapabilities;
                auto& wr = drive.WriteCapabilities;
                const bool writesRam = wr[CapDvdRam] != 0;
                for (std::size_t off = 12; off + 4 <= end && d.has(off, 4); off += 4) {
                    std::size_t cap;
                    switch (d.be16or(off)) {
                    case 0x13: cap = CapDvdMinusRw; break;
                    case 0x15: cap = CapDvdMinusRDl; break;
                    case 0x1A: cap = CapDvdPlusRw; break;
                    case 0x1B: cap = CapDvdPlusR; break;
                    case 0x2B: cap = CapDvdPlusRDl; break;
                    default: continue;
                    }
                    rd[cap] = 1;
                    // A drive already marked as writing DVD-RAM is also marked as writing each of
                    // these profiles it lists.
                    if (writesRam) wr[cap] = 1;
                }
            }
        } else {
            // Only noted here; the medium is guessed after the capacity has shown that there is a
            // disc.
            configFailed_ = true;
        }
    }

    // Capacity.
    {
        std::array<std::uint8_t, 8> data{};
        const ScsiReply r = run(dev, {0x25, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, data);
        if (!r.Ok() || r.Transferred < data.size()) {
            drive.NoDisc = 1;
            disc_ = nullptr;
            return;
        }
        // Held in 64 bits so adding one cannot wrap. A last block of 359999 gives 360000 sectors
        // or 737280000 bytes.
        const std::uint64_t lastLba = ByteReader(data.data(), data.size()).be32or(0);
        drive.DiscBytes = (lastLba + 1) * kUserSector;
        drive.DiscSectors = (drive.DiscBytes + kUserSector - 1) / kUserSector;
        drive.Ready = 1;
        drive.NoDisc = 0;
        ++ReadyCount;
    }
    if (configFailed_) {
        if (ProbeRawRead(dev) == 1) {
            drive.MediaName = QStringLiteral("CD-R");
            drive.CurrentProfile = 0x08;
        } else {
            drive.MediaName = QStringLiteral("DVD-R");
            drive.CurrentProfile = 0x10;
        }
    }

    // Sessions (format 1 of READ TOC, addresses as time).
    {
        // 804 is 0x0324, the length in the command: a 4-byte header and 100 entries of 8 bytes.
        std::array<std::uint8_t, 804> data{};
        const ScsiReply r = run(dev, {0x43, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03, 0x24, 0x00}, data);
        if (r.Ok()) {
            const ByteReader d = answer(r, data);
            drive.SessionCount = d.u8or(3);
            // Only a first estimate; the disc information and the table of contents can still
            // raise it.
            drive.TrackCount = d.u8or(6);
        }
    }

    // Must come after the guess above, which may have set the name. An empty name gives family 0.
    const QChar family = drive.MediaName.isEmpty() ? QChar() : drive.MediaName.at(0);
    drive.DiscFamily = family == QLatin1Char('C') ? 1 : family == QLatin1Char('D') ? 2 : family == QLatin1Char('B') ? 3 : 0;

    // Disc information.
    {
        std::array<std::uint8_t, 35> data{};
        const ScsiReply r = run(dev, {0x51, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, std::uint8_t(data.size()), 0x00}, data);
        if (r.Ok() && r.Transferred >= 7) {
            const ByteReader d = answer(r, data);
            const std::uint8_t state = d.u8or(2);
            drive.Erasable = (state >> 4) & 1;
            drive.DiscStatus = state & 0x03;
            drive.LastSessionState = (state >> 2) & 0x03;
            const std::uint8_t s = d.u8or(4), t = d.u8or(6);
            // With both states at 1 the drive's session count is taken as it is. Otherwise the
            // last session is left out: 3 reported over a count of 1 raises it only to 2, and a
            // count of 2 stays.
            if (drive.SessionCount < s && drive.DiscStatus == 1 && drive.LastSessionState == 1) {
                drive.SessionCount = s;
                drive.TrackCount = drive.SessionCount == 1 && t > 2 ? 2 : t;
            } else {
                if (drive.SessionCount + 1 < s) drive.SessionCount = std::uint8_t(s - 1);
                if (drive.TrackCount + 1 < t) drive.TrackCount = std::uint8_t(t - 1);
            }
        }
    }

    // Read before the table of contents, because the size correction below needs the first session
    // record.
    readTrackRecords(dev, true, drive.Sessions);

    if (drive.Erasable && drive.CurrentProfile <= 0x0A) drive.MediaName = QStringLiteral("CD-RW");
    // Applies only to a guessed medium; a name derived from the drive's own profile is kept.
    if (drive.Erasable && drive.CurrentProfile > 0x0F && configFailed_) drive.MediaName = QStringLiteral("DVD-RW");

    // Table of contents: what the tracks hold, and the last track.
    std::array<std::uint8_t, 804> toc{};
    const ScsiReply tocReply = run(dev, {0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x24, 0x00}, toc);
    const bool tocRead = tocReply.Ok() && tocReply.Transferred >= 4;
    drive.ContentType = 3;
    if (tocRead) {
        const ByteReader d = answer(tocReply, toc);
        // The length field does not count its own two bytes. A disc with one track gives 18, so
        // end is 20 with entries at 4 and 12, the second being the lead-out.
        const std::size_t end = std::min<std::size_t>(d.size(), 2 + std::size_t(d.be16or(0)));
        bool audio = false, data = false;
        for (std::size_t off = 4; off + 8 <= end; off += 8) {
            if (d.u8or(off + 2) == 0xAA) continue;  // lead-out
            if (d.u8or(off + 1) & 0x04) data = true;
            else audio = true;
        }
        // Gives 1 for audio, 2 for data and 3 for both. The value 3 set above remains if the table
        // could not be read or lists no track.
        if (audio || data) drive.ContentType = std::uint8_t((audio ? 1 : 0) | (data ? 2 : 0));
    }
    // A disc without a table of contents is given up, unless the drive reported a capacity of
    // exactly one sector; that case may still be put right below.
    if (!tocRead && drive.DiscBytes != kUserSector) {
        drive.NoDisc = 1;
        disc_ = nullptr;
        return;
    }
    // The drive reported a single sector although the first session record holds more, so the size
    // is worked out from that record. The flag makes searchFileSystems stop at the first readable
    // track.
    if (drive.DiscBytes == kUserSector && drive.DiscStatus != 0 && drive.Sessions && drive.Sessions->Size > 1) {
        const CdTrackInfo& first = *drive.Sessions;
        drive.DiscBytes = std::uint64_t(first.NextWritable ? first.NextWritable : first.Size) * kUserSector;
        drive.DiscSectors = (drive.DiscBytes + kUserSector - 1) / kUserSector;
        sizeCorrected_ = true;
    }
    if (tocRead) drive.TrackCount = std::max(drive.TrackCount, toc[3]);

    // Needs the final track count, the content type and the corrected disc size, all of which
    // readTrackRecords looks at.
    readTrackRecords(dev, false, drive.Tracks);

    if (drive.ContentType == 1) buildAudioVolume();
    else buildDataVolumes(dev);

    // What the system would mount: the last session that holds a file system.
    for (const CdVolumeInfo* v = drive.Volumes; v; v = v->Next) {
        if (!v->IsoFound && !v->UdfFound && !v->HfsFound) continue;
        drive.VolumeLabel = FitField(v->VolumeName, CdTextUnits::VolumeLabel);
        // If a volume carries several file systems, UDF is preferred to ISO 9660 and that to HFS.
        drive.FileSystemName = v->UdfFound ? QStringLiteral("UDF") : v->IsoFound ? QStringLiteral("CDFS") : QStringLiteral("HFS");
    }
    // Both pointers lead into the caller's record, which need not outlive this call.
    CurrentVolume = nullptr;
    disc_ = nullptr;
}
