// The deep-scan notice, the scan summary, the partial-preview notice and
// the two busy dialogs: sizes per scale, pictures and animations, Escape,
// the preview flag, and that the summary and the notice go when closed.

#include <QGridLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMovie>
#include <QPointer>
#include <QtTest>

#include "KitTestSupport.h"
#include "ui/kit/BusyDialogs.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/NoticeDialogs.h"

namespace {

// Reaches labels that a test finds by object name, at any depth below the widget. It returns null
// when there is none, which summaryWithoutTexts() uses to show that a label is absent; elsewhere
// the result is used unchecked.
QLabel* Named(QWidget* w, const char* name)
{
    return w->findChild<QLabel*>(QString::fromLatin1(name));
}

// Sends Escape and tells whether the dialog accepted it (it must not).
bool EscapeAccepted(QWidget* w)
{
    // A new event counts as accepted, so the result is false only if the dialog turned the key
    // down itself. sendEvent() delivers at once, and the answer can be read straight after it.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    return press.isAccepted();
}

void FlushDeletes()
{
    // Objects released with deleteLater() normally go only when control returns to an event loop.
    // This delivers those deletions now, for all objects, so that a QPointer can be checked in the
    // next line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

// The dialogs read the scale from App(), so a test sets it before it builds one. Two kinds of
// lifetime occur: the summary and the partial-preview notice delete themselves when closed and are
// made with new, while the deep-scan notice and the busy dialogs live on the stack.
class TestKitNotices : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void deepScanNoticeAtScale125();
    void deepScanNoticeAnimation();
    void deepScanNoticeWordsFit_data();
    void deepScanNoticeWordsFit();
    void deepScanNoticeIgnoresEscapeAndIsNotModal();
    void summaryAtScale125();
    void summaryBetweenImageSets();
    void summaryPictureSets_data();
    void summaryPictureSets();
    void summaryGoesWhenClosed();
    void summaryWithoutTexts();
    void partialNoticeTickAndUntick();
    void partialNoticeTickedAndAnswered();
    void busyDialogsAtScale125();
    void busyDialogsTitles();
    void busyAnimationRunsOnce();
    void busyDialogsIgnoreEscape();
    void animationsPlayTheirFrames_data();
    void animationsPlayTheirFrames();

private:
    // Made in init() and deleted in cleanup(), so each test and each data row has its own.
    ScratchSettings* settings_ = nullptr;
};

void TestKitNotices::init()
{
    settings_ = new ScratchSettings;
    App().UiScale = 1.0f;
    // The partial-preview notice changes this flag through its tick box, so each test has to start
    // from 1.
    App().ShowMediaPreviewNotice = 1;
}

void TestKitNotices::cleanup()
{
    delete settings_;
    // Cleared so that no pointer to the deleted object remains between tests.
    settings_ = nullptr;
    App().UiScale = 1.0f;
    App().ShowMediaPreviewNotice = 1;
}

void TestKitNotices::deepScanNoticeAtScale125()
{
    // The guard stands before the dialog because the sizes and the picture folder follow the scale
    // in force when the dialog is built.
    ScaleGuard scale(1.25f);
    SwitchToDeepScanDialog notice;
    QCOMPARE(notice.size(), QSize(531, 268));
    QCOMPARE(notice.frame->size(), QSize(531, 268));
    QCOMPARE(notice.CentralFrame->size(), QSize(513, 213));
    QCOMPARE(notice.PixmapLabel->geometry(), QRect(16, 37, 83, 83));
    QCOMPARE(notice.DetailsLabel->geometry(), QRect(125, 31, 350, 101));
    QCOMPARE(notice.ProgressLabel->geometry(), QRect(125, 140, 226, 30));
    // The 120-DPI picture (64 x 1.25) and title strip.
    QCOMPARE(notice.PixmapLabel->pixmap().size(), QSize(80, 80));
    QCOMPARE(Named(&notice, "TitleStripText")->text(), QStringLiteral("Switching To Deep Scan"));
    QCOMPARE(Named(&notice, "TitleStripLogo")->pixmap().size(), QSize(20, 20));
    QCOMPARE(notice.windowTitle(), QStringLiteral("Brisnel Kelvarinthos Windows"));
    QVERIFY(notice.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(notice.DetailsLabel->text().contains(QLatin1String("<p>No data found in quick scan!</p>")));
    // Building the notice does not show it; the caller decides when it appears.
    QVERIFY(!notice.isVisible());

    // The movie exists only from this call on. Its frame of 226 x 30 is the size of ProgressLabel,
    // so the animation fills the label without being stretched.
    notice.StartBusyAnimation();
    QVERIFY(notice.BusyMovie->fileName().contains(QLatin1String("/120-DPI/img_InitProgress.gif")));
    QVERIFY(notice.BusyMovie->isValid());
    QCOMPARE(notice.BusyMovie->currentImage().size(), QSize(226, 30));
}

void TestKitNotices::deepScanNoticeAnimation()
{
    SwitchToDeepScanDialog notice;
    // Stop without a start only empties the label.
    notice.StopBusyAnimation();
    QVERIFY(!notice.BusyMovie);
    QVERIFY(!notice.ProgressLabel->movie());
    QVERIFY(notice.DetailsLabel->text().contains(QLatin1String("Switching to deep scan")));

    notice.StartBusyAnimation();
    // A QPointer turns null when its object is destroyed. No event loop runs between the two
    // starts, so the earlier movie must be deleted directly and not with deleteLater().
    QPointer<QMovie> first = notice.BusyMovie;
    notice.StartBusyAnimation();
    QVERIFY(first.isNull());  // the earlier movie is freed
    // Each start replaces the movie, so repeated starts do not pile up children in the dialog.
    QCOMPARE(notice.findChildren<QMovie*>().size(), 1);
    QCOMPARE(notice.ProgressLabel->movie(), notice.BusyMovie);
    QCOMPARE(notice.BusyMovie->state(), QMovie::Running);
    QVERIFY(notice.BusyMovie->frameCount() > 1);

    notice.StopBusyAnimation();
    // Stopping takes the movie off the label but keeps the object, which is why its state can
    // still be asked below.
    QVERIFY(!notice.ProgressLabel->movie());
    QCOMPARE(notice.BusyMovie->state(), QMovie::NotRunning);
    // Shown again, the text is all there.
    notice.setVisible(true);
    QVERIFY(notice.DetailsLabel->text().contains(QLatin1String("No data found in quick scan!")));
    QVERIFY(notice.DetailsLabel->text().contains(QLatin1String("Switching to deep scan to find data in selected drive.")));
    notice.close();

    // Words of another reason, two paragraphs as the form's, then the
    // form's own again.
    notice.ShowDetails(QStringLiteral("Some folders <go> on!"), QStringLiteral("Switching on."));
    // The two arguments become one paragraph each, and their text is escaped: <go> arrives as
    // &lt;go&gt; and is shown as written, not read as a tag.
    QCOMPARE(notice.DetailsLabel->text(),
             QStringLiteral("<html><head/><body><p>Some folders &lt;go&gt; on!</p><p>Switching on.</p></body></html>"));
    // The form's words return in full, so a notice used for another reason can be used again for
    // the usual one.
    notice.ShowDefaultDetails();
    QVERIFY(notice.DetailsLabel->text().contains(QLatin1String("<p>No data found in quick scan!</p>")));
}

void TestKitNotices::deepScanNoticeWordsFit_data()
{
    QTest::addColumn<float>("scale");
    QTest::newRow("1.0") << 1.0f;
    QTest::newRow("1.1") << 1.1f;
    QTest::newRow("1.25") << 1.25f;
}

// The longer words of a switch for folders that go on elsewhere wrap to
// four lines: the text is shown whole at every scale.
void TestKitNotices::deepScanNoticeWordsFit()
{
    QFETCH(float, scale);
    ScaleGuard guard(scale);
    SwitchToDeepScanDialog notice;
    // Taken before the text changes, as the measure for how far the label may grow and where it
    // may return to.
    const QRect form = notice.DetailsLabel->geometry();
    notice.ShowDetails(QStringLiteral("Some folders go on where the file allocation table no longer leads!"),
                       QStringLiteral("Switching to deep scan to find the rest of their files."));
    const QRect grown = notice.DetailsLabel->geometry();
    // heightForWidth() gives the height the wrapped text needs at the label's real width; more
    // than the label has would mean lines cut off.
    QVERIFY2(notice.DetailsLabel->heightForWidth(grown.width()) <= grown.height(),
             qPrintable(QStringLiteral("needs %1, has %2").arg(notice.DetailsLabel->heightForWidth(grown.width()))
                            .arg(grown.height())));
    // The label may grow in height only, and must stay inside its frame above and clear of the
    // animation below.
    QCOMPARE(grown.width(), form.width());
    QVERIFY(grown.top() >= 0);
    QVERIFY(grown.bottom() < notice.ProgressLabel->geometry().top());
    // The form's own words again: shown whole, never below the form's place.
    notice.ShowDefaultDetails();
    const QRect back = notice.DetailsLabel->geometry();
    QVERIFY(notice.DetailsLabel->heightForWidth(back.width()) <= back.height());
    // After the shorter text the label may lie anywhere between its grown place and the form's;
    // only a place outside those two is wrong.
    QVERIFY(back.top() >= grown.top() && back.top() <= form.top());
}

void TestKitNotices::deepScanNoticeIgnoresEscapeAndIsNotModal()
{
    SwitchToDeepScanDialog notice;
    notice.setVisible(true);
    QVERIFY(QTest::qWaitForWindowExposed(&notice));
    QVERIFY(!notice.isModal());
    // isModal() speaks for this dialog alone. This check also rules out that some other modal
    // widget is blocking input while the notice is up.
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(!EscapeAccepted(&notice));
    QVERIFY(notice.isVisible());
    notice.close();
    // The notice is still used after close(), so closing must only hide it.
    QVERIFY(!notice.isVisible());
}

void TestKitNotices::summaryAtScale125()
{
    ScaleGuard scale(1.25f);
    // Made with new because the summary deletes itself when closed; on the stack it would be
    // destroyed twice.
    auto* summary = new MsgInfoDlg;
    summary->setModal(true);
    // The dialog has to be shown before the gaps are measured, since the layout gives its widgets
    // their final places only then.
    summary->show();
    QVERIFY(QTest::qWaitForWindowExposed(summary));
    QCOMPARE(summary->size(), QSize(697, 301));
    QCOMPARE(summary->LineLabel->size(), QSize(575, 1));
    QCOMPARE(summary->CloseButton->size(), QSize(148, 42));
    QCOMPARE(summary->ImageLabel->size(), QSize(51, 51));
    // Picture and label have the same size, so nothing is stretched: the line of 460 x 1 becomes
    // 575 x 1 at 1.25, with the height cut back to 1.
    QCOMPARE(summary->LineLabel->pixmap().size(), QSize(575, 1));
    QCOMPARE(summary->ImageLabel->pixmap().size(), QSize(51, 51));
    QVERIFY(summary->CloseButton->styleSheet().contains(QLatin1String(":/images/RecoverPage/120-DPI/img_Close.png")));
    QVERIFY(summary->CloseButton->styleSheet().contains(QLatin1String(":/images/RecoverPage/120-DPI/img_CloseHover.png")));
    // The gaps of the content stay unscaled.
    QGridLayout* content = summary->ContentLayout;
    // The even rows are spacers. Scaled by 1.25 they would be 25 and 12 in place of 20 and 10.
    QCOMPARE(content->rowMinimumHeight(2), 20);
    QCOMPARE(content->rowMinimumHeight(4), 10);
    QCOMPARE(content->rowMinimumHeight(6), 10);
    QCOMPARE(content->rowMinimumHeight(8), 20);
    const int buttonGap = summary->frame->contentsRect().right() - summary->CloseButton->geometry().right();
    QCOMPARE(buttonGap, 30);
    // QRect::bottom() is the last row inside the rectangle, so the free rows between two labels
    // are top - bottom - 1.
    QCOMPARE(summary->LineLabel->geometry().top() - summary->DataFoundLabel->geometry().bottom() - 1, 10);
    // The heading reads 16 points in rich text; the totals line 12 points.
    QVERIFY(summary->ScanCompleteLabel->text().contains(QLatin1String("font-size:16pt;\">Scanning Completed Successfully!")));
    QCOMPARE(summary->DataFoundLabel->font().pointSize(), 12);
    QCOMPARE(summary->DataFoundLabel->palette().color(QPalette::Active, QPalette::WindowText), QColor(93, 93, 93));
    summary->close();
    // The deletion started by close() is carried out here, so the dialog does not live on into the
    // next test.
    FlushDeletes();
}

void TestKitNotices::summaryBetweenImageSets()
{
    // The next larger set, drawn to the size of the scale.
    ScaleGuard scale(1.1f);
    // 1.1 lies between the picture sets for 1.0 and 1.25. The 120-DPI set is taken and drawn
    // smaller, so the logo measures 17 and not the 20 it has at 1.25.
    QPointer<MsgInfoDlg> summary = new MsgInfoDlg;
    QCOMPARE(summary->ImageLabel->size(), QSize(45, 45));
    QCOMPARE(summary->ImageLabel->pixmap().size(), QSize(45, 45));
    QCOMPARE(summary->LineLabel->pixmap().size(), summary->LineLabel->size());
    QVERIFY(summary->CloseButton->styleSheet().contains(QLatin1String(":/images/RecoverPage/120-DPI/img_Close.png")));
    QCOMPARE(Named(summary, "TitleStripLogo")->pixmap().size(), QSize(17, 17));
    QCOMPARE(summary->size(), QSize(613, 265));
    // This summary was never shown or closed, so it does not delete itself and the test has to.
    delete summary;
}

void TestKitNotices::summaryPictureSets_data()
{
    QTest::addColumn<float>("scale");
    QTest::newRow("1.5") << 1.5f;
    // Twice the normal size uses the same 144-DPI pictures as 1.5.
    QTest::newRow("2.0") << 2.0f;
}

void TestKitNotices::summaryPictureSets()
{
    QFETCH(float, scale);
    ScaleGuard guard(scale);
    QPointer<MsgInfoDlg> summary = new MsgInfoDlg;
    QPointer<QMessageDialog> notice = new QMessageDialog;
    // For buttons and the tick box the picture is named in the style sheet, so its path is
    // checked; for labels the size of the finished pixmap is.
    QVERIFY(summary->CloseButton->styleSheet().contains(QLatin1String("/144-DPI/img_Close.png")));
    // Drawn to the size of the scale: above 1.5 the largest set grows.
    QCOMPARE(summary->LineLabel->pixmap().size(), ScaledSize(460, 1));
    QVERIFY(notice->OKButton->styleSheet().contains(QLatin1String("/144-DPI/img_MediumButtonActive.png")));
    QVERIFY(notice->MessageCheck->styleSheet().contains(QLatin1String("/144-DPI/img_SelectCheckBox.png")));
    QCOMPARE(notice->ImageLabel->pixmap().size(), ScaledSize(64, 64));
    delete summary;
    delete notice;
}

void TestKitNotices::summaryGoesWhenClosed()
{
    QPointer<MsgInfoDlg> summary = new MsgInfoDlg;
    summary->DataFoundLabel->setText(QStringLiteral("12 files found"));
    summary->setModal(true);
    summary->show();
    QVERIFY(QTest::qWaitForWindowExposed(summary));
    // Escape must leave the summary open, so the click on the button is what closes it.
    QVERIFY(!EscapeAccepted(summary));
    QVERIFY(summary->isVisible());
    // The click closes the dialog and only schedules its deletion; FlushDeletes() carries that out
    // and the QPointer turns null. A delete here would come second.
    QTest::mouseClick(summary->CloseButton, Qt::LeftButton);
    FlushDeletes();
    QVERIFY(summary.isNull());
}

void TestKitNotices::summaryWithoutTexts()
{
    QPointer<MsgInfoDlg> summary = new MsgInfoDlg;
    // A new summary carries placeholder text in the totals line, while the deep-scan line is empty
    // until the caller fills it.
    QVERIFY(summary->DataFoundLabel->text().contains(QLatin1String("<br/>")));
    QVERIFY(summary->DeepScanInfoLabel->text().isEmpty());
    QCOMPARE(Named(summary, "TitleStripText")->text(), QStringLiteral("Brisnel Kelvarinthos Windows"));
    QVERIFY(!Named(summary, "TitleStripRight"));  // the open variant
    delete summary;
}

void TestKitNotices::partialNoticeTickAndUntick()
{
    QWidget results;
    QPointer<QMessageDialog> notice = new QMessageDialog(&results);
    QCOMPARE(Named(notice, "TitleStripText")->text(), QStringLiteral("Partial Preview"));
    // The steps are registered first because exec() does not return until the dialog is answered;
    // they run inside its event loop, and the click on OK ends it.
    WhenModal([&](QWidget* modal) {
        QCOMPARE(modal, notice.data());
        notice->MessageCheck->setChecked(true);
        QCOMPARE(int(App().ShowMediaPreviewNotice), 0);  // at once, before OK
        notice->MessageCheck->setChecked(false);
        QCOMPARE(int(App().ShowMediaPreviewNotice), 1);
        // Escape would normally reject a dialog and end exec(), so the key is tried while the loop
        // is running.
        QVERIFY(!EscapeAccepted(modal));
        QVERIFY(modal->isVisible());
        notice->OKButton->click();
    });
    QCOMPARE(notice->exec(), int(QDialog::Accepted));
    // The answer itself does not touch the flag: it stays as the tick box last left it, here
    // unticked and so 1.
    QCOMPARE(int(App().ShowMediaPreviewNotice), 1);
    FlushDeletes();
    QVERIFY(notice.isNull());
}

void TestKitNotices::partialNoticeTickedAndAnswered()
{
    QWidget results;
    QPointer<QMessageDialog> notice = new QMessageDialog(&results);
    WhenModal([&](QWidget*) {
        // A real mouse click near the left edge, where the box is drawn, and not setChecked(), so
        // that the box must also respond to the user.
        QTest::mouseClick(notice->MessageCheck, Qt::LeftButton, {}, QPoint(8, notice->MessageCheck->height() / 2));
        notice->OKButton->click();
    });
    notice->exec();
    // The tick outlasts the dialog: the flag is still 0 after OK, and cleanup() is what sets it
    // back.
    QCOMPARE(int(App().ShowMediaPreviewNotice), 0);
    FlushDeletes();
    QVERIFY(notice.isNull());
    // The notice was a child of the results window, so one that stayed behind would add up there
    // each time it was shown.
    QVERIFY(results.findChildren<QMessageDialog*>().isEmpty());
}

void TestKitNotices::busyDialogsAtScale125()
{
    ScaleGuard scale(1.25f);
    FileMask mask;
    ProgressDlg progress;
    // Both dialogs share one frame, so the common sizes are checked in a single loop. The central
    // frame is found by name because a QDialog pointer has no such member.
    for (QDialog* d : {static_cast<QDialog*>(&mask), static_cast<QDialog*>(&progress)}) {
        QCOMPARE(d->size(), QSize(465, 193));
        QCOMPARE(d->findChild<QFrame*>(QStringLiteral("CentralFrame"))->size(), QSize(437, 138));
        QCOMPARE(Named(d, "TitleStripLeft")->size(), QSize(38, 37));
    }
    QCOMPARE(mask.progressBar->geometry(), QRect(75, 75, 337, 20));
    // The two bars differ only in their top edge, 81 here against 75 in the other dialog.
    QCOMPARE(progress.progressBar->geometry(), QRect(75, 81, 337, 20));
    QCOMPARE(mask.MovieLabel->geometry(), QRect(16, 25, 51, 51));
    QCOMPARE(progress.InfoLabel->geometry(), QRect(75, 30, 331, 38));
    QVERIFY(progress.progressBar->styleSheet().contains(QLatin1String("background-color: rgb(1,169,26)")));
    QVERIFY(!progress.progressBar->isTextVisible());
    mask.StartBusyAnimation();
    QVERIFY(mask.BusyMovie->fileName().endsWith(QLatin1String("/120-DPI/img_Scan.gif")));
    // The frame matches MovieLabel's 51 x 51, so the picture needs no scaling in the label.
    QCOMPARE(mask.BusyMovie->currentImage().size(), QSize(51, 51));
}

void TestKitNotices::busyDialogsTitles()
{
    FileMask mask;
    ProgressDlg progress;
    QCOMPARE(Named(&mask, "TitleStripText")->text(), QStringLiteral("Deleted List"));
    // TitleLabel is the title strip's own label, the one found by name below. This dialog starts
    // without a title and the caller writes one, while FileMask has a fixed title.
    QVERIFY(progress.TitleLabel);
    QVERIFY(progress.TitleLabel->text().isEmpty());
    progress.TitleLabel->setText(QStringLiteral("Refreshing"));
    QCOMPARE(Named(&progress, "TitleStripText")->text(), QStringLiteral("Refreshing"));
    QVERIFY(mask.SearchLabel->text().isEmpty());
    QCOMPARE(progress.windowTitle(), QStringLiteral("Brisnel Kelvarinthos Windows"));
}

void TestKitNotices::busyAnimationRunsOnce()
{
    ProgressDlg progress;
    progress.InfoLabel->setText(QStringLiteral("Refreshing drive list, Please wait..."));
    progress.StopBusyAnimation();  // without a start: the labels only
    QVERIFY(progress.InfoLabel->text().isEmpty());
    QVERIFY(!progress.MovieLabel->movie());

    progress.progressBar->reset();
    // The maximum is set before any value, since a progress bar ignores values outside its range.
    progress.progressBar->setMaximum(3);
    progress.InfoLabel->setText(QStringLiteral("Refreshing drive list, Please wait..."));
    progress.StartBusyAnimation();
    progress.setVisible(true);
    progress.progressBar->setValue(2);
    QCOMPARE(progress.BusyMovie->state(), QMovie::Running);
    // Hidden without a stop, then started and shown again: one movie.
    progress.setVisible(false);
    // Starting again without a stop must replace the running movie, as the single child and the
    // label's movie show.
    progress.StartBusyAnimation();
    progress.setVisible(true);
    QCOMPARE(progress.findChildren<QMovie*>().size(), 1);
    QCOMPARE(progress.MovieLabel->movie(), progress.BusyMovie);
    progress.StopBusyAnimation();
    // Stopping also empties the text, so a caller has to write it again before the next start.
    QVERIFY(progress.InfoLabel->text().isEmpty());
    QVERIFY(!progress.MovieLabel->movie());
    progress.setVisible(false);

    FileMask mask;
    mask.SearchLabel->setText(QStringLiteral("Filtering files..."));
    mask.StartBusyAnimation();
    // The other busy dialog keeps the same rule: stopping clears both its text and the movie on
    // its label.
    mask.StopBusyAnimation();
    QVERIFY(mask.SearchLabel->text().isEmpty());
    QVERIFY(!mask.MovieLabel->movie());
}

void TestKitNotices::busyDialogsIgnoreEscape()
{
    FileMask mask;
    mask.setModal(true);
    mask.show();
    QVERIFY(QTest::qWaitForWindowExposed(&mask));
    QVERIFY(!EscapeAccepted(&mask));
    QVERIFY(mask.isVisible());
    // Closing hides this dialog and does not delete it, which matters because it lives on the
    // stack. It also ends the modal state before the next dialog is shown.
    mask.close();

    ProgressDlg progress;
    // Shown without being modal, so Escape is tried in both ways of showing a busy dialog.
    progress.show();
    QVERIFY(QTest::qWaitForWindowExposed(&progress));
    QVERIFY(!EscapeAccepted(&progress));
    QVERIFY(progress.isVisible());
}

void TestKitNotices::animationsPlayTheirFrames_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<double>("scale");
    // Each folder is paired with the factor by which its pictures are larger than the 96-DPI ones.
    QTest::newRow("96") << "96-DPI" << 1.0;
    QTest::newRow("120") << "120-DPI" << 1.25;
    QTest::newRow("144") << "144-DPI" << 1.5;
}

// The pictures are drawn into GIF files at build time; every frame must
// come back whole, with the busy mark where that frame puts it.
void TestKitNotices::animationsPlayTheirFrames()
{
    QFETCH(QString, folder);
    QFETCH(double, scale);
    const QColor accent(0x2F, 0x7B, 0xD9);
    // Coordinates are given for the 96-DPI picture and multiplied up, so one set of points serves
    // all three folders. A pixel counts as strong when its three channel differences from the
    // accent colour add up to less than 60.
    auto strong = [&](const QImage& image, double x, double y) {
        const QColor c = image.pixelColor(int(x * scale), int(y * scale));
        return std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) +
                   std::abs(c.blue() - accent.blue()) < 60;
    };

