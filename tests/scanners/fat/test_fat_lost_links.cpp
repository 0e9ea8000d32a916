// Live files whose chains lost or crossed links, on FAT16 volumes made here
// byte by byte (one 512-byte sector a cluster), read back through the
// scanner after a quick scan, directly and through the plan another thread
// reads. A live file is read unsaid only along its own chain: from its
// entry's first cluster, as long as its size needs, through no cluster
// another chain leads into or another live entry names. Whatever else is
// read for it (a run past a lost link, the one chain no entry leads to, a
// cluster two chains share) is a guess: delivered, and said, never a file
// read whole. A run past a lost link stops before the first cluster of any
// entry, live or deleted.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "scanners/fat/CDosPartition.h"
#include "tests/support/ImageVolumeSource.h"
#include "tests/support/ScannedItems.h"
#include "tests/support/TestMedia.h"

namespace {

constexpr std::uint32_t kSectors = 20480;  // 10 MiB
constexpr std::uint32_t kFatSectors = 80;
constexpr std::uint32_t kRootSectors = 32;
constexpr std::uint32_t kDataStart = 1 + 2 * kFatSectors + kRootSectors;
constexpr std::uint16_t kEnd = 0xFFFF;

// The bytes of cluster k of the file `name`.
std::vector<std::uint8_t> Pattern(const std::string& name, std::uint32_t k)
{
    std::vector<std::uint8_t> out(512);
    std::uint32_t x = 2166136261u ^ k;
    for (char c : name) x = (x ^ std::uint8_t(c)) * 16777619u;
    for (auto& b : out) {
        x = x * 1103515245u + 12345u;
        b = std::uint8_t(x >> 16);
    }
    return out;
}

// A FAT16 volume of one sector a cluster, its files in the root folder.
class Fat16Volume {
public:
    Fat16Volume() : bytes_(std::size_t(kSectors) * 512, 0)
    {
        std::uint8_t* b = bytes_.data();
        const std::uint8_t head[] = {0xEB, 0x3C, 0x90, 'M', 'S', 'D', 'O', 'S', '5', '.', '0'};
        std::memcpy(b, head, sizeof head);
        put16(b + 11, 512);
        b[13] = 1;  // sectors per cluster
        put16(b + 14, 1);
        b[16] = 2;
        put16(b + 17, kRootSectors * 16);
        put16(b + 19, kSectors);
        b[21] = 0xF8;
        put16(b + 22, kFatSectors);
        put16(b + 24, 32);
        put16(b + 26, 2);
        b[38] = 0x29;
        std::memcpy(b + 43, "NO NAME    FAT16   ", 19);
        b[510] = 0x55;
        b[511] = 0xAA;
        link(0, 0xFFF8);
        link(1, 0xFFFF);
    }
    // FAT entry n in both copies.
    void link(std::uint32_t n, std::uint16_t v)
    {
        for (std::uint32_t k = 0; k < 2; ++k) linkIn(k, n, v);
    }
    // FAT entry n in one copy (0 the first).
    void linkIn(std::uint32_t copy, std::uint32_t n, std::uint16_t v)
    {
        put16(bytes_.data() + (1 + copy * kFatSectors) * 512 + 2 * n, v);
    }
    // A folder at `cluster` (its "." and ".." entries there, its chain one
    // cluster), its entry in the root.
    void folder(const std::string& name, std::uint32_t cluster)
    {
        std::uint8_t* c = bytes_.data() + (kDataStart + cluster - 2) * 512;
        shortEntry(c, ".", 0x10, cluster, 0);
        shortEntry(c + 32, "..", 0x10, 0, 0);
        folderSlots_[cluster] = 2;
        link(cluster, kEnd);
        shortEntry(rootSlot(), name, 0x10, cluster, 0);
    }
    // The boot sector's bytes-per-sector field (a wrong one refuses the
    // boot sector: the deep scan works the layout out from the folders).
    void bytesPerSectorField(std::uint16_t v) { put16(bytes_.data() + 11, v); }
    // A file whose bytes lie in `clusters` (its cluster k holding
    // Pattern(name, k)), its chain linking them in order, its entry in the
    // root (else in the folder at inFolder); size: that many clusters less
    // 100 bytes. Returns its bytes.
    QByteArray file(const std::string& name, const std::vector<std::uint32_t>& clusters, bool deleted = false,
                    std::uint32_t inFolder = 0)
    {
        QByteArray data;
        for (std::uint32_t k = 0; k < clusters.size(); ++k) {
            const auto p = Pattern(name, k);
            std::memcpy(bytes_.data() + (kDataStart + clusters[k] - 2) * 512, p.data(), 512);
            data.append(reinterpret_cast<const char*>(p.data()), 512);
            if (!deleted) link(clusters[k], k + 1 < clusters.size() ? std::uint16_t(clusters[k + 1]) : kEnd);
        }
        data.chop(100);
        std::uint8_t* e = inFolder ? bytes_.data() + (kDataStart + inFolder - 2) * 512 + 32 * folderSlots_[inFolder]++
                                   : rootSlot();
        shortEntry(e, name, 0x20, clusters.front(), std::uint32_t(data.size()));
        if (deleted) e[0] = 0xE5;
        return data;
    }
    bool save(const QString& path) const
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) &&
               f.write(reinterpret_cast<const char*>(bytes_.data()), qint64(bytes_.size())) == qint64(bytes_.size());
    }

