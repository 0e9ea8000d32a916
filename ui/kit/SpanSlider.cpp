/*
 * Turns mouse and key input into a bounded span of two values and paints it. Input first changes a
 * handle's position; triggerAction() then commits both positions through setSpan(), at once with
 * tracking on or at the release with it off, and setSpan() stores the values, emits the signals
 * and requests the repaint. The private object holds this state together with a 64-bit copy of
 * each end, which setSpan() replaces only for an end whose int value changes. QSlider's own value
 * takes no part in the span; its range, orientation, tracking and pressed flag do.
 */
#include "ui/kit/SpanSlider.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QStyleOptionSlider>
#include <QStylePainter>
#include <algorithm>
#include <climits>

#include "devices/GlobalApp.h"

// Holds the slider's state and the steps its event handlers share. QObject has to be the first
// base for moc, and because Q_OBJECT stands in a .cpp file the generated SpanSlider.moc is
// included at the end.
class QxtSpanSliderPrivate : public QObject, public QxtPrivate<QxtSpanSlider> {
    Q_OBJECT
public:
    explicit QxtSpanSliderPrivate(QxtSpanSlider* slider);

    QxtSpanSlider* q() const { return qxt_p_ptr; }
    int pick(const QPoint& pt) const { return q()->orientation() == Qt::Horizontal ? pt.x() : pt.y(); }

    // The slider's style option with the handle's value (the upper one when
    // none is named) as its position and value.
    void initStyleOption(QStyleOptionSlider* option, QxtSpanSlider::SpanHandle handle = QxtSpanSlider::UpperHandle) const;
    int pixelPosToRangeValue(int pos) const;
    void handleMousePress(const QPoint& pos, QStyle::SubControl& control, int value, QxtSpanSlider::SpanHandle handle);
    void drawHandle(QStylePainter* painter, QxtSpanSlider::SpanHandle handle) const;
    void drawSpan(QStylePainter* painter, const QRect& rect) const;
    void triggerAction(QAbstractSlider::SliderAction action, bool main);
    void swapControls();

    std::uint64_t valueAt(int value) const;
    int stepOf(std::uint64_t value) const;
    // Stores a handle's int value; its exact sector follows it.
    void storeLower(int value);
    void storeUpper(int value);

    int lower = 0;
    int upper = 0;
    int lowerPos = 0;
    int upperPos = 0;
    // Distance from the handle's leading edge to the grabbed pixel; taking it off each mouse
    // position keeps the handle from jumping under the pointer.
    int offset = 0;
    int position = 0;
    QxtSpanSlider::SpanHandle lastPressed = QxtSpanSlider::NoHandle;
    QxtSpanSlider::SpanHandle mainControl = QxtSpanSlider::LowerHandle;
    QStyle::SubControl lowerPressed = QStyle::SC_None;
    QStyle::SubControl upperPressed = QStyle::SC_None;
    QxtSpanSlider::HandleMovementMode movement = QxtSpanSlider::FreeMovement;
    bool firstMovement = false;
    // Set while triggerAction() writes positions, so that setLowerPosition() and
    // setUpperPosition() do not call it again.
    bool blockTracking = false;

    // The 64-bit mapping: value = first + step x unit, the last step is last.
    std::uint64_t first64 = 0;
    std::uint64_t last64 = INT_MAX;
    std::uint64_t unit64 = 1;
    int steps64 = INT_MAX;
    std::uint64_t lower64 = 0;
    std::uint64_t upper64 = 0;

public slots:
    void updateRange(int min, int max);
    void movePressedHandle();
};

QxtSpanSliderPrivate::QxtSpanSliderPrivate(QxtSpanSlider* slider)
{
    qxt_p_ptr = slider;
    // The chosen span of the imaging source, in full.
    const GlobalApp& g = App();
    // The mapping is still one step per sector from 0 here, so a sector of 3000000000 gets the
    // step INT_MAX. lower64 and upper64 keep the true numbers, from which SetRange64() works out
    // the steps afresh.
    lower64 = g.SectorRange[2];
    upper64 = g.SectorRange[3];
    lower = stepOf(lower64);
    upper = stepOf(upper64);
}

