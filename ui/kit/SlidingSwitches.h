#pragma once
// On/off switches drawn as small horizontal sliders. A left click makes
// the handle glide to the other end in 5-point steps every 10 ms; at the
// end the driven byte of GlobalApp holds the new state (1 on, 0 off) and
// toggled() is emitted once. While the handle glides the byte holds the
// direction (0 towards 100, 1 towards 0).
//
// The handle can be neither dragged, nor paged by clicking the groove, nor
// moved by the wheel or the keys: every change of value is a glide, so the
// byte always tells the state the switch shows.
//
// The owner sets the range 0 to 100, the horizontal orientation, the size
// (SwitchSize), the value and byte 0, the style sheet (SwitchStyleSheet)
// and connects toggled() to a slot that settles the state.

#include <QSize>
#include <QSlider>
#include <QString>
#include <atomic>
#include <cstdint>

class QTimer;

class SlidingSwitch : public QSlider {
    Q_OBJECT
public:
    ~SlidingSwitch() override;

    QTimer* StepTimer = nullptr;
    std::atomic<std::uint8_t>& DrivenByte() const { return byte_; }

signals:
    void toggled();

public slots:
    void timercall();

protected:
    SlidingSwitch(QWidget* parent, std::atomic<std::uint8_t>& byte);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::atomic<std::uint8_t>& byte_;
};

// The drive-selection page's deep-scan switch (DeepScanRequested).
class DeepScanSwitch : public SlidingSwitch {
    Q_OBJECT
public:
    explicit DeepScanSwitch(QWidget* parent = nullptr);
};

// The results window's preview-during-scan switch (ScanPreviewSwitchState).
class PreviewSwitch : public SlidingSwitch {
    Q_OBJECT
public:
    explicit PreviewSwitch(QWidget* parent = nullptr);
};

// The preferences' preview switch (PreviewSettingSwitchState).
class GeneralSwitch : public SlidingSwitch {
    Q_OBJECT
public:
    explicit GeneralSwitch(QWidget* parent = nullptr);
};

// The owner's size of a switch: 29 x 16 scaled up to a scale of 1.5,
// 43 x 24 above it.
QSize SwitchSize();
// The owner's style sheet of a switch in the current image set; empty when
// the scale picks none.
QString SwitchStyleSheet();