private:
    static void put16(std::uint8_t* p, std::uint32_t v)
    {
        p[0] = std::uint8_t(v);
        p[1] = std::uint8_t(v >> 8);
    }
    std::uint8_t* rootSlot() { return bytes_.data() + (1 + 2 * kFatSectors) * 512 + 32 * entries_++; }
    // A short entry: NAME.EXT (or "." and "..") padded to 8 and 3.
    static void shortEntry(std::uint8_t* e, const std::string& name, std::uint8_t attr, std::uint32_t first,
                           std::uint32_t size)
    {
        const std::size_t dot = name[0] == '.' ? std::string::npos : name.find('.');
        std::string shortName = name.substr(0, dot);
        shortName.resize(8, ' ');
        std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
        ext.resize(3, ' ');
        std::memcpy(e, (shortName + ext).data(), 11);
        e[11] = attr;
        put16(e + 14, (12 << 11) | (26 << 5) | 20);
        put16(e + 16, (40 << 9) | (9 << 5) | 13);
        put16(e + 18, (40 << 9) | (9 << 5) | 13);
        put16(e + 22, (12 << 11) | (26 << 5) | 20);
        put16(e + 24, (40 << 9) | (9 << 5) | 13);
        put16(e + 26, std::uint16_t(first));
        for (int i = 0; i < 4; ++i) e[28 + i] = std::uint8_t(size >> (8 * i));
    }
    std::vector<std::uint8_t> bytes_;
    std::uint32_t entries_ = 0;
    std::map<std::uint32_t, std::uint32_t> folderSlots_;
};

std::vector<std::uint32_t> Range(std::uint32_t from, std::uint32_t to)
{
    std::vector<std::uint32_t> out;
    for (std::uint32_t c = from; c <= to; ++c) out.push_back(c);
    return out;
}

std::vector<std::uint32_t> Join(std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// How a read says bytes were taken where the volume no longer leads.
const QString kGuessed = QStringLiteral("guessed");

struct Read {
    int result = -1;
    QString error;
    QByteArray bytes;
};

Read ReadItem(ScannerBase& scanner, const FoundItemRecord& record)
{
    Read r;
    r.result = scanner.ReadItemData(
        record,
        [&](const std::uint8_t* d, std::size_t n) {
            r.bytes.append(reinterpret_cast<const char*>(d), qsizetype(n));
            return true;
        },
        &r.error);
    return r;
}

Read ReadPlan(ScannerBase& scanner, const FoundItemRecord& record)
{
    Read r;
    ItemReadPlan plan;
    if (!scanner.PlanItemRead(record, UINT64_MAX, plan)) return r;
    r.result = ScannerBase::ReadPlannedItem(
        plan,
        [&](const std::uint8_t* d, std::size_t n) {
            r.bytes.append(reinterpret_cast<const char*>(d), qsizetype(n));
            return true;
        },
        &r.error);
    return r;
}

class FatLostLinks : public testing::Test {
protected:
    // Scans the volume; the live files' reads, by name, through the reader
    // and through a plan (each must agree with the other).
    std::map<std::string, Read> scan(const Fat16Volume& v, bool deep = false)
    {
        const QString path = dir_.filePath(QStringLiteral("vol%1.img").arg(++images_));
        EXPECT_TRUE(v.save(path));
        return scanImage(path, deep);
    }
    std::map<std::string, Read> scanImage(const QString& path, bool deep = false)
    {
        ImageVolumeSource source(path, FsCodeFat);
        CDosPartition scanner;
        std::map<std::string, Read> out;
        for (const ScannedItem& item : ScanSelectedVolume(scanner, deep)) {
            if ((item.record.Attributes & kAttrFolder) || (item.record.Flags & kFlagDeleted)) continue;
            const Read direct = ReadItem(scanner, item.record);
            const Read planned = ReadPlan(scanner, item.record);
            EXPECT_EQ(planned.result, direct.result) << item.path.toStdString();
            EXPECT_EQ(planned.bytes, direct.bytes) << item.path.toStdString();
            EXPECT_EQ(planned.error, direct.error) << item.path.toStdString();
            out[item.path.toStdString()] = direct;
        }
        return out;
    }
    QTemporaryDir dir_;
    int images_ = 0;
};

}  // namespace

