// The optical sector readers over a recording fake drive and small image
// files: command bytes, the split of large requests, Mode 2 sectors,
// sense data, the plain-read fallback, images, WAVE headers, embedded
// UDF data, and the disc sectors a scan's reads note as unreadable.
#include <gtest/gtest.h>

#include <QFile>
#include <fcntl.h>
#include <unistd.h>

#include "devices/BlockSource.h"
#include "devices/ByteReader.h"
#include "devices/UnreadableSectors.h"
#include "scanners/optical/OpticalSectors.h"
#include "tests/scanners/optical/FakeOpticalDrive.h"
#include "tests/support/TestMedia.h"

namespace {

// Sector lba as a Mode 2 sector: Form 2 when form2, its user data filled
// with the low byte of lba.
void mode2Sector(std::uint32_t lba, std::span<std::uint8_t, 2352> raw, bool form2)
{
    std::fill(raw.begin(), raw.end(), 0);
    raw[15] = 2;
    raw[18] = raw[22] = form2 ? 0x20 : 0x08;
    std::fill(raw.begin() + 24, raw.begin() + 24 + (form2 ? 2324 : 2048), std::uint8_t(lba));
}

}  // namespace

TEST(OpticalSectors, CommandBlocks)
{
    EXPECT_EQ(ReadCdCommand(0x01020304, 50),
              (std::array<std::uint8_t, 12>{0xBE, 0, 1, 2, 3, 4, 0, 0, 50, 0xF8, 0, 0}));
    EXPECT_EQ(ReadCdCommand(7, 2, 1, 0x10), (std::array<std::uint8_t, 12>{0xBE, 0x04, 0, 0, 0, 7, 0, 0, 2, 0x10, 0, 0}));
    EXPECT_EQ(Read10Command(0xA0B0C0D0, 50), (std::array<std::uint8_t, 10>{0x28, 0, 0xA0, 0xB0, 0xC0, 0xD0, 0, 0, 50, 0}));
    EXPECT_EQ(ReadTocCommand(), (std::array<std::uint8_t, 10>{0x43, 0x02, 0, 0, 0, 0, 0, 0x03, 0x24, 0}));
}

TEST(OpticalSectors, RequestsAbove50SectorsGoOneSectorPerCommand)
{
    struct Case {
        std::uint32_t count;
        std::size_t commands;
    };
    for (const Case c : {Case{50, 1}, Case{51, 51}, Case{1, 1}}) {
        FakeOpticalDrive fake;
        OpticalDriveReader reader(fake);
        std::vector<std::uint8_t> out(std::size_t(c.count) * 2048);
        ASSERT_EQ(reader.ReadSectors(100, c.count, out, kSectorData, 1), 1) << c.count;
        ASSERT_EQ(fake.Commands.size(), c.commands) << c.count;
        EXPECT_EQ(fake.Commands.front()[0], 0x28);
        EXPECT_EQ(fake.Commands.back()[5], std::uint8_t(100 + c.count - (c.commands > 1 ? 1 : c.count)));
        for (std::uint32_t i = 0; i < c.count; ++i) EXPECT_EQ(out[std::size_t(i) * 2048 + 7], std::uint8_t(100 + i));
    }
}

TEST(OpticalSectors, Mode2ReadsDeliverEverySectorAtItsOwnSize)
{
    for (std::uint32_t count : {3u, 60u}) {
        FakeOpticalDrive fake;
        fake.Sector = [](std::uint32_t lba, std::span<std::uint8_t, 2352> raw) { mode2Sector(lba, raw, false); };
        OpticalDriveReader reader(fake);
        std::vector<std::uint8_t> out(std::size_t(count) * MaxUserBytes(kSectorMode2Form1), 0xEE);
        ASSERT_EQ(reader.ReadSectors(10, count, out, kSectorMode2Form1, 1), 1);
        EXPECT_EQ(fake.Commands.front()[0], 0xBE);
        EXPECT_EQ(reader.SectorSize(), 2048u);
        for (std::uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(out[std::size_t(i) * 2048], std::uint8_t(10 + i)) << count << " " << i;
            EXPECT_EQ(out[std::size_t(i) * 2048 + 2047], std::uint8_t(10 + i)) << count << " " << i;
        }
    }
    FakeOpticalDrive fake;
    fake.Sector = [](std::uint32_t lba, std::span<std::uint8_t, 2352> raw) { mode2Sector(lba, raw, true); };
    OpticalDriveReader reader(fake);
    std::vector<std::uint8_t> out(2 * 2324);
    ASSERT_EQ(reader.ReadSectors(4, 2, out, kSectorMode2Form2, 1), 1);
    EXPECT_EQ(reader.SectorSize(), 2324u);
    EXPECT_EQ(out[2323], 4);
    EXPECT_EQ(out[2324], 5);
}