std::uint64_t QxtSpanSliderPrivate::valueAt(int value) const
{
    if (value <= 0) return first64;
    // The last step can be shorter than the others, so it is tied to last64 and not multiplied
    // out. For sectors 0 to 5000000000 the unit is 3 and there are 1666666667 steps; the product
    // would be 5000000001, one past the end.
    if (value >= steps64) return last64;
    return first64 + std::uint64_t(value) * unit64;
}

int QxtSpanSliderPrivate::stepOf(std::uint64_t value) const
{
    // The two limits keep the unsigned subtraction from wrapping and the quotient within an int.
    // Between them the division rounds down: with a unit of 3 from 0, sector 7 becomes step 2,
    // which valueAt() reads back as 6.
    if (value <= first64) return 0;
    if (value >= last64) return steps64;
    return int((value - first64) / unit64);
}

void QxtSpanSliderPrivate::storeLower(int value)
{
    lower = value;
    lower64 = valueAt(value);
}

void QxtSpanSliderPrivate::storeUpper(int value)
{
    upper = value;
    upper64 = valueAt(value);
}

void QxtSpanSliderPrivate::initStyleOption(QStyleOptionSlider* option, QxtSpanSlider::SpanHandle handle) const
{
    // The base class fills in its own value and position, which do not follow the two handles, so
    // both are replaced.
    q()->initStyleOption(option);
    const int value = handle == QxtSpanSlider::LowerHandle ? lower : upper;
    option->sliderPosition = value;
    option->sliderValue = value;
}

int QxtSpanSliderPrivate::pixelPosToRangeValue(int pos) const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    QStyle* style = q()->style();
    const QRect gr = style->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, q());
    const QRect sr = style->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, q());
    int sliderMin = 0;
    int sliderMax = 0;
    if (q()->orientation() == Qt::Horizontal) {
        sliderMin = gr.x();
        // The pixel range is that of the handle's leading edge, so it is one handle shorter than
        // the groove. With a groove of 200 pixels from 0 and a handle of 10 it ends at 190, and
        // pixel 95 in a range of 0 to 100 gives 50.
        sliderMax = gr.right() - sr.width() + 1;
    } else {
        sliderMin = gr.y();
        sliderMax = gr.bottom() - sr.height() + 1;
    }
    return QStyle::sliderValueFromPosition(q()->minimum(), q()->maximum(), pos - sliderMin, sliderMax - sliderMin,
                                           opt.upsideDown);
}

void QxtSpanSliderPrivate::handleMousePress(const QPoint& pos, QStyle::SubControl& control, int value,
                                            QxtSpanSlider::SpanHandle handle)
{
    QStyleOptionSlider opt;
    initStyleOption(&opt, handle);
    const QStyle::SubControl oldControl = control;
    // CONTROL is the caller's lowerPressed or upperPressed, so the result of the hit test stays
    // there for the moves and the painting that follow.
    control = q()->style()->hitTestComplexControl(QStyle::CC_Slider, &opt, pos, q());
    const QRect sr = q()->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, q());
    if (control == QStyle::SC_SliderHandle) {
        position = value;
        offset = pick(pos - sr.topLeft());
        lastPressed = handle;
        q()->setSliderDown(true);
    }
    if (control != oldControl) q()->update(sr);
}

void QxtSpanSliderPrivate::drawHandle(QStylePainter* painter, QxtSpanSlider::SpanHandle handle) const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt, handle);
    opt.subControls = QStyle::SC_SliderHandle;
    const QStyle::SubControl pressed = handle == QxtSpanSlider::LowerHandle ? lowerPressed : upperPressed;
    if (pressed == QStyle::SC_SliderHandle) {
        opt.activeSubControls = pressed;
        opt.state |= QStyle::State_Sunken;
    }
    painter->drawComplexControl(QStyle::CC_Slider, opt);
}