TEST_F(FatLostLinks, TheChainNoEntryLeadsToIsReadAsAGuess)
{
    // A: 10-11, then 20-22; the link 11 -> 20 lost. D, deleted, lay at
    // 12-14; B lives at 15-17. The run after 11 would cross D's first
    // cluster at once; the one chain no entry leads to of the length A
    // still needs is A's rest: read, but said, however likely.
    Fat16Volume v;
    const QByteArray a = v.file("A.BIN", Join(Range(10, 11), Range(20, 22)));
    v.file("D.BIN", Range(12, 14), true);
    const QByteArray b = v.file("B.BIN", Range(15, 17));
    v.link(11, 0);
    auto reads = scan(v);
    EXPECT_EQ(reads["A.BIN"].result, kItemReadPartial);
    EXPECT_EQ(reads["A.BIN"].bytes, a);
    EXPECT_TRUE(reads["A.BIN"].error.contains(QStringLiteral("1436 bytes ") + kGuessed))
        << reads["A.BIN"].error.toStdString();
    EXPECT_EQ(reads["B.BIN"].result, kItemReadComplete);
    EXPECT_EQ(reads["B.BIN"].bytes, b);

    // Two such chains of that length (C lost its link as well): neither is
    // known to be A's or C's. A ends with its chain. C is read on into the
    // free clusters after 31: a guess, said.
    const QByteArray c = v.file("C.BIN", Join(Range(30, 31), Range(40, 42)));
    v.link(31, 0);
    reads = scan(v);
    EXPECT_EQ(reads["A.BIN"].result, kItemReadPartial);
    EXPECT_EQ(reads["A.BIN"].bytes, a.left(1024));
    EXPECT_FALSE(reads["A.BIN"].error.contains(kGuessed)) << reads["A.BIN"].error.toStdString();
    EXPECT_EQ(reads["C.BIN"].result, kItemReadPartial);
    EXPECT_EQ(reads["C.BIN"].bytes.size(), c.size());
    EXPECT_TRUE(reads["C.BIN"].bytes.startsWith(c.left(1024)));
    EXPECT_NE(reads["C.BIN"].bytes, c);
    EXPECT_TRUE(reads["C.BIN"].error.contains(QStringLiteral("1436 bytes ") + kGuessed))
        << reads["C.BIN"].error.toStdString();
}

TEST_F(FatLostLinks, ACrashedWritesChainIsNoFilesRest)
{
    // A: 10-14, the entries of 11-14 freed; O, a write that crashed before
    // its entry was made, holds 20-22 as a chain no entry leads to, of the
    // length A still needs. The free clusters after A's chain hold its rest
    // unobstructed: they are read, and said; O's bytes are never A's.
    for (const bool before : {false, true}) {
        SCOPED_TRACE(before ? "the orphan before the file" : "the orphan after the file");
        Fat16Volume v;
        const std::uint32_t o = before ? 4 : 20;
        const QByteArray a = v.file("A.BIN", Range(10, 14));
        for (std::uint32_t k = 11; k <= 14; ++k) v.link(k, 0);
        v.link(o, std::uint16_t(o + 1));
        v.link(o + 1, std::uint16_t(o + 2));
        v.link(o + 2, kEnd);
        auto reads = scan(v);
        EXPECT_EQ(reads["A.BIN"].result, kItemReadPartial);
        EXPECT_EQ(reads["A.BIN"].bytes, a);
        EXPECT_TRUE(reads["A.BIN"].error.contains(QStringLiteral("1436 bytes ") + kGuessed))
            << reads["A.BIN"].error.toStdString();
    }
}

TEST_F(FatLostLinks, ChainsThatCrossAreReadOnThroughAndSaid)
{
    // a: 10-19 (10 clusters), b: 30-37 (8). a's 6th entry leads to b's 4th
    // cluster (33), so a runs 10-15, 33-36 and matches its size; b's chain
    // ends at its 7th cluster (36), its 8th freed. Neither owns 33-36: a is
    // read through them and said; b keeps its own run through them, said,
    // and its 8th cluster is guessed after its chain's end mark, said.
    Fat16Volume v;
    const QByteArray a = v.file("A.BIN", Range(10, 19));
    const QByteArray b = v.file("B.BIN", Range(30, 37));
    const QByteArray k = v.file("K.BIN", Range(50, 52));
    v.link(15, 33);
    v.link(36, kEnd);
    v.link(37, 0);
    auto reads = scan(v);
    EXPECT_EQ(reads["A.BIN"].result, kItemReadPartial);
    EXPECT_TRUE(reads["A.BIN"].bytes.startsWith(a.left(6 * 512)));
    EXPECT_TRUE(reads["A.BIN"].error.contains(kGuessed)) << reads["A.BIN"].error.toStdString();
    EXPECT_EQ(reads["B.BIN"].result, kItemReadPartial);
    EXPECT_EQ(reads["B.BIN"].bytes, b);
    EXPECT_TRUE(reads["B.BIN"].error.contains(QStringLiteral("2460 bytes ") + kGuessed))
        << reads["B.BIN"].error.toStdString();
    // A file no damage touched is read whole, unsaid.
    EXPECT_EQ(reads["K.BIN"].result, kItemReadComplete);
    EXPECT_EQ(reads["K.BIN"].bytes, k);
}