TEST(OpticalSectors, SenseDataAndShortTransfersFailTheRead)
{
    FakeOpticalDrive bad;
    bad.BadSectors = {12};
    OpticalDriveReader reader(bad);
    std::vector<std::uint8_t> out(4 * 2048, 0xAA);
    EXPECT_EQ(reader.ReadSectors(10, 4, out, kSectorData, 1), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[3], 0);

    // One command per sector: only the bad sector's slot is empty, and the
    // read as a whole still fails.
    out.assign(60 * 2048, 0xAA);
    EXPECT_EQ(reader.ReadSectorsSingly(10, 60, out, kSectorData, 1), 0);
    EXPECT_EQ(out[2 * 2048 + 5], 0);
    EXPECT_EQ(out[3 * 2048 + 5], 13);

    FakeOpticalDrive shortReads;
    shortReads.ShortBy = 16;
    OpticalDriveReader shortReader(shortReads);
    out.assign(2 * 2048, 0xAA);
    EXPECT_EQ(shortReader.ReadSectors(0, 2, out, kSectorData, 1), 0);
}

TEST(OpticalSectors, PlainReadFallbackOnlyForRefusedDataReads)
{
    std::vector<std::uint8_t> disc(8 * 2048);
    for (std::size_t i = 0; i < disc.size(); ++i) disc[i] = std::uint8_t(i / 2048 + 0x40);
    const QString path = testmedia::writeTempFile(QStringLiteral("plain.iso"), disc);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);

    FakeOpticalDrive refused;
    refused.RefusedSectors = {5};
    OpticalDriveReader reader(refused, fd);
    std::vector<std::uint8_t> out(2 * 2048);
    EXPECT_EQ(reader.ReadSectors(5, 2, out, kSectorData, 1), 1);
    EXPECT_EQ(out[0], 0x45);
    EXPECT_EQ(out[2048], 0x46);

    FakeOpticalDrive medium;
    medium.BadSectors = {5};
    OpticalDriveReader noFallback(medium, fd);
    EXPECT_EQ(noFallback.ReadSectors(5, 2, out, kSectorData, 1), 0);
    ::close(fd);
}

TEST(OpticalSectors, DvdAndBdAreReadWithRead10WhateverTheMode)
{
    for (std::uint8_t family : {2, 3}) {
        for (std::uint8_t mode : {kSectorRaw, kSectorMode2Form1, kSectorMode2Form2}) {
            FakeOpticalDrive fake;
            OpticalDriveReader reader(fake);
            reader.SetMediaFamily(family);
            std::vector<std::uint8_t> out(2 * 2352);
            EXPECT_EQ(reader.ReadSectors(3, 2, out, mode, 1), 1);
            EXPECT_EQ(fake.Commands.at(0)[0], 0x28);
        }
    }
}

TEST(OpticalSectors, AudioAndTableOfContentsCommands)
{
    FakeOpticalDrive fake;
    fake.Canned[0x43] = {0, 18, 1, 1, 0, 0x10, 1, 0, 0, 0, 2, 0};
    OpticalDriveReader reader(fake);
    std::vector<std::uint8_t> out(60 * 2352);
    EXPECT_EQ(reader.ReadAudioSectors(0, 60, out), 1);
    ASSERT_EQ(fake.Commands.size(), 2u);  // 50 + 10
    EXPECT_EQ(fake.Commands[0][1], 0x04);
    EXPECT_EQ(fake.Commands[0][9], 0x10);
    EXPECT_EQ(fake.Commands[1][8], 10);
    std::array<std::uint8_t, kTocBytes> toc{};
    EXPECT_TRUE(reader.ReadToc(toc));
    EXPECT_EQ(toc[3], 1);
    EXPECT_EQ(reader.ReadAudioSectors(0, 2, std::span<std::uint8_t>(out.data(), 2351)), 0);
}

