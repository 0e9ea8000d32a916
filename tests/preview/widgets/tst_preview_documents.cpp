// Documents in the preview pane: text and HTML (a page loads nothing, not
// even from a local listener), PDF pages turned one by one with the page
// bar's states, locked and damaged PDFs, the pixel cap of a huge page, and
// office files through LibreOffice (a stand-in program on a private PATH:
// the fixed argument list, a converted PDF, a hung conversion killed with
// its child while a program of the same name lives on, no program at all).
// Documents come from a FAT image made by mkfs.fat and mtools; PDFs from
// ghostscript and qpdf, their page counts compared with pdfinfo.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QProcess>
#include <QScopeGuard>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <unistd.h>

#include "devices/Settings.h"
#include "preview/OfficeConversion.h"
#include "preview/widgets/PreviewDocument.h"
#include "tests/preview/widgets/PreviewTestSupport.h"
#include "tests/results/window/ScanResultsTestSupport.h"
#include "ui/kit/ResultTrees.h"

using namespace resultstest;

// Qt Test program that drives the real results window and checks its preview pane from outside.
// The helpers come first: pdfinfo as an independent judge of PDFs, process probes over /proc, and
// a shell script that plays the office program under a replaced PATH. A window test calls
// ScanDocuments for a completed scan, SelectAndWait to pick a row and let its preview settle, then
// PaneShows and the pane's widgets for the outcome. Per-test state lives in the members, the App()
// globals and the environment; cleanup() and OfficeEnvironment put these back, so no test builds
// on the one before.
class DocumentsCaller : public QObject {
    Q_OBJECT
public slots:
    void OnThisPage() {}
};

namespace {

QString Original(const QString& name)
{
    return pagetest::Media("documents-fat.d") + u'/' + name;
}

// pdfinfo, found before a test changes PATH.
const QString& Pdfinfo()
{
    // A local static is looked up on the first call and kept. initTestCase makes that call, so
    // later tests still reach pdfinfo with a PATH that no longer holds it.
    static const QString path = QStandardPaths::findExecutable(QStringLiteral("pdfinfo"));
    return path;
}

// The page count pdfinfo gives, -1 when it cannot read the file.
int PdfinfoPages(const QString& path)
{
    QProcess p;
    p.start(Pdfinfo(), {path});
    // A failed start, a timeout, a crash and a non-zero exit code all end in -1, which
    // unreadablePdfsShowNoPreview relies on for locked and damaged files.
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return -1;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (line.startsWith("Pages:")) return line.mid(6).trimmed().toInt();
    return -1;
}

// pdfinfo's page size in points of the first page.
QSizeF PdfinfoPageSize(const QString& path)
{
    QProcess p;
    p.start(Pdfinfo(), {path});
    if (!p.waitForFinished(20000)) return {};
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("Page size:")) continue;
        // "Page size:" is 10 characters. From "Page size:   595 x 842 pts (A4)" the rest
        // simplifies to "595 x 842 pts (A4)", so field 0 is the width, field 1 the "x" and field 2
        // the height.
        const QList<QByteArray> f = line.mid(10).simplified().split(' ');
        if (f.size() >= 3) return {f[0].toDouble(), f[2].toDouble()};
    }
    return {};
}

// A process still runs (a zombie has ended).
bool Alive(qint64 pid)
{
    // Zero is what ReadPid returns on failure, so it counts as not running. The reap guard below
    // depends on this: kill() with pid 0 would signal the test's own process group.
    if (pid <= 0) return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray s = stat.readAll();
    // The line reads "412 (soffice) S 1 ...". The program name may itself hold spaces or brackets,
    // so the last ')' is the one that ends it, and the state letter stands two characters further
    // on.
    const qsizetype close = s.lastIndexOf(')');
    return close > 0 && close + 2 < s.size() && s[close + 2] != 'Z';
}

// Polls every 20 ms, as these processes are not children that QProcess could wait for here. A pid
// of 0 gives true at once, so callers check that they have a real pid first.
bool WaitGone(qint64 pid, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (Alive(pid) && t.elapsed() < ms) QThread::msleep(20);
    // Asks once more after the loop, so a process that ended during the last sleep still counts as
    // gone.
    return !Alive(pid);
}

// Waits for a pid file that another process writes, and gives 0 when none turns up within ms.
qint64 ReadPid(const QString& path, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) {
            const qint64 pid = f.readAll().trimmed().toLongLong();
            // The shell creates the file before echo fills it, so an empty read is possible; it
            // converts to 0 and leads to another try.
            if (pid > 0) return pid;
        }
        QThread::msleep(20);
    }
    return 0;
}

