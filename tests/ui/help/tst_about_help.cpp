// The About window, the licence text and the help viewer: sizes at the
// designed scales, the system facts shown, the copyright default, the
// support link (plain mail addresses only), Escape, the licence text's
// behaviour, and the help pages' order, counter and missing pages.
//
// With BK_SCREENSHOT_DIR set, the windows are saved there at 1.0 and 1.25.
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSysInfo>
#include <QTextBrowser>
#include <QTextEdit>
#include <QtTest>

#include "devices/GlobalApp.h"
#include "devices/Settings.h"
#include "tests/ui/kit/KitTestSupport.h"
#include "ui/help/AboutDialogs.h"
#include "ui/kit/HelpViewer.h"

namespace {

void shot(QWidget* w, const QString& name)
{
    const QString dir = qEnvironmentVariable("BK_SCREENSHOT_DIR");
    if (dir.isEmpty() || !w) return;
    QDir().mkpath(dir);
    w->grab().save(dir + QLatin1Char('/') + name);
}

// Stands in for the desktop: QDesktopServices calls the slot by its name, "open", so the slot must
// keep that name and its single QUrl argument.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

}  // namespace

// Runs the windows against scratch settings, a catcher for opened addresses and a private
// temporary folder. The three are shared by all tests of the class, so a test that writes settings
// clears them at its end, and one that looks at the catcher empties it first.
class TestAboutHelp : public QObject {
    Q_OBJECT