TEST(OpticalSectors, UserDataOfRawSectorsByTheirHeader)
{
    struct Case {
        std::uint8_t header, submode, mode;
        std::size_t offset, size;
    };
    const Case cases[] = {
        {1, 0, kSectorMode2Form1, 16, 2048}, {2, 0x08, kSectorMode2Form1, 24, 2048},
        {2, 0x20, kSectorMode2Form1, 24, 2324}, {2, 0x20, kSectorData, 24, 2048},
        {1, 0, kSectorData, 16, 2048}, {0, 0, kSectorRaw, 0, 2352}, {0, 0, kSectorMode2Form2, 24, 2324},
    };
    for (const Case& c : cases) {
        std::array<std::uint8_t, 2352> raw{};
        raw[15] = c.header;
        raw[18] = c.submode;
        const UserDataSpan u = RawSectorUserData(raw, c.mode);
        EXPECT_EQ(u.offset, c.offset) << int(c.header) << "/" << int(c.mode);
        EXPECT_EQ(u.size, c.size) << int(c.header) << "/" << int(c.mode);
    }
}

TEST(OpticalSectors, RawAndCookedImagesReadAlike)
{
    std::vector<std::uint8_t> cooked(3 * 2048), rawMode1(3 * 2352), rawMode2(3 * 2352);
    for (std::uint32_t s = 0; s < 3; ++s) {
        std::fill_n(cooked.begin() + s * 2048, 2048, std::uint8_t(0x30 + s));
        std::span<std::uint8_t, 2352> r1(rawMode1.data() + s * 2352, 2352), r2(rawMode2.data() + s * 2352, 2352);
        r1[15] = 1;
        std::fill_n(r1.begin() + 16, 2048, std::uint8_t(0x30 + s));
        mode2Sector(0x30 + s, r2, false);
    }
    const struct {
        const char* name;
        std::vector<std::uint8_t>* bytes;
        bool raw;
    } images[] = {{"c.iso", &cooked, false}, {"m1.bin", &rawMode1, true}, {"m2.bin", &rawMode2, true}};
    for (const auto& img : images) {
        auto reader = OpticalImageReader::Open(testmedia::writeTempFile(QString::fromLatin1(img.name), *img.bytes), img.raw);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->SectorCount(), 3u);
        for (std::uint8_t mode : {kSectorData, kSectorMode2Form1}) {
            std::vector<std::uint8_t> out(2 * 2048);
            ASSERT_EQ(reader->ReadSectors(1, 2, out, mode), 1) << img.name;
            EXPECT_EQ(out[0], 0x31) << img.name;
            EXPECT_EQ(out[4095], 0x32) << img.name;
        }
        // Past the end: the sector is not there.
        std::vector<std::uint8_t> out(2 * 2048, 0xAA);
        EXPECT_EQ(reader->ReadSectors(2, 2, out, kSectorData), 0) << img.name;
        EXPECT_EQ(out[2048], 0) << img.name;
    }
}

