// The saved-scan page: its list from the two settings arrays, adding and
// removing rows, the size texts, the details, the drive hint, and resuming
// a scan into a new results window (a stand-in window that records what it
// is asked).
//
// With BK_SCREENSHOT_DIR set, the page is saved there as PNG pictures (the
// list with details, and the drive hint).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <QPointer>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>

#include "devices/DriveIdMap.h"
#include "scanstate/SavedScanHistory.h"
#include "scanstate/ScanStateFormat.h"
#include "scanstate/widgets/ResumeRecovery.h"
#include "preferences/widgets/QPreferencesMainWindow.h"
#include "tests/ui/kit/KitTestSupport.h"
#include "tests/ui/pages/PagesTestSupport.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/pages/PageServices.h"

namespace {

// The two blocks a saved file begins with: enough for the page, which
// reads nothing more; the source is an image file (node type 7).
void writeSavedFile(const QString& path, std::uint8_t fileKind, const QString& source,
                    const QString& description = QStringLiteral("DATA (sdb1)"),
                    const std::function<void(ScanStateHeader&)>& more = {})
{
    ScanStateHeader h;
    h.Kind = ScanKindFat;
    h.NodeType = 7;
    h.SourcePath = source;
    if (more) more(h);
    ScanInfoRecord info;
    info.DateText = QStringLiteral("2026-1-2 Fri 03:04:05");
    info.Description = description;
    info.FileKind = fileKind;
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    const auto a = h.Serialize();
    const auto b = info.Serialize();
    f.write(reinterpret_cast<const char*>(a.data()), qint64(a.size()));
    f.write(reinterpret_cast<const char*>(b.data()), qint64(b.size()));
}

void writeArray(const QString& array, const QStringList& paths)
{
    auto s = OpenInfoSettings();
    s->beginWriteArray(array, int(paths.size()));
    for (int i = 0; i < paths.size(); ++i) {
        s->setArrayIndex(i);
        s->setValue(array, paths[i]);
    }
    s->endArray();
}

QStringList rows(const ResumeRecovery& page, int column)
{
    QStringList out;
    for (int i = 0; i < page.m_pSavedScanTreeWidget->topLevelItemCount(); ++i)
        out << page.m_pSavedScanTreeWidget->topLevelItem(i)->text(column);
    return out;
}

void shot(QWidget* w, const char* name)
{
    const QString dir = qEnvironmentVariable("BK_SCREENSHOT_DIR");
    if (dir.isEmpty() || !w) return;
    QDir().mkpath(dir);
    w->grab().save(dir + QLatin1Char('/') + QLatin1String(name));
}

// A results window that records what the page asks of it.
class FakeResults : public QWidget, public ScanResultsService {
    Q_OBJECT
public:
    FakeResults() { made << this; }
    ~FakeResults() override { made.removeAll(this); }
    void StartScan() override {}
    void StartDeepScan() override {}
    void SetupScanningPage() override {}
    void TearDownPage() override {}
    void ResetResultsAndPreview() override
    {
        ++resets;
        resetNames << objectName();
    }
    bool StartLoadSavedScan(const QString& path) override
    {
        loaded = path;
        return true;
    }
    QString loaded;
    int resets = 0;
    static inline QList<FakeResults*> made;
    static inline QStringList resetNames;  // object names of the windows cleared
signals:
    void OnGoBack();
    void OnGoResultBack();
};

}  // namespace

