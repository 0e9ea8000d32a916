// Audio and video in the preview pane, on FAT images made by mkfs.fat and
// mtools with files made by ffmpeg: the copy in the private folder is the
// file's start, cut by its extension; the player loads it with the
// duration ffprobe reads from the same copy; a cut the player cannot load
// shows the no-preview image; a newer selection stops the player and
// removes the older copy; the picture plays inside the pane, with no window
// of its own; the partial-preview notice; and a camera movie
// found apart from its media data (a deep scan of a removable card) is
// copied rebuilt. Nothing about the audio output is asserted (the test
// machine has no sound device).

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMediaPlayer>
#include <QWindow>
#include <QProcess>
#include <QTextDocumentFragment>
#include <QtTest>

#include "devices/Settings.h"
#include "preview/PreviewMediaLimits.h"
#include "preview/widgets/PreviewMedia.h"
#include "tests/preview/widgets/PreviewTestSupport.h"
#include "tests/results/window/ScanResultsTestSupport.h"
#include "ui/kit/NoticeDialogs.h"
#include "ui/kit/ResultTrees.h"

using namespace resultstest;

class MediaCaller : public QObject {
    Q_OBJECT
public slots:
    void OnThisPage() {}
};

namespace {

QString Original(const QString& name)
{
    return pagetest::Media("media-preview.d") + u'/' + name;
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The duration ffprobe reads from the file, in milliseconds; -1 when it
// cannot read it.
qint64 ProbeDurationMs(const QString& path)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                           QStringLiteral("format=duration"), QStringLiteral("-of"),
                                           QStringLiteral("csv=p=0"), path});
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0) return -1;
    bool ok = false;
    const double seconds = QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toDouble(&ok);
    return ok ? qint64(seconds * 1000 + 0.5) : -1;
}

bool Loaded(QMediaPlayer* p)
{
    const QMediaPlayer::MediaStatus s = p->mediaStatus();
    return s == QMediaPlayer::LoadedMedia || s == QMediaPlayer::BufferingMedia || s == QMediaPlayer::BufferedMedia ||
           s == QMediaPlayer::EndOfMedia;
}

QStringList FolderFiles(ScanResults* w)
{
    return QDir(w->PreviewFiles.Path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// The top-level windows that are not in BEFORE, by class and name.
QStringList NewTopLevelWindows(const QList<QWindow*>& before)
{
    QStringList added;
    for (QWindow* x : QGuiApplication::topLevelWindows())
        if (!before.contains(x)) added << QString::fromLatin1(x->metaObject()->className()) + u' ' + x->objectName();
    return added;
}

// True when some pixel of the widget is not black.
bool ShowsAPicture(QWidget* w)
{
    const QImage image = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qGray(line[x]) > 16) return true;
    }
    return false;
}

bool ShowsNoPreview(ScanResults* w)
{
    return w->PreviewPlaceholder->isVisibleTo(w) &&
           w->PreviewPlaceholder->pixmap().toImage() ==
               QPixmap(QStringLiteral(":/images/Resources/96-DPI/NoPreview.png")).toImage();
}

}  // namespace

class TestPreviewPlayer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void limitsByFinalExtension();
    void mediaOfAFatScan();
    void indexAtTheEndShowsNoPreview();
    void partialPreviewNotice();
    void cameraMovieIsRebuilt();

private:
    ScanResults* ScanImage(const QString& map, bool deep);
    // Selects the listed row of this id and waits for its copy.
    bool SelectAndWait(ScanResults* w, std::uint32_t id);
    // The listed file of this name (in the listed folder): its id, 0 when none.
    std::uint32_t RowId(ScanResults* w, const QString& name);

    ScratchSettings* settings_ = nullptr;
    pagetest::MessageCatcher* messages_ = nullptr;
    MediaCaller caller_;
    std::unique_ptr<RealScanners> scanners_;
};

void TestPreviewPlayer::initTestCase()
{
    settings_ = new ScratchSettings;
}

void TestPreviewPlayer::cleanupTestCase()
{
    pagetest::ForgetMachine();
    delete settings_;
}

void TestPreviewPlayer::init()
{
    previewtest::ResetForResults();
    App().ShowMediaPreviewNotice = 0;
    messages_ = new pagetest::MessageCatcher;
}