TEST_F(FatLostLinks, BytesReadOnPastALostLinkAreSaidAndStopAtAnyEntrysFirstCluster)
{
    // F's chain freed whole; its bytes lie at 50-55, right after its first
    // cluster. The run after it is a guess: the bytes come out, said.
    Fat16Volume v;
    const QByteArray f = v.file("F.BIN", Range(50, 55));
    const QByteArray l = v.file("L.BIN", Range(56, 58));
    for (std::uint32_t c = 50; c <= 55; ++c) v.link(c, 0);
    auto reads = scan(v);
    const Read& r = reads["F.BIN"];
    EXPECT_EQ(r.result, kItemReadPartial);
    EXPECT_EQ(r.bytes, f);
    EXPECT_TRUE(r.error.contains(kGuessed)) << r.error.toStdString();
    EXPECT_EQ(reads["L.BIN"].result, kItemReadComplete);

    // A deleted file's first cluster at 53: the run stops before it, the
    // rest has no data.
    Fat16Volume w;
    w.file("F.BIN", Join(Range(50, 52), Range(60, 62)));
    w.file("D.BIN", Range(53, 55), true);
    for (std::uint32_t c : {50u, 51u, 52u, 60u, 61u, 62u}) w.link(c, 0);
    reads = scan(w);
    EXPECT_EQ(reads["F.BIN"].result, kItemReadPartial);
    EXPECT_EQ(reads["F.BIN"].bytes, f.left(3 * 512));
    EXPECT_TRUE(reads["F.BIN"].error.contains(QStringLiteral("1024 bytes ") + kGuessed))
        << reads["F.BIN"].error.toStdString();
}

TEST_F(FatLostLinks, AChainCutByAnEndMarkBeforeItsSizeIsReadOnAsAGuess)
{
    // F's chain cut at its second cluster: an end mark at 51, 52-55 freed
    // (a write that crashed, or a tool that cut it). Its rest is taken from
    // the free clusters after it, as past a lost link: the bytes come out,
    // said. The files no damage touched (K1-K4, whose chains tell the FAT
    // is the volume's) are read whole, unsaid.
    const auto intact = [](Fat16Volume& v) {
        std::map<std::string, QByteArray> k;
        for (std::uint32_t i = 0; i < 4; ++i) {
            const std::string name = "K" + std::to_string(i + 1) + ".BIN";
            k[name] = v.file(name, Range(10 + 4 * i, 12 + 4 * i));
        }
        return k;
    };
    Fat16Volume v;
    const auto k = intact(v);
    const QByteArray f = v.file("F.BIN", Range(50, 55));
    v.link(51, 0xFFFF);
    for (std::uint32_t c = 52; c <= 55; ++c) v.link(c, 0);
    auto reads = scan(v);
    EXPECT_EQ(reads["F.BIN"].result, kItemReadPartial);
    EXPECT_EQ(reads["F.BIN"].bytes, f);
    EXPECT_TRUE(reads["F.BIN"].error.contains(QStringLiteral("1948 bytes ") + kGuessed))
        << reads["F.BIN"].error.toStdString();
    for (const auto& [name, bytes] : k) {
        EXPECT_EQ(reads[name].result, kItemReadComplete) << name << ": " << reads[name].error.toStdString();
        EXPECT_EQ(reads[name].bytes, bytes) << name;
    }

    // A deleted file's first cluster right after the cut: nothing is
    // guessed into it, the rest has no data.
    Fat16Volume w;
    intact(w);
    const QByteArray g = w.file("F.BIN", Join(Range(50, 51), Range(60, 63)));
    w.file("D.BIN", Range(52, 55), true);
    w.link(51, 0xFFFF);
    for (std::uint32_t c = 60; c <= 63; ++c) w.link(c, 0);
    reads = scan(w);
    EXPECT_EQ(reads["F.BIN"].result, kItemReadPartial);
    EXPECT_EQ(reads["F.BIN"].bytes, g.left(2 * 512)) << reads["F.BIN"].error.toStdString();
    EXPECT_FALSE(reads["F.BIN"].error.contains(kGuessed)) << reads["F.BIN"].error.toStdString();
}

TEST_F(FatLostLinks, AGuessTheOtherFatCopyBearsOutIsSaidAsSuch)
{
    // F: 50-55; the link out of 52 freed in the first copy only (a write
    // that reached one copy), the copy read. Its rest is guessed from the
    // free clusters after 52, where the second copy leads: the bytes come
    // out, said as guessed where the other copy leads. Where the second
    // copy lost the link out of 53 as well, it bears out 53 only; the rest
    // is a plain guess.
    const QString byCopy = QStringLiteral("guessed as the other FAT copy leads");
    for (const bool secondLostMore : {false, true}) {
        SCOPED_TRACE(secondLostMore ? "the second copy lost the link out of 53" : "the second copy whole");
        Fat16Volume v;
        const QByteArray k = v.file("K.BIN", Range(10, 12));
        const QByteArray f = v.file("F.BIN", Range(50, 55));
        v.linkIn(0, 52, 0);
        if (secondLostMore) v.linkIn(1, 53, 0);
        auto reads = scan(v);
        const Read& r = reads["F.BIN"];
        EXPECT_EQ(r.result, kItemReadPartial);
        EXPECT_EQ(r.bytes, f);
        if (secondLostMore) {
            EXPECT_TRUE(r.error.contains(QStringLiteral("512 bytes ") + byCopy)) << r.error.toStdString();
            EXPECT_TRUE(r.error.contains(QStringLiteral("924 bytes guessed (read where the volume no longer leads")))
                << r.error.toStdString();
        } else {
            EXPECT_TRUE(r.error.contains(QStringLiteral("1436 bytes ") + byCopy)) << r.error.toStdString();
            EXPECT_FALSE(r.error.contains(QStringLiteral("no longer leads"))) << r.error.toStdString();
        }
        EXPECT_EQ(reads["K.BIN"].result, kItemReadComplete) << reads["K.BIN"].error.toStdString();
        EXPECT_EQ(reads["K.BIN"].bytes, k);
    }
    // The link freed in both copies: nothing bears the guess out.
    Fat16Volume w;
    const QByteArray g = w.file("F.BIN", Range(50, 55));
    w.link(52, 0);
    auto reads = scan(w);
    EXPECT_EQ(reads["F.BIN"].bytes, g);
    EXPECT_TRUE(reads["F.BIN"].error.contains(QStringLiteral("1436 bytes guessed (read where")))
        << reads["F.BIN"].error.toStdString();
    EXPECT_FALSE(reads["F.BIN"].error.contains(byCopy)) << reads["F.BIN"].error.toStdString();
}

