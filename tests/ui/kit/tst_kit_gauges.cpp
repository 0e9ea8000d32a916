// The round progress gauges and the bad-sector marker: ranges and values,
// the captions and their sizes, what is drawn in which phase colour, and
// the marker's place.

#include <QImage>
#include <QtTest>

#include "KitTestSupport.h"
#include "scanners/common/ScannerBase.h"
#include "ui/kit/RoundGauges.h"

namespace {

// The gauges' caption made reachable.
template <typename Gauge>
class Probe : public Gauge {
public:
    using Gauge::captionText;
};

// A gauge as the pages set one up: 210 x 210, start angle -135, no
// decimals, three stops of one colour, maximum 100, value 0.
template <typename Gauge>
void SetUpAsPage(Gauge& g, QColor colour = QColor(35, 199, 104))
{
    // The pixel points the tests read, such as kStartCap and (105, 60), hold only for an image of
    // 210 x 210, so a change of size here moves them all.
    g.setFixedSize(210, 210);
    g.setStartAngle(-135);
    g.setDecimalPlaces(0);
    // One colour at all three stops makes the gradient uniform, so the colour of the arc does not
    // depend on where along it a test reads a pixel.
    g.setGradientStops({{0.0, colour}, {0.5, colour}, {1.0, colour}});
    g.setMaximum(100);
    // The value goes in last because a scan gauge falls back to 0 when its maximum is set. At 0 no
    // arc or cap is drawn, so a test that wants them sets a value of its own afterwards.
    g.setValue(0);
}

// Grabbing paints the widget without showing it, so no test here has to wait for a window. The
// paint also has an effect on the gauge: it rebuilds a dirty gradient brush. RGB32 drops the
// alpha, which leaves plain opaque colours to compare.
QImage Render(QWidget& w)
{
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The tolerance applies to the sum of the three channel differences, not to each channel. The two
// closest phase colours, (255, 96, 0) and (241, 95, 116), are 14 + 1 + 116 = 131 apart, so with
// the default of 40 a pixel can match one phase colour at most.
bool Near(QColor a, QColor b, int tolerance = 40)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= tolerance;
}

// Points on the start cap and on the end cap of the large gauges.
const QPoint kStartCap(36, 176);
// The two points mirror each other near the bottom of the gauge: from start angle -135 the arc
// begins at the lower left, and its full sweep of 270 degrees ends at the lower right.
const QPoint kEndCap(177, 174);

// A scanner whose quick scan finds nothing and switches to a deep scan,
// which builds the tree at once.
class SwitchingScanner : public ScannerBase {
public:
    SwitchingScanner() : ScannerBase(KindFat) {}
    void FreeScanLists() override {}
    void ResetScanState() override {}
    void SetupFromSelectedDrive(std::uint8_t mode) override { readMode_ = mode; }
    // A public way into the base class's switch, so that a test runs the real change of scan state
    // and not a copy of it.
    void QuickScanFindingNothing() { SwitchToDeepScan(); }
    // Called by the switch. Setting the flag here gives the caption the second of the two
    // conditions it needs for "Completed"; the first, a running deep scan, has to come from the
    // base class.
    void DeepScan() override { App().TreeBuildStarted = 1; }
    bool ReadItemStream(const FoundItemRecord&, ItemStream&, QString*) override { return false; }
};

// Phases count from 1 and this array from 0, so phase p has its colour at index p - 1.
const QColor kPhaseColours[] = {QColor(255, 96, 0),  QColor(35, 199, 104), QColor(241, 95, 116),
                                QColor(0, 255, 210), QColor(247, 216, 66), QColor(96, 138, 232)};

}  // namespace