    ScratchSettings settings_;
    UrlCatcher catcher_;
    QTemporaryDir tmp_;

private slots:
    void initTestCase()
    {
        // Anything the windows might write to the temporary folder lands here.
        QVERIFY(tmp_.isValid());
        // Must come before the windows are made; helpPages later checks that the redirection holds
        // and that the folder is still empty.
        qputenv("TMPDIR", tmp_.path().toLocal8Bit());
        // Schemes that must be refused are caught as well, so a wrongly opened link shows up in
        // the catcher's list instead of starting a desktop program.
        for (const char* scheme : {"mailto", "file", "javascript", "https", "http"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &catcher_, "open");
    }
    void cleanupTestCase()
    {
        // The handlers point at catcher_, a member of this object, so they are taken off while it
        // still exists.
        for (const char* scheme : {"mailto", "file", "javascript", "https", "http"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }

    void aboutSizes_data()
    {
        QTest::addColumn<float>("scale");
        QTest::addColumn<QSize>("size");
        // The base size is multiplied by the scale and the fraction dropped: at 1.1, 602 x 368
        // gives 662.2 x 404.8, so 662 x 404; at 1.25 the width 752.5 becomes 752.
        QTest::newRow("1.0") << 1.0f << QSize(602, 368);
        QTest::newRow("1.1") << 1.1f << QSize(662, 404);
        QTest::newRow("1.25") << 1.25f << QSize(752, 460);
        QTest::newRow("1.5") << 1.5f << QSize(903, 552);
    }
    void aboutSizes()
    {
        QFETCH(float, scale);
        QFETCH(QSize, size);
        ScaleGuard guard(scale);
        AboutDlg about;
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QCOMPARE(about.size(), size);
        // The picture follows the same truncation: at 1.1 it is 215 x 322, from 215.6 x 322.3.
        QCOMPARE(about.LabelPixmap->size(), QSize(int(196 * scale), int(293 * scale)));
        // The panel's rows stay inside the panel and inside the window.
        for (QWidget* w : {static_cast<QWidget*>(about.CloseButton), static_cast<QWidget*>(about.CopyrightLabel),
                           static_cast<QWidget*>(about.VersionLabel)})
            QVERIFY(about.frame->rect().contains(w->geometry()));
        // The frame's own rectangle starts at 0,0, so its corner is mapped to window coordinates
        // before the comparison.
        QVERIFY(about.rect().contains(QRect(about.frame->mapTo(&about, QPoint(0, 0)), about.frame->size())));
        QVERIFY(!about.LabelPixmap->pixmap().isNull());
        shot(&about, QStringLiteral("about-%1.png").arg(scale));
    }

    void aboutShowsThisSystem()
    {
        AboutDlg about;
        QCOMPARE(about.UserLabel->text(), QSysInfo::machineHostName());
        QCOMPARE(about.OSLabel->text(), QSysInfo::prettyProductName());
        // The version row holds the kernel's version, not the program's.
        QCOMPARE(about.VersionLabel->text(), QSysInfo::kernelVersion());
        QVERIFY(!about.OSLabel->text().isEmpty());
        QCOMPARE(about.CopyrightLabel->text(), DefaultCopyrightText());
        // Written after the first dialog was built; a second dialog is made below to pick the
        // values up.
        OpenMachineSettings()->setValue(QStringLiteral("AboutCopyrightText"), QStringLiteral("(c) Test Owner"));
        OpenMachineSettings()->setValue(QStringLiteral("SupportName"), QStringLiteral("Contact support"));
        // The user's own file does not speak for the installation.
        OpenProgramSettings()->setValue(QStringLiteral("SupportName"), QStringLiteral("Spoofed"));
        AboutDlg again;
        QCOMPARE(again.CopyrightLabel->text(), QStringLiteral("(c) Test Owner"));
        QCOMPARE(again.SupportBtn->text(), QStringLiteral("Contact support"));
        OpenMachineSettings()->setValue(QStringLiteral("AboutCopyrightText"), QString());
        AboutDlg empty;
        QCOMPARE(empty.CopyrightLabel->text(), DefaultCopyrightText());
        settings_.Clear();
    }

    void escapeIsInertCloseCloses()
    {
        AboutDlg about;
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        // Escape closes a plain QDialog; here the window must stay until its Close button is
        // pressed.
        QTest::keyClick(&about, Qt::Key_Escape);
        QVERIFY(about.isVisible());
        about.CloseButton->click();
        QVERIFY(!about.isVisible());
    }

    void supportOpensPlainMailAddressesOnly_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("opened");
        // The mailto scheme is added by the program: the setting holds the bare address, and
        // blanks around it are dropped.
        QTest::newRow("address") << "help@example.com" << "mailto:help@example.com";
        QTest::newRow("blanks around") << " help@example.com " << "mailto:help@example.com";
        QTest::newRow("file") << "file:///etc/passwd" << "";
        QTest::newRow("javascript") << "javascript:alert(1)" << "";
        QTest::newRow("path") << "/etc/passwd" << "";
        // An address with a query could add headers or attachments to the mail, so the whole link
        // is refused rather than cut at the question mark.
        QTest::newRow("extra header") << "a@b.com?attach=/etc/passwd" << "";
        QTest::newRow("web") << "https://example.com" << "";
        QTest::newRow("empty") << "" << "";
    }
    void supportOpensPlainMailAddressesOnly()
    {
        QFETCH(QString, link);
        QFETCH(QString, opened);
        OpenMachineSettings()->setValue(QStringLiteral("SupportLink"), link);
        catcher_.urls.clear();
        AboutDlg about;
        about.SupportBtn->click();
        // An empty expectation means that the click must hand nothing to the desktop.
        if (opened.isEmpty())
            QVERIFY(catcher_.urls.isEmpty());
        else
            QCOMPARE(catcher_.urls, QList<QUrl>{QUrl(opened)});
        settings_.Clear();
    }

    void licenceText()
    {
        AboutDlg about;
        about.show();
        catcher_.urls.clear();
        about.LicenseButton->click();
        EulaDialog* eula = about.LastLicenceDialog();
        QVERIFY(eula);
        QVERIFY(eula->isVisible());
        QVERIFY(catcher_.urls.isEmpty());  // nothing handed to the desktop
        QCOMPARE(eula->windowModality(), Qt::ApplicationModal);
        QCOMPARE(eula->size(), QSize(440, 300));
        QVERIFY(eula->textEdit->toPlainText().contains(QLatin1String("END USER LICENSE AGREEMENT")));
        QCOMPARE(eula->textEdit->textInteractionFlags(), Qt::NoTextInteraction);
        // The text scrolls.
        QScrollBar* bar = eula->textEdit->verticalScrollBar();
        // A maximum above zero means the text is longer than the view, without which the scrolling
        // check below would prove nothing.
        QVERIFY(bar->maximum() > 0);
        bar->setValue(bar->maximum());
        QCOMPARE(bar->value(), bar->maximum());
        QTest::keyClick(eula, Qt::Key_Escape);
        QVERIFY(eula->isVisible());
        shot(eula, QStringLiteral("licence-1.png"));
        // QPointer turns null when the dialog is deleted. The raw pointer must not be used after
        // the close click; QTRY_VERIFY runs the event loop so that a deferred deletion can happen.
        QPointer<EulaDialog> gone = eula;
        eula->CloseButton->click();
        QTRY_VERIFY(!gone);  // deleted once closed
        {
            ScaleGuard guard(1.25f);
            EulaDialog large;
            // Already right before show(), so the scale has to be set before the dialog is built:
            // 440 x 300 times 1.25 is 550 x 375.
            QCOMPARE(large.size(), QSize(550, 375));
            large.textEdit->setPlainText(LicenceText());
            large.show();
            shot(&large, QStringLiteral("licence-1.25.png"));
        }
    }

    void helpPages()
    {
        // Without this the empty-folder check near the end could pass while files were landing
        // elsewhere.
        QCOMPARE(QDir::tempPath(), tmp_.path());
        HelpViewer viewer;
        viewer.show();
        const QStringList order = HelpPageOrder();
        const int n = order.size();
        // Every context opens its own page.
        for (int context : {1, 2, 3, 4, 5, 11}) {
            viewer.ShowContext(context);
            QCOMPARE(viewer.Browser()->source(), HelpPageUrl(context));
            // The counter is the page's place in HelpPageOrder counted from one, so index 0 reads
            // "1 of n".
            QCOMPARE(viewer.PageCounter()->text(),
                     QStringLiteral("%1 of %2").arg(order.indexOf(HelpPageUrl(context).fileName()) + 1).arg(n));
        }
        // An unknown context falls back to the first page, where there is nothing to go back to.
        viewer.ShowContext(99);
        QCOMPARE(viewer.PageCounter()->text(), QStringLiteral("1 of %1").arg(n));
        QVERIFY(!viewer.PreviousButton()->isEnabled());
        viewer.NextButton()->click();
        QCOMPARE(viewer.PageCounter()->text(), QStringLiteral("2 of %1").arg(n));
        QCOMPARE(viewer.Browser()->source().fileName(), order.at(1));
        // One click has already led to page 2, so n - 2 more reach the last: with six pages, i
        // runs from 2 to 5 and four clicks lead from 2 to 6.
        for (int i = 2; i < n; ++i) viewer.NextButton()->click();
        QCOMPARE(viewer.PageCounter()->text(), QStringLiteral("%1 of %1").arg(n));
        QVERIFY(!viewer.NextButton()->isEnabled());
        viewer.PreviousButton()->click();
        // Page n - 1 in the counter is index n - 2 in the list.
        QCOMPARE(viewer.Browser()->source().fileName(), order.at(n - 2));
        shot(&viewer, QStringLiteral("help-1.png"));
        // An absent page, a path that climbs out of the help folder and a file on disk all get the
        // same notice, with no counter and both buttons off.
        for (const char* missing : {"qrc:/help/no-such-page.html", "qrc:/help/../images/x.png", "file:///etc/passwd"}) {
            viewer.ShowPage(QUrl(QLatin1String(missing)));
            QCOMPARE(viewer.Browser()->toPlainText(), QStringLiteral("Help page not found."));
            QVERIFY(viewer.PageCounter()->text().isEmpty());
            QVERIFY(!viewer.NextButton()->isEnabled() && !viewer.PreviousButton()->isEnabled());
        }
        // A missing page must not leave the viewer stuck: a valid context shows its text again.
        viewer.ShowContext(2);
        QVERIFY(viewer.Browser()->toPlainText() != QStringLiteral("Help page not found."));
        // Hidden files count too, and the viewer is still open, so this covers what it writes
        // while running.
        QVERIFY(QDir(tmp_.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        ScaleGuard guard(1.25f);
        HelpViewer large;
        large.ShowContext(11);
        large.show();
        shot(&large, QStringLiteral("help-1.25.png"));
    }
};

QTEST_MAIN(TestAboutHelp)
#include "tst_about_help.moc"