TEST_F(FatLostLinks, AChainEndsBeforeAClusterAnotherEntryNamesAsItsFirst)
{
    // A: 10-13, its entry 11 leading into Y's first cluster 30 (A's 12-13
    // freed); Y: 30-33. A ends before 30. Y is read by its chain, but A's
    // leads into it as well: said.
    Fat16Volume v;
    const QByteArray a = v.file("A.BIN", Range(10, 13));
    const QByteArray y = v.file("Y.BIN", Range(30, 33));
    v.link(11, 30);
    v.link(12, 0);
    v.link(13, 0);
    auto reads = scan(v);
    EXPECT_EQ(reads["A.BIN"].result, kItemReadPartial);
    EXPECT_EQ(reads["A.BIN"].bytes, a.left(1024));
    EXPECT_EQ(reads["Y.BIN"].result, kItemReadPartial);
    EXPECT_EQ(reads["Y.BIN"].bytes, y);
    EXPECT_TRUE(reads["Y.BIN"].error.contains(kGuessed)) << reads["Y.BIN"].error.toStdString();
}

TEST_F(FatLostLinks, OfThreeChainsIntoOneClusterNoneIsReadUnsaid)
{
    // C: 20-22, its middle cluster moved to 90, so 20 -> 90 -> 22. A's and
    // B's chains lead from their second cluster to 90 as well, their own
    // tails freed. C matches its size and keeps 90, A and B do not; but
    // three chains lead there: C is read whole and said, A and B end
    // before it or read on through it, said.
    for (const bool inOrder : {false, true}) {
        SCOPED_TRACE(inOrder ? "A runs into the cluster in order" : "every chain jumps there");
        Fat16Volume v;
        const QByteArray c = v.file("C.BIN", {20, 90, 22});
        // A's second cluster right before 90 when it runs into it in order.
        const std::uint32_t a2 = inOrder ? 89 : 11;
        const QByteArray a = v.file("A.BIN", {10, a2, 12, 13, 14});
        const QByteArray b = v.file("B.BIN", Range(40, 45));
        v.link(a2, 90);
        for (std::uint32_t k : {12u, 13u, 14u}) v.link(k, 0);
        v.link(41, 90);
        for (std::uint32_t k = 42; k <= 45; ++k) v.link(k, 0);
        auto reads = scan(v);
        EXPECT_EQ(reads["C.BIN"].result, kItemReadPartial);
        EXPECT_EQ(reads["C.BIN"].bytes, c);
        EXPECT_TRUE(reads["C.BIN"].error.contains(kGuessed)) << reads["C.BIN"].error.toStdString();
        EXPECT_EQ(reads["A.BIN"].result, kItemReadPartial);
        EXPECT_TRUE(reads["A.BIN"].bytes.startsWith(a.left(1024)));
        EXPECT_NE(reads["A.BIN"].bytes, a);
        EXPECT_EQ(reads["B.BIN"].result, kItemReadPartial);
        EXPECT_EQ(reads["B.BIN"].bytes, b.left(1024));
    }
}

TEST_F(FatLostLinks, AFirstFatSectorZeroedInBothCopiesLeavesTheRestOfTheFat)
{
    // The first sector of both FAT copies zeroed, the media mark with it:
    // the FAT's later sectors still hold K's chain (300-302), read whole
    // and unsaid; A (10-12) lost its links with the zeroed sector: read on
    // as a run, said.
    Fat16Volume v;
    const QByteArray a = v.file("A.BIN", Range(10, 12));
    const QByteArray k = v.file("K.BIN", Range(300, 302));
    for (std::uint32_t n = 0; n < 256; ++n) v.link(n, 0);
    auto reads = scan(v);
    EXPECT_EQ(reads["K.BIN"].result, kItemReadComplete) << reads["K.BIN"].error.toStdString();
    EXPECT_EQ(reads["K.BIN"].bytes, k);
    EXPECT_EQ(reads["A.BIN"].result, kItemReadPartial);
    EXPECT_EQ(reads["A.BIN"].bytes, a);
    EXPECT_TRUE(reads["A.BIN"].error.contains(kGuessed)) << reads["A.BIN"].error.toStdString();

    // Both copies wholly zeroed: no FAT at all; K is read as a run from its
    // first cluster, said.
    for (std::uint32_t n = 256; n < 512; ++n) v.link(n, 0);
    reads = scan(v);
    EXPECT_EQ(reads["K.BIN"].result, kItemReadPartial);
    EXPECT_EQ(reads["K.BIN"].bytes, k);
    EXPECT_TRUE(reads["K.BIN"].error.contains(kGuessed)) << reads["K.BIN"].error.toStdString();
}