TEST(OpticalSectors, ScanReadsNoteTheDiscSectorsTheyCannotRead)
{
    // Images of 8 sectors whose sectors 3 and 5 fail (512-byte sectors of
    // the file inside them, as the device map's ":bad=" gives them); the
    // reads run past the image's end too.
    std::vector<std::uint8_t> cooked(8 * 2048), raw(8 * 2352);
    for (std::uint32_t s = 0; s < 8; ++s) {
        std::fill_n(cooked.begin() + s * 2048, 2048, std::uint8_t(0x30 + s));
        std::span<std::uint8_t, 2352> r(raw.data() + s * 2352, 2352);
        r[15] = 1;
        std::fill_n(r.begin() + 16, 2048, std::uint8_t(0x30 + s));
    }
    const struct {
        const char* name;
        std::vector<std::uint8_t>* bytes;
        bool raw;
        std::vector<SectorRange> bad;  // 512-byte sectors of the file
    } images[] = {{"bad.iso", &cooked, false, {{13, 13}, {20, 23}}},
                  {"bad.bin", &raw, true, {{15, 16}, {25, 25}}}};  // inside bytes 7056-9407 and 11760-14111
    for (const auto& img : images) {
        const QString path = testmedia::writeTempFile(QString::fromLatin1(img.name), *img.bytes);
        SourceTable::SetBadSectors(path, img.bad);
        auto reader = OpticalImageReader::Open(path, img.raw);
        ASSERT_TRUE(reader);
        UnreadableSectorLog log;
        std::vector<std::uint8_t> out(10 * 2048, 0xAA);
        // Outside a scan nothing is noted.
        EXPECT_EQ(reader->ReadSectors(0, 8, out, kSectorData), 0) << img.name;
        EXPECT_EQ(log.Count(), 0u);
        {
            UnreadableSectorScope scope(log);
            for (int pass = 0; pass < 2; ++pass) {
                EXPECT_EQ(reader->ReadSectors(0, 10, out, kSectorData), 0) << img.name;
                EXPECT_EQ(reader->ReadSectors(5, 1, out, kSectorData), 0) << img.name;
            }
            EXPECT_EQ(reader->ReadSectors(6, 2, out, kSectorData), 1) << img.name;
        }
        // Each failing sector once, in the disc's sectors; 8 and 9 are past
        // the end and are no bad sectors.
        EXPECT_EQ(log.Count(), 2u) << img.name;
        EXPECT_EQ(UnreadableRangesText(log, 10), QStringLiteral("3, 5")) << img.name;
        SourceTable::SetBadSectors(path, {});
    }

    // A drive: a failed command is followed up sector by sector, the
    // sectors with a medium error are noted and the readable ones
    // delivered; a sector the drive refuses (not its medium's verdict) is
    // not noted.
    for (const std::uint8_t mode : {kSectorData, kSectorMode2Form1}) {
        FakeOpticalDrive drive;
        drive.BadSectors = {12, 13};
        drive.RefusedSectors = {30};
        OpticalDriveReader reader(drive);
        UnreadableSectorLog log;
        std::vector<std::uint8_t> out(60 * 2352, 0xAA);
        {
            UnreadableSectorScope scope(log);
            EXPECT_EQ(reader.ReadSectors(10, 5, out, mode, 1), 0);
            EXPECT_EQ(out[2 * 2048 + 5], 0);
            EXPECT_EQ(out[4 * 2048 + 5], 14);
            EXPECT_EQ(reader.ReadSectors(12, 1, out, mode, 1), 0);
            EXPECT_EQ(reader.ReadSectorsSingly(0, 60, out, mode, 1), 0);
            EXPECT_EQ(reader.ReadSectors(30, 1, out, mode, 1), 0);
        }
        EXPECT_EQ(reader.ReadSectors(10, 5, out, mode, 1), 0);
        EXPECT_EQ(log.Count(), 2u) << int(mode);
        EXPECT_EQ(UnreadableRangesText(log, 10), QStringLiteral("12-13")) << int(mode);
    }
}