// A stand-in for LibreOffice: "soffice" in its own folder. It records its
// arguments, its own and its child's process ids in $BK_FAKE_OFFICE_DIR,
// and either copies $BK_FAKE_OFFICE_PDF to where LibreOffice writes the PDF
// or hangs with a child.
bool WriteFakeOffice(const QString& binDir)
{
    QFile f(binDir + QStringLiteral("/soffice"));
    if (!f.open(QIODevice::WriteOnly)) return false;
    // Helper programs are called by absolute path because PATH then holds nothing but the script's
    // folder. "$$" is the script's own pid and "$!" that of the sleep, which "wait" keeps it alive
    // for. In the copying branch "${base%.*}" drops the last suffix: Scanned.docx gives
    // Scanned.pdf in the folder named after --outdir. The exit code is 0 even when cp fails.
    f.write(R"(#!/bin/sh
d="$BK_FAKE_OFFICE_DIR"
echo $$ > "$d/leader.pid"
for a in "$@"; do printf '%s\n' "$a"; done > "$d/args"
if [ -n "$BK_FAKE_OFFICE_PDF" ]; then
  out=""; prev=""; last=""
  for a in "$@"; do [ "$prev" = "--outdir" ] && out="$a"; prev="$a"; last="$a"; done
  base=$(/usr/bin/basename "$last"); base="${base%.*}"
  /bin/cp "$BK_FAKE_OFFICE_PDF" "$out/$base.pdf"
  exit 0
fi
/bin/sleep 300 &
echo $! > "$d/child.pid"
wait
)");
    // Closing writes out the buffered text, so the script is complete before anyone can start it.
    f.close();
    return f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// PATH and the stand-in's settings for one test, restored afterwards.
class OfficeEnvironment {
public:
    // The old PATH is saved on construction, so the object has to exist before the first UsePath.
    // As a local variable it also restores the environment when a failed QVERIFY returns early.
    OfficeEnvironment() : path_(qgetenv("PATH")) {}
    ~OfficeEnvironment()
    {
        qputenv("PATH", path_);
        qunsetenv("BK_FAKE_OFFICE_DIR");
        qunsetenv("BK_FAKE_OFFICE_PDF");
    }
    void UsePath(const QString& dir) { qputenv("PATH", QFile::encodeName(dir)); }

private:
    QByteArray path_;
};

}  // namespace

// Qt Test runs the private slots in the order declared: initTestCase and cleanupTestCase once
// around the whole run, init and cleanup around each test and each data row. A "_data" slot fills
// the table for the test of the same name.
class TestPreviewDocuments : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void documentKinds();
    void pageRenderSizes_data();
    void pageRenderSizes();
    void browserLoadsAndFollowsNothing();

    void textAndHtmlOfAFatScan_data();
    void textAndHtmlOfAFatScan();
    void pdfPagesTurnOneByOne();
    void unreadablePdfsShowNoPreview_data();
    void unreadablePdfsShowNoPreview();
    void hugePageStaysUnderThePixelCap();

    void officeWithoutLibreOffice();
    void officeConvertedToPdf();
    void hungConversionIsKilledWithItsGroup();
    void realLibreOffice();

private:
    ScanResults* ScanDocuments();
    // Selects the row of this name and waits for its copy and conversion.
    bool SelectAndWait(ScanResults* w, const QString& name);
    // True when `shown` is visible and the other widgets that share the pane are hidden.
    static bool PaneShows(ScanResults* w, QWidget* shown);

    // Lives for the whole run and is emptied after each test, unlike messages_, which is made anew
    // by init.
    ScratchSettings* settings_ = nullptr;
    pagetest::MessageCatcher* messages_ = nullptr;
    DocumentsCaller caller_;
    // Made by ScanDocuments for the window's scan; cleanup releases it after the window is gone.
    std::unique_ptr<RealScanners> scanners_;
};

void TestPreviewDocuments::initTestCase()
{
    settings_ = new ScratchSettings;
    // Without pdfinfo the expected page counts and sizes cannot be had, so the run stops here
    // instead of failing later for an unclear reason.
    QVERIFY2(!Pdfinfo().isEmpty(), "pdfinfo (poppler-utils) is needed");
}

void TestPreviewDocuments::cleanupTestCase()
{
    pagetest::ForgetMachine();
    delete settings_;
}

void TestPreviewDocuments::init()
{
    previewtest::ResetForResults();
    messages_ = new pagetest::MessageCatcher;
}

// Runs after failed tests too. The window goes first, since it works with the scanners and the
// settings that are taken away after it.
void TestPreviewDocuments::cleanup()
{
    previewtest::DeleteResultsWindow();
    GlobalApp& g = App();
    scanners_.reset();
    // Objects handed to deleteLater would otherwise wait for an event loop; this deletes them now,
    // while the settings and the message catcher still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settings_->Clear();
    OpenInfoSettings()->clear();
    delete messages_;
    messages_ = nullptr;
    g.FileDataBusy = 0;
    Services() = ServiceMakers{};
}