void TestPreviewPlayer::cleanup()
{
    previewtest::DeleteResultsWindow();
    GlobalApp& g = App();
    scanners_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settings_->Clear();
    OpenInfoSettings()->clear();
    delete messages_;
    messages_ = nullptr;
    g.FileDataBusy = 0;
    g.ShowMediaPreviewNotice = 1;
    Services() = ServiceMakers{};
}

ScanResults* TestPreviewPlayer::ScanImage(const QString& map, bool deep)
{
    scanners_.reset();  // the old ones leave the application context first
    scanners_ = std::make_unique<RealScanners>();
    pagetest::UseMachine(map);
    Choose(FirstVolume());
    auto* w = qobject_cast<ScanResults*>(RecreateResultsWindow(&caller_));
    if (!w) return nullptr;
    // As a user does: the quick scan, then the deep one.
    for (int pass = 0; pass < (deep ? 2 : 1); ++pass) {
        EndWatch watch(w);
        pass ? w->StartDeepScan() : w->StartScan();
        if (!WaitForEnd(w, watch, 120000) || !watch.completed) return nullptr;
        if (w->SummaryDialog) w->SummaryDialog->close();
    }
    return w;
}

std::uint32_t TestPreviewPlayer::RowId(ScanResults* w, const QString& name)
{
    FileListModel* model = w->FileList->Model();
    for (int row = 0; row < model->RowCount(); ++row)
        if (model->Row(row).NameView() == name) return model->Row(row).id;
    return 0;
}

