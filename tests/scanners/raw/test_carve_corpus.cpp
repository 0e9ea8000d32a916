// Real files made by Debian tools, laid into random filler at cluster
// boundaries (tests/media/make-carve-corpus.py): each is carved at its
// offset, filed under the right type, with its bytes (for PDF the file is a
// prefix of the carved bytes).
#include <gtest/gtest.h>

#include <QFile>
#include <map>

#include "devices/SectorAccess.h"
#include "scanners/raw/HeaderList.h"
#include "scanners/raw/RawCarveScan.h"
#include "support/TestMedia.h"
#include "tests/scanners/raw/RawTestSupport.h"

TEST(CarveCorpus, EverySampleIsCarvedWholeAtItsOffset)
{
    QFile manifest(testmedia::path(QStringLiteral("carve.manifest")));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    HeaderList list;
    ASSERT_TRUE(list.Load(rawtest::builtDatabase()).ok());
    const SignatureIndex index(list.ActiveHeaderList);

    GlobalApp& g = App();
    g.RaidMode = 0;
    g.ImagePath = testmedia::path(QStringLiteral("carve.img"));
    g.ImageMode = 1;
    const std::uint64_t sectors = std::uint64_t(QFile(g.ImagePath).size()) / 512;
    std::map<std::uint64_t, CarvedFile> found;
    RawCarveScan scan(kImageOrRaidDriveId, 0, sectors, 4096, index);
    const RawCarveStats stats = scan.Run([&](const CarvedFile& f) { found[f.startSector] = f; });
    EXPECT_EQ(stats.readErrors, 0u);

    int samples = 0;
    while (!manifest.atEnd()) {
        const QList<QByteArray> c = manifest.readLine().trimmed().split('\t');
        ASSERT_EQ(c.size(), 4);
        ++samples;
        const std::uint64_t offset = c[0].toULongLong();
        const QString type = QString::fromLatin1(c[1]);
        SCOPED_TRACE(c[2].toStdString());
        const auto it = found.find(offset / 512);
        ASSERT_NE(it, found.end()) << "nothing carved at " << offset;
        EXPECT_EQ(it->second.typeName, type);
        const std::vector<std::uint8_t> original = testmedia::readFile(testmedia::path(QString::fromLatin1(c[2])));
        const std::uint64_t size = it->second.record.Size;
        if (c[3] == "exact")
            EXPECT_EQ(size, original.size());
        else
            EXPECT_GE(size, original.size());
        std::vector<std::uint8_t> carved((size + 511) / 512 * 512);
        ASSERT_TRUE(ReadWriteSectors(kImageOrRaidDriveId, offset / 512, carved.data(), std::uint32_t(carved.size())));
        carved.resize(std::min<std::size_t>(std::size_t(size), original.size()));
        EXPECT_TRUE(carved == original);
    }
    EXPECT_GE(samples, 44);
    g.ImageMode = 0;
}