// Scans the FAT image as the first disk and gives the results window, or null when the window
// cannot be made or the scan does not complete. Callers check for null before they touch the pane.
ScanResults* TestPreviewDocuments::ScanDocuments()
{
    scanners_ = std::make_unique<RealScanners>();
    pagetest::UseMachine(QStringLiteral("disk0=%1").arg(pagetest::Media("documents-fat.img")));
    Choose(FirstVolume());
    auto* w = qobject_cast<ScanResults*>(RecreateResultsWindow(&caller_));
    if (!w) return nullptr;
    // Set up before StartScan, so it is already watching when the scan ends.
    EndWatch watch(w);
    w->StartScan();
    if (!WaitForEnd(w, watch) || !watch.completed) return nullptr;
    return w;
}

bool TestPreviewDocuments::SelectAndWait(ScanResults* w, const QString& name)
{
    // The lambda makes the wait cover a running office conversion as well as the copy, so the pane
    // is settled when this returns true.
    return previewtest::SelectRowAndWait(w, name, 30000, [w] { return w->PreviewConverting(); });
}

bool TestPreviewDocuments::PaneShows(ScanResults* w, QWidget* shown)
{
    // isVisibleTo asks whether a widget would show if the window did, so the answer does not
    // depend on the window being on screen.
    for (QWidget* x : std::initializer_list<QWidget*>{w->PreviewPlaceholder, w->PreviewPicture, w->DocumentPreview,
                                                      w->PdfPageBar})
        if (x->isVisibleTo(w) != (x == shown)) return false;
    return true;
}

// ---- Pieces

void TestPreviewDocuments::documentKinds()
{
    // The last suffix decides, whatever its case: "x.html.pdf" is a PDF, "a.ppt.h" is text and
    // "index.HTM" is HTML.
    const std::pair<const char*, DocumentKind> kinds[] = {
        {"report.doc.txt", DocumentKind::Text}, {"notes.pdf.txt", DocumentKind::Text},
        {"a.c", DocumentKind::Text},            {"index.HTM", DocumentKind::Html},
        {"x.html.pdf", DocumentKind::Pdf},      {"a.DOCX", DocumentKind::Office},
        {"a.xls", DocumentKind::Office},        {"deck.Pptx", DocumentKind::Office},
        {"a.ppt.h", DocumentKind::Text}};
    for (const auto& [name, kind] : kinds) QCOMPARE(int(ClassifyDocument(QString::fromLatin1(name))), int(kind));
    // Just the last suffix is exchanged, so "a.b.xlsx" keeps its inner dot and becomes "a.b.pdf".
    QCOMPARE(OfficeConverter::PdfPathFor(QStringLiteral("/f/a.b.xlsx"), QStringLiteral("/o")),
             QStringLiteral("/o/a.b.pdf"));
    // Text is copied up to the preview limit: of 5 << 20 = 5242880 bytes the first part is enough.
    // A shorter page is copied whole, and so is a PDF of any size, as it cannot be read from its
    // beginning alone.
    QCOMPARE(DocumentCopyBytes(QStringLiteral("big.txt"), 5 << 20), std::uint64_t(kPreviewTextLimit));
    QCOMPARE(DocumentCopyBytes(QStringLiteral("big.htm"), 100), std::uint64_t(100));
    QCOMPARE(DocumentCopyBytes(QStringLiteral("big.pdf"), 5 << 20), std::uint64_t(5 << 20));
}

void TestPreviewDocuments::pageRenderSizes_data()
{
    QTest::addColumn<QSizeF>("points");
    QTest::addColumn<QSize>("pixels");
    // A point is 1/72 inch and the rows correspond to 80 dots per inch: 595 * 80 / 72 = 661.1
    // gives 661, and 842 * 80 / 72 = 935.6 gives 936.
    QTest::newRow("A4") << QSizeF(595, 842) << QSize(661, 936);
    QTest::newRow("letter") << QSizeF(612, 792) << QSize(680, 880);
    // A side that is zero, negative or not a number gives an empty size, which callers can tell
    // from a page to draw.
    QTest::newRow("empty") << QSizeF(0, 842) << QSize();
    QTest::newRow("negative") << QSizeF(-10, 842) << QSize();
    QTest::newRow("not a number") << QSizeF(qQNaN(), 10) << QSize();
}

