// The two-handle span slider: ordering and bounding of the span, its
// signals, dragging under each movement mode, the keyboard, the presses it
// ignores, painting, and sector numbers beyond the int range.

#include <QSignalSpy>
#include <QStyleOptionSlider>
#include <QtTest>

#include "KitTestSupport.h"
#include "ui/kit/SpanSlider.h"

namespace {

// The subclass gives access to the protected initStyleOption(), and its fixed size and direction
// keep the pixel positions steady while a test runs.
class Slider : public QxtSpanSlider {
public:
    Slider()
    {
        setOrientation(Qt::Horizontal);
        setFixedSize(300, 30);
    }

    // The centre of a handle drawn at VALUE.
    QPoint HandleCentre(int value) const
    {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        // Only the option is changed and not the slider, so a place can be asked for before
        // anything moves there. The range must be set by then, as the option takes it from the
        // slider.
        opt.sliderPosition = value;
        opt.sliderValue = value;
        return style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this).center();
    }
    QRect Groove() const
    {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        return style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    }
};

void Mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    // BUTTON is the one that caused the event and BUTTONS are those held after it: a press has
    // both, a move only the second, a release only the first. The event is handled before the call
    // returns.
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void Drag(QWidget* w, QPoint from, QPoint to)
{
    Mouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    const int steps = 10;
    // The handle is led through ten points instead of jumping. Multiplying before dividing makes
    // the last point exactly TO.
    for (int i = 1; i <= steps; ++i)
        Mouse(w, QEvent::MouseMove, from + (to - from) * i / steps, Qt::NoButton, Qt::LeftButton);
    Mouse(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// Counts the three value signals from the moment it is made, so tests create it after their setup
// to leave the setup's own signals out.
struct Spies {
    explicit Spies(QxtSpanSlider* s)
        : span(s, &QxtSpanSlider::spanChanged),
          lower(s, &QxtSpanSlider::lowerValueChanged),
          upper(s, &QxtSpanSlider::upperValueChanged)
    {
    }
    QSignalSpy span;
    QSignalSpy lower;
    QSignalSpy upper;
};

}  // namespace

class TestKitSpanSlider : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void defaults();
    void spanIsOrderedAndBounded();
    void changingOneEndSignalsOnlyIt();
    void initialSpanIsStoredAsGiven();
    void initialSpanComesFromTheSectorRange();
    void rangeChangeBoundsTheSpan();
    void dragStopsBeforeTheOtherHandle();
    void dragWithoutTrackingSetsValuesOnRelease();
    void mouseMoveRestoresNoOverlapping();
    void freeMovementKeysSwapHandles();
    void homeAndEndMoveTheirHandles();
    void ignoredPresses();
    void paintsTheBandBetweenTheHandles();
    void sectorsBeyondTheIntRange();
    void smallSectorRangeIsOneStepPerSector();
};

void TestKitSpanSlider::init()
{
    // A new slider takes its first span from this global, so a range left by an earlier test would
    // change the starting values.
    App().SectorRange = {};
}

void TestKitSpanSlider::cleanup()
{
    App().SectorRange = {};
}

void TestKitSpanSlider::defaults()
{
    Slider s;
    QCOMPARE(s.handleMovementMode(), QxtSpanSlider::NoOverlapping);
    QCOMPARE(s.MainHandle(), QxtSpanSlider::LowerHandle);
    QCOMPARE(s.LastPressedHandle(), QxtSpanSlider::NoHandle);
    QCOMPARE(s.lowerPosition(), 0);
    QCOMPARE(s.upperPosition(), 0);
    QVERIFY(s.hasTracking());
    // The bare slider is vertical; the test class above makes its own horizontal.
    QCOMPARE(QxtSpanSlider().orientation(), Qt::Vertical);
}