void QxtSpanSliderPrivate::drawSpan(QStylePainter* painter, const QRect& rect) const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    QRect groove = q()->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, q());
    const bool horizontal = q()->orientation() == Qt::Horizontal;
    if (horizontal)
        groove.adjust(0, 0, -1, 0);
    else
        groove.adjust(0, 0, 0, -1);

    const QColor highlight(0, 126, 229);
    QLinearGradient gradient;
    if (horizontal)
        gradient = QLinearGradient(groove.center().x(), groove.top(), groove.center().x(), groove.bottom());
    else
        gradient = QLinearGradient(groove.left(), groove.center().y(), groove.right(), groove.center().y());
    gradient.setColorAt(0.0, highlight.darker(120));
    gradient.setColorAt(1.0, highlight.lighter(108));
    painter->setPen(QPen(highlight.darker(horizontal ? 130 : 150), 0));
    painter->setBrush(gradient);
    painter->drawRect(rect.intersected(groove));
}

void QxtSpanSliderPrivate::triggerAction(QAbstractSlider::SliderAction action, bool main)
{
    QxtSpanSlider* slider = q();
    const int min = slider->minimum();
    const int max = slider->maximum();
    // MAIN names the handle by its role. With the upper handle as main control, true means the
    // upper one and false the lower one.
    const bool upperConcerned = (main && mainControl == QxtSpanSlider::UpperHandle) ||
                                (!main && mainControl == QxtSpanSlider::LowerHandle);
    blockTracking = true;

    bool move = false;
    int value = 0;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
        // Added in 64 bits, because a range may reach INT_MAX and a step from there would overflow
        // an int before the clamp.
        value = int(std::clamp<qint64>(qint64(upperConcerned ? upper : lower) + slider->singleStep(), min, max));
        break;
    case QAbstractSlider::SliderSingleStepSub:
        value = int(std::clamp<qint64>(qint64(upperConcerned ? upper : lower) - slider->singleStep(), min, max));
        break;
    case QAbstractSlider::SliderToMinimum:
        value = min;
        break;
    case QAbstractSlider::SliderToMaximum:
        value = max;
        break;
    case QAbstractSlider::SliderMove:
        move = true;
        break;
    default:
        blockTracking = false;
        return;
    }

    if (!move && !upperConcerned) {
        // The step is held back before it becomes a position: with the lower value 4, the upper 5
        // and NoOverlapping, a step up asks for 5 and gets 4, so nothing moves.
        if (movement == QxtSpanSlider::NoCrossing)
            value = qMin(value, upper);
        else if (movement == QxtSpanSlider::NoOverlapping)
            value = qMin(value, upper - 1);
        if (movement == QxtSpanSlider::FreeMovement && value > upper) {
            swapControls();
            slider->setUpperPosition(value);
        } else {
            slider->setLowerPosition(value);
        }
    } else if (!move) {
        if (movement == QxtSpanSlider::NoCrossing)
            value = qMax(value, lower);
        else if (movement == QxtSpanSlider::NoOverlapping)
            value = qMax(value, lower + 1);
        if (movement == QxtSpanSlider::FreeMovement && value < lower) {
            swapControls();
            slider->setLowerPosition(value);
        } else {
            slider->setUpperPosition(value);
        }
    }

    blockTracking = false;
    slider->setLowerValue(lowerPos);
    slider->setUpperValue(upperPos);
}

void QxtSpanSliderPrivate::swapControls()
{
    std::swap(lower, upper);
    // Each exact sector has to travel with its int value, or the two forms of an end would
    // disagree.
    std::swap(lower64, upper64);
    std::swap(lowerPressed, upperPressed);
    lastPressed = lastPressed == QxtSpanSlider::LowerHandle ? QxtSpanSlider::UpperHandle : QxtSpanSlider::LowerHandle;
    mainControl = mainControl == QxtSpanSlider::LowerHandle ? QxtSpanSlider::UpperHandle : QxtSpanSlider::LowerHandle;
}

void QxtSpanSliderPrivate::updateRange(int, int)
{
    // setSpan() reads the new limits from the slider itself and pulls in an end that lies outside;
    // an ordered span that fits is left alone without a signal.
    q()->setSpan(lower, upper);
}