void TestPreviewDocuments::pageRenderSizes()
{
    QFETCH(QSizeF, points);
    QFETCH(QSize, pixels);
    // Starts at an impossible value, so a call that left the resolution unset would fail the
    // comparison below.
    double dpi = -1;
    QCOMPARE(PdfRenderSize(points, &dpi), pixels);
    if (!pixels.isEmpty()) QCOMPARE(dpi, kPdfPageDpi);
    // Huge and thin pages are bounded in pixels and in side.
    for (const QSizeF huge : {QSizeF(14400, 14400), QSizeF(1e6, 1e6), QSizeF(3, 1e7)}) {
        const QSize s = PdfRenderSize(huge, &dpi);
        // QSize is empty when either side is below 1, so the 3-point side of the thin page must
        // keep at least one pixel however far the long side is scaled down.
        QVERIFY(!s.isEmpty());
        // Without a cap a side of 1e6 points is about 1.1 million pixels at 80 dpi, and the
        // product of two such sides does not fit an int, hence qint64.
        QVERIFY(qint64(s.width()) * s.height() <= kMaxPdfPagePixels);
        QVERIFY(std::max(s.width(), s.height()) <= kMaxPdfPageSide);
        QVERIFY(dpi > 0 && dpi < kPdfPageDpi);
    }
}

// Offers the browser many ways to fetch something (style sheet, import, device file, local
// picture, remote picture, background) and then a link to click, and looks for the effects of each
// being refused.
void TestPreviewDocuments::browserLoadsAndFollowsNothing()
{
    QTcpServer listener;
    // With no port given the system picks a free one, so serverPort() is known after this call and
    // the page is built from it.
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    const QString remote = QStringLiteral("http://127.0.0.1:%1").arg(listener.serverPort());
    QTemporaryDir dir;
    // Three times as high as the browser window: if the picture were loaded, the laid out page
    // would be at least 900 pixels high and break the height limit checked below.
    QImage tall(50, 900, QImage::Format_RGB32);
    tall.fill(Qt::red);
    const QString picture = dir.filePath(QStringLiteral("tall.png"));
    QVERIFY(tall.save(picture));
    // The two-argument arg() fills both markers in one pass, so a percent sign in the picture's
    // URL is not taken for another marker. /dev/zero has no end, so a browser that read it would
    // not come back.
    const QString html =
        QStringLiteral("<html><head><link rel=\"stylesheet\" href=\"%1/a.css\"><style>@import url(%1/b.css);</style>"
                       "</head><body><p><a href=\"file:///etc/hostname\">LINK</a> start</p>"
                       "<img src=\"/dev/zero\"><img src=\"%2\"><img src=\"%1/c.png\">"
                       "<p style=\"background-image:url(%1/d.png)\">end</p></body></html>")
            .arg(remote, QUrl::fromLocalFile(picture).toString());
    PreviewTextBrowser browser;
    browser.resize(400, 300);
    browser.show();
    browser.setHtml(html);
    QVERIFY(QTest::qWaitForWindowExposed(&browser));
    // Painting forces the layout, which is when pictures and backgrounds are asked for.
    browser.grab();
    // Runs the event loop, so a connection that was attempted has time to reach the listener.
    QTest::qWait(300);
    QVERIFY(!listener.hasPendingConnections());
    QVERIFY(browser.toPlainText().contains(QStringLiteral("LINK start")));
    QVERIFY(browser.toPlainText().contains(QStringLiteral("end")));
    // The 900-pixel picture beside the page was not read: the page stays short.
    QVERIFY(browser.document()->size().height() < 300);

    // A click on the link leads nowhere.
    QSignalSpy clicked(&browser, &QTextBrowser::anchorClicked);
    const QTextCursor found = browser.document()->find(QStringLiteral("LINK"));
    QVERIFY(!found.isNull());
    QTextCursor at(browser.document());
    // One position past the start lies between the "L" and the "I", so the cursor rectangle there
    // is inside the link and not on its edge.
    at.setPosition(found.selectionStart() + 1);
    const QPoint p = browser.cursorRect(at).center();
    QTest::mouseClick(browser.viewport(), Qt::LeftButton, {}, p);
    // Shows that the click did hit the link; without it the checks that follow would pass for a
    // click that missed.
    QCOMPARE(clicked.count(), 1);
    // setHtml gives the browser no source, so a source that is still empty means no navigation
    // took place.
    QVERIFY(browser.source().isEmpty());
    QVERIFY(browser.toPlainText().contains(QStringLiteral("LINK start")));
    QVERIFY(!listener.hasPendingConnections());
}

// ---- The results window on a FAT image