// The tests share the one App() object, so the gauges' captions, sizes and colours depend on what
// init() puts there. Qt Test calls init() and cleanup() around each test and each data row, and
// fills a test's rows from the slot of the same name ending in _data.
class TestKitGauges : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void rangeAndValue();
    void reversedRangeIsOrdered();
    void scanGaugesStartEachRangeAtZero();
    void imageGaugeKeepsItsMinimum();
    void emptyRangeShowsZeroPercent_data();
    void emptyRangeShowsZeroPercent();
    void arcSweepsFromTheMinimum();
    void captionWords();
    void captionPlaceholders();
    void completedAfterQuickToDeepSwitch();
    void decimalPlacesIgnoreNegative();
    void captionSizes_data();
    void captionSizes();
    void phaseColours_data();
    void phaseColours();
    void unknownPhaseKeepsTrackPen();
    void endCapAbove99Percent();
    void valueAtMinimumDrawsNoArc();
    void gradientBrushRebuiltOnPaint();
    void sizeHints();
    void badSectorMarker();
};

void TestKitGauges::init()
{
    GlobalApp& g = App();
    g.UiScale = 1.0f;
    g.CurrentPhase = 2;
    g.SetScanRunning(false, false);
    g.TreeBuildStarted = 0;
    // All flags are cleared together because captionSizes() only ever sets one; a flag left from
    // the row before would pick the wrong sizes.
    g.LanguageFlags = {};
    g.ReadErrorCount = 0;
}

void TestKitGauges::cleanup()
{
    // The same reset afterwards leaves no scale, phase or scan state behind, even when a test
    // stopped at a failed check.
    init();
}

void TestKitGauges::rangeAndValue()
{
    QCreateImageGraph g;
    QCOMPARE(g.minimum(), 0.0);
    QCOMPARE(g.maximum(), 100.0);
    QCOMPARE(g.value(), 25.0);
    QCOMPARE(g.startAngle(), 90.0);
    QCOMPARE(g.gaugeStyle(), RoundGauge::Ring);
    QCOMPARE(g.textFormat(), QStringLiteral("%p%"));
    QCOMPARE(g.formatFlags(), int(RoundGauge::PercentFlag));
    // A value outside the range is clamped to the nearer end, not refused: 150 becomes 100 and -3
    // becomes 0.
    g.setValue(150.0);
    QCOMPARE(g.value(), 100.0);
    g.setValue(-3);
    QCOMPARE(g.value(), 0.0);
    g.setValue(42.5);
    QCOMPARE(g.value(), 42.5);
    // A minimum above the current value takes the value along, here from 42.5 to 50.
    g.setMinimum(50);
    QCOMPARE(g.value(), 50.0);
}

void TestKitGauges::reversedRangeIsOrdered()
{
    QScanningGraph g;
    // The ends are swapped, giving 5..10, and the initial value of 25 is then clamped to the upper
    // end.
    g.setRange(10, 5);
    QCOMPARE(g.minimum(), 5.0);
    QCOMPARE(g.maximum(), 10.0);
    QCOMPARE(g.value(), 10.0);  // 25 clamped
    QVERIFY(!g.brushDirty());   // no stops yet
    g.setGradientStops({{0.0, Qt::red}});
    // Once there are stops, the brush is dirty after a range change and stays so until the next
    // paint.
    g.setRange(0, 1);
    QVERIFY(g.brushDirty());
}

void TestKitGauges::scanGaugesStartEachRangeAtZero()
{
    QScanningGraph large;
    QScanningSmallGraph small;
    // The calls go through the base class pointer, so the scan gauges' own handling of the range
    // has to take effect there too.
    for (RoundGauge* g : {static_cast<RoundGauge*>(&large), static_cast<RoundGauge*>(&small)}) {
        g->setRange(20, 80);
        g->setValue(60);
        // A new maximum starts a new run: after 20..80 with value 60 the gauge stands at 0..500
        // with value 0, and neither the old minimum nor the old value is left.
        g->setMaximum(500);
        QCOMPARE(g->minimum(), 0.0);
        QCOMPARE(g->maximum(), 500.0);
        QCOMPARE(g->value(), 0.0);
    }
}

void TestKitGauges::imageGaugeKeepsItsMinimum()
{
    QCreateImageGraph g;
    g.setMaximum(100);
    g.setValue(40);
    g.setMinimum(10);
    // The counterpart of the scan gauges: here a new maximum changes the maximum alone, and
    // minimum 10 and value 40 stay.
    g.setMaximum(695);
    QCOMPARE(g.minimum(), 10.0);
    QCOMPARE(g.value(), 40.0);
    QCOMPARE(g.maximum(), 695.0);
}