class TestResumeRecovery : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        settings = std::make_unique<ScratchSettings>();
        dir = std::make_unique<QTemporaryDir>();
        App().UiScale = 1.0f;
    }
    void cleanup()
    {
        ResumeRecovery::SetFileChooser({});
        Services().ResultsWindow = {};
        GlobalApp& g = App();
        delete g.ResultsWindow;
        g.ResultsWindow = nullptr;
        g.HomeWindow = nullptr;
        pagetest::ForgetMachine();
        settings.reset();
        dir.reset();
    }

    void listComesFromBothArrays()
    {
        const QString a = dir->filePath(QStringLiteral("a.DAT"));
        const QString b = dir->filePath(QStringLiteral("b.DAT"));
        const QString lost = dir->filePath(QStringLiteral("lost.DAT"));
        const QString gone = dir->filePath(QStringLiteral("gone.DAT"));
        // A path that cannot be opened passes both validations.
        const QString both = dir->filePath(QStringLiteral("both.DAT"));
        QVERIFY(QDir().mkpath(both));
        writeSavedFile(a, kScanStateFileKind, QStringLiteral("/x.img"));
        writeSavedFile(b, kScanStateFileKind, QStringLiteral("/y.img"));
        writeSavedFile(lost, kLostVolumeFileKind, QString());
        writeSavedFile(gone, kScanStateFileKind, QString());
        QFile::remove(gone);
        writeArray(kLostVolumeSaveScanArray, {lost, both, both, a});
        writeArray(kSaveScanInformationArray, {a, b, a, gone, both, lost});

        ResumeRecovery page;
        page.RefreshSavedScanList();
        // Lost volumes first; a path twice in one array once; a path in both
        // arrays once in each; the scan-state file is no lost-volume file
        // and the other way round; the deleted file is left out.
        QCOMPARE(rows(page, 4), (QStringList{lost, both, a, b, both}));
        QCOMPARE(rows(page, 3), (QStringList{"4", "4", "5", "5", "5"}));
        QCOMPARE(rows(page, 0).first(), QStringLiteral("lost.DAT"));
        const QString tip = page.m_pSavedScanTreeWidget->topLevelItem(0)->toolTip(0);
        QVERIFY(tip.contains(QStringLiteral("File Name: lost.DAT")));
        QVERIFY(tip.contains(QStringLiteral("Saved Scan Type: Lost Volumes Saved Scan")));
        QVERIFY(!page.m_pSavedScanTreeWidget->topLevelItem(2)->toolTip(0).contains(QStringLiteral("Saved Scan Type")));
        QCOMPARE(page.m_pSavedScanTreeWidget->topLevelItem(2)->text(2), ResumeRecovery::SizeOfDrive(2048));
        // The first row is selected and shown; Resume Recovery can be pressed.
        QCOMPARE(page.SelectedPath(), lost);
        QCOMPARE(page.SelectedCode(), 4);
        QVERIFY(page.ResumeRecoveryButton->isEnabled());

        page.OnSaveScanClicked(page.m_pSavedScanTreeWidget->topLevelItem(2));
        const QString details = page.InformationTextEdit->toPlainText();
        QCOMPARE(details, QStringLiteral("Scan Information of: DATA (sdb1)\nScan Date: 2026-1-2 Fri 03:04:05"));
        page.show();
        shot(&page, "resume-recovery-list.png");
    }

    void addingFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");  // 0: not a scan file
        QTest::addColumn<int>("rowsAfter");
        QTest::addColumn<QString>("message");
        QTest::newRow("already listed") << "a.DAT" << 11 << 1 << "";
        QTest::newRow("an image") << "disk.IMG" << 11 << 1 << "";
        QTest::newRow("a foreign file") << "notes.txt" << 0 << 1 << "It is not a valid scan file.";
        QTest::newRow("a scan-state file") << "new.DAT" << 11 << 2 << "";
        QTest::newRow("a lost-volume file") << "lost.DAT" << 12 << 2 << "";
    }
    void addingFiles()
    {
        QFETCH(QString, name);
        QFETCH(int, kind);
        QFETCH(int, rowsAfter);
        QFETCH(QString, message);
        const QString a = dir->filePath(QStringLiteral("a.DAT"));
        writeSavedFile(a, kScanStateFileKind, QString());
        writeArray(kSaveScanInformationArray, {a});
        const QString path = dir->filePath(name);
        if (path != a) {
            if (kind) {
                writeSavedFile(path, std::uint8_t(kind), QString());
            } else {
                QFile f(path);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(QByteArray(4096, 'x'));
            }
        }
        ResumeRecovery page;
        page.RefreshSavedScanList();
        pagetest::MessageCatcher catcher;
        ResumeRecovery::SetFileChooser([&](QWidget*) { return path; });
        page.OnAdd();
        QCOMPARE(page.m_pSavedScanTreeWidget->topLevelItemCount(), rowsAfter);
        QTRY_COMPARE(catcher.Last().section(QLatin1Char('\n'), 0, 0), message);
        if (rowsAfter == 2) {
            QCOMPARE(page.SelectedPath(), path);
            QCOMPARE(page.SelectedCode(), kind == 12 ? 4 : 5);
            QVERIFY(page.ResumeRecoveryButton->isEnabled());
        }
        // A row added by hand is not written to the settings.
        QCOMPARE(ReadSavedScanArray(kSaveScanInformationArray), QStringList{a});
    }

    void sizeTexts_data()
    {
        QTest::addColumn<qlonglong>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("1.5 GB") << 1610612736LL << "1.5 GB";
        QTest::newRow("just below 1 KB") << 1023LL << "0.99 KB";
        QTest::newRow("nothing") << 0LL << "0 KB";
        QTest::newRow("cut, not rounded") << 1048575LL << "1023.99 KB";
        QTest::newRow("MB") << 5LL * 1048576 + 524288 << "5.5 MB";
    }
    void sizeTexts()
    {
        QFETCH(qlonglong, bytes);
        QFETCH(QString, text);
        QCOMPARE(ResumeRecovery::SizeOfDrive(bytes), text);
    }

    void removingTheLastRow()
    {
        const QString a = dir->filePath(QStringLiteral("a.DAT"));
        writeSavedFile(a, kScanStateFileKind, QString());
        writeArray(kSaveScanInformationArray, {a});
        ResumeRecovery page;
        page.RefreshSavedScanList();
        QVERIFY(page.ResumeRecoveryButton->isEnabled());
        QVERIFY(!page.InformationTextEdit->toPlainText().isEmpty());
        page.OnRemove();
        QCOMPARE(page.m_pSavedScanTreeWidget->topLevelItemCount(), 0);
        QVERIFY(!page.ResumeRecoveryButton->isEnabled());
        QVERIFY(page.InformationTextEdit->toPlainText().isEmpty());
        // The settings keep the path; Reset brings the row back.
        page.OnDefault();
        QCOMPARE(rows(page, 4), QStringList{a});
    }

    void resumeIntoANewResultsWindow()
    {
        pagetest::UseMachine(QStringLiteral("disk0=") + pagetest::Media("fat-scan12.img"));
        const QString image = pagetest::Media("fat-scan12.img");
        const QString saved = dir->filePath(QStringLiteral("scan.DAT"));
        writeSavedFile(saved, kScanStateFileKind, image);
        writeArray(kSaveScanInformationArray, {saved});
        Services().ResultsWindow = [] { return new FakeResults; };
        GlobalApp& g = App();
        QPointer<FakeResults> old = new FakeResults;
        old->setObjectName(QStringLiteral("old"));
        FakeResults::resetNames.clear();
        g.ResultsWindow = old;
        QWidget home;
        g.HomeWindow = &home;
        home.show();

        QPreferencesMainWindow host;
        ResumeRecovery& page = pagetest::ShowResumeRecovery(host);
        QCOMPARE(page.SelectedPath(), saved);
        page.OnContinue();
        QTRY_VERIFY_WITH_TIMEOUT(!FakeResults::made.isEmpty() && !FakeResults::made.last()->loaded.isEmpty(), 20000);
        FakeResults* resumed = FakeResults::made.last();
        QCOMPARE(resumed->loaded, saved);
        QCOMPARE(FakeResults::resetNames, QStringList{QStringLiteral("old")});
        QCOMPARE(g.ResultsWindow, resumed);
        QVERIFY(resumed->isVisible());
        QVERIFY(!home.isVisible());
        QVERIFY(!host.isVisible());
        QVERIFY(!page.ResumePending());
        // Back from the resumed window shows the page that was left, once.
        emit resumed->OnGoResultBack();
        QVERIFY(home.isVisible());
        home.hide();
        emit resumed->OnGoBack();  // not connected for a resumed scan
        QVERIFY(!home.isVisible());
        QTRY_VERIFY(!old);
    }

    void resumeWithoutTheMediumShowsTheHint()
    {
        pagetest::UseMachine(QStringLiteral("disk0=") + pagetest::Media("fat-scan12.img"));
        const QString moved = dir->filePath(QStringLiteral("moved.img"));
        const QString saved = dir->filePath(QStringLiteral("scan.DAT"));
        writeSavedFile(saved, kScanStateFileKind, moved);
        writeArray(kSaveScanInformationArray, {saved});
        Services().ResultsWindow = [] { return new FakeResults; };
        QPreferencesMainWindow host;
        ResumeRecovery& page = pagetest::ShowResumeRecovery(host);
        const QString hintText = continueAndReadHint(page, "resume-recovery-hint.png");
        QVERIFY(!hintText.isEmpty());
        QVERIFY(hintText.contains(QStringLiteral("Please make sure to connect the media")));
        QVERIFY(hintText.contains(QStringLiteral("Drive/Media or Image Name : ") + moved));
        // No window was made and the page is usable again.
        QCOMPARE(FakeResults::made.size(), 0);
        QTRY_VERIFY(page.AddButton->isEnabled());
        QVERIFY(page.ResumeRecoveryButton->isEnabled());
        QVERIFY(page.m_pSavedScanTreeWidget->isEnabled());
        QVERIFY(host.isVisible());
        QVERIFY(!page.ResumePending());
    }

    // The image file is there, of the size recorded, but another volume is
    // in it (another serial number in its boot sector): the hint says it
    // was found and no longer holds the scanned volume.
    void resumeWhereTheMediumNoLongerHoldsTheVolumeSaysSo()
    {
        pagetest::UseMachine(QStringLiteral("disk0=") + pagetest::Media("fat-scan12.img"));
        const QString image = pagetest::Media("fat-scan12.img");
        const QString saved = dir->filePath(QStringLiteral("scan.DAT"));
        writeSavedFile(saved, kScanStateFileKind, image, QStringLiteral("DATA (sdb1)"), [&](ScanStateHeader& h) {
            h.DiskRealSectors = std::uint64_t(QFileInfo(image).size()) / 512;
            h.VolumeMarkState = 1;
            h.VolumeMarkKind = 0;
            h.VolumeMarkSectors = 1;
            h.VolumeMarkSerial = 1;
        });
        writeArray(kSaveScanInformationArray, {saved});
        Services().ResultsWindow = [] { return new FakeResults; };
        QPreferencesMainWindow host;
        ResumeRecovery& page = pagetest::ShowResumeRecovery(host);
        const QString hintText = continueAndReadHint(page, "resume-recovery-changed.png");
        QVERIFY(!hintText.isEmpty());
        QVERIFY2(hintText.contains(QStringLiteral("The image file of the saved scan, ") + image +
                                   QStringLiteral(", was found, but it no longer holds the scanned volume: it may have "
                                                  "been formatted or written since.")),
                 qPrintable(hintText));
        QVERIFY(!hintText.contains(QStringLiteral("Please make sure to connect the media")));
        QVERIFY(hintText.contains(QStringLiteral("Drive/Media or Image Name : ") + image));
        QCOMPARE(FakeResults::made.size(), 0);
        QTRY_VERIFY(page.AddButton->isEnabled());
        QVERIFY(page.ResumeRecoveryButton->isEnabled());
        QVERIFY(!page.ResumePending());
    }

    // A memory card (a removable drive known by its size alone): a card of
    // the saved size that holds another volume may be another card, or the
    // scanned one formatted since, and the hint says so; where two cards
    // could hold the volume, the hint says that more than one drive could
    // hold it (not that the card is missing).
    void resumeFromACardSaysWhatWasFound_data()
    {
        QTest::addColumn<bool>("twoCards");
        QTest::addColumn<QString>("words");
        QTest::newRow("a card of the size, another volume")
            << false
            << QStringLiteral("A drive of the size of the saved scan's drive, (Untitled Disk), was found, but it does "
                              "not hold the scanned volume: it is another drive or card, or that one formatted or "
                              "written since.");
        QTest::newRow("two cards that could hold it")
            << true
            << QStringLiteral("More than one drive was found that could hold the scanned volume of the saved scan's "
                              "drive, (Untitled Disk): connect only that drive and resume again.");
    }
    void resumeFromACardSaysWhatWasFound()
    {
        QFETCH(bool, twoCards);
        QFETCH(QString, words);
        const QString image = pagetest::Media("fat-scan12.img");
        const QString card = image + QStringLiteral(":removable");
        pagetest::UseMachine(QStringLiteral("disk0=") + card + (twoCards ? QStringLiteral(",disk1=") + card : QString()));
        const std::uint64_t sectors = std::uint64_t(QFileInfo(image).size()) / 512;
        const QString saved = dir->filePath(QStringLiteral("card.DAT"));
        writeSavedFile(saved, kScanStateFileKind, QString(), QStringLiteral("Removable Disk"), [&](ScanStateHeader& h) {
            h.NodeType = 4;
            h.SourceDriveId = 0x80;
            h.DiskSectors = std::uint32_t(sectors);
            h.DiskRealSectors = sectors;
            // Two cards: an earlier save, which took no samples, is known
            // by the card's size alone. One card: another serial number.
            h.VolumeMarkState = twoCards ? 2 : 1;
            h.VolumeMarkKind = 0;
            h.VolumeMarkSectors = 1;
            h.VolumeMarkSerial = 1;
        });
        writeArray(kSaveScanInformationArray, {saved});
        Services().ResultsWindow = [] { return new FakeResults; };
        QPreferencesMainWindow host;
        ResumeRecovery& page = pagetest::ShowResumeRecovery(host);
        const QString hintText = continueAndReadHint(page, twoCards ? "resume-recovery-two-cards.png"
                                                                    : "resume-recovery-other-card.png");
        QVERIFY2(hintText.contains(words), qPrintable(hintText));
        QVERIFY(!hintText.contains(QStringLiteral("no longer holds")));
        QVERIFY(!hintText.contains(QStringLiteral("Please make sure to connect the media")));
        QVERIFY(hintText.contains(QStringLiteral("Drive/Media or Image Name : (Untitled Disk)")));
        QCOMPARE(FakeResults::made.size(), 0);
        QTRY_VERIFY(page.AddButton->isEnabled());
        QVERIFY(!page.ResumePending());
    }

private:
    // Continues the page's resume and returns the text of the drive hint's
    // box it shows (empty when none came within 20 s), its shot taken.
    QString continueAndReadHint(ResumeRecovery& page, const char* shotName)
    {
        QString hintText;
        QTimer poll;
        poll.setInterval(5);
        connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<ExtendedMediumMessageDlg*>(w);
                if (!box || !box->isVisible()) continue;
                hintText = box->textEdit->toPlainText();
                shot(box, shotName);
                box->OkButton->click();
            }
        });
        poll.start();
        page.OnContinue();
        QElapsedTimer waited;
        waited.start();
        while (hintText.isEmpty() && waited.elapsed() < 20000) QTest::qWait(10);
        return hintText;
    }

    std::unique_ptr<ScratchSettings> settings;
    std::unique_ptr<QTemporaryDir> dir;
};

QTEST_MAIN(TestResumeRecovery)
#include "tst_resume_recovery.moc"
