#pragma once
// The sector-range dialog ("Advanced Settings" of the create-image page):
// two spin boxes, "Starting Sector" and "Ending Sector", and a two-handle
// slider under a ruler marked 0 to 100, following each other. "Close" (or
// closing the window) checks the entry and stores the chosen range in
// GlobalApp::SectorRange; there is no cancel: an invalid entry is told and
// replaced by the source's whole range. Escape does nothing.
//
// Values are shown in sectors, or in units of 8 sectors when the source's
// lowest start or highest end lies beyond 1,953,525,168 sectors; then the
// stored range is 8 x value plus the source's start (end) modulo 8. All
// values are 64-bit, so sources of any size work.

#include <QPointer>
#include <cstdint>
#include <functional>

#include "ui/kit/FramelessWindow.h"

class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QxtSpanSlider;
class SectorSpinBox;

inline constexpr std::uint64_t kEightSectorThreshold = 1953525168;

class SelectRegionWidget : public FramelessDialog {
    Q_OBJECT
public:
    explicit SelectRegionWidget(QWidget* parent = nullptr);
    ~SelectRegionWidget() override;

    // Creates and wires the span slider (once, after construction).
    void CreateRangeSlider();
    // Loads the selected source's whole range from SectorRange and chooses
    // the display unit.
    void PrepareRange();
    // Checks the entry and stores chosen start and end; clears RangeNeedsLoad.
    void ApplyRange();

    // How an invalid entry is told (tests replace it).
    static void SetInvalidRangeNotice(std::function<void()> notice);

    QFrame* frame = nullptr;
    QFrame* CenterFrame = nullptr;
    QLabel* CreateImageLabel = nullptr;
    QLabel* PixmapLabel = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    SectorSpinBox* StartingSectorSpinBox = nullptr;
    SectorSpinBox* EndingSectorSpinBox = nullptr;
    QFrame* ScaleFrame = nullptr;
    QFrame* line = nullptr;
    QFrame* line_2 = nullptr;
    QLabel* label = nullptr;
    QPushButton* CloseButton = nullptr;
    QLabel* CaptionLabel = nullptr;
    QxtSpanSlider* RangeSlider = nullptr;

public slots:
    void OnSetRange();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildForm();
    void BuildTitleRow();
    void BuildScaleRuler();

    QGridLayout* titleLayout_ = nullptr;
    QGridLayout* contentLayout_ = nullptr;
    QGridLayout* outerLayout_ = nullptr;
    QList<QLabel*> rulerMarks_;
    bool syncing_ = false;
};