void TestKitGauges::emptyRangeShowsZeroPercent_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("image gauge, 0..0") << 0;
    // An empty range away from zero is a case of its own, since the value there is 7 and still has
    // to count as 0 percent.
    QTest::newRow("image gauge, 7..7") << 1;
    QTest::newRow("scan gauge") << 2;
    QTest::newRow("small scan gauge") << 3;
}

void TestKitGauges::emptyRangeShowsZeroPercent()
{
    QFETCH(int, kind);
    Probe<QCreateImageGraph> image;
    Probe<QScanningGraph> large;
    Probe<QScanningSmallGraph> small;
    RoundGauge* g = nullptr;
    QString caption;
    // captionText is made public only in Probe, so each type needs its own branch to call it; the
    // checks after the switch use the base class pointer.
    switch (kind) {
    case 0:
    case 1:
        SetUpAsPage(image);
        image.setRange(kind == 0 ? 0 : 7, kind == 0 ? 0 : 7);
        caption = image.captionText(image.value());
        g = &image;
        break;
    case 2:
        SetUpAsPage(large);
        // A scan gauge starts at minimum 0, so a maximum of 0 is enough to empty its range.
        large.setMaximum(0);
        caption = large.captionText(large.value());
        g = &large;
        break;
    default:
        SetUpAsPage(small);
        small.setMaximum(0);
        caption = small.captionText(small.value());
        g = &small;
        break;
    }
    QCOMPARE(g->minimum(), g->maximum());
    // Only the first line of the caption is compared, because the word on the second line differs
    // between the gauges.
    QCOMPARE(caption.section(QLatin1Char('\n'), 0, 0), QStringLiteral("0%"));
    // Percentage and sweep divide by the width of the range, so a width of zero needs an answer of
    // its own, which is 0 for both.
    QCOMPARE(g->percentage(g->value()), 0.0);
    QCOMPARE(g->sweep(g->value()), 0.0);
    // Nothing of the value is drawn: no caps.
    App().CurrentPhase = 1;
    const QImage image0 = Render(*g);
    // In phase 1 a start cap would show (255, 96, 0) at this point.
    QVERIFY(!Near(image0.pixelColor(kStartCap), kPhaseColours[0]));
}

void TestKitGauges::arcSweepsFromTheMinimum()
{
    QCreateImageGraph g;
    g.setRange(100, 200);
    g.setValue(150);
    // The sweep is the value's share of the range times 270 degrees: (150 - 100) / (200 - 100) x
    // 270 = 135. Measured from zero and not from the minimum, it would come out too large.
    QCOMPARE(g.sweep(150), 135.0);
    QCOMPARE(g.percentage(150), 50.0);
    QCOMPARE(g.sweep(100), 0.0);
    QCOMPARE(g.sweep(200), 270.0);
}

void TestKitGauges::captionWords()
{
    Probe<QCreateImageGraph> image;
    Probe<QScanningGraph> large;
    Probe<QScanningSmallGraph> small;
    for (RoundGauge* g : {static_cast<RoundGauge*>(&image), static_cast<RoundGauge*>(&large),
                          static_cast<RoundGauge*>(&small)}) {
        g->setDecimalPlaces(0);
        g->setRange(0, 100);
        g->setValue(42);
    }
    QCOMPARE(image.captionText(42), QStringLiteral("42%\nComplete"));
    QCOMPARE(large.captionText(42), QStringLiteral("42%\nScanned"));
    // The second argument marks a deep scan as running. That alone does not change the word; the
    // tree build must have started as well.
    App().SetScanRunning(false, true);
    QCOMPARE(large.captionText(42), QStringLiteral("42%\nScanned"));  // the tree is not being built yet
    QCOMPARE(large.captionPointSize(), 20);
    App().TreeBuildStarted = 1;
    QCOMPARE(large.captionText(42), QStringLiteral("42%\nCompleted"));
    QCOMPARE(small.captionText(42), QStringLiteral("42%\nCompleted"));
    // The image gauge does not look at the scan state and keeps its word.
    QCOMPARE(image.captionText(42), QStringLiteral("42%\nComplete"));
    // The longer word is set smaller, 17 points in place of 20, while the image gauge stays at 18.
    QCOMPARE(large.captionPointSize(), 17);
    QCOMPARE(image.captionPointSize(), 18);
}

