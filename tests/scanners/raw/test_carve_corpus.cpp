// Real files made by Debian tools, laid into random filler at cluster
// boundaries (tests/media/make-carve-corpus.py): each is carved at its
// offset, filed under the right type, with its bytes (for a sample marked
// "prefix" the file is a prefix of the carved bytes).
#include <gtest/gtest.h>

#include <QFile>
#include <map>

#include "devices/SectorAccess.h"
#include "support/TestMedia.h"
#include "tests/scanners/raw/CarveImageScan.h"

TEST(CarveCorpus, EverySampleIsCarvedWholeAtItsOffset)
{
    QFile manifest(testmedia::path(QStringLiteral("carve.manifest")));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    std::map<std::uint64_t, CarvedFile> found;
    ASSERT_NO_FATAL_FAILURE(rawtest::carveTestImage(QStringLiteral("carve.img"), found));

    int samples = 0;
    while (!manifest.atEnd()) {
        const QList<QByteArray> c = manifest.readLine().trimmed().split('\t');
        ASSERT_EQ(c.size(), 4);
        ++samples;
        const std::uint64_t offset = c[0].toULongLong();
        const QString type = QString::fromLatin1(c[1]);
        SCOPED_TRACE(c[2].toStdString());
        const CarvedFile* hit = rawtest::carvedAt(found, offset);
        ASSERT_NE(hit, nullptr) << "nothing carved at " << offset;
        EXPECT_EQ(hit->typeName, type);
        const std::vector<std::uint8_t> original = testmedia::readFile(testmedia::path(QString::fromLatin1(c[2])));
        const std::uint64_t size = hit->record.Size;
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
    App().ImageMode = 0;
}