void TestPreviewDocuments::textAndHtmlOfAFatScan_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    // The tags must come out as characters: rendered as HTML the pane would show just "x".
    QTest::newRow("tags stay text") << "tags.txt" << "<b>x</b>\n";
    QTest::newRow("report.doc.txt is text") << "report.doc.txt" << "A report, not a Word file.\n";
    QTest::newRow("source") << "source.c" << "int main(void) { return 0; }\n";
    QTest::newRow("UTF-8 page, quoted charset") << "page.html" << QStringLiteral("Grüße – 日本");
    // In ISO-8859-1 the "é" is the single byte E9, which is not valid UTF-8 on its own, so the
    // right text depends on using the page's own charset.
    QTest::newRow("ISO-8859-1 page") << "latin.htm" << QStringLiteral("café");
}

void TestPreviewDocuments::textAndHtmlOfAFatScan()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    ScanResults* w = ScanDocuments();
    QVERIFY(w);
    QVERIFY(SelectAndWait(w, name));
    QVERIFY(PaneShows(w, w->DocumentPreview));
    // The text form of a page has an object replacement character where a picture stands, so these
    // are removed before comparing. Plain text is compared untouched, with its final line break.
    if (name.endsWith(QLatin1String("htm")) || name.endsWith(QLatin1String("html"))) {
        // The pictures the page names stay empty places.
        QCOMPARE(w->DocumentPreview->toPlainText().remove(QChar::ObjectReplacementCharacter).trimmed(), shown);
    } else {
        QCOMPARE(w->DocumentPreview->toPlainText(), shown);
    }
    // The copy went as soon as it was read.
    QVERIFY(QDir(w->PreviewFiles.Path()).entryList(QDir::Files).isEmpty());

    // A long text shows its first mebibyte, exactly as stored.
    QVERIFY(SelectAndWait(w, QStringLiteral("big.txt")));
    QFile big(Original(QStringLiteral("big.txt")));
    QVERIFY(big.open(QIODevice::ReadOnly));
    // Reads just kPreviewTextLimit bytes of the original, so the comparison fails if the pane
    // shows more or less. Latin-1 turns each byte into one character, which keeps the two in step.
    QCOMPARE(w->DocumentPreview->toPlainText(), QString::fromLatin1(big.read(kPreviewTextLimit)));
}

void TestPreviewDocuments::pdfPagesTurnOneByOne()
{
    ScanResults* w = ScanDocuments();
    QVERIFY(w);
    QVERIFY(SelectAndWait(w, QStringLiteral("one.pdf")));
    QVERIFY(PaneShows(w, w->PdfPageBar));
    QCOMPARE(int(w->PdfPreviewPageCount), PdfinfoPages(Original(QStringLiteral("one.pdf"))));
    QCOMPARE(w->PdfPageLabel->text(), QStringLiteral("1 of 1"));
    // With a single page there is nowhere to go, so both buttons are off.
    QVERIFY(!w->PdfPreviousButton->isEnabled() && !w->PdfNextButton->isEnabled());

    QVERIFY(SelectAndWait(w, QStringLiteral("three.pdf")));
    const int pages = PdfinfoPages(Original(QStringLiteral("three.pdf")));
    QCOMPARE(pages, 3);
    QCOMPARE(int(w->PdfPreviewPageCount), pages);
    QVERIFY(PaneShows(w, w->PdfPageBar));
    QVERIFY(w->PdfScrollArea->isVisibleTo(w) && w->PdfPageImage->isVisibleTo(w));
    // The expected pixel size comes from pdfinfo's points, so a page size misread by the preview
    // would not match.
    const QSize size = PdfRenderSize(PdfinfoPageSize(Original(QStringLiteral("three.pdf"))));
    // The document stays loaded while the pages turn: its copy may go.
    w->PreviewFiles.DeleteFiles();
    struct Step {
        const char* label;
        bool previous, next;
    };
    const Step steps[] = {{"1 of 3", false, true}, {"2 of 3", true, true}, {"3 of 3", true, false}};
    QList<QImage> shown;
    for (int i = 0; i < 3; ++i) {
        // The first page is shown by the selection itself; clicks are needed from the second on.
        if (i > 0) QTest::mouseClick(w->PdfNextButton, Qt::LeftButton);
        QCOMPARE(w->PdfPageLabel->text(), QLatin1String(steps[i].label));
        QCOMPARE(w->PdfPreviousButton->isEnabled(), steps[i].previous);
        QCOMPARE(w->PdfNextButton->isEnabled(), steps[i].next);
        const QImage page = w->PdfPageImage->pixmap().toImage();
        QCOMPARE(page.size(), size);
        // Compares the pixels with those of the pages before, so a label that moves on while the
        // picture stays is caught.
        for (const QImage& before : shown) QVERIFY(page != before);
        shown << page;
    }
    // Past the end and back to the start: the bounds hold.
    w->ShowPDFNextPage();
    // ShowPDFNextPage is called directly because a disabled button ignores clicks; the method has
    // to hold the bound itself.
    QCOMPARE(w->PdfPageLabel->text(), QStringLiteral("3 of 3"));
    QTest::mouseClick(w->PdfPreviousButton, Qt::LeftButton);
    QCOMPARE(w->PdfPageLabel->text(), QStringLiteral("2 of 3"));
    QVERIFY(w->PdfPreviousButton->isEnabled() && w->PdfNextButton->isEnabled());
    // Index 1 is page 2 as drawn on the way forward; going back must give the same pixels.
    QCOMPARE(w->PdfPageImage->pixmap().toImage(), shown[1]);
    QTest::mouseClick(w->PdfPreviousButton, Qt::LeftButton);
    // The click before has reached page 1, so this direct call tries the lower bound.
    w->ShowPDFPreviousPage();
    QCOMPARE(w->PdfPageLabel->text(), QStringLiteral("1 of 3"));
    QVERIFY(!w->PdfPreviousButton->isEnabled() && w->PdfNextButton->isEnabled());

    // Another selection closes the document.
    QVERIFY(SelectAndWait(w, QStringLiteral("tags.txt")));
    QVERIFY(!w->PdfPreview.Loaded());
    QCOMPARE(w->PdfPreviewPageCount, 0u);
}