void TestKitGauges::completedAfterQuickToDeepSwitch()
{
    Probe<QScanningGraph> large;
    large.setDecimalPlaces(0);
    large.setRange(0, 100);
    large.setValue(100);
    App().SetScanRunning(true, false);  // the scan started as a quick scan
    App().TreeBuildStarted = 1;         // a quick scan's tree: not the deep scan's end
    QCOMPARE(large.captionText(100), QStringLiteral("100%\nScanned"));
    // Back to 0, so that the 1 needed below can only come from the scanner's DeepScan().
    App().TreeBuildStarted = 0;
    SwitchingScanner scanner;
    scanner.SetSwitchPauseIterations(0);
    scanner.QuickScanFindingNothing();
    // The scan was started as a quick one, so the switch itself must have changed the running
    // state for this to hold.
    QVERIFY(App().DeepScanRunning());
    QCOMPARE(large.captionText(100), QStringLiteral("100%\nCompleted"));
    QVERIFY(ScanGaugeCompleted());
}

void TestKitGauges::captionPlaceholders()
{
    Probe<QCreateImageGraph> g;
    g.setRange(10, 20);
    g.setValue(15);
    g.setTextFormat(QStringLiteral("%v of %m (%p%)"));
    // Each placeholder has a flag bit of its own, and 7 is all three together.
    QCOMPARE(g.formatFlags(), 7);
    // For the range 10..20, %m shows 11.0, which is 20 - 10 + 1 and not the maximum itself; %p is
    // (15 - 10) / 10, so 50.0. The one decimal is the default.
    QCOMPARE(g.captionText(15), QStringLiteral("15.0 of 11.0 (50.0%)\nComplete"));
    g.setTextFormat(QStringLiteral("%m"));
    // A new format works the flags out afresh: the bits for value and percentage are gone.
    QCOMPARE(g.formatFlags(), int(RoundGauge::MaximumFlag));
    QCOMPARE(g.captionText(15), QStringLiteral("11.0\nComplete"));
}

void TestKitGauges::decimalPlacesIgnoreNegative()
{
    Probe<QCreateImageGraph> g;
    g.setRange(0, 3);
    g.setValue(1);
    QCOMPARE(g.decimalPlaces(), 1);
    g.setDecimalPlaces(-1);
    // A negative count is ignored and the earlier setting of 1 stays, so a third still reads
    // 33.3%.
    QCOMPARE(g.decimalPlaces(), 1);
    QCOMPARE(g.captionText(1), QStringLiteral("33.3%\nComplete"));
    g.setDecimalPlaces(2);
    QCOMPARE(g.captionText(1), QStringLiteral("33.33%\nComplete"));
}

void TestKitGauges::captionSizes_data()
{
    QTest::addColumn<int>("language");  // -1 none, else the index in LanguageFlags
    QTest::addColumn<float>("scale");
    QTest::addColumn<bool>("completed");
    QTest::addColumn<int>("large");
    QTest::addColumn<int>("small");
    // The rows fall into three groups of sizes: Spanish, then Italian and Japanese, then the rest,
    // where German and Chinese get the same as no language at all. Within a group the large scale
    // and the longer word "Completed" each make the text smaller.
    QTest::newRow("Spanish large done") << 3 << 2.0f << true << 9 << 5;
    QTest::newRow("Spanish large") << 3 << 2.0f << false << 12 << 6;
    QTest::newRow("Spanish normal done") << 3 << 1.0f << true << 15 << 9;
    QTest::newRow("Spanish normal") << 3 << 1.25f << false << 18 << 12;
    QTest::newRow("Italian large done") << 2 << 2.5f << true << 7 << 4;
    QTest::newRow("Japanese large") << 4 << 2.0f << false << 10 << 5;
    QTest::newRow("Italian normal done") << 2 << 1.0f << true << 13 << 10;
    QTest::newRow("Japanese normal") << 4 << 1.5f << false << 16 << 11;
    QTest::newRow("English large done") << -1 << 2.0f << true << 11 << 7;
    QTest::newRow("German large") << 0 << 2.0f << false << 14 << 8;
    QTest::newRow("Chinese normal done") << 5 << 1.0f << true << 17 << 11;
    // As a float this is just under 2 but rounds to 2 when printed with six digits, and it gets
    // the large-scale sizes 14 and 8. The next row, 1.99, gets 20 and 14.
    QTest::newRow("English normal, 1.9999999 prints as 2") << -1 << 1.9999999f << false << 14 << 8;
    QTest::newRow("English normal") << -1 << 1.99f << false << 20 << 14;
}

