// The saved-scan history ring as the settings store holds it (entries
// numbered from 1, the size, the count of every save), and the default
// name of a saved scan.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "devices/Settings.h"
#include "scanstate/SavedScanHistory.h"
#include <QDateTime>
#include <cctype>

namespace {

// Checks where a newly saved scan's path lands in a history of ten entries, and how the default
// name of a saved scan is formed. Each ring case seeds the settings store, adds one path through
// AddSavedScanToHistory and reads the raw keys back. The store is shared, so a case clears it
// before seeding and again at its end.
struct RingCase {
    const char* name;
    int entriesBefore;  // paths already in the array
    int countBefore;    // "SaveScanInformationCount" before (-1: missing)
    // Below ten entries the path is appended; with ten it goes to entry count % 10 + 1, so a count
    // of 15 gives 6 and 19 gives 10.
    int entryWritten;   // the entry (from 1) that names the new path
    int sizeAfter;
    int countAfter;
};

class SavedScanRing : public ::testing::TestWithParam<RingCase> {};

TEST_P(SavedScanRing, TheNewPathLandsInItsEntry)
{
    const RingCase& c = GetParam();
    auto settings = OpenInfoSettings();
    settings->clear();
    if (c.entriesBefore > 0) {
        settings->beginWriteArray(kSaveScanInformationArray);
        for (int i = 0; i < c.entriesBefore; ++i) {
            // QSettings takes indexes from 0 but numbers the stored keys from 1, so index 0
            // becomes entry 1.
            settings->setArrayIndex(i);
            settings->setValue(kSaveScanInformationArray, QStringLiteral("/old/%1.DAT").arg(i + 1));
        }
        // Writes the array's size and leaves its group; without it the count below would be stored
        // inside the array.
        settings->endArray();
    }
    if (c.countBefore >= 0) settings->setValue(QStringLiteral("SaveScanInformationCount"), c.countBefore);
    // Written out and closed before the call, so that the seeded values are in the file the raw
    // read looks at.
    settings->sync();
    settings.reset();

    AddSavedScanToHistory(QStringLiteral("/new/scan.DAT"));

    // Read by full key names, which pins the stored layout and not just what the program's own
    // reader returns.
    const QSettings raw(OpenInfoSettings()->fileName(), QSettings::IniFormat);
    EXPECT_EQ(raw.value(QStringLiteral("SaveScanInformation/size")).toInt(), c.sizeAfter);
    EXPECT_EQ(raw.value(QStringLiteral("SaveScanInformationCount")).toInt(), c.countAfter);
    // Goes through all entries, since the other paths must stay where they were.
    for (int entry = 1; entry <= c.sizeAfter; ++entry) {
        const QString stored =
            raw.value(QStringLiteral("SaveScanInformation/%1/SaveScanInformation").arg(entry)).toString();
        if (entry == c.entryWritten)
            EXPECT_EQ(stored, QStringLiteral("/new/scan.DAT")) << "entry " << entry;
        else
            EXPECT_EQ(stored, QStringLiteral("/old/%1.DAT").arg(entry)) << "entry " << entry;
    }
    OpenInfoSettings()->clear();
}

INSTANTIATE_TEST_SUITE_P(History, SavedScanRing,
                         ::testing::Values(RingCase{"empty", 0, -1, 1, 1, 1},
                                           RingCase{"three", 3, 3, 4, 4, 4},
                                           RingCase{"ten, count ten", 10, 10, 1, 10, 11},
                                           RingCase{"ten, count fifteen", 10, 15, 6, 10, 16},
                                           RingCase{"ten, count nineteen", 10, 19, 10, 10, 20}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             // GoogleTest accepts only letters, digits and underscores here: "ten,
                             // count ten" becomes "ten__count_ten". Names must still differ after
                             // this.
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST(SavedScanName, DesktopNameWithTheTimeAndNoColon)
{
    const QDateTime at(QDate(2026, 3, 9), QTime(13, 26, 26));
    const QString path = DefaultSaveScanPath(at);
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // The desktop path Qt reports need not exist, in which case the home folder is expected.
    const QString folder = !desktop.isEmpty() && QFileInfo(desktop).isDir() ? desktop : QDir::homePath();
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(folder).absoluteFilePath());
    const QString name = QFileInfo(path).fileName();
    EXPECT_TRUE(name.startsWith(QStringLiteral("ZUB Scan ,") + at.date().toString(Qt::TextDate) + QLatin1Char(' ')))
        << name.toStdString();
    // The time 13:26:26 appears with hyphens in place of its colons.
    EXPECT_TRUE(name.endsWith(QStringLiteral(" 13-26-26"))) << name.toStdString();
    EXPECT_FALSE(name.contains(QLatin1Char(':')));
}

}  // namespace
