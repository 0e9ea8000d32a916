#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTranslator>
#include <clocale>
#include <memory>
#include <string>

#include "devices/GlobalApp.h"
#include "devices/SizeText.h"

// Expected texts were worked out in Python ("%.8g" cut after two decimals;
// exact fractions rounded half up), not with the code under test.

TEST(SizeText, FormatSize)
{
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 KB"},
        {512, "0.5 KB"},
        {1000, "0.97 KB"},
        {1023, "0.99 KB"},  // 0.99902344: cut, not rounded
        {1024, "1 KB"},
        {1536, "1.5 KB"},
        {1048575, "1023.99 KB"},
        {1048576, "1 MB"},
        {123456789, "117.73 MB"},
        {1073741823, "1024 MB"},  // eight significant digits round to 1024
        {1610612736, "1.5 GB"},
        {5381054798, "5.01 GB"},
        {1099511627776, "1024 GB"},
        {107374181326258176, "99999999 GB"},
        // too many digits for eight significant ones: the whole number
        {100000000ull << 30, "100000000 GB"},
        {UINT64_MAX, "17179869184 GB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(GlobalApp::FormatSize(c.bytes), QLatin1String(c.text));
    }
}

TEST(SizeText, FormatTotals)
{
    EXPECT_EQ(GlobalApp::FormatTotals(0, 0, 0), QStringLiteral("Total 0 KB in 0 File(s) in 0 Folder(s)"));
    EXPECT_EQ(GlobalApp::FormatTotals(1610612736, 4294967295u, 12),
              QStringLiteral("Total 1.5 GB in 4294967295 File(s) in 12 Folder(s)"));
}

TEST(SizeText, SectorAndByteSize)
{
    const struct {
        std::uint64_t sectors;
        const char* text;
    } sectorCases[] = {
        {0, "0.00 KB"},
        {1, "0.50 KB"},
        {2047, "1023.50 KB"},
        {2048, "1.00 MB"},
        {2304, "1.13 MB"},  // 1.125 rounds up
        {2097151, "1024.00 MB"},
        {2097152, "1.00 GB"},
        {3145729, "1.50 GB"},
        {976773168, "465.76 GB"},
        // more than 2^64 bytes: no wrap-around
        {UINT64_MAX, "8796093022208.00 GB"},
    };
    for (const auto& c : sectorCases) {
        SCOPED_TRACE(c.sectors);
        EXPECT_EQ(FormatSectorSize(c.sectors), QLatin1String(c.text));
    }

    const struct {
        std::uint64_t bytes;
        const char* text;
    } byteCases[] = {
        {0, "0.00 KB"},
        {1023, "1.00 KB"},
        {921600, "900.00 KB"},
        {1048575, "1024.00 KB"},
        {500107862016, "465.76 GB"},
        {UINT64_MAX, "17179869184.00 GB"},
    };
    for (const auto& c : byteCases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(FormatByteSize(c.bytes), QLatin1String(c.text));
    }
}

namespace {
// Marks every text of the "QObject" context it is asked for.
class MarkingTranslator : public QTranslator {
public:
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override
    {
        if (QByteArrayView(context) != "QObject") return {};
        return QLatin1Char('<') + QString::fromLatin1(sourceText).trimmed() + QLatin1Char('>');
    }
    bool isEmpty() const override { return false; }
};
}  // namespace

TEST(SizeText, FixedTextsAreTranslated)
{
    static int argc = 1;
    static char name[] = "engine_tests";
    static char* argv[] = {name, nullptr};
    // A translator needs an application object; making one sets the C locale
    // from the environment, so put the old one back afterwards.
    const std::string savedLocale = std::setlocale(LC_ALL, nullptr);
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);

    MarkingTranslator translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    const QString size = GlobalApp::FormatSize(1610612736);
    const QString kb = GlobalApp::FormatSize(512);
    const QString mb = GlobalApp::FormatSize(1048576);
    const QString totals = GlobalApp::FormatTotals(0, 1, 2);
    QCoreApplication::removeTranslator(&translator);
    app.reset();
    std::setlocale(LC_ALL, savedLocale.c_str());

    EXPECT_EQ(size, QStringLiteral("1.5<GB>"));
    EXPECT_EQ(kb, QStringLiteral("0.5<KB>"));
    EXPECT_EQ(mb, QStringLiteral("1<MB>"));
    EXPECT_EQ(totals, QStringLiteral("<Total>0<KB><in>1<File(s)><in>2<Folder(s)>"));
    // Sector sizes are not translated.
    EXPECT_EQ(FormatSectorSize(1), QStringLiteral("0.50 KB"));
}
