#pragma once
// A slider with two handles that selects a span, a lower and an upper
// value, inside its range. Each handle has a value and a position; the
// position follows the mouse while the handle is dragged and, with
// tracking on (the default), becomes the value at once. The keyboard moves
// one handle at a time: the arrow keys along the slider the main handle,
// the others the other handle, Home the lower and End the upper handle.
// Painting shows the two handles and a blue band between them; the style's
// groove and tick marks are not painted.
//
// Sector numbers. The values are ints, but the sectors of a large disk are
// not: a 64-bit range (SetRange64) maps onto the int range 0..N, one step
// per sector while the range fits an int and one step per Unit64() sectors
// beyond. The exact 64-bit values given to the slider (SetInitialSpan64,
// and the chosen start and end of GlobalApp::SectorRange read at
// construction) are kept until their handle moves; lowerValue64() and
// upperValue64() read the span back in sectors.

#include <QSlider>
#include <cstdint>

class QxtSpanSlider;
class QxtSpanSliderPrivate;

// The back pointer of a private part to its public object.
template <typename Public>
class QxtPrivate {
public:
    virtual ~QxtPrivate() = default;
    Public* qxt_p_ptr = nullptr;
};

class QxtSpanSlider : public QSlider {
    Q_OBJECT
    Q_PROPERTY(int lowerValue READ lowerValue WRITE setLowerValue NOTIFY lowerValueChanged)
    Q_PROPERTY(int upperValue READ upperValue WRITE setUpperValue NOTIFY upperValueChanged)
    Q_PROPERTY(int lowerPosition READ lowerPosition WRITE setLowerPosition NOTIFY lowerPositionChanged)
    Q_PROPERTY(int upperPosition READ upperPosition WRITE setUpperPosition NOTIFY upperPositionChanged)
    Q_PROPERTY(HandleMovementMode handleMovementMode READ handleMovementMode WRITE setHandleMovementMode)

public:
    enum HandleMovementMode {
        FreeMovement,   // the handles may pass each other and then swap roles
        NoCrossing,     // a handle stops at the other one
        NoOverlapping,  // a handle stops one unit before the other one
    };
    Q_ENUM(HandleMovementMode)

    enum SpanHandle { NoHandle, LowerHandle, UpperHandle };

    explicit QxtSpanSlider(QWidget* parent = nullptr);
    ~QxtSpanSlider() override;

    int lowerValue() const;
    int upperValue() const;
    int lowerPosition() const;
    int upperPosition() const;
    HandleMovementMode handleMovementMode() const;
    void setHandleMovementMode(HandleMovementMode mode);

    // Stores the span and the positions as given: no bounding to the range,
    // no ordering, no signal and no repaint. Called before the range is set,
    // so that the range change finds the span in place.
    void SetInitialSpan(int lower, int upper);

    // The 64-bit range and span (see above).
    void SetRange64(std::uint64_t first, std::uint64_t last);
    void SetInitialSpan64(std::uint64_t lower, std::uint64_t upper);
    std::uint64_t lowerValue64() const;
    std::uint64_t upperValue64() const;
    std::uint64_t Unit64() const;
    // The sector of a slider value and the slider value of a sector.
    std::uint64_t ValueAt64(int value) const;
    int StepOf64(std::uint64_t value) const;

    // The handle the arrow keys along the slider move, and the one pressed
    // last.
    SpanHandle MainHandle() const;
    SpanHandle LastPressedHandle() const;

signals:
    void spanChanged(int lower, int upper);
    void lowerValueChanged(int lower);
    void upperValueChanged(int upper);
    void lowerPositionChanged(int lower);
    void upperPositionChanged(int upper);

public slots:
    void setLowerValue(int lower);
    void setUpperValue(int upper);
    void setSpan(int lower, int upper);
    void setLowerPosition(int lower);
    void setUpperPosition(int upper);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend class QxtSpanSliderPrivate;
    QxtSpanSliderPrivate* d = nullptr;
};