    auto frames = [](const QString& path) {
        QImageReader reader(path);
        QList<QImage> all;
        // Each read() returns the next frame, and a null image marks the end or a frame that
        // cannot be read; a damaged file therefore shows up as too few frames. ARGB32 keeps the
        // alpha for the check on the clear corner.
        for (QImage image = reader.read(); !image.isNull(); image = reader.read())
            all.append(image.convertToFormat(QImage::Format_ARGB32));
        return all;
    };

    // The ring turns by one dot (30 degrees) per frame.
    const QList<QImage> ring = frames(QStringLiteral(":/images/Resources/%1/img_Scan.gif").arg(folder));
    // Twelve frames of 30 degrees make one full turn, so the animation repeats without a jump.
    QCOMPARE(ring.size(), 12);
    // The size is cut to whole pixels: 41 x 1.25 = 51.25 gives 51, and 41 x 1.5 = 61.5 gives 61.
    QCOMPARE(ring[0].size(), QSize(int(41 * scale), int(41 * scale)));
    QVERIFY(strong(ring[0], 20.5, 6.5));
    QVERIFY(!strong(ring[0], 34.5, 20.5));
    // Three frames are 90 degrees: the strong dot has gone from the top, (20.5, 6.5), to the
    // right, (34.5, 20.5). After six it is at the bottom. The old place must have faded, or the
    // frames would be drawn over one another.
    QVERIFY(strong(ring[3], 34.5, 20.5));
    QVERIFY(!strong(ring[3], 20.5, 6.5));
    QVERIFY(strong(ring[6], 20.5, 34.5));
    QCOMPARE(ring[3].pixelColor(0, 0).alpha(), 0);  // outside the dots: clear

    // The row of dots: in frame f dot f is the strong one.
    const QList<QImage> dots = frames(QStringLiteral(":/images/Resources/%1/img_InitProgress.gif").arg(folder));
    QCOMPARE(dots.size(), 10);
    for (int f = 0; f < 10; ++f) {
        QCOMPARE(dots[f].size(), QSize(int(181 * scale), int(24 * scale)));
        // The dots stand 16 apart from 18.5 on, so dot 9 is at 162.5. Every dot is checked in
        // every frame, and exactly one may be strong, which also shows that no earlier frame is
        // left underneath.
        for (int i = 0; i < 10; ++i) QCOMPARE(strong(dots[f], 18.5 + 16 * i, 12), i == f);
    }
}

QTEST_MAIN(TestKitNotices)
#include "tst_kit_notices.moc"
