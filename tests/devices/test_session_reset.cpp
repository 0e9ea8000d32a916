/*
 * Checks that resetting the application session drops what a scan left behind: pages, scanners,
 * the extension choice, a script file in two directories and the store's session indexes. Dummy
 * objects placed in the global pointers and watched from outside show what is deleted, when and in
 * which order. The number given to ResetSession names the caller, and callers 1 to 5 each keep one
 * page. The results window is deleted through the event queue, so the tests deliver deferred
 * deletes by hand.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QStandardPaths>
#include <cstdlib>
#include <string>
#include <vector>

#include "devices/GlobalApp.h"
#include "store/FoundItemStore.h"
#include "support/TestMedia.h"

namespace {

// Kept outside the scanners because it is read after they are gone. It is cleared for each caller,
// so every round compares a fresh sequence.
std::vector<std::string> lifeLog;

// Stands in for a page window: a signal to disconnect and the teardown the
// results window offers.
class FakePage : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    int tearDowns = 0;
    // Q_INVOKABLE makes the method callable by name through a plain QObject pointer, without
    // knowledge of this class.
    Q_INVOKABLE void TearDownPage() { ++tearDowns; }
signals:
    void Ping();
};

// Stands in for an optical scanner: records freeing and deletion.
class FakeOpticalScanner : public QObject {
    Q_OBJECT
public:
    explicit FakeOpticalScanner(std::string name) : name_(std::move(name)) {}
    ~FakeOpticalScanner() override { lifeLog.push_back(name_ + " deleted"); }
    Q_INVOKABLE void FreeScanLists() { lifeLog.push_back(name_ + " freed"); }

private:
    std::string name_;
};

// Fills the global pointers with new objects and keeps a watch on each. It has no destructor that
// deletes them: the resets under test must do that.
struct Session {
    // Each QPointer turns null once its object is deleted, so the test can ask about an object
    // without touching freed memory.
    QPointer<QObject> results, lost, driveList, home, createImage;
    QPointer<QObject> fat, exFat, ntfs, cd, udf, hfs;
    FakePage* resultsPage = nullptr;

    explicit Session(GlobalApp& g)
    {
        resultsPage = new FakePage;
        g.ResultsWindow = results = resultsPage;
        // The same object sits behind two global pointers, and a reset that deletes it has to
        // clear both.
        g.ResultsWindowInstance = resultsPage;
        g.LostPartitionPage = lost = new FakePage;
        g.DriveListPage = driveList = new FakePage;
        g.HomeWindow = home = new FakePage;
        g.HomeWindowInstance = home;
        g.CreateImagePage = createImage = new FakePage;
        g.FatScanner = fat = new QObject;
        g.ExFatScanner = exFat = new QObject;
        g.NtfsScanner = ntfs = new QObject;
        g.CdScanner = cd = new FakeOpticalScanner("cd");
        g.UdfScanner = udf = new FakeOpticalScanner("udf");
        g.HfsScanner = hfs = new FakeOpticalScanner("hfs");
        g.SelectedExtensionList = QStringList{QStringLiteral("JPG"), QStringLiteral("PNG")};
    }
};

// Deferred deletes are carried out by the application's event dispatch.
void processDeferredDeletes()
{
    if (!QCoreApplication::instance()) {
        // Static because QCoreApplication keeps referring to argc and argv for as long as it
        // lives.
        static int argc = 1;
        static char name[] = "engine_tests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
    // A null receiver means all objects with such events posted in this thread.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

TEST(SessionReset, EachCallerKeepsItsOwnPage)
{
    GlobalApp& g = App();
    // Callers 6 and 7 match none of the pages below, so they check a reset that spares nothing.
    for (int caller = 1; caller <= 7; ++caller) {
        SCOPED_TRACE(caller);
        lifeLog.clear();
        Session s(g);
        int pings = 0;
        QObject::connect(s.resultsPage, &FakePage::Ping, [&] { ++pings; });

        g.ResetSession(caller);

        // Scanners: all gone, optical ones freed before they are deleted.
        EXPECT_TRUE(s.fat.isNull() && s.exFat.isNull() && s.ntfs.isNull());
        EXPECT_TRUE(s.cd.isNull() && s.udf.isNull() && s.hfs.isNull());
        EXPECT_EQ(g.FatScanner, nullptr);
        EXPECT_EQ(g.ExFatScanner, nullptr);
        EXPECT_EQ(g.NtfsScanner, nullptr);
        EXPECT_EQ(g.CdScanner, nullptr);
        EXPECT_EQ(g.UdfScanner, nullptr);
        EXPECT_EQ(g.HfsScanner, nullptr);
        // One exact sequence proves both rules: each scanner frees its lists before its own
        // deletion, and is finished before the next one starts.
        EXPECT_EQ(lifeLog, (std::vector<std::string>{"cd freed", "cd deleted", "udf freed", "udf deleted",
                                                     "hfs freed", "hfs deleted"}));
        EXPECT_TRUE(g.SelectedExtensionList.isEmpty());

        // The four other pages go at once; the results window after the
        // event loop has run, torn down and cut off from its receivers first.
        const struct {
            QPointer<QObject>* watch;
            QObject** member;
            int spares;
        } pages[] = {{&s.lost, &g.LostPartitionPage, 2},
                     {&s.driveList, &g.DriveListPage, 3},
                     {&s.home, &g.HomeWindow, 4},
                     {&s.createImage, &g.CreateImagePage, 5}};
        for (const auto& p : pages) {
            if (caller == p.spares) {
                EXPECT_FALSE(p.watch->isNull());
                EXPECT_EQ(*p.member, p.watch->data());
            } else {
                EXPECT_TRUE(p.watch->isNull());
                EXPECT_EQ(*p.member, nullptr);
            }
        }
        // The second pointer to the home window must follow the first, or it would dangle after
        // the deletion.
        EXPECT_EQ(g.HomeWindowInstance, caller == 4 ? s.home.data() : nullptr);
        if (caller == 1) {
            EXPECT_EQ(g.ResultsWindow, s.resultsPage);
            EXPECT_EQ(s.resultsPage->tearDowns, 0);
        } else {
            EXPECT_EQ(g.ResultsWindow, nullptr);
            EXPECT_EQ(g.ResultsWindowInstance, nullptr);
            ASSERT_FALSE(s.results.isNull());  // deferred
            EXPECT_EQ(s.resultsPage->tearDowns, 1);
            // The window still exists here, as no events have been dispatched. A count of 0
            // therefore shows that its connections were cut, not that the sender was gone.
            emit s.resultsPage->Ping();
            EXPECT_EQ(pings, 0);
            processDeferredDeletes();
            EXPECT_TRUE(s.results.isNull());
        }

        // The context is usable again: the spared page goes with the next reset.
        g.ResetSession(PageImagingProgress);
        processDeferredDeletes();
        EXPECT_TRUE(s.results.isNull() && s.lost.isNull() && s.driveList.isNull() && s.home.isNull() &&
                    s.createImage.isNull());
    }
}

TEST(SessionReset, ConversionScriptIsRemovedWhereverItLies)
{
    const QString home = testmedia::tempDir();
    const QString tmp = testmedia::tempDir();
    // qgetenv gives a null array for an unset variable, which differs from an empty one. restore()
    // relies on this to unset the variable again instead of leaving it empty.
    const QByteArray oldHome = qgetenv("HOME"), oldTmp = qgetenv("TMPDIR"), oldXdg = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.toLocal8Bit());
    qputenv("TMPDIR", tmp.toLocal8Bit());
    // Qt looks up the documents directory in the user's configuration, so this has to point into
    // the temporary home too.
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toLocal8Bit());
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Stops before any file is created if the documents directory lies outside the temporary home,
    // since the test would otherwise delete files in a real one.
    ASSERT_TRUE(documents.startsWith(home)) << documents.toStdString();
    QDir().mkpath(documents);
    const QString inDocuments = documents + QStringLiteral("/cnvdoc.vbs");
    const QString inTemp = tmp + QStringLiteral("/cnvdoc.vbs");
    // Begins with the script's full name, so its survival shows that the removal matches the exact
    // name and not a prefix.
    const QString neighbour = documents + QStringLiteral("/cnvdoc.vbs.txt");
    auto touch = [](const QString& p) {
        QFile f(p);
        return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
    };
    ASSERT_TRUE(touch(inDocuments) && touch(inTemp) && touch(neighbour));

    App().ResetSession(PageRecoveryFromImage);
    EXPECT_FALSE(QFile::exists(inDocuments));
    EXPECT_FALSE(QFile::exists(inTemp));
    EXPECT_TRUE(QFile::exists(neighbour));

    App().ResetSession(PageRecoveryFromImage);  // missing script: no error
    ASSERT_TRUE(touch(inDocuments));
    App().ResetSession(PageRecoveryFromImage);  // again: reappeared, removed again
    EXPECT_FALSE(QFile::exists(inDocuments));

    auto restore = [](const char* name, const QByteArray& v) {
        if (v.isNull()) qunsetenv(name);
        else qputenv(name, v);
    };
    restore("HOME", oldHome);
    restore("TMPDIR", oldTmp);
    restore("XDG_CONFIG_HOME", oldXdg);
}

#include "test_session_reset.moc"

TEST(SessionReset, EmptiesTheStoreSessionIndexesButKeepsTheEntries)
{
    GlobalApp& g = App();
    FoundItemStore& store = g.Store();
    // The store belongs to the global context and may hold data from earlier tests, so both its
    // results and its session are emptied first.
    store.ClearResults();
    store.ResetScanSession();
    // Set by hand before each add to the number of entries including the new one: 1 for the root,
    // 2 for the file.
    g.EntriesFoundCount = 1;
    store.AddRootEntry(1, QStringLiteral("Data"));
    g.EntriesFoundCount = 2;
    FoundItemRecord file;
    file.Id = 77;
    file.ParentId = 0;
    file.Size = 10;
    file.Attributes = kAttrFile;
    store.AddFoundEntry(file, u"photo.jpg", 1);
    // The store picks the root's id, so it is read back rather than assumed.
    const std::uint32_t rootId = store.FoundItemListEntry(0)->Record().Id;
    // The indexes must be filled before the reset, or finding them empty afterwards would prove
    // nothing.
    ASSERT_TRUE(store.ChildrenByParentId().contains(rootId));
    ASSERT_FALSE(store.TypeIdList().isEmpty());

    g.ResetSession(PageResults);

    EXPECT_FALSE(store.ChildrenByParentId().contains(rootId));
    EXPECT_TRUE(store.TypeIdList().isEmpty());
    EXPECT_TRUE(store.ParentIdById().values(77).isEmpty());
    EXPECT_TRUE(store.EntriesById().contains(77));  // the entries stay
    // The entries outlive the reset, so the test clears them and the count itself.
    store.ClearResults();
    g.EntriesFoundCount = 0;
}