void TestPreviewDocuments::unreadablePdfsShowNoPreview_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("encrypted") << "locked.pdf";
    QTest::newRow("damaged") << "damaged.pdf";
}

void TestPreviewDocuments::unreadablePdfsShowNoPreview()
{
    QFETCH(QString, name);
    // Confirms that the fixture is what it claims to be: pdfinfo cannot read it either.
    QCOMPARE(PdfinfoPages(Original(name)), -1);
    ScanResults* w = ScanDocuments();
    QVERIFY(w);
    // After a good document, nothing of its page bar stays.
    QVERIFY(SelectAndWait(w, QStringLiteral("three.pdf")));
    QVERIFY(PaneShows(w, w->PdfPageBar));
    QVERIFY(SelectAndWait(w, name));
    QVERIFY(PaneShows(w, w->PreviewPlaceholder));
    QVERIFY(!w->PreviewPlaceholder->pixmap().isNull());
    QVERIFY(!w->PdfPreview.Loaded());
    QCOMPARE(w->PdfPreviewPageCount, 0u);
    // The label was "1 of 3" from three.pdf, so an empty text shows that the page state was
    // cleared and not merely hidden.
    QVERIFY(w->PdfPageLabel->text().isEmpty());
    // The page buttons do nothing now.
    w->ShowPDFNextPage();
    QVERIFY(PaneShows(w, w->PreviewPlaceholder));
}

void TestPreviewDocuments::hugePageStaysUnderThePixelCap()
{
    ScanResults* w = ScanDocuments();
    QVERIFY(w);
    QVERIFY(SelectAndWait(w, QStringLiteral("huge.pdf")));
    // 14400 points are 200 inches, which at 80 dpi would be 16000 x 16000 or 256 million pixels;
    // the page has to be drawn at a lower resolution instead of being refused.
    QCOMPARE(PdfinfoPageSize(Original(QStringLiteral("huge.pdf"))), QSizeF(14400, 14400));
    QVERIFY(PaneShows(w, w->PdfPageBar));
    const QSize s = w->PdfPageImage->pixmap().size();
    QVERIFY2(!s.isEmpty() && qint64(s.width()) * s.height() <= kMaxPdfPagePixels,
             qPrintable(QStringLiteral("%1x%2").arg(s.width()).arg(s.height())));
    QCOMPARE(w->PdfPageLabel->text(), QStringLiteral("1 of 1"));
}

// ---- Office files

void TestPreviewDocuments::officeWithoutLibreOffice()
{
    OfficeEnvironment env;
    QTemporaryDir empty;
    ScanResults* w = ScanDocuments();
    QVERIFY(w);
    // Changed after the scan, so that only the preview runs under the empty PATH.
    env.UsePath(empty.path());
    QVERIFY(OfficeConverter::FindProgram().isEmpty());
    for (const char* name : {"letter.docx", "sheet.xlsx"}) {
        QVERIFY(SelectAndWait(w, QLatin1String(name)));
        QVERIFY(PaneShows(w, w->PreviewPlaceholder));
        QCOMPARE(w->PreviewPlaceholder->text(),
                 QStringLiteral("Office documents are previewed through LibreOffice, which is not installed."));
        // Nothing was copied for it.
        QVERIFY(w->PreviewFiles.Files().isEmpty());
    }
    // The next preview puts its own picture in the placeholder's place.
    QVERIFY(SelectAndWait(w, QStringLiteral("damaged.pdf")));
    // damaged.pdf ends on the placeholder as well, so an office message left over from the
    // previous file would still be visible here.
    QVERIFY(w->PreviewPlaceholder->text().isEmpty() && !w->PreviewPlaceholder->pixmap().isNull());
}