TEST_F(FatLostLinks, AFatThatLostItsFirstSectorIsNotReadFromItsSecond)
{
    // The boot sector refused (its bytes-per-sector field says 1024): the
    // deep scan places the FAT copies by their marks. Two one-cluster files
    // at 256 and 257 begin the FAT's second sector with two end marks,
    // FF FF FF FF, as a FAT's first sector begins. With the first sector
    // zeroed in both copies that sector is the first to look like a FAT's
    // start: taken for it, every entry would be read 256 clusters on, W
    // (44-46, its chain in the zeroed sector) read unsaid along K's chain
    // (300-302), and the root read a sector late. The second sector's runs
    // (K's links, 300 -> 301 -> 302) tell it is the second. W is read on
    // as a run, said; K, M and N whole and unsaid, in their folders.
    for (const bool zeroed : {true, false}) {
        SCOPED_TRACE(zeroed ? "first FAT sector zeroed in both copies" : "healthy");
        Fat16Volume v;
        v.bytesPerSectorField(1024);
        v.folder("DA", 20);
        v.folder("DB", 40);
        const QByteArray w = v.file("W.BIN", Range(44, 46), false, 20);
        const QByteArray k = v.file("K.BIN", Range(300, 302), false, 20);
        const QByteArray m = v.file("M.BIN", {256}, false, 40);
        const QByteArray n = v.file("N.BIN", {257}, false, 40);
        if (zeroed)
            for (std::uint32_t e = 0; e < 256; ++e) v.link(e, 0);
        auto reads = scan(v, true);
        for (const auto& [path, bytes] : {std::pair{"DA/K.BIN", k}, {"DB/M.BIN", m}, {"DB/N.BIN", n}}) {
            SCOPED_TRACE(path);
            ASSERT_TRUE(reads.count(path));
            EXPECT_EQ(reads[path].result, kItemReadComplete) << reads[path].error.toStdString();
            EXPECT_EQ(reads[path].bytes, bytes);
        }
        ASSERT_TRUE(reads.count("DA/W.BIN"));
        const Read& r = reads["DA/W.BIN"];
        EXPECT_EQ(r.bytes, w);
        if (zeroed) {
            EXPECT_EQ(r.result, kItemReadPartial);
            EXPECT_TRUE(r.error.contains(kGuessed)) << r.error.toStdString();
        } else {
            EXPECT_EQ(r.result, kItemReadComplete) << r.error.toStdString();
        }
    }
}

TEST_F(FatLostLinks, AChainThatJumpsIntoAnothersRestOrThatTheCopiesDisagreeOnIsSaid)
{
    // A: 10-19 (10 clusters), B: 30-37 (8), K: 50-52. A's 6th entry leads
    // to 32 instead of 16, its own tail freed: A runs 10-15, 32-35 and
    // matches its size, through clusters no other chain leads into.
    // - B lost its link into 32 as well (its 2nd entry, 31, freed): 32 is
    //   right after the end of a live file's chain that lost its link, and
    //   A jumps there. Whose it is the volume does not tell: A from 32 on
    //   is said (B's run after 31 is a guess as before).
    // - Written to the first FAT copy only (and the second copy chosen
    //   less by an entry past the volume's clusters): the copies give A's
    //   6th cluster two different links; A from 32 on is said (here not
    //   read: no rule reads on past where its own clusters end).
    // K, which neither touches, is read whole and unsaid in both.
    for (const bool oneCopy : {false, true}) {
        SCOPED_TRACE(oneCopy ? "the cross link in one copy" : "the rival's link lost too");
        Fat16Volume v;
        const QByteArray a = v.file("A.BIN", Range(10, 19));
        const QByteArray b = v.file("B.BIN", Range(30, 37));
        const QByteArray k = v.file("K.BIN", Range(50, 52));
        if (oneCopy) {
            v.linkIn(0, 15, 32);
            for (std::uint32_t n = 16; n <= 19; ++n) v.linkIn(0, n, 0);
            v.linkIn(0, 37, kEnd);
            v.linkIn(1, 200, 0xFFF0);
        } else {
            v.link(15, 32);
            for (std::uint32_t n = 16; n <= 19; ++n) v.link(n, 0);
            v.link(31, 0);
        }
        auto reads = scan(v);
        EXPECT_EQ(reads["A.BIN"].result, kItemReadPartial);
        EXPECT_TRUE(reads["A.BIN"].bytes.startsWith(a.left(6 * 512)));
        // Read on as a guess, or not read past its own clusters: said.
        EXPECT_TRUE(oneCopy ? !reads["A.BIN"].error.isEmpty() : reads["A.BIN"].error.contains(kGuessed))
            << reads["A.BIN"].error.toStdString();
        EXPECT_EQ(reads["K.BIN"].result, kItemReadComplete) << reads["K.BIN"].error.toStdString();
        EXPECT_EQ(reads["K.BIN"].bytes, k);
        if (!oneCopy) {
            EXPECT_EQ(reads["B.BIN"].result, kItemReadPartial);
            EXPECT_TRUE(reads["B.BIN"].bytes.startsWith(b.left(2 * 512)));
        }
    }
}