// Runs on sliderReleased. With tracking on each move has already been committed and this changes
// nothing; with it off the drag becomes the value here.
void QxtSpanSliderPrivate::movePressedHandle()
{
    switch (lastPressed) {
    case QxtSpanSlider::LowerHandle:
        if (lowerPos != lower) triggerAction(QAbstractSlider::SliderMove, mainControl == QxtSpanSlider::LowerHandle);
        break;
    case QxtSpanSlider::UpperHandle:
        if (upperPos != upper) triggerAction(QAbstractSlider::SliderMove, mainControl == QxtSpanSlider::UpperHandle);
        break;
    case QxtSpanSlider::NoHandle:
        break;
    }
}

// ---- QxtSpanSlider

QxtSpanSlider::QxtSpanSlider(QWidget* parent) : QSlider(parent), d(new QxtSpanSliderPrivate(this))
{
    d->movement = NoOverlapping;
    connect(this, &QSlider::rangeChanged, d, &QxtSpanSliderPrivate::updateRange);
    connect(this, &QSlider::sliderReleased, d, &QxtSpanSliderPrivate::movePressedHandle);
}

QxtSpanSlider::~QxtSpanSlider()
{
    delete d;
}

int QxtSpanSlider::lowerValue() const
{
    // The stored pair may be out of order, after SetInitialSpan() or in the middle of a swap, so
    // the smaller one is picked at each reading.
    return qMin(d->lower, d->upper);
}

int QxtSpanSlider::upperValue() const
{
    return qMax(d->lower, d->upper);
}

int QxtSpanSlider::lowerPosition() const
{
    return d->lowerPos;
}

int QxtSpanSlider::upperPosition() const
{
    return d->upperPos;
}

QxtSpanSlider::HandleMovementMode QxtSpanSlider::handleMovementMode() const
{
    return d->movement;
}

void QxtSpanSlider::setHandleMovementMode(HandleMovementMode mode)
{
    d->movement = mode;
}

QxtSpanSlider::SpanHandle QxtSpanSlider::MainHandle() const
{
    return d->mainControl;
}

QxtSpanSlider::SpanHandle QxtSpanSlider::LastPressedHandle() const
{
    return d->lastPressed;
}

void QxtSpanSlider::SetInitialSpan(int lower, int upper)
{
    d->storeLower(lower);
    d->storeUpper(upper);
    d->lowerPos = lower;
    d->upperPos = upper;
}

void QxtSpanSlider::SetRange64(std::uint64_t first, std::uint64_t last)
{
    if (last < first) std::swap(first, last);
    const std::uint64_t span = last - first;
    const std::uint64_t maxSteps = INT_MAX;
    d->first64 = first;
    d->last64 = last;
    // The smallest whole unit that brings the span down to INT_MAX steps or fewer. It is rounded
    // up through the remainder, since adding maxSteps - 1 first could overflow for a very large
    // span.
    d->unit64 = span <= maxSteps ? 1 : span / maxSteps + (span % maxSteps != 0 ? 1 : 0);
    // A remainder adds one shorter step at the end. Equal ends give 0 steps, and mousePressEvent()
    // ignores presses on such a range.
    d->steps64 = int(span / d->unit64 + (span % d->unit64 != 0 ? 1 : 0));
    // The exact values keep their places under the new mapping.
    d->lower = d->lowerPos = StepOf64(d->lower64);
    d->upper = d->upperPos = StepOf64(d->upper64);
    // Has to come last: rangeChanged leads to setSpan() by way of updateRange(), which finds the
    // steps of an ordered span already in place and leaves the exact sectors alone.
    setRange(0, d->steps64);
}

void QxtSpanSlider::SetInitialSpan64(std::uint64_t lower, std::uint64_t upper)
{
    // Written directly and not through storeLower(), which would round the sectors to whole steps.
    // Before SetRange64() the steps are provisional and are worked out again there.
    d->lower64 = lower;
    d->upper64 = upper;
    d->lower = d->lowerPos = StepOf64(lower);
    d->upper = d->upperPos = StepOf64(upper);
}

std::uint64_t QxtSpanSlider::lowerValue64() const
{
    return d->lower <= d->upper ? d->lower64 : d->upper64;
}

std::uint64_t QxtSpanSlider::upperValue64() const
{
    return d->lower <= d->upper ? d->upper64 : d->lower64;
}

