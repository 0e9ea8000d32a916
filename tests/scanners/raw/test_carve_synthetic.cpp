// Files of formats no tool here writes, built from their structures by
// tests/media/make-carve-synthetic.py and laid into random filler: each is
// carved at its offset under the right type with the size, previews, name
// and creation time its format's rules give.
#include <gtest/gtest.h>

#include <QFile>
#include <map>

#include "devices/SectorAccess.h"
#include "scanners/raw/HeaderList.h"
#include "scanners/raw/RawCarveScan.h"
#include "support/TestMedia.h"
#include "tests/scanners/raw/RawTestSupport.h"

TEST(CarveSynthetic, EveryFileIsCarvedWithItsSizePreviewsNameAndDate)
{
    QFile manifest(testmedia::path(QStringLiteral("carve-synthetic.manifest")));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    HeaderList list;
    ASSERT_TRUE(list.Load(rawtest::builtDatabase()).ok());
    const SignatureIndex index(list.ActiveHeaderList);

    GlobalApp& g = App();
    g.RaidMode = 0;
    g.ImagePath = testmedia::path(QStringLiteral("carve-synthetic.img"));
    g.ImageMode = 1;
    const std::uint64_t sectors = std::uint64_t(QFile(g.ImagePath).size()) / 512;
    std::map<std::uint64_t, CarvedFile> found;
    RawCarveScan scan(kImageOrRaidDriveId, 0, sectors, 4096, index);
    const RawCarveStats stats = scan.Run([&](const CarvedFile& f) { found[f.startSector] = f; });
    EXPECT_EQ(stats.readErrors, 0u);

    int files = 0;
    while (!manifest.atEnd()) {
        const QList<QByteArray> c = manifest.readLine().chopped(1).split('\t');
        ASSERT_EQ(c.size(), 10);
        ++files;
        const std::uint64_t offset = c[0].toULongLong();
        const QString type = QString::fromLatin1(c[1]);
        SCOPED_TRACE(c[2].toStdString());
        const auto it = found.find(offset / 512);
        ASSERT_NE(it, found.end()) << "nothing carved at " << offset;
        const CarvedFile& f = it->second;
        EXPECT_EQ(f.typeName, type);
        EXPECT_EQ(+f.record.Size, c[3].toULongLong());
        EXPECT_EQ(+f.record.Preview1Offset, c[4].toUInt());
        EXPECT_EQ(+f.record.Preview1Length, c[5].toUInt());
        EXPECT_EQ(+f.record.Preview2Offset, c[6].toUInt());
        EXPECT_EQ(+f.record.Preview2Length, c[7].toUInt());
        QString name = QString::fromLatin1(c[8]);
        name.replace(QStringLiteral("{s}"), QString::number(f.startSector));
        const QString expected = (name.isEmpty() ? QString::number(f.cluster) : name) + QLatin1Char('.') + type;
        EXPECT_EQ(f.name, expected);
        EXPECT_EQ(+f.record.CreatedTime, c[9].toULongLong());
    }
    EXPECT_GE(files, 28);
    g.ImageMode = 0;
}