TEST_F(FatLostLinks, AChainThatLeadsIntoAClusterTheFatLeavesFreeIsSaid)
{
    // A: 10-11, its first entry leading to 31 instead (11 freed); B: 30-31,
    // its first entry leading into H's first cluster 50 (31 freed). A's
    // chain 10 -> 31 matches its size, but 31 is free in the FAT: the link
    // may be a cross link into another chain's freed tail, as here. Said.
    // The same where a file's last entry alone was freed (the link into it
    // is the file's own): its bytes are right, but nothing in the FAT
    // holds that cluster for it any more: said too. K is whole, unsaid.
    for (const bool crossed : {true, false}) {
        SCOPED_TRACE(crossed ? "a cross link into a freed cluster" : "the last entry freed");
        Fat16Volume v;
        const QByteArray a = v.file("A.BIN", Range(10, 11));
        const QByteArray b = v.file("B.BIN", Range(30, 31));
        v.file("H.BIN", Range(50, 51));
        const QByteArray k = v.file("K.BIN", Range(60, 62));
        if (crossed) {
            v.link(10, 31);
            v.link(11, 0);
            v.link(30, 50);
            v.link(31, 0);
        } else {
            v.link(11, 0);
        }
        auto reads = scan(v);
        EXPECT_EQ(reads["A.BIN"].result, kItemReadPartial);
        EXPECT_TRUE(reads["A.BIN"].bytes.startsWith(a.left(512)));
        EXPECT_TRUE(reads["A.BIN"].error.contains(kGuessed)) << reads["A.BIN"].error.toStdString();
        if (!crossed) {
            EXPECT_EQ(reads["A.BIN"].bytes, a);
            EXPECT_EQ(reads["B.BIN"].result, kItemReadComplete) << reads["B.BIN"].error.toStdString();
            EXPECT_EQ(reads["B.BIN"].bytes, b);
        }
        EXPECT_EQ(reads["K.BIN"].result, kItemReadComplete) << reads["K.BIN"].error.toStdString();
        EXPECT_EQ(reads["K.BIN"].bytes, k);
    }
}