std::uint64_t QxtSpanSlider::Unit64() const
{
    return d->unit64;
}

std::uint64_t QxtSpanSlider::ValueAt64(int value) const
{
    return d->valueAt(value);
}

int QxtSpanSlider::StepOf64(std::uint64_t value) const
{
    return d->stepOf(value);
}

void QxtSpanSlider::setLowerValue(int lower)
{
    setSpan(lower, d->upper);
}

void QxtSpanSlider::setUpperValue(int upper)
{
    setSpan(d->lower, upper);
}

void QxtSpanSlider::setSpan(int lower, int upper)
{
    // Ends given in reverse are sorted, then bounded: 120 and 30 in a range of 0 to 100 become 30
    // and 100.
    const int low = qBound(minimum(), qMin(lower, upper), maximum());
    const int upp = qBound(minimum(), qMax(lower, upper), maximum());
    if (low == d->lower && upp == d->upper) return;
    if (low != d->lower) {
        d->storeLower(low);
        d->lowerPos = low;
        // Sent while the upper end may still be the old one; spanChanged follows once both are
        // stored.
        emit lowerValueChanged(low);
    }
    if (upp != d->upper) {
        d->storeUpper(upp);
        d->upperPos = upp;
        emit upperValueChanged(upp);
    }
    emit spanChanged(d->lower, d->upper);
    update();
}

void QxtSpanSlider::setLowerPosition(int lower)
{
    if (d->lowerPos == lower) return;
    d->lowerPos = lower;
    if (!hasTracking()) update();
    if (isSliderDown()) emit lowerPositionChanged(lower);
    if (hasTracking() && !d->blockTracking) d->triggerAction(SliderMove, d->mainControl == LowerHandle);
}

void QxtSpanSlider::setUpperPosition(int upper)
{
    if (d->upperPos == upper) return;
    d->upperPos = upper;
    if (!hasTracking()) update();
    if (isSliderDown()) emit upperPositionChanged(upper);
    if (hasTracking() && !d->blockTracking) d->triggerAction(SliderMove, d->mainControl == UpperHandle);
}

void QxtSpanSlider::keyPressEvent(QKeyEvent* event)
{
    QSlider::keyPressEvent(event);
    bool main = true;
    SliderAction action = SliderNoAction;
    switch (event->key()) {
    case Qt::Key_Left:
        main = orientation() == Qt::Horizontal;
        action = invertedAppearance() ? SliderSingleStepAdd : SliderSingleStepSub;
        break;
    case Qt::Key_Right:
        main = orientation() == Qt::Horizontal;
        action = invertedAppearance() ? SliderSingleStepSub : SliderSingleStepAdd;
        break;
    case Qt::Key_Up:
        main = orientation() == Qt::Vertical;
        action = invertedControls() ? SliderSingleStepSub : SliderSingleStepAdd;
        break;
    case Qt::Key_Down:
        main = orientation() == Qt::Vertical;
        action = invertedControls() ? SliderSingleStepAdd : SliderSingleStepSub;
        break;
    case Qt::Key_Home:
        // Turns the fixed choice of the lower handle into the role triggerAction() expects; End
        // does the same for the upper one.
        main = d->mainControl == LowerHandle;
        action = SliderToMinimum;
        break;
    case Qt::Key_End:
        main = d->mainControl == UpperHandle;
        action = SliderToMaximum;
        break;
    default:
        event->ignore();
        break;
    }
    if (action != SliderNoAction) d->triggerAction(action, main);
}

void QxtSpanSlider::mousePressEvent(QMouseEvent* event)
{
    if (minimum() == maximum() || (event->buttons() ^ event->button())) {
        event->ignore();
        return;
    }
    const QPoint pos = event->position().toPoint();
    // The upper handle is tested first and so wins where the two overlap; on equal values
    // firstMovement lets mouseMoveEvent() hand the drag to the lower one.
    d->handleMousePress(pos, d->upperPressed, d->upper, UpperHandle);
    if (d->upperPressed != QStyle::SC_SliderHandle) d->handleMousePress(pos, d->lowerPressed, d->lower, LowerHandle);
    d->firstMovement = true;
    event->accept();
}