void TestKitGauges::captionSizes()
{
    QFETCH(int, language);
    QFETCH(float, scale);
    QFETCH(bool, completed);
    QFETCH(int, large);
    QFETCH(int, small);
    GlobalApp& g = App();
    // With -1 no flag is set, which leaves the sizes used when no language has its own.
    if (language >= 0) g.LanguageFlags[std::size_t(language)] = 1;
    g.UiScale = scale;
    g.SetScanRunning(!completed, completed);
    // "Completed" needs both the running deep scan and the started tree, so the two are set
    // together.
    g.TreeBuildStarted = completed ? 1 : 0;
    QScanningGraph largeGauge;
    QScanningSmallGraph smallGauge;
    QCOMPARE(largeGauge.captionPointSize(), large);
    QCOMPARE(smallGauge.captionPointSize(), small);
    // The image gauge reads 18 points in every row, whatever the language, scale or scan state.
    QCOMPARE(QCreateImageGraph().captionPointSize(), 18);
}

void TestKitGauges::phaseColours_data()
{
    QTest::addColumn<int>("phase");
    for (int p = 1; p <= 6; ++p) QTest::addRow("phase %d", p) << p;
}

void TestKitGauges::phaseColours()
{
    QFETCH(int, phase);
    App().CurrentPhase = std::uint32_t(phase);
    QCreateImageGraph g;
    // This green lies 142 from the nearest phase colour, so a match at the start cap comes from
    // the phase and not from the gradient.
    SetUpAsPage(g, QColor(1, 169, 26));
    // At value 0 no cap would be drawn, and there would be nothing to read at kStartCap.
    g.setValue(50);
    const QImage image = Render(g);
    QVERIFY2(Near(image.pixelColor(kStartCap), kPhaseColours[phase - 1]),
             qPrintable(image.pixelColor(kStartCap).name()));
}

void TestKitGauges::unknownPhaseKeepsTrackPen()
{
    // Only phases 1 to 6 have a colour. For another number the cap is still drawn, with the pen
    // last used for the track, which has the palette's Shadow colour.
    App().CurrentPhase = 9;
    QScanningGraph g;
    SetUpAsPage(g);
    g.setValue(50);
    const QImage image = Render(g);
    const QColor shadow = g.palette().color(QPalette::Shadow);
    QVERIFY2(Near(image.pixelColor(kStartCap), shadow), qPrintable(image.pixelColor(kStartCap).name()));
    for (const QColor& c : kPhaseColours) QVERIFY(!Near(image.pixelColor(kStartCap), c));
}

void TestKitGauges::endCapAbove99Percent()
{
    App().CurrentPhase = 3;
    QCreateImageGraph g;
    SetUpAsPage(g, QColor(35, 199, 104));
    // The limit is strict: 99 draws no end cap yet, 99.5 does.
    g.setValue(99);
    QVERIFY(!Near(Render(g).pixelColor(kEndCap), kPhaseColours[2]));
    g.setValue(99.5);
    QVERIFY(Near(Render(g).pixelColor(kEndCap), kPhaseColours[2]));
}

