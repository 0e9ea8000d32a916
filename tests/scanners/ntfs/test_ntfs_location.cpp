// Location and category scans of the NTFS quick scan. The folder's record
// comes from a resolver put in by the test (a mounted volume's inode
// number in the program; the shell test mounts one for real).
#include "tests/scanners/ntfs/NtfsTestSupport.h"

#include <QSet>

using namespace ntfstest;

namespace {

// Runs whole quick scans over a test image, narrowed to one folder or to chosen file types, and
// compares the listed paths. The narrowing is set through App(), whose state outlives a single
// test, so TearDown puts it back. RecordOf scans without narrowing to find a folder's record
// number and has to run before LocationScan, which leaves its settings in place. FixedResolver
// then hands the scanner that number, whatever path is asked for, so no volume need be mounted.
class FixedResolver : public LocationResolver {
public:
    FixedResolver(QString source, std::uint32_t record) : source_(std::move(source)), record_(record) {}
    LocationTarget Resolve(const QString&) override { return {source_, record_, true}; }
    std::uint32_t CountEntries(const QString&) override { return 50; }

private:
    QString source_;
    std::uint32_t record_;
};

class NtfsLocationTest : public testing::Test {
protected:
    void TearDown() override
    {
        App().ImageMode = 0;
        App().ScanLocationKind = 0;
        App().ScanLocationPath.clear();
        App().RecoveryCategoryFlags = {};
        App().SelectedExtensionList.clear();
        App().SetWorkerEnded();
        App().SetScanRunning(false, false);
        App().Store().ClearResults();
    }
    // Record numbers of the folders of the all-types quick scan.
    std::uint32_t RecordOf(const QString& image, const QString& path)
    {
        ImageSource source(image);
        NTFileSys scanner;
        const auto items = QuickScan(scanner);
        const ScannedItem* i = FindPath(items, path);
        EXPECT_TRUE(i) << path.toStdString();
        // Record 0 is the $MFT itself, so 0 can stand for a folder that was not found.
        return i ? i->record.Id : 0;
    }
    // The image is what gets scanned, while source is the volume the resolver says the folder lies
    // on; the two must agree for the folder to be listed.
    std::vector<ScannedItem> LocationScan(const QString& image, std::uint32_t record, const QString& source)
    {
        ImageSource s(image);
        App().ScanLocationKind = 3;
        App().ScanLocationPath = QStringLiteral("/mnt/chosen");
        NTFileSys scanner;
        scanner.SetLocationResolver(std::make_shared<FixedResolver>(source, record));
        return QuickScan(scanner);
    }
    static QStringList Paths(const std::vector<ScannedItem>& items)
    {
        QStringList out;
        for (const ScannedItem& i : items) out << i.path;
        return out;
    }
};

}  // namespace

TEST_F(NtfsLocationTest, ListsTheChosenFolderSubtreeUnderItsPath)
{
    const QString image = testmedia::path(QStringLiteral("ntfs-mixed.img"));
    const std::uint32_t reports = RecordOf(image, QStringLiteral("Documents/Reports"));
    ASSERT_NE(reports, 0u);
    const auto items = LocationScan(image, reports, image);
    const QStringList paths = Paths(items);
    // Documents is listed as the parent of the chosen folder, with nothing else from it. The
    // comparison also fixes the order: a folder comes before what it holds, and here report-q1.bin
    // before the subfolder.
    EXPECT_EQ(paths, (QStringList{QStringLiteral("Documents"), QStringLiteral("Documents/Reports"),
                                  QStringLiteral("Documents/Reports/report-q1.bin"),
                                  QStringLiteral("Documents/Reports/2024"),
                                  QStringLiteral("Documents/Reports/2024/annual.bin")}));
    const ScannedItem* annual = FindPath(items, QStringLiteral("Documents/Reports/2024/annual.bin"));
    ASSERT_TRUE(annual);
    // The plus sign hands EXPECT_EQ a copy of the value instead of a reference to the field.
    EXPECT_EQ(+annual->record.Size, 300000u);
    // What the location scan lists reads back through the scanner.
    ImageSource s(image);
    NTFileSys reader;
    reader.ResetScanState();
    reader.SetupFromSelectedDrive(1);
    // The boot sector says where the MFT starts, so it has to be read before the run list of the
    // MFT can be loaded.
    ASSERT_TRUE(reader.ReadBootSector());
    ASSERT_TRUE(reader.LoadMftRunList());
    EXPECT_EQ(ReadItem(reader, annual->record).size(), 300000u);
}

TEST_F(NtfsLocationTest, DeletedFilesAndFoldersOfTheWalkedFoldersAreListed)
{
    const QString image = testmedia::path(QStringLiteral("ntfs-mixed.img"));
    const std::uint32_t trash = RecordOf(image, QStringLiteral("Trash"));
    const auto items = LocationScan(image, trash, image);
    const QStringList paths = Paths(items);
    // Old Project is itself deleted, yet main.c two levels below it is expected, so the walk has
    // to go on into deleted folders.
    for (const char* p : {"Trash/notes.txt", "Trash/data.bin", "Trash/Old Project", "Trash/Old Project/src/main.c"}) {
        const ScannedItem* i = FindPath(items, QString::fromUtf8(p));
        ASSERT_TRUE(i) << p << "\n" << paths.join(u'\n').toStdString();
        EXPECT_TRUE(i->record.Flags & kFlagDeleted) << p;
    }
    // A path in the root must be missing, since the chosen folder is Trash.
    EXPECT_FALSE(paths.contains(QStringLiteral("tiny.txt")));
}