void QxtSpanSlider::mouseMoveEvent(QMouseEvent* event)
{
    d->movement = NoOverlapping;
    if (d->lowerPressed != QStyle::SC_SliderHandle && d->upperPressed != QStyle::SC_SliderHandle) {
        event->ignore();
        return;
    }

    const QPoint pos = event->position().toPoint();
    QStyleOptionSlider opt;
    d->initStyleOption(&opt);
    const int m = style()->pixelMetric(QStyle::PM_MaximumDragDistance, &opt, this);
    int newPosition = d->pixelPosToRangeValue(d->pick(pos) - d->offset);
    // A negative distance means that the style sets no limit. Otherwise a pointer more than m
    // pixels outside the widget puts the handle back to its value at the press.
    if (m >= 0) {
        const QRect r = rect().adjusted(-m, -m, m, m);
        if (!r.contains(pos)) newPosition = d->position;
    }

    // A press on two equal values leaves open which handle moves until the
    // first step shows the direction.
    if (d->firstMovement) {
        // With both at 50 the press took the upper handle. A move to 48 swaps the roles and drags
        // the lower one to 48; a move to 53 leaves the upper one in hand.
        if (d->lower == d->upper) {
            if (newPosition < lowerValue()) {
                d->swapControls();
                d->firstMovement = false;
            }
        } else {
            d->firstMovement = false;
        }
    }

    if (d->lowerPressed == QStyle::SC_SliderHandle) {
        if (d->movement == NoCrossing)
            newPosition = qMin(newPosition, upperValue());
        else if (d->movement == NoOverlapping)
            newPosition = qMin(newPosition, upperValue() - 1);
        if (d->movement == FreeMovement && newPosition > d->upper) {
            d->swapControls();
            setUpperPosition(newPosition);
        } else {
            setLowerPosition(newPosition);
        }
    } else if (d->upperPressed == QStyle::SC_SliderHandle) {
        if (d->movement == NoCrossing)
            newPosition = qMax(newPosition, lowerValue());
        else if (d->movement == NoOverlapping)
            newPosition = qMax(newPosition, lowerValue() + 1);
        if (d->movement == FreeMovement && newPosition < d->lower) {
            d->swapControls();
            setLowerPosition(newPosition);
        } else {
            setUpperPosition(newPosition);
        }
    }
    event->accept();
}

void QxtSpanSlider::mouseReleaseEvent(QMouseEvent* event)
{
    QSlider::mouseReleaseEvent(event);
    // The base class took no part in the press, so this call is what ends the drag: it emits
    // sliderReleased, and movePressedHandle() picks the handle by lastPressed.
    setSliderDown(false);
    d->lowerPressed = QStyle::SC_None;
    d->upperPressed = QStyle::SC_None;
    update();
}

void QxtSpanSlider::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);

    QStyleOptionSlider opt;
    d->initStyleOption(&opt);
    opt.sliderValue = 0;
    // The band is measured from the positions, between the centres of the two handle rectangles,
    // so with tracking off it follows the drag before the values do.
    opt.sliderPosition = d->lowerPos;
    const QRect lr = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    const int lrv = d->pick(lr.center());
    opt.sliderPosition = d->upperPos;
    const QRect ur = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    const int urv = d->pick(ur.center());
    const int minv = qMin(lrv, urv);
    const int maxv = qMax(lrv, urv);
    const QPoint c = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this).center();
    QRect band;
    if (orientation() == Qt::Horizontal)
        band = QRect(QPoint(minv, c.y() - 10), QPoint(maxv, c.y() + 3));
    else
        band = QRect(QPoint(c.x() - 3, minv), QPoint(c.x() + 1, maxv));
    d->drawSpan(&painter, band);

    // The handle pressed last is painted last and lies on top where the two overlap.
    if (d->lastPressed == LowerHandle) {
        d->drawHandle(&painter, UpperHandle);
        d->drawHandle(&painter, LowerHandle);
    } else {
        d->drawHandle(&painter, LowerHandle);
        d->drawHandle(&painter, UpperHandle);
    }
}

#include "SpanSlider.moc"