void TestPreviewDocuments::officeConvertedToPdf()
{
    OfficeEnvironment env;
    QTemporaryDir bin, marks;
    QVERIFY(WriteFakeOffice(bin.path()));
    ScanResults* w = ScanDocuments();
    QVERIFY(w);
    env.UsePath(bin.path());
    qputenv("BK_FAKE_OFFICE_DIR", QFile::encodeName(marks.path()));
    qputenv("BK_FAKE_OFFICE_PDF", QFile::encodeName(Original(QStringLiteral("three.pdf"))));
    QVERIFY(SelectAndWait(w, QStringLiteral("letter.docx")));
    QVERIFY(PaneShows(w, w->PdfPageBar));
    QCOMPARE(int(w->PdfPreviewPageCount), PdfinfoPages(Original(QStringLiteral("three.pdf"))));
    QCOMPARE(w->PdfPageLabel->text(), QStringLiteral("1 of 3"));

    // The fixed argument list; profile and output in the private folder.
    const QString folder = w->PreviewFiles.Path();
    QFile argsFile(marks.filePath(QStringLiteral("args")));
    QVERIFY(argsFile.open(QIODevice::ReadOnly));
    // The script ends each argument with a line break; skipping empty parts drops the piece after
    // the last one.
    const QStringList args = QString::fromUtf8(argsFile.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // Three switches, the profile, "--convert-to pdf --outdir" with its folder, and the document:
    // 3 + 1 + 4 + 1 = 9.
    QCOMPARE(args.size(), 9);
    QCOMPARE(args.mid(0, 3), (QStringList{"--headless", "--norestore", "--nolockcheck"}));
    // LibreOffice takes the profile place as a file URL, not as a plain path. A profile inside the
    // preview folder keeps the user's own profile out of it.
    QCOMPARE(args[3], QStringLiteral("-env:UserInstallation=") +
                          QUrl::fromLocalFile(folder + QStringLiteral("/office-profile")).toString());
    QCOMPARE(args.mid(4, 4), (QStringList{"--convert-to", "pdf", "--outdir", folder}));
    QCOMPARE(QFileInfo(args[8]).absolutePath(), folder);
    QVERIFY(args[8].endsWith(QLatin1String("Scanned.docx")));
    QFile settings(folder + QStringLiteral("/office-profile/user/registrymodifications.xcu"));
    QVERIFY(settings.open(QIODevice::ReadOnly));
    // Scanned files come from the disk under examination, so the profile must turn macro execution
    // off for their conversion.
    QVERIFY(settings.readAll().contains("\"DisableMacrosExecution\" oor:op=\"fuse\"><value>true</value>"));

    // The copy and its PDF go with the next preview.
    const QString pdf = OfficeConverter::PdfPathFor(args[8], folder);
    // Both files must be there first; otherwise their absence after the next selection would prove
    // nothing.
    QVERIFY(QFileInfo::exists(pdf) && QFileInfo::exists(args[8]));
    QVERIFY(SelectAndWait(w, QStringLiteral("tags.txt")));
    QVERIFY(!QFileInfo::exists(pdf) && !QFileInfo::exists(args[8]));

    // A program that ends without writing a PDF: no preview.
    qputenv("BK_FAKE_OFFICE_PDF", "/nonexistent/none.pdf");
    // The script still ends with code 0 when its copy fails, so a normal exit alone is not enough
    // for a preview: the PDF itself has to exist.
    QVERIFY(SelectAndWait(w, QStringLiteral("sheet.xlsx")));
    QVERIFY(PaneShows(w, w->PreviewPlaceholder));
    QVERIFY(!w->PreviewPlaceholder->pixmap().isNull());
}

// BK_FAKE_OFFICE_PDF stays unset here, which sends the script into the branch that starts a child
// and waits for it. The first half lets the time limit end the conversion, the second half a new
// selection.
void TestPreviewDocuments::hungConversionIsKilledWithItsGroup()
{
    OfficeEnvironment env;
    QTemporaryDir bin, marks, otherMarks;
    QVERIFY(WriteFakeOffice(bin.path()));
    ScanResults* w = ScanDocuments();
    QVERIFY(w);
    env.UsePath(bin.path());

    // The user's own program of the same name.
    QProcess bystander;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // A folder of its own keeps the bystander's pid files apart from those of the conversion,
    // which uses `marks`.
    e.insert(QStringLiteral("BK_FAKE_OFFICE_DIR"), otherMarks.path());
    bystander.setProcessEnvironment(e);
    bystander.start(bin.filePath(QStringLiteral("soffice")), {});
    QVERIFY(bystander.waitForStarted());
    const qint64 bystanderChild = ReadPid(otherMarks.filePath(QStringLiteral("child.pid")));
    // Whatever the outcome, nothing this test started stays behind.
    QList<qint64> started{bystanderChild};
    // Captures by reference, so pids added to `started` later are covered too. It is declared
    // after the list and the process, and so runs before they are destroyed, also when a check
    // fails.
    const auto reap = qScopeGuard([&] {
        for (qint64 pid : std::as_const(started))
            if (Alive(pid)) ::kill(pid_t(pid), SIGKILL);
        bystander.kill();
        bystander.waitForFinished();
    });
    QVERIFY(bystanderChild > 0);

    qputenv("BK_FAKE_OFFICE_DIR", QFile::encodeName(marks.path()));
    w->OfficeConversion->SetTimeoutMs(1500);
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(50);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(SelectAndWait(w, QStringLiteral("letter.docx")));
    const qint64 took = clock.elapsed();
    timer.stop();
    const qint64 leader = ReadPid(marks.filePath(QStringLiteral("leader.pid")));
    const qint64 child = ReadPid(marks.filePath(QStringLiteral("child.pid")));
    started << leader << child;
    QVERIFY(leader > 0 && child > 0);
    // Shows that the time limit ended the wait and not an early failure; 100 ms of the 1500 are
    // allowed for timer inaccuracy.
    QVERIFY2(took >= 1400, qPrintable(QString::number(took)));
    // The window kept handling events while it waited.
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    QVERIFY(WaitGone(leader));
    QVERIFY(WaitGone(child));
    QVERIFY(PaneShows(w, w->PreviewPlaceholder));
    QVERIFY(!w->PreviewPlaceholder->pixmap().isNull());
    // Runs from the very same script, so ending processes by name or by path would have taken it
    // as well.
    QCOMPARE(bystander.state(), QProcess::Running);
    QVERIFY(Alive(bystanderChild));

    // A new selection releases a conversion under way at once.
    QFile::remove(marks.filePath(QStringLiteral("leader.pid")));
    // The old pid files have to go, or ReadPid below would return the child that is already dead.
    QFile::remove(marks.filePath(QStringLiteral("child.pid")));
    // Back to the normal limit, so the short one set above cannot be what ends this second
    // conversion.
    w->OfficeConversion->SetTimeoutMs(OfficeConverter::kDefaultTimeoutMs);
    FileListModel* model = w->FileList->Model();
    // Selects the row directly, because SelectAndWait would wait for the conversion to end, and
    // the test needs it still running.
    for (int row = 0; row < model->RowCount(); ++row)
        if (model->Row(row).NameView() == QLatin1String("sheet.xlsx"))
            w->FileList->selectionModel()->select(model->index(row, 0), QItemSelectionModel::ClearAndSelect |
                                                                            QItemSelectionModel::Rows);
    QTRY_VERIFY(w->PreviewConverting());
    const qint64 child2 = ReadPid(marks.filePath(QStringLiteral("child.pid")));
    started << child2;
    // A pid here proves that the conversion had started its child before the selection changes.
    QVERIFY(child2 > 0);
    QVERIFY(SelectAndWait(w, QStringLiteral("tags.txt")));
    QVERIFY(PaneShows(w, w->DocumentPreview));
    QVERIFY(WaitGone(child2));
    QVERIFY(Alive(bystanderChild));
}

void TestPreviewDocuments::realLibreOffice()
{
    if (OfficeConverter::FindProgram().isEmpty()) QSKIP("LibreOffice (soffice) is not installed");
    ScanResults* w = ScanDocuments();
    QVERIFY(w);
    for (const char* name : {"letter.docx", "sheet.xlsx", "slides.pptx"}) {
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer.start(50);
        QVERIFY(SelectAndWait(w, QLatin1String(name)));
        timer.stop();
        // At least one tick during the conversion shows that events were handled; its length is
        // not known here, so no higher count is asked for.
        QVERIFY(ticks > 0);
        QVERIFY2(PaneShows(w, w->PdfPageBar), name);
        QVERIFY(w->PdfPreviewPageCount >= 1);
        const QStringList pdfs = QDir(w->PreviewFiles.Path()).entryList({QStringLiteral("*.pdf")}, QDir::Files);
        // Exactly one PDF, although this loop converts three files: the result of the previous one
        // was removed with its preview.
        QCOMPARE(pdfs.size(), 1);
        QCOMPARE(int(w->PdfPreviewPageCount), PdfinfoPages(w->PreviewFiles.Path() + u'/' + pdfs[0]));
    }
}

// Supplies main() with the application object that widgets need. The moc file included after it is
// required because the Q_OBJECT classes are defined in this source file and not in a header.
QTEST_MAIN(TestPreviewDocuments)
#include "tst_preview_documents.moc"