TEST(OpticalSectors, ByteReadsOfAnImageLoseOnlyTheFailingPieces)
{
    // An image of 2048-byte sectors in a file whose 512-byte sector 1 (in
    // disc sector 0) and 13 (in disc sector 3) fail, and whose last disc
    // sector is cut off after 1024 bytes; every byte holds its 512-byte
    // sector's number. The same disc as a raw image is read by whole
    // sectors.
    std::vector<std::uint8_t> cooked(4 * 2048 + 1024), raw(5 * 2352);
    for (std::size_t i = 0; i < cooked.size(); ++i) cooked[i] = std::uint8_t(i / 512);
    for (std::size_t s = 0; s < 5; ++s) {
        raw[s * 2352 + 15] = 1;
        for (std::size_t i = 0; i < 2048; ++i) raw[s * 2352 + 16 + i] = std::uint8_t((s * 2048 + i) / 512);
    }
    const QString cookedPath = testmedia::writeTempFile(QStringLiteral("pieces.iso"), cooked);
    const QString rawPath = testmedia::writeTempFile(QStringLiteral("pieces.bin"), raw);
    SourceTable::SetBadSectors(cookedPath, {{1, 1}, {13, 13}});
    SourceTable::SetBadSectors(rawPath, {{11, 11}});  // bytes 5632-6143, inside disc sector 2
    auto cookedReader = OpticalImageReader::Open(cookedPath, false);
    auto rawReader = OpticalImageReader::Open(rawPath, true);
    ASSERT_TRUE(cookedReader && rawReader);
    const struct {
        OpticalImageReader* reader;
        std::uint64_t offset, length;
        bool ok;
        std::vector<SectorRange> zero;  // 512-byte pieces read as zeros
    } cases[] = {
        {cookedReader.get(), 1024, 512, true, {}},           // a header 1024 bytes in
        {cookedReader.get(), 0, 2048, false, {{1, 1}}},      // the whole first sector
        {cookedReader.get(), 300, 1000, false, {{1, 1}}},    // across the failing piece
        {cookedReader.get(), 5000, 4000, false, {{13, 13}}}, // several sectors, one failing piece
        {cookedReader.get(), 8192, 1024, true, {}},          // all a cut-off last sector holds
        {cookedReader.get(), 8704, 1024, false, {{18, 18}}}, // on past the end
        {rawReader.get(), 4196, 100, false, {{8, 8}}},       // a raw image: its whole sector fails
        {rawReader.get(), 6144, 2048, true, {}},
    };
    for (const auto& c : cases) {
        const QString what = QStringLiteral("%1 bytes at %2 of %3").arg(c.length).arg(c.offset).arg(c.reader->Raw() ? "raw" : "cooked");
        std::vector<std::uint8_t> out(c.length, 0xAA);
        EXPECT_EQ(c.reader->ReadUserBytes(c.offset, out), c.ok) << qPrintable(what);
        for (std::uint64_t i = 0; i < c.length; ++i) {
            const std::uint64_t piece = (c.offset + i) / 512;
            bool zero = false;
            for (const SectorRange& r : c.zero) zero = zero || (piece >= r.first && piece <= r.last);
            const std::uint8_t expected = zero ? 0 : std::uint8_t(piece);
            if (out[i] != expected) {
                ADD_FAILURE() << qPrintable(what) << ": byte " << i << " is " << int(out[i]) << ", not " << int(expected);
                break;
            }
        }
    }

    // In a scan, the disc sectors of the failing pieces are noted once each;
    // bytes past the end are no unreadable sector.
    UnreadableSectorLog log;
    {
        UnreadableSectorScope scope(log);
        std::vector<std::uint8_t> out(10000);
        EXPECT_FALSE(cookedReader->ReadUserBytes(0, out));
        EXPECT_TRUE(cookedReader->ReadUserBytes(1024, std::span<std::uint8_t>(out).first(512)));
    }
    EXPECT_EQ(UnreadableRangesText(log, 10), QStringLiteral("0, 3"));
    SourceTable::SetBadSectors(cookedPath, {});
    SourceTable::SetBadSectors(rawPath, {});
}

TEST(OpticalSectors, WaveHeaderOfCdAudio)
{
    const WaveHeader h = CdAudioWaveHeader(10 * 2352);
    const ByteReader r(h.bytes.data(), h.bytes.size());
    EXPECT_TRUE(r.equals(0, "RIFF", 4));
    EXPECT_EQ(r.le32or(4), 23556u);
    EXPECT_TRUE(r.equals(8, "WAVEfmt ", 8));
    EXPECT_EQ(r.le32or(16), 16u);
    EXPECT_EQ(r.le16or(20), 1);
    EXPECT_EQ(r.le16or(22), 2);
    EXPECT_EQ(r.le32or(24), 44100u);
    EXPECT_EQ(r.le32or(28), 176400u);
    EXPECT_EQ(r.le16or(32), 4);
    EXPECT_EQ(r.le16or(34), 16);
    EXPECT_TRUE(r.equals(36, "data", 4));
    EXPECT_EQ(r.le32or(40), 23520u);
}

TEST(OpticalSectors, EmbeddedUdfData)
{
    std::vector<std::uint8_t> block(2048, 0);
    block[0] = 0x05;  // File Entry
    block[1] = 0x01;
    block[27] = 5;
    block[168] = 4;   // extended attributes
    block[172] = 10;  // allocation descriptors: the data
    for (int i = 0; i < 10; ++i) block[180 + i] = std::uint8_t('a' + i);
    auto data = EmbeddedUdfData(block);
    ASSERT_EQ(data.size(), 10u);
    EXPECT_EQ(data[0], 'a');

    block[27] = 4;
    EXPECT_TRUE(EmbeddedUdfData(block).empty());
    block[27] = 5;
    block[0] = 0x0A;  // Extended File Entry: base 216
    block[208] = 0;
    block[212] = 3;
    block[216] = 'x';
    data = EmbeddedUdfData(block);
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0], 'x');
    block[212] = 0xFF;
    block[213] = 0x0F;  // past the block
    EXPECT_TRUE(EmbeddedUdfData(block).empty());
}