void TestKitSpanSlider::spanIsOrderedAndBounded()
{
    Slider s;
    s.setRange(0, 99);
    // The ends are given the wrong way round and come back ordered as 20 and 80. The next span is
    // cut to the range, -5 to 0 and 200 to 99.
    s.setSpan(80, 20);
    QCOMPARE(s.lowerValue(), 20);
    QCOMPARE(s.upperValue(), 80);
    QCOMPARE(s.lowerPosition(), 20);
    QCOMPARE(s.upperPosition(), 80);
    s.setSpan(-5, 200);
    QCOMPARE(s.lowerValue(), 0);
    QCOMPARE(s.upperValue(), 99);
    // Properties are looked up by name at run time, so these two names are part of what the slider
    // offers.
    QCOMPARE(s.property("lowerValue").toInt(), 0);
    QCOMPARE(s.property("upperValue").toInt(), 99);
}

void TestKitSpanSlider::changingOneEndSignalsOnlyIt()
{
    Slider s;
    s.setRange(0, 99);
    s.setSpan(10, 40);
    Spies spies(&s);
    s.setUpperValue(50);
    QCOMPARE(spies.upper.size(), 1);
    QCOMPARE(spies.upper.first().first().toInt(), 50);
    QCOMPARE(spies.lower.size(), 0);
    QCOMPARE(spies.span.size(), 1);
    // The span signal carries both ends, also the one that did not change.
    QCOMPARE(spies.span.first(), QList<QVariant>({10, 50}));
    s.setSpan(10, 50);  // no change, no signal
    QCOMPARE(spies.span.size(), 1);
}

void TestKitSpanSlider::initialSpanIsStoredAsGiven()
{
    Slider s;
    s.setRange(0, 99);
    Spies spies(&s);
    // The values are put in order, 5 and 10, while the positions keep the order given, 10 and 5.
    // No signal goes out, so nobody listening learns of this span.
    s.SetInitialSpan(10, 5);
    QCOMPARE(s.lowerValue(), 5);
    QCOMPARE(s.upperValue(), 10);
    QCOMPARE(s.lowerPosition(), 10);
    QCOMPARE(s.upperPosition(), 5);
    QCOMPARE(spies.span.size() + spies.lower.size() + spies.upper.size(), 0);
    // Outside the range too: nothing bounds it until the range changes.
    s.SetInitialSpan(-50, 500);
    QCOMPARE(s.lowerValue(), -50);
    QCOMPARE(s.upperValue(), 500);
}

void TestKitSpanSlider::initialSpanComesFromTheSectorRange()
{
    // This must be set before the slider is built, because the constructor reads it. The values
    // 300 and 1700 lie beyond a new slider's default maximum of 99 and survive until setRange()
    // gives them room.
    App().SectorRange = {0, 2000, 300, 1700};
    Slider s;
    QCOMPARE(s.lowerValue(), 300);
    QCOMPARE(s.upperValue(), 1700);
    s.setRange(0, 2000);
    QCOMPARE(s.lowerValue(), 300);
    QCOMPARE(s.upperValue(), 1700);
    QCOMPARE(s.lowerValue64(), 300u);
    QCOMPARE(s.upperValue64(), 1700u);
}

void TestKitSpanSlider::rangeChangeBoundsTheSpan()
{
    Slider s;
    s.SetInitialSpan(20, 900);
    Spies spies(&s);
    // The lower end, 20, fits the new range and stays silent. Only the upper end is cut, from 900
    // to 500, and signals once.
    s.setRange(0, 500);
    QCOMPARE(s.lowerValue(), 20);
    QCOMPARE(s.upperValue(), 500);
    QCOMPARE(spies.upper.size(), 1);
    QCOMPARE(spies.lower.size(), 0);
}