bool TestPreviewPlayer::SelectAndWait(ScanResults* w, std::uint32_t id)
{
    FileListModel* model = w->FileList->Model();
    const int row = model->FindRowById(id);
    if (row < 0) return false;
    w->FileList->selectionModel()->select(model->index(row, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QElapsedTimer t;
    t.start();
    while (w->PreviewExtracting() && t.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    return !w->PreviewExtracting();
}

void TestPreviewPlayer::limitsByFinalExtension()
{
    const std::pair<const char*, std::uint64_t> rows[] = {
        {"a.MP4", 15728640}, {"a.mov", 15728640}, {"a.3g2", 15728640}, {"song.mp3.avi", 15728640},
        {"a.WAV", 10485760}, {"a.mid", 10485760}, {"clip.avi.mp3", 10485760}, {"mp4", 2097152},
        {"a.mp4.txt", 2097152}};
    for (const auto& [name, limit] : rows) QCOMPARE(MediaPreviewLimit(QString::fromLatin1(name)), limit);
}

void TestPreviewPlayer::mediaOfAFatScan()
{
    ScanResults* w = ScanImage(QStringLiteral("disk0=%1").arg(pagetest::Media("media-preview.img")), false);
    QVERIFY(w);
    struct Row {
        const char* name;
        bool video;
        qint64 copied;  // -1: the whole file
    };
    const Row rows[] = {{"big.mp4", true, 15728640}, {"clip.avi", true, -1}, {"song.wav", false, 10485760},
                        {"song.mp3", false, -1}};
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    const QList<QWindow*> windowsBefore = QGuiApplication::topLevelWindows();
    QString previousCopy;
    for (const Row& r : rows) {
        const QString name = QString::fromLatin1(r.name);
        const QByteArray original = ReadAll(Original(name));
        QVERIFY2(!original.isEmpty(), r.name);
        // The test means what it says: a cut file is larger than its cut.
        QVERIFY(r.copied < 0 || original.size() > r.copied);
        const std::uint32_t id = RowId(w, name);
        QVERIFY2(id, r.name);
        QVERIFY2(SelectAndWait(w, id), r.name);
        // One copy in the private folder: the file's start, exactly.
        const QStringList files = FolderFiles(w);
        QCOMPARE(files.size(), 1);
        const QString copy = w->PreviewFiles.Path() + u'/' + files[0];
        QVERIFY(previousCopy.isEmpty() || !QFileInfo::exists(previousCopy));
        const QByteArray copied = ReadAll(copy);
        QCOMPARE(copied.size(), r.copied < 0 ? original.size() : qsizetype(r.copied));
        QVERIFY2(copied == original.left(copied.size()), r.name);
        // Played from that copy, loaded with ffprobe's duration of it.
        QVERIFY(w->MediaPlayer);
        QMediaPlayer* player = w->MediaPlayer->Player();
        QCOMPARE(player->source(), QUrl::fromLocalFile(copy));
        QTRY_VERIFY2_WITH_TIMEOUT(Loaded(player) && player->duration() > 0, r.name, 15000);
        QCOMPARE(player->error(), QMediaPlayer::NoError);
        const qint64 probed = ProbeDurationMs(copy);
        QVERIFY2(probed > 0, r.name);
        QVERIFY2(std::abs(player->duration() - probed) <= 100,
                 qPrintable(QStringLiteral("%1: player %2 ms, ffprobe %3 ms").arg(name).arg(player->duration()).arg(probed)));
        QVERIFY(w->MediaPlayer->isVisibleTo(w));
        QCOMPARE(w->MediaPlayer->Video()->isVisibleTo(w), r.video);
        // The frames are painted in the pane (the films are noise and
        // colour bars, far from black).
        if (r.video) QTRY_VERIFY2_WITH_TIMEOUT(ShowsAPicture(w->MediaPlayer->Video()), r.name, 15000);
        QVERIFY(!w->PreviewPlaceholder->isVisibleTo(w));
        previousCopy = copy;
    }
    // The pictures played in the pane: no window of their own, shown or
    // waiting to be.
    const QStringList added = NewTopLevelWindows(windowsBefore);
    QVERIFY2(added.isEmpty(), qPrintable(added.join(QStringLiteral(", "))));
    // A folder row: the player stops and lets go of the last copy, which
    // is gone.
    FileListModel* model = w->FileList->Model();
    const std::uint32_t music = RowId(w, QStringLiteral("Music"));
    QVERIFY(music);
    w->FileList->selectionModel()->select(model->index(model->FindRowById(music), 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QCoreApplication::processEvents();
    QMediaPlayer* player = w->MediaPlayer->Player();
    QCOMPARE(player->playbackState(), QMediaPlayer::StoppedState);
    QVERIFY(player->source().isEmpty());
    QVERIFY(!QFileInfo::exists(previousCopy));
    QVERIFY(!w->MediaPlayer->isVisibleTo(w));
    QVERIFY(FolderFiles(w).isEmpty());
    // Played again, then the window leaves the results: stopped, folder gone.
    QVERIFY(SelectAndWait(w, RowId(w, QStringLiteral("song.mp3"))));
    QTRY_VERIFY_WITH_TIMEOUT(Loaded(player), 15000);
    const QString folder = w->PreviewFiles.Path();
    w->TearDownPage();
    QCOMPARE(player->playbackState(), QMediaPlayer::StoppedState);
    QVERIFY(player->source().isEmpty());
    QVERIFY(!QDir(folder).exists());
}

void TestPreviewPlayer::indexAtTheEndShowsNoPreview()
{
    ScanResults* w = ScanImage(QStringLiteral("disk0=%1").arg(pagetest::Media("media-preview.img")), false);
    QVERIFY(w);
    // First something the player plays, so a failure has something to replace.
    QVERIFY(SelectAndWait(w, RowId(w, QStringLiteral("clip.avi"))));
    QTRY_VERIFY_WITH_TIMEOUT(Loaded(w->MediaPlayer->Player()), 15000);
    QVERIFY(SelectAndWait(w, RowId(w, QStringLiteral("tail.mp4"))));
    const QStringList files = FolderFiles(w);
    QCOMPARE(files.size(), 1);
    QCOMPARE(QFileInfo(w->PreviewFiles.Path() + u'/' + files[0]).size(), qint64(15728640));
    QTRY_VERIFY_WITH_TIMEOUT(ShowsNoPreview(w), 15000);
    QVERIFY(!w->MediaPlayer->isVisibleTo(w));
    QVERIFY(w->MediaPlayer->Player()->source().isEmpty());
    // The pane is usable afterwards.
    QVERIFY(SelectAndWait(w, RowId(w, QStringLiteral("song.mp3"))));
    QTRY_VERIFY_WITH_TIMEOUT(Loaded(w->MediaPlayer->Player()), 15000);
    QVERIFY(w->MediaPlayer->isVisibleTo(w) && !w->PreviewPlaceholder->isVisibleTo(w));
}

void TestPreviewPlayer::partialPreviewNotice()
{
    ScanResults* w = ScanImage(QStringLiteral("disk0=%1").arg(pagetest::Media("media-preview.img")), false);
    QVERIFY(w);
    w->show();
    App().ShowMediaPreviewNotice = 1;
    // Shown for each media preview while its box is not ticked; modal over
    // the window; the player has the file already.
    for (const char* name : {"song.mp3", "clip.avi"}) {
        QVERIFY(SelectAndWait(w, RowId(w, QString::fromLatin1(name))));
        QPointer<QMessageDialog> notice = w->MediaNotice;
        QVERIFY2(notice && notice->isVisible(), name);
        QCOMPARE(notice->windowModality(), Qt::ApplicationModal);
        QCOMPARE(QTextDocumentFragment::fromHtml(notice->MainLabel->text()).toPlainText(),
                 QStringLiteral("Partial preview of Audio and Video Files is available."));
        QVERIFY(!w->MediaPlayer->Player()->source().isEmpty());
        notice->OKButton->click();
        QTRY_VERIFY(notice.isNull());
        QCOMPARE(int(App().ShowMediaPreviewNotice), 1);
    }
    // Ticked once: no notice for the rest of the run.
    QVERIFY(SelectAndWait(w, RowId(w, QStringLiteral("song.wav"))));
    QPointer<QMessageDialog> notice = w->MediaNotice;
    QVERIFY(notice);
    QTest::mouseClick(notice->MessageCheck, Qt::LeftButton, {}, QPoint(8, notice->MessageCheck->height() / 2));
    notice->OKButton->click();
    QTRY_VERIFY(notice.isNull());
    QCOMPARE(int(App().ShowMediaPreviewNotice), 0);
    QVERIFY(SelectAndWait(w, RowId(w, QStringLiteral("big.mp4"))));
    QVERIFY(!w->MediaNotice);
    QVERIFY(w->findChildren<QMessageDialog*>().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(Loaded(w->MediaPlayer->Player()), 15000);
}

void TestPreviewPlayer::cameraMovieIsRebuilt()
{
    const QByteArray rebuilt = ReadAll(Original(QStringLiteral("camera-rebuilt.mov")));
    QVERIFY(!rebuilt.isEmpty());
    // On a card (removable) the movie is put together again; on a fixed
    // disk the item is copied as it lies (its header only).
    for (const bool removable : {false, true}) {
        ScanResults* w = ScanImage(QStringLiteral("disk0=%1%2")
                                       .arg(pagetest::Media("camera-card.img"),
                                            removable ? QStringLiteral(":removable") : QString()),
                                   true);
        QVERIFY(w);
        FoundItemRecord movie;
        {
            const FoundItemStore& store = App().Store();
            auto lock = store.ReadLock();
            for (std::uint32_t i = 0; i < store.EntryCount(); ++i) {
                const FoundItemRecord& r = store.EntryAt(i)->Record();
                if (r.TrackOrVariant == 1 && (r.DiscMode & 0x40) && !(r.Attributes & kAttrFolder)) movie = r;
            }
        }
        QVERIFY2(movie.Id, "the deep scan found no camera movie");
        QVERIFY(movie.Size < std::uint64_t(rebuilt.size()));
        w->FillFileList(movie.ParentId);
        QVERIFY(SelectAndWait(w, movie.Id));
        const QStringList files = FolderFiles(w);
        QCOMPARE(files.size(), 1);
        const QString copy = w->PreviewFiles.Path() + u'/' + files[0];
        const QByteArray copied = ReadAll(copy);
        if (!removable) {
            QCOMPARE(copied.size(), qsizetype(movie.Size));
            QVERIFY(copied == rebuilt.left(copied.size()));
        } else {
            QCOMPARE(copied.size(), rebuilt.size());
            QVERIFY(copied == rebuilt);
            QCOMPARE(ProbeDurationMs(copy), qint64(4000));
            QMediaPlayer* player = w->MediaPlayer->Player();
            QTRY_VERIFY_WITH_TIMEOUT(Loaded(player) && player->duration() > 0, 15000);
            QVERIFY(std::abs(player->duration() - 4000) <= 100);
        }
        w->TearDownPage();
        delete w;
        App().ResultsWindow = nullptr;
    }
}

int main(int argc, char** argv)
{
    // Qt's GStreamer player runs without a sound device; its FFmpeg one
    // needs one.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "gstreamer");
    QApplication app(argc, argv);
    TestPreviewPlayer test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_preview_player.moc"