TEST_F(FatLostLinks, AFewCrossedChainsDoNotOverturnTheClusterSizeTheFatsSizeBearsOut)
{
    // K1: 20-22, K2: 23, intact. A: 200-204, its link into 204 lost (203
    // freed). B: 220-224 by its size, its chain 220 -> 221 -> 204 (its own
    // tail freed); C: 230-232 by its size, its chain 230 -> 204. Read at two
    // sectors a cluster, B's and C's chains would fit their sizes, and K2's
    // too: but the FAT's size fits one sector a cluster only. Read at the
    // other size, every file was read where nothing lies (zeros), unsaid.
    // Every byte of K1 and K2 stays right; A, B and C are said.
    Fat16Volume v;
    const QByteArray k1 = v.file("K1.BIN", Range(20, 22));
    const QByteArray k2 = v.file("K2.BIN", {23});
    const QByteArray a = v.file("A.BIN", Range(200, 204));
    const QByteArray b = v.file("B.BIN", Range(220, 224));
    const QByteArray c = v.file("C.BIN", Range(230, 232));
    v.link(203, 0);
    v.link(221, 204);
    for (std::uint32_t n = 222; n <= 224; ++n) v.link(n, 0);
    v.link(230, 204);
    for (std::uint32_t n = 231; n <= 232; ++n) v.link(n, 0);
    auto reads = scan(v);
    EXPECT_EQ(reads["K1.BIN"].bytes, k1);
    EXPECT_EQ(reads["K2.BIN"].bytes, k2);
    for (const char* name : {"A.BIN", "B.BIN", "C.BIN"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(reads[name].result, kItemReadPartial);
        EXPECT_FALSE(reads[name].error.isEmpty());
    }
    EXPECT_TRUE(reads["A.BIN"].bytes.startsWith(a.left(512)));
    EXPECT_TRUE(reads["B.BIN"].bytes.startsWith(b.left(512)));
    EXPECT_TRUE(reads["C.BIN"].bytes.startsWith(c.left(512)));
}

TEST_F(FatLostLinks, AFat16SectorLostInBothCopiesLeavesTheFatSixteenBitsAnEntry)
{
    // The volume's FAT is sized for its 20,287 clusters as FAT16; no FAT12
    // entry names a cluster past 4086. Forty-five one-cluster files (S) lie
    // at 256-300, whose entries the FAT's second sector held: zeroed in
    // both copies, their chains are gone at 16 bits an entry. Read 12 bits
    // an entry, those entries fall among the 0xFFFF of the one-cluster
    // files (T) at 2-255 and read as end marks: the S files "fit" FAT12
    // where they fit no FAT16 layout. A: 40-41; B: 30 then 80. At 12 bits
    // an entry A would run 40 -> 80 (B's link read as its own) and match
    // its size: B's bytes, as A's, unsaid. The FAT stays FAT16: A and B
    // are read whole along their own chains, and no file is read with
    // other bytes unsaid.
    Fat16Volume v;
    std::map<std::string, QByteArray> files;
    files["A.BIN"] = v.file("A.BIN", {40, 41});
    files["B.BIN"] = v.file("B.BIN", {30, 80});
    for (std::uint32_t c = 256; c <= 300; ++c) files["S" + std::to_string(c) + ".BIN"] = v.file("S" + std::to_string(c) + ".BIN", {c});
    for (std::uint32_t c = 2; c < 256; ++c)
        if (c != 30 && c != 40 && c != 41 && c != 80)
            files["T" + std::to_string(c) + ".BIN"] = v.file("T" + std::to_string(c) + ".BIN", {c});
    for (std::uint32_t n = 256; n < 512; ++n) v.link(n, 0);
    auto reads = scan(v);
    for (const char* name : {"A.BIN", "B.BIN"}) {
        EXPECT_EQ(reads[name].result, kItemReadComplete) << name << ": " << reads[name].error.toStdString();
        EXPECT_EQ(reads[name].bytes, files[name]) << name;
    }
    for (const auto& [name, bytes] : files) {
        ASSERT_TRUE(reads.count(name)) << name;
        if (reads[name].result == kItemReadComplete) {
            EXPECT_EQ(reads[name].bytes, bytes) << name;
        }
    }
}

TEST_F(FatLostLinks, AFat12VolumeWhoseTotalRunsPastItsEndIsStillReadTwelveBitsAnEntry)
{
    // A 16 MiB FAT12 volume as mkfs.fat makes it (8 KiB clusters, 2,043 of
    // them; FATs of 16 sectors). A total of 65,535 sectors in its boot
    // sector, past the volume's end, gives it 4,090 clusters: FAT16's, and
    // its FAT's size fits those at 16 bits an entry. The volume itself
    // holds fewer than FAT12 numbers: it is read 12 bits an entry, every
    // file whole and right, as with its own total.
    for (const bool wrongTotal : {false, true}) {
        SCOPED_TRACE(wrongTotal ? "total 65535" : "its own total");
        const QString image = dir_.filePath(QStringLiteral("fat12-%1.img").arg(wrongTotal));
        ASSERT_EQ(testmedia::run(QStringLiteral("mkfs.fat"),
                                 {QStringLiteral("-F"), QStringLiteral("12"), QStringLiteral("-i"),
                                  QStringLiteral("5EED2248"), QStringLiteral("-C"), image, QStringLiteral("16384")}),
                  0);
        std::map<std::string, QByteArray> files;
        for (const auto& [name, size] : std::vector<std::pair<std::string, int>>{
                 {"ONE.BIN", 3000}, {"TWO.BIN", 20000}, {"THREE.BIN", 50000}, {"FOUR.BIN", 8192}}) {
            QByteArray data(size, 0);
            for (int i = 0; i < size; ++i) data[i] = char(Pattern(name, std::uint32_t(i / 512))[std::size_t(i % 512)]);
            const QString local = dir_.filePath(QString::fromStdString(name));
            QFile f(local);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(data) == data.size());
            f.close();
            ASSERT_EQ(testmedia::run(QStringLiteral("mcopy"),
                                     {QStringLiteral("-i"), image, local, QStringLiteral("::/") + QString::fromStdString(name)},
                                     nullptr, nullptr, {QStringLiteral("MTOOLS_SKIP_CHECK=1")}),
                      0);
            files[name] = data;
        }
        if (wrongTotal) {
            QFile f(image);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.seek(19) && f.write("\xFF\xFF", 2) == 2);
        }
        auto reads = scanImage(image);
        for (const auto& [name, bytes] : files) {
            EXPECT_EQ(reads[name].result, kItemReadComplete) << name << ": " << reads[name].error.toStdString();
            EXPECT_EQ(reads[name].bytes, bytes) << name;
        }
    }
}

TEST_F(FatLostLinks, AChainThatJumpsIntoAnothersInOrderClusterHasItsRestGuessedAfterItsOwnEnd)
{
    // A: 10-11, its first entry leading into 21 instead (11 freed); B:
    // 20-21, which runs into 21 in order. Both chains fit their sizes
    // through 21; the jumping link is the likelier cross link: A's rest is
    // guessed in the free cluster after its own end, 11, said. Where 11 is
    // another entry's first cluster (C), nothing free follows A's end: A
    // reads on through 21 as before, said.
    for (const bool obstructed : {false, true}) {
        SCOPED_TRACE(obstructed ? "C's first cluster right after A's" : "a free cluster after A's");
        Fat16Volume v;
        const QByteArray a = v.file("A.BIN", obstructed ? std::vector<std::uint32_t>{10, 12} : Range(10, 11));
        const QByteArray b = v.file("B.BIN", Range(20, 21));
        if (obstructed) v.file("C.BIN", {11});
        v.link(10, 21);
        v.link(obstructed ? 12 : 11, 0);
        auto reads = scan(v);
        EXPECT_EQ(reads["A.BIN"].result, kItemReadPartial);
        EXPECT_TRUE(reads["A.BIN"].error.contains(kGuessed)) << reads["A.BIN"].error.toStdString();
        if (obstructed)
            EXPECT_EQ(reads["A.BIN"].bytes, a.left(512) + b.mid(512, a.size() - 512));
        else
            EXPECT_EQ(reads["A.BIN"].bytes, a);
        EXPECT_TRUE(reads["B.BIN"].bytes.startsWith(b.left(512)));
    }
}
