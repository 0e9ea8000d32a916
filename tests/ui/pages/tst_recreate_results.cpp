// RecreateResultsWindow: every scan start gets a new results window whose
// Back leads once to the page that started it; the resume variant clears
// the old window first and answers OnGoResultBack instead.
#include <QPointer>
#include <QtTest>

#include "devices/GlobalApp.h"
#include "ui/pages/PageServices.h"

namespace {

// Stands in for the results window and counts the calls made on it. QWidget has to come first
// among the bases, as moc expects the QObject side there.
class FakeResults : public QWidget, public ScanResultsService {
    Q_OBJECT
public:
    void StartScan() override {}
    void StartDeepScan() override {}
    void SetupScanningPage() override { ++setups; }
    void TearDownPage() override { ++teardowns; }
    void ResetResultsAndPreview() override { ++resets; }
    int setups = 0, teardowns = 0, resets = 0;
signals:
    void OnGoBack();
    void OnGoResultBack();
};

class FakePage : public QObject {
    Q_OBJECT
public:
    int shown = 0;
public slots:
    // RecreateResultsWindow() gets this page without knowing its type, so the slot is found by its
    // name, which must stay as it is.
    void OnThisPage() { ++shown; }
};

}  // namespace

class TestRecreateResults : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        Services().ResultsWindow = [] { return new FakeResults; };
        // A scan start replaces an existing window, so each test begins with one in place.
        App().ResultsWindow = new FakeResults;
    }
    void cleanup()
    {
        Services().ResultsWindow = {};
        // Only the current window is left to delete here; the ones it replaced are disposed of by
        // RecreateResultsWindow().
        delete App().ResultsWindow;
        App().ResultsWindow = nullptr;
    }

    void twoScansFromOnePageGoBackOnce()
    {
        FakePage drivePage;
        // The QPointer turns null when the window is destroyed. The old window is still readable
        // right after the replacement, and goes only once the event loop runs, which QTRY_VERIFY
        // does below.
        QPointer<FakeResults> first = static_cast<FakeResults*>(App().ResultsWindow);
        auto* second = static_cast<FakeResults*>(RecreateResultsWindow(&drivePage));
        QVERIFY(second && second != first);
        QCOMPARE(App().ResultsWindow, second);
        QCOMPARE(second->setups, 1);
        QCOMPARE(first->teardowns, 1);
        QCOMPARE(first->resets, 0);
        auto* third = static_cast<FakeResults*>(RecreateResultsWindow(&drivePage));
        emit third->OnGoBack();
        // Two starts came from this page, yet one Back must reach it once, not twice.
        QCOMPARE(drivePage.shown, 1);
        QTRY_VERIFY(!first);
    }

    void aScanFromAnotherPageReturnsThere()
    {
        FakePage drivePage, raidPage;
        auto* fromDrive = static_cast<FakeResults*>(RecreateResultsWindow(&drivePage));
        QPointer<FakeResults> gone = fromDrive;
        auto* fromRaid = static_cast<FakeResults*>(RecreateResultsWindow(&raidPage));
        emit fromRaid->OnGoBack();
        QCOMPARE(raidPage.shown, 1);
        // The first start's link to the drive page must not fire for the window made by the
        // second.
        QCOMPARE(drivePage.shown, 0);
        QTRY_VERIFY(!gone);
    }

    void theResumeVariant()
    {
        FakePage savedScans;
        auto* old = static_cast<FakeResults*>(App().ResultsWindow);
        auto* resumed = static_cast<FakeResults*>(RecreateResultsWindow(&savedScans, ResultsWindowUse::Resume));
        // Only the resume variant clears the results of the old window; in the plain one the reset
        // count stays 0.
        QCOMPARE(old->resets, 1);
        QCOMPARE(old->teardowns, 1);
        emit resumed->OnGoBack();
        // OnGoBack is not connected in this variant, so the page hears only the second signal.
        QCOMPARE(savedScans.shown, 0);
        emit resumed->OnGoResultBack();
        QCOMPARE(savedScans.shown, 1);
    }
};

QTEST_MAIN(TestRecreateResults)
#include "tst_recreate_results.moc"
