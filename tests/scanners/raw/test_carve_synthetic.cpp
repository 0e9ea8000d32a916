// Files of formats no tool here writes, built from their structures by
// tests/media/make-carve-synthetic.py and laid into random filler: each is
// carved at its offset under the right type with the size, previews, name
// and creation time its format's rules give.
#include <gtest/gtest.h>

#include <QFile>
#include <map>

#include "support/TestMedia.h"
#include "tests/scanners/raw/CarveImageScan.h"

TEST(CarveSynthetic, EveryFileIsCarvedWithItsSizePreviewsNameAndDate)
{
    QFile manifest(testmedia::path(QStringLiteral("carve-synthetic.manifest")));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    std::map<std::uint64_t, CarvedFile> found;
    ASSERT_NO_FATAL_FAILURE(rawtest::carveTestImage(QStringLiteral("carve-synthetic.img"), found));

    int files = 0;
    while (!manifest.atEnd()) {
        const QList<QByteArray> c = manifest.readLine().chopped(1).split('\t');
        ASSERT_EQ(c.size(), 10);
        ++files;
        const std::uint64_t offset = c[0].toULongLong();
        const QString type = QString::fromLatin1(c[1]);
        SCOPED_TRACE(c[2].toStdString());
        const CarvedFile* hit = rawtest::carvedAt(found, offset);
        ASSERT_NE(hit, nullptr) << "nothing carved at " << offset;
        const CarvedFile& f = *hit;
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
    EXPECT_GE(files, 30);
    App().ImageMode = 0;
}