void TestKitGauges::valueAtMinimumDrawsNoArc()
{
    App().CurrentPhase = 1;
    QScanningGraph g;
    // A purple far from both the phase colour and white, so that arc, cap and disc can be told
    // apart in one picture.
    SetUpAsPage(g, QColor(200, 0, 200));
    const QImage empty = Render(g);
    QVERIFY(!Near(empty.pixelColor(kStartCap), kPhaseColours[0]));
    // Track, inner disc and caption are there: white centre, grey text.
    QCOMPARE(empty.pixelColor(105, 60), QColor(Qt::white));
    g.setValue(60);
    const QImage filled = Render(g);
    QVERIFY(Near(filled.pixelColor(kStartCap), kPhaseColours[0]));
    // The ring between track and disc shows the gradient colour at the start.
    bool gradientSeen = false;
    // The search runs along row 150 over the left edge, so the test does not depend on the exact
    // width of the ring. The wider tolerance of 60 allows for smoothed edges.
    for (int x = 5; x < 40 && !gradientSeen; ++x) gradientSeen = Near(filled.pixelColor(x, 150), QColor(200, 0, 200), 60);
    QVERIFY(gradientSeen);
}

void TestKitGauges::gradientBrushRebuiltOnPaint()
{
    QCreateImageGraph g;
    SetUpAsPage(g, QColor(10, 20, 30));
    // The setters only mark the brush as dirty; the gradient is built at the next paint and put
    // into the palette as the Highlight brush.
    QVERIFY(g.brushDirty());
    Render(g);
    QVERIFY(!g.brushDirty());
    const QBrush highlight = g.palette().brush(QPalette::Active, QPalette::Highlight);
    QCOMPARE(highlight.style(), Qt::ConicalGradientPattern);
    // The cast is valid only because the line before has checked the brush style; a failed
    // QCOMPARE leaves the function.
    const auto* gradient = static_cast<const QConicalGradient*>(highlight.gradient());
    QCOMPARE(gradient->angle(), -135.0);
    QCOMPARE(gradient->coordinateMode(), QGradient::StretchToDeviceMode);
    QCOMPARE(gradient->stops().size(), 3);
    g.setStartAngle(-135);  // unchanged: nothing to rebuild
    QVERIFY(!g.brushDirty());
    g.setStartAngle(0);
    QVERIFY(g.brushDirty());
}

void TestKitGauges::sizeHints()
{
    QScanningSmallGraph g;
    QCOMPARE(g.minimumSizeHint(), QSize(32, 32));
    QVERIFY(g.hasHeightForWidth());
    // Height follows width one to one, which keeps the gauge square in a layout.
    QCOMPARE(g.heightForWidth(77), 77);
}

void TestKitGauges::badSectorMarker()
{
    // The parent is declared before its children and so destroyed after them. The other way round
    // it would delete widgets that live on the stack.
    QWidget parent;
    ScaleWidget scale(&parent);
    scale.GetBadSectorStatus();  // without bar and marker: nothing
    QWidget bar(&parent);
    QWidget marker(&parent);
    bar.setGeometry(10, 20, 300, 10);
    marker.setGeometry(0, 0, 10, 6);
    scale.Bar = &bar;
    scale.Marker = &marker;

    App().ReadErrorCount = 750;
    scale.GetBadSectorStatus();
    // A count of 1500 stands for the whole bar, so 750 gives 750 x 300 / 1500 = 150. The height is
    // the bar's lower edge less 3 scaled pixels: 20 + 10 - 3 = 27.
    QCOMPARE(marker.pos(), QPoint(150, 27));

    App().UiScale = 1.25f;
    App().ReadErrorCount = 10;
    scale.GetBadSectorStatus();
    QCOMPARE(marker.pos(), QPoint(2, 26));  // 30 - 3.75, truncated

    // At the end of the bar the marker stays where it was.
    App().ReadErrorCount = 1450;
    // 1450 would give 290, and with the marker's width of 10 that reaches the bar's 300, so the
    // marker is not moved.
    scale.GetBadSectorStatus();
    QCOMPARE(marker.pos(), QPoint(2, 26));
    // A count whose product with the width passes 32 bits does not wrap the
    // marker back to the start.
    App().ReadErrorCount = 14316558;
    // 14316558 x 300 is 4294967400, which is 104 more than 32 bits can hold; wrapped, it would
    // place the marker at 0.
    scale.GetBadSectorStatus();
    QCOMPARE(marker.pos(), QPoint(2, 26));
}

// QTEST_MAIN supplies main() with the application object that widgets need. The moc file is
// included after it because the class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_MAIN(TestKitGauges)
#include "tst_kit_gauges.moc"