TEST_F(NtfsLocationTest, AFolderOfAnotherVolumeOrAnUnknownRecordGivesNothingAndTheDeepScan)
{
    const QString image = testmedia::path(QStringLiteral("ntfs-mixed.img"));
    const std::uint32_t reports = RecordOf(image, QStringLiteral("Documents/Reports"));
    // The first pair has a valid record on a different source, the second the right source with a
    // record number the image does not hold.
    for (const auto& [record, source] : {std::pair<std::uint32_t, QString>{reports, QStringLiteral("/dev/null")},
                                         std::pair<std::uint32_t, QString>{0xFFFFFF, image}}) {
        ImageSource s(image);
        App().ScanLocationKind = 3;
        App().ScanLocationPath = QStringLiteral("/mnt/chosen");
        // The scan is set up here and not through LocationScan because the scanner itself is asked
        // for its outcome afterwards.
        NTFileSys scanner;
        scanner.SetLocationResolver(std::make_shared<FixedResolver>(source, record));
        QuickScan(scanner);
        // Nothing was listed by the location scan, so the deep scan followed.
        EXPECT_EQ(scanner.LastQuickScanOutcome(), NTFileSys::QuickScanOutcome::NothingFound);
        EXPECT_EQ(scanner.LocationEntryCount, 0u);
        EXPECT_EQ(App().PhaseText, QStringLiteral("Phase 4 of 4"));
    }
}

TEST_F(NtfsLocationTest, CategoryScanListsOnlyChosenTypesWithTheirFolderChains)
{
    const QString image = testmedia::path(QStringLiteral("ntfs-mixed.img"));
    {
        ImageSource s(image);
        App().RecoveryCategoryFlags = {0, 0, 0, 0, 0, 1, 0, 0};  // photos
        // Turns the flags into the extension list, so it has to come after they are set.
        App().BuildSelectedExtensionList();
        NTFileSys scanner;
        const auto items = QuickScan(scanner);
        EXPECT_EQ(Paths(items), (QStringList{QStringLiteral("Pictures"), QStringLiteral("Pictures/Holiday"),
                                             QStringLiteral("Pictures/Holiday/beach.jpg"),
                                             QStringLiteral("Pictures/Holiday/sunset.jpg")}));
        EXPECT_EQ(App().PhaseText, QStringLiteral("Phase 2 of 2"));
    }
    {
        // A file whose parent record was never a folder the collection
        // read: a placeholder inside "Lost Folder(s)".
        ImageSource s(image);
        App().RecoveryCategoryFlags = {0, 1, 0, 0, 0, 0, 0, 0};
        // Set directly and not built from the flags, so the list holds just BIN.
        App().SelectedExtensionList = QStringList{QStringLiteral("BIN")};
        NTFileSys scanner;
        const auto items = QuickScan(scanner);
        const QStringList paths = Paths(items);
        EXPECT_TRUE(paths.contains(QStringLiteral("Documents/Reports/2024/annual.bin")));
        EXPECT_TRUE(paths.contains(QStringLiteral("Lost Folder(s)/Folder 112/orphan.bin"))) << paths.join(u'\n').toStdString();
        const ScannedItem* lost = FindPath(items, QStringLiteral("Lost Folder(s)"));
        ASSERT_TRUE(lost);
        EXPECT_EQ(+lost->record.Id, 268435455u);
        for (const ScannedItem& i : items) {
            // Folders are listed for the sake of the path to a chosen file, so the name test is
            // for files alone.
            if (!(i.record.Attributes & kAttrFolder)) {
                EXPECT_TRUE(i.name.endsWith(QStringLiteral(".bin"))) << i.path.toStdString();
            }
        }
        // Each folder once.
        QSet<QString> unique(paths.begin(), paths.end());
        // A path listed twice would make the set smaller than the list; this covers files as well.
        EXPECT_EQ(unique.size(), paths.size());
    }
}

TEST_F(NtfsLocationTest, SelectedFileTypes)
{
    App().SelectedExtensionList = QStringList{QStringLiteral("JPG"), QStringLiteral("PDF")};
    const struct {
        const char16_t* name;
        int selected;
    } cases[] = {{u"a.jpg", 1}, {u"B.JPG", 1}, {u"x.jpeg.bak", 0}, {u"noext", 0}, {u"dots.in.name.pdf", 1}, {u"", 0}};
    // The part after the last dot counts and its case does not: B.JPG matches JPG, while
    // x.jpeg.bak is judged by bak.
    for (const auto& c : cases) EXPECT_EQ(NTFileSys::IsSelectedFileType(c.name), c.selected);
    App().SelectedExtensionList.clear();
    // An empty list selects nothing, not everything.
    EXPECT_EQ(NTFileSys::IsSelectedFileType(u"a.jpg"), 0);
}