void TestKitSpanSlider::dragStopsBeforeTheOtherHandle()
{
    Slider s;
    s.setRange(0, 99);
    s.setSpan(20, 60);
    s.show();
    QVERIFY(QTest::qWaitForWindowExposed(&s));
    Drag(&s, s.HandleCentre(20), s.HandleCentre(80));
    // The pointer goes on to 80, but without overlapping the handles stay at least one step apart,
    // so the lower one ends at 60 - 1.
    QCOMPARE(s.lowerValue(), 59);
    QCOMPARE(s.upperValue(), 60);
    QCOMPARE(s.LastPressedHandle(), QxtSpanSlider::LowerHandle);
    QVERIFY(!s.isSliderDown());

    // The upper handle the same way down to the lower one.
    Drag(&s, s.HandleCentre(60), s.HandleCentre(5));
    QCOMPARE(s.upperValue(), 60);  // blocked at once: 59 + 1
    s.setSpan(20, 60);
    Drag(&s, s.HandleCentre(60), s.HandleCentre(5));
    QCOMPARE(s.lowerValue(), 20);
    // With the lower handle at 20 there is room again, and the upper one stops at 20 + 1.
    QCOMPARE(s.upperValue(), 21);
}

void TestKitSpanSlider::dragWithoutTrackingSetsValuesOnRelease()
{
    Slider s;
    s.setRange(0, 99);
    s.setSpan(20, 60);
    // Without tracking a move changes only the position. The release copies it to the value, which
    // gives one value signal for the whole drag.
    s.setTracking(false);
    s.show();
    QVERIFY(QTest::qWaitForWindowExposed(&s));
    QSignalSpy positions(&s, &QxtSpanSlider::lowerPositionChanged);
    Spies spies(&s);
    const QPoint from = s.HandleCentre(20);
    const QPoint to = s.HandleCentre(40);
    Mouse(&s, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    QVERIFY(s.isSliderDown());
    Mouse(&s, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    Mouse(&s, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    QVERIFY(positions.size() >= 1);
    QCOMPARE(s.lowerValue(), 20);  // not yet
    // Turning pixels into steps rounds, so the position may be one step off.
    QVERIFY(qAbs(s.lowerPosition() - 40) <= 1);
    Mouse(&s, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    QCOMPARE(s.lowerValue(), s.lowerPosition());
    QCOMPARE(spies.lower.size(), 1);
}

void TestKitSpanSlider::mouseMoveRestoresNoOverlapping()
{
    Slider s;
    s.setRange(0, 99);
    s.setSpan(20, 60);
    s.setHandleMovementMode(QxtSpanSlider::FreeMovement);
    s.show();
    QVERIFY(QTest::qWaitForWindowExposed(&s));
    Drag(&s, s.HandleCentre(20), s.HandleCentre(90));
    // The free mode is lost at the first move, so the drag towards 90 stops at 59 as in the
    // default mode.
    QCOMPARE(s.handleMovementMode(), QxtSpanSlider::NoOverlapping);
    QCOMPARE(s.lowerValue(), 59);
    // A move without a held handle changes the mode too, and nothing else
    // (the pointer is tracked so that the move reaches the slider).
    s.setHandleMovementMode(QxtSpanSlider::NoCrossing);
    s.setMouseTracking(true);
    Mouse(&s, QEvent::MouseMove, QPoint(5, 5), Qt::NoButton, Qt::NoButton);
    QCOMPARE(s.handleMovementMode(), QxtSpanSlider::NoOverlapping);
    QCOMPARE(s.lowerValue(), 59);
}

void TestKitSpanSlider::freeMovementKeysSwapHandles()
{
    Slider s;
    s.setRange(0, 99);
    s.setSpan(20, 21);
    s.setHandleMovementMode(QxtSpanSlider::FreeMovement);
    QTest::keyClick(&s, Qt::Key_Right);  // the lower handle onto the upper one
    QCOMPARE(s.lowerValue(), 21);
    QCOMPARE(s.upperValue(), 21);
    QCOMPARE(s.MainHandle(), QxtSpanSlider::LowerHandle);
    // The lower handle would go to 22, past the upper one at 21. The values stay ordered as 21 and
    // 22, and the main handle becomes the upper one, so later Right keys go on moving the handle
    // the user was moving.
    QTest::keyClick(&s, Qt::Key_Right);  // past it: the handles swap roles
    QCOMPARE(s.MainHandle(), QxtSpanSlider::UpperHandle);
    QCOMPARE(s.lowerValue(), 21);
    QCOMPARE(s.upperValue(), 22);
    QTest::keyClick(&s, Qt::Key_Right);  // the main handle is now the upper one
    QCOMPARE(s.upperValue(), 23);
    QTest::keyClick(&s, Qt::Key_Up);  // across the slider: the other handle
    QCOMPARE(s.lowerValue(), 22);

    // With NoCrossing a handle stops at the other one.
    s.setHandleMovementMode(QxtSpanSlider::NoCrossing);
    // The upper handle is still the main one, so Up moves the lower handle: 40 to 41, and then no
    // further. Unlike NoOverlapping, this mode lets both handles share a value.
    s.setSpan(40, 41);
    QTest::keyClick(&s, Qt::Key_Up);
    QTest::keyClick(&s, Qt::Key_Up);
    QCOMPARE(s.lowerValue(), 41);
    QCOMPARE(s.upperValue(), 41);
    QTest::keyClick(&s, Qt::Key_A);  // any other key: nothing
    QCOMPARE(s.lowerValue(), 41);
}

void TestKitSpanSlider::homeAndEndMoveTheirHandles()
{
    for (bool swapped : {false, true}) {
        Slider s;
        s.setRange(0, 99);
        s.setSpan(20, 21);
        // Two Right keys take the span from 20, 21 by way of 21, 21 to 21, 22 and swap the roles.
        // Home must still move the lower handle and End the upper one, whichever is the main
        // handle.
        if (swapped) {
            s.setHandleMovementMode(QxtSpanSlider::FreeMovement);
            QTest::keyClick(&s, Qt::Key_Right);
            QTest::keyClick(&s, Qt::Key_Right);
            QCOMPARE(s.MainHandle(), QxtSpanSlider::UpperHandle);
            s.setHandleMovementMode(QxtSpanSlider::NoOverlapping);
        }
        QTest::keyClick(&s, Qt::Key_Home);
        QCOMPARE(s.lowerValue(), 0);
        QTest::keyClick(&s, Qt::Key_End);
        QCOMPARE(s.upperValue(), 99);
        QCOMPARE(s.lowerValue(), 0);
    }
}

void TestKitSpanSlider::ignoredPresses()
{
    Slider s;
    s.setRange(0, 99);
    s.setSpan(20, 60);
    s.show();
    QVERIFY(QTest::qWaitForWindowExposed(&s));
    const QPoint at = s.HandleCentre(20);
    {
        // The right button goes down while the left is held. The event must stay unaccepted, which
        // lets Qt offer it to a parent.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), s.mapToGlobal(QPointF(at)), Qt::RightButton,
                          Qt::LeftButton | Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(&s, &press);
        QVERIFY(!press.isAccepted());
        QVERIFY(!s.isSliderDown());
    }
    // A range of one value leaves nothing to drag, so even a plain left press is refused. The span
    // is bounded to 5 and 5.
    s.setRange(5, 5);
    {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), s.mapToGlobal(QPointF(at)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&s, &press);
        QVERIFY(!press.isAccepted());
        QVERIFY(!s.isSliderDown());
    }
    QCOMPARE(s.lowerValue(), 5);
    QCOMPARE(s.upperValue(), 5);
}

void TestKitSpanSlider::paintsTheBandBetweenTheHandles()
{
    Slider s;
    s.setRange(0, 99);
    s.setSpan(10, 90);
    s.show();
    QVERIFY(QTest::qWaitForWindowExposed(&s));
    const QImage image = s.grab().toImage();
    const QRect groove = s.Groove();
    const QColor mid = image.pixelColor(s.width() / 2, groove.center().y());
    // The band is judged by how much blue exceeds red and not by an exact colour, which leaves
    // room for shading.
    QVERIFY2(mid.blue() > mid.red() + 80, qPrintable(mid.name()));
    // Outside the span the band is not drawn.
    s.setSpan(60, 90);
    // The place of value 30 lay inside the earlier span of 10 to 90 and lies outside this one, so
    // the band must have moved with the handles.
    const QColor before = s.grab().toImage().pixelColor(s.HandleCentre(30).x(), groove.center().y());
    QVERIFY2(!(before.blue() > before.red() + 80), qPrintable(before.name()));
}

void TestKitSpanSlider::sectorsBeyondTheIntRange()
{
    // A disk of 8,000,000,000 sectors; the chosen span starts above 2^31.
    const std::uint64_t last = 8000000000ull;
    App().SectorRange = {0, last, 3000000000ull, 7500000123ull};
    Slider s;
    // 3,000,000,000 is above the int limit of 2,147,483,647, and a plain conversion could turn it
    // negative.
    QVERIFY(s.lowerValue() >= 0);
    s.SetRange64(0, last);
    // Four sectors to a step give 2,000,000,000 steps, which fit an int. Three would give about
    // 2,666,666,667, which do not.
    QCOMPARE(s.Unit64(), 4u);
    QCOMPARE(s.maximum(), 2000000000);
    QCOMPARE(s.lowerValue(), 750000000);
    // 7,500,000,123 / 4 is 1,875,000,030.75 and is rounded down. Going back from the step would
    // give 7,500,000,120, so the exact sector has to be kept beside it.
    QCOMPARE(s.upperValue(), 1875000030);
    QCOMPARE(s.lowerValue64(), 3000000000ull);  // exact until the handle moves
    QCOMPARE(s.upperValue64(), 7500000123ull);
    QTest::keyClick(&s, Qt::Key_Left);  // the main (lower) handle one step down
    QCOMPARE(s.lowerValue(), 749999999);
    // A moved handle takes its sector from its step, 749,999,999 x 4. The upper end was not moved
    // and keeps its exact number.
    QCOMPARE(s.lowerValue64(), 2999999996ull);
    QCOMPARE(s.upperValue64(), 7500000123ull);
    QTest::keyClick(&s, Qt::Key_End);
    QCOMPARE(s.upperValue64(), last);
    // 5,000,000,001 falls inside step 1,250,000,000, whose first sector is 5,000,000,000.
    QCOMPARE(s.ValueAt64(s.StepOf64(5000000001ull)), 5000000000ull);

    s.SetInitialSpan64(4294967296ull, 4294967300ull);
    QCOMPARE(s.lowerValue(), 1073741824);
    QCOMPARE(s.upperValue(), 1073741825);
    QCOMPARE(s.lowerValue64(), 4294967296ull);
    QCOMPARE(s.upperValue64(), 4294967300ull);
}

void TestKitSpanSlider::smallSectorRangeIsOneStepPerSector()
{
    Slider s;
    // The span is given in sector numbers before the range is known. SetRange64() then counts it
    // from the first sector, so 150 - 100 becomes step 50 and 180 - 100 step 80.
    s.SetInitialSpan64(150, 180);
    s.SetRange64(100, 200);
    QCOMPARE(s.Unit64(), 1u);
    QCOMPARE(s.minimum(), 0);
    QCOMPARE(s.maximum(), 100);
    QCOMPARE(s.lowerValue(), 50);
    QCOMPARE(s.upperValue(), 80);
    s.setUpperValue(99);
    QCOMPARE(s.upperValue64(), 199u);
    QCOMPARE(s.ValueAt64(0), 100u);
    QCOMPARE(s.ValueAt64(100), 200u);
    // A sector below the range must give the first step. In unsigned numbers 50 - 100 would wrap
    // round to a huge value, so the bound has to come before the subtraction.
    QCOMPARE(s.StepOf64(50), 0);
    QCOMPARE(s.StepOf64(5000), 100);
}

QTEST_MAIN(TestKitSpanSlider)
#include "tst_kit_span_slider.moc"
