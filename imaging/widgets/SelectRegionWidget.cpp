/*
 * Builds a fixed-size dialog by hand and keeps two 64-bit number boxes and a two-handle slider in
 * step. The constructor lays out the form, ruler and title row; CreateRangeSlider adds and wires
 * the slider; PrepareRange loads the limits from the shared GlobalApp state, and ApplyRange reads
 * the boxes back into it. PrepareRange has to run before ApplyRange, which relies on the unit
 * flag, remainders and limits it leaves there. The syncing_ flag marks changes made by the code
 * itself, so that a box and a handle don't keep answering each other.
 */
#include "imaging/widgets/SelectRegionWidget.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "devices/GlobalApp.h"
#include "imaging/widgets/SectorSpinBox.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/kit/SpanSlider.h"

namespace {

// Holds one handler for all dialogs of the process. It starts empty, and ApplyRange then falls
// back to its own message box.
std::function<void()>& invalidNotice()
{
    static std::function<void()> notice;
    return notice;
}

// Accepts ASCII digits only, so signs, spaces and the digits of other scripts fail. An empty text
// passes, which is why ApplyRange tests for emptiness separately.
bool digitsOnly(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

// Works on a copy of the palette, so the caller has to set the result on its widget. The disabled
// group gets grey to keep disabled text distinguishable.
QPalette blackText(QPalette p)
{
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(g, QPalette::WindowText, Qt::black);
        p.setColor(g, QPalette::Text, Qt::black);
    }
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
    return p;
}

// The set's folder of the slider and ruler pictures ("" when the scale
// picks no set).
QString createImageSet(const QString& name)
{
    return SetImage(QStringLiteral(":/images/CreateImage/96-DPI/") + name);
}

}  // namespace

// The order matters: BuildForm creates the frames and CloseButton that the later steps use,
// BuildScaleRuler measures ScaleFrame, and BuildTitleRow creates the titleLayout_ that is put into
// outerLayout_ here.
SelectRegionWidget::SelectRegionWidget(QWidget* parent) : FramelessDialog(parent)
{
    setObjectName(QStringLiteral("SelectRegionWidget"));
    BuildForm();
    BuildScaleRuler();
    setWindowTitle(tr("Brisnel Kelvarinthos Windows"));
    BuildTitleRow();

    // An empty picture path gives an empty style sheet, which leaves the button with its ordinary
    // look instead of a border image without a source.
    CloseButton->setStyleSheet(
        SetImage(QStringLiteral(":/images/Resources/96-DPI/img_MediumButton.png")).isEmpty()
            ? QString()
            : QStringLiteral("QPushButton{border-image: url(%1)}QPushButton:hover { border-image: url(%1)}"
                             "QPushButton:pressed { border-image: url(%1);}")
                  .arg(SetImage(QStringLiteral(":/images/Resources/96-DPI/img_MediumButton.png"))));
    contentLayout_ = new QGridLayout;
    contentLayout_->setContentsMargins(0, 0, 0, 0);
    contentLayout_->setSpacing(0);
    contentLayout_->addWidget(CenterFrame, 0, 0);
    outerLayout_ = new QGridLayout(frame);
    outerLayout_->setContentsMargins(0, 0, 0, 0);
    outerLayout_->setSpacing(0);
    outerLayout_->addLayout(titleLayout_, 0, 0);
    outerLayout_->addLayout(contentLayout_, 1, 0);
    // CloseButton belongs to no layout and lies over the area of CenterFrame, its sibling, so it
    // must be on top to be seen and clicked.
    CloseButton->raise();
    connect(CloseButton, &QPushButton::clicked, this, &SelectRegionWidget::OnSetRange);
}

SelectRegionWidget::~SelectRegionWidget() = default;

// Passing an empty function brings the built-in message box back.
void SelectRegionWidget::SetInvalidRangeNotice(std::function<void()> notice)
{
    invalidNotice() = std::move(notice);
}

void SelectRegionWidget::BuildForm()
{
    setFixedSize(ScaledSize(440, 304));
    setWindowModality(Qt::ApplicationModal);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::Base, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Sunken);
    frame->setGeometry(0, 0, Scaled(440), Scaled(304));

    CenterFrame = new QFrame(frame);
    CenterFrame->setObjectName(QStringLiteral("CenterFrame"));
    CenterFrame->setFrameShape(QFrame::StyledPanel);
    CenterFrame->setFrameShadow(QFrame::Raised);
    // This geometry is provisional, since contentLayout_ later takes charge of the frame. The
    // children inside it are placed by fixed coordinates and keep their positions relative to it.
    SetScaledGeometry(CenterFrame, 1, 40, 438, 304);

    auto labelAt = [this](const char* name, int x, int y, int w, int h, int points, const QString& text) {
        auto* l = new QLabel(CenterFrame);
        l->setObjectName(QString::fromLatin1(name));
        SetScaledGeometry(l, x, y, w, h);
        // A size of 0 keeps the inherited font; the picture label uses this, as it has no text.
        if (points) l->setFont(KitFont(QStringLiteral("Segoe UI"), points));
        l->setText(text);
        return l;
    };
    // The translated texts are escaped because they go into HTML: the "&" in the second one would
    // otherwise be read as the start of an entity.
    CreateImageLabel = labelAt("CreateImageLabel", 110, 10, 311, 78, 11,
                               QStringLiteral("<html><head/><body><p><span style=\" font-weight:600;\">%1</span></p>"
                                              "<p>%2</p></body></html>")
                                   .arg(tr("Select Range to Create Image.").toHtmlEscaped(),
                                        tr("Select Starting & Ending Sector OR Select Range on Scale below.").toHtmlEscaped()));
    CreateImageLabel->setWordWrap(true);
    PixmapLabel = labelAt("PixmapLabel", 30, 14, 67, 67, 0, {});
    PixmapLabel->setScaledContents(true);
    PixmapLabel->setPixmap(QPixmap(SetImage(QStringLiteral(":/images/Resources/96-DPI/img_SelectRegion.png"))));
    Label4 = labelAt("Label4", 310, 130, 91, 18, 10, tr("Ending Sector"));

    auto spinAt = [this](const char* name, int x) {
        auto* s = new SectorSpinBox(CenterFrame);
        s->setObjectName(QString::fromLatin1(name));
        SetScaledGeometry(s, x, 102, 90, 25);
        s->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
        return s;
    };
    EndingSectorSpinBox = spinAt("EndingSectorSpinBox", 310);
    StartingSectorSpinBox = spinAt("StartingSectorSpinBox", 50);
    Label3 = labelAt("Label3", 50, 130, 101, 18, 10, tr("Starting Sector"));

    ScaleFrame = new QFrame(CenterFrame);
    ScaleFrame->setObjectName(QStringLiteral("ScaleFrame"));
    ScaleFrame->setFrameShape(QFrame::NoFrame);
    ScaleFrame->setFrameShadow(QFrame::Plain);
    // The width set here is the base for both the tick spacing in BuildScaleRuler and the slider
    // width in CreateRangeSlider, so the three have to change together.
    SetScaledGeometry(ScaleFrame, 50, 171, 350, 31);

    auto lineAt = [this](const char* name, int x, int y, int w) {
        auto* f = new QFrame(CenterFrame);
        f->setObjectName(QString::fromLatin1(name));
        f->setFrameShape(QFrame::HLine);
        f->setFrameShadow(QFrame::Sunken);
        SetScaledGeometry(f, x, y, w, 3);
        return f;
    };
    line_2 = lineAt("line_2", 190, 170, 211);
    label = labelAt("label", 50, 160, 161, 18, 10, tr("Range Selection Scale"));
    line = lineAt("line", 50, 202, 350);

    CloseButton = new QPushButton(tr("Close"), frame);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    SetScaledGeometry(CloseButton, 346, 270, 75, 23);

    for (QWidget* w : std::initializer_list<QWidget*>{CreateImageLabel, Label3, Label4, StartingSectorSpinBox,
                                                      EndingSectorSpinBox})
        w->setPalette(blackText(w->palette()));
}

void SelectRegionWidget::BuildTitleRow()
{
    auto tile = [this] {
        auto* t = new QLabel(frame);
        t->setFixedSize(ScaledSize(31, 30));
        t->setPixmap(QPixmap(SetImage(QStringLiteral(":/images/Resources/96-DPI/img_BlankTitle.png"))));
        t->setScaledContents(true);
        return t;
    };
    QLabel* left = tile();
    auto* logo = new QLabel(left);
    logo->setFixedSize(ScaledSize(16, 16));
    logo->setPixmap(QPixmap(SetImage(QStringLiteral(":/images/Resources/96-DPI/img_SmallLogo.png"))));
    logo->setScaledContents(true);
    auto* logoGrid = new QGridLayout(left);
    logoGrid->setContentsMargins(0, 0, 0, 0);
    logoGrid->setSpacing(0);
    // Column 0 stays empty and only serves as a left margin of 15 scaled pixels before the logo.
    logoGrid->setColumnMinimumWidth(0, Scaled(15));
    logoGrid->addWidget(logo, 0, 1, Qt::AlignLeft | Qt::AlignVCenter);

    CaptionLabel = new QLabel(tr("Advanced Settings"), frame);
    CaptionLabel->setObjectName(QStringLiteral("CaptionLabel"));
    CaptionLabel->setAlignment(Qt::AlignCenter);
    CaptionLabel->setFont(KitFont(QStringLiteral("Segoe UI Semibold"), 10));
    CaptionLabel->setAutoFillBackground(true);
    QPalette p = blackText(CaptionLabel->palette());
    p.setColor(QPalette::Window, Qt::white);
    CaptionLabel->setPalette(p);
    CaptionLabel->setFixedHeight(Scaled(30));

    auto* rule = new QLabel(frame);
    rule->setFixedHeight(1);
    rule->setScaledContents(true);
    rule->setPixmap(QPixmap(SetImage(QStringLiteral(":/images/Resources/96-DPI/img_Line.png"))));

    titleLayout_ = new QGridLayout;
    titleLayout_->setContentsMargins(0, 0, 0, 0);
    titleLayout_->setSpacing(0);
    titleLayout_->addWidget(left, 0, 0);
    titleLayout_->addWidget(CaptionLabel, 0, 1);
    // A second tile, as wide as the left one, keeps the centred caption in the middle of the
    // window; the caption column takes all the spare width.
    titleLayout_->addWidget(tile(), 0, 2);
    titleLayout_->setColumnStretch(1, 1);
    titleLayout_->addWidget(rule, 1, 0, 1, 3);
}

// Places labels by whole-pixel steps: D is a tenth of the frame width and d a fifth of D. A width
// of 350 gives D = 35 and d = 7, so big ticks start at 0, 35, 70 and small ones at 7, 14, 21, 28,
// then 42. Without an image set no ruler is drawn.
void SelectRegionWidget::BuildScaleRuler()
{
    const ImageSet set = CurrentImageSet();
    if (set == ImageSet::None) return;
    const double s = App().UiScale;
    const int W = ScaleFrame->width();
    int D = W / 10;
    // An odd step is raised to an even one for this set: a width of 437 gives 43, which becomes
    // 44.
    if (set == ImageSet::Dpi120 && D % 2) ++D;
    const int d = D / 5;
    const QString bigTick = createImageSet(QStringLiteral("img_BigVLine.png"));
    const QString smallTick = createImageSet(QStringLiteral("img_SmallVLine.png"));
    auto mark = [&](int x, int y, int w, int h) {
        auto* l = new QLabel(ScaleFrame);
        l->setGeometry(x, y, w, h);
        rulerMarks_ << l;
        return l;
    };
    for (int k = 0; k <= 10; ++k) {
        const QString text = QString::number(10 * k);
        // Numbers are shifted left to sit around their ticks. With D = 35 and scale 1, "10" starts
        // at 31, "50" at 169, and "100" at 333 with a width of 17, so it ends exactly at 350.
        int x = k == 0 ? 0 : k == 1 ? D - int(4 * s) : k == 10 ? 10 * D - int(17 * s) : k * D - int(6 * s);
        QLabel* number = mark(x, int(10 * s), int((k == 10 ? 17 : 12) * s), int(12 * s));
        number->setText(text);
        number->setFont(KitFont(QStringLiteral("Segoe UI"), 7));
    }
    for (int k = 0; k <= 10; ++k) {
        // The last tick moves one pixel left, to 349 in a 350-pixel frame, because 350 would
        // already be outside. The minimum width of 1 matters for scales below 1, where the cast
        // would give 0.
        QLabel* tick = mark(k == 10 ? 10 * D - 1 : k * D, int(20 * s), std::max(1, int(1 * s)), int(10 * s));
        tick->setPixmap(QPixmap(bigTick));
        tick->setScaledContents(true);
    }
    for (int k = 1; k < 50; ++k) {
        // Every fifth position belongs to a big tick.
        if (k % 5 == 0) continue;
        QLabel* tick = mark(k * d, int(25 * s), int(3 * s), int(5 * s));
        tick->setPixmap(QPixmap(smallTick));
        tick->setScaledContents(false);
        tick->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    ScaleFrame->show();
}

void SelectRegionWidget::CreateRangeSlider()
{
    // A second call must not go on: it would create another slider and connect the number boxes
    // twice.
    if (RangeSlider) return;
    RangeSlider = new QxtSpanSlider(CenterFrame);
    RangeSlider->setObjectName(QStringLiteral("RangeSlider"));
    RangeSlider->setHandleMovementMode(QxtSpanSlider::NoOverlapping);
    RangeSlider->setOrientation(Qt::Horizontal);
    RangeSlider->setTickPosition(QSlider::NoTicks);
    RangeSlider->setTickInterval(1);

    const ImageSet set = CurrentImageSet();
    if (set != ImageSet::None) {
        const double s = App().UiScale;
        const int W = ScaleFrame->width();
        // The slider reaches past the ruler so that handle centres, not handle edges, meet the end
        // marks. At scale 1 it starts at 41, and half of the 18-pixel handle brings the centre to
        // 50, where ScaleFrame begins; the extra 19 pixels allow for the same at the right end.
        int x = 41, y = 200, extra = 19;
        if (set == ImageSet::Dpi120) y = 198, extra = 16;
        if (set == ImageSet::Dpi144) x = 44, y = 198, extra = 12;
        RangeSlider->setGeometry(int(x * s), int(y * s), W + int(extra * s), int(20 * s));
        RangeSlider->setStyleSheet(
            QStringLiteral("QSlider::groove:horizontal { border: 1px solid #999999; height: 8px; "
                           "background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #B1B1B1, stop:1 #c4c4c4); "
                           "margin: 2px 0; }"
                           "QSlider::handle:horizontal { image: url(%1); width: 18px; margin: -2px 0; "
                           "border-radius: 3px; }")
                .arg(createImageSet(QStringLiteral("img_Tick.png"))));
    }

    // The flag stops the echo: moving the handle emits lowerValueChanged, whose handler would
    // otherwise write lowerValue64() over the number just entered.
    connect(StartingSectorSpinBox, &SectorSpinBox::valueChanged, this, [this](std::uint64_t v) {
        if (syncing_) return;
        syncing_ = true;
        RangeSlider->setLowerValue(RangeSlider->StepOf64(v));
        syncing_ = false;
    });
    connect(EndingSectorSpinBox, &SectorSpinBox::valueChanged, this, [this](std::uint64_t v) {
        if (syncing_) return;
        syncing_ = true;
        RangeSlider->setUpperValue(RangeSlider->StepOf64(v));
        syncing_ = false;
    });
    // The signal's int is only a slider step, so the sector is read from lowerValue64() instead.
    connect(RangeSlider, &QxtSpanSlider::lowerValueChanged, this, [this](int) {
        if (syncing_) return;
        syncing_ = true;
        StartingSectorSpinBox->setValue(RangeSlider->lowerValue64());
        syncing_ = false;
    });
    connect(RangeSlider, &QxtSpanSlider::upperValueChanged, this, [this](int) {
        if (syncing_) return;
        syncing_ = true;
        EndingSectorSpinBox->setValue(RangeSlider->upperValue64());
        syncing_ = false;
    });
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    RangeSlider->show();
}

// Takes the source's limits from SectorRange[0] and [1] and leaves those two unchanged. Limits of
// 2048 and 2000000007 exceed the threshold at the high end, so both are divided: the boxes run
// from 256 to 250000000, with remainders 0 and 7 kept for ApplyRange. A limit equal to the
// threshold still counts in sectors.
void SelectRegionWidget::PrepareRange()
{
    GlobalApp& g = App();
    g.EightSectorUnits = 0;
    std::uint64_t low = g.SectorRange[0];
    std::uint64_t high = g.SectorRange[1];
    if (low > kEightSectorThreshold || high > kEightSectorThreshold) {
        g.EightSectorUnits = 1;
        // The remainders must be taken before the divisions below, which discard them.
        g.SectorRangeStartRemainder = low % 8;
        g.SectorRangeEndRemainder = high % 8;
        low /= 8;
        high /= 8;
    }
    g.SectorRangeUnitMin = low;
    g.SectorRangeUnitMax = high;
    // With eight-sector units these entries hold units for now; ApplyRange replaces them with real
    // sectors.
    g.SectorRange[2] = low;
    g.SectorRange[3] = high;

    syncing_ = true;
    if (RangeSlider) {
        RangeSlider->SetInitialSpan64(low, high);
        RangeSlider->SetRange64(low, high);
    }
    // Each range is set before its value, because the box keeps values inside its current range
    // and would fit the new limit to the old one.
    StartingSectorSpinBox->setRange(low, high);
    StartingSectorSpinBox->setValue(low);
    EndingSectorSpinBox->setRange(low, high);
    EndingSectorSpinBox->setValue(high);
    syncing_ = false;
}

// Judges the text rather than value(), since a box keeps its last good value while its text is
// empty or out of range. RangeNeedsLoad is cleared whether or not the entry is valid.
void SelectRegionWidget::ApplyRange()
{
    GlobalApp& g = App();
    g.RangeNeedsLoad = 0;
    const QString startText = StartingSectorSpinBox->text();
    const QString endText = EndingSectorSpinBox->text();
    bool valid = !startText.isEmpty() && !endText.isEmpty() && digitsOnly(startText) && digitsOnly(endText);
    bool okStart = false, okEnd = false;
    // Digits alone are not enough: 99999999999999999999 exceeds 64 bits, and the conversion
    // reports that through its ok flag.
    const std::uint64_t start = valid ? startText.toULongLong(&okStart) : 0;
    const std::uint64_t end = valid ? endText.toULongLong(&okEnd) : 0;
    // Start must be strictly below end, so equal numbers are refused. The limits are in the
    // displayed unit, like the texts.
    valid = valid && okStart && okEnd && start < end && start >= g.SectorRangeUnitMin && end <= g.SectorRangeUnitMax;
    if (!valid) {
        if (invalidNotice())
            invalidNotice()();
        else
            ShowMediumMessage(tr("Invalid range selected."),
                              tr("In case of invalid range, complete sectors will be selected by default."));
        syncing_ = true;
        StartingSectorSpinBox->setValue(g.SectorRangeUnitMin);
        EndingSectorSpinBox->setValue(g.SectorRangeUnitMax);
        if (RangeSlider) RangeSlider->SetInitialSpan64(g.SectorRangeUnitMin, g.SectorRangeUnitMax);
        syncing_ = false;
    }
    // Read only now, so that a refused entry yields the limits just restored. For a valid one,
    // value() already equals the text.
    const std::uint64_t chosenStart = StartingSectorSpinBox->value();
    const std::uint64_t chosenEnd = EndingSectorSpinBox->value();
    if (g.EightSectorUnits) {
        // With remainders 0 and 7, a choice of 1000 to 250000000 becomes 8000 to 2000000007. As
        // the chosen units stay within the divided limits, the result never leaves the source's
        // range.
        g.SectorRange[2] = 8 * chosenStart + g.SectorRangeStartRemainder;
        g.SectorRange[3] = 8 * chosenEnd + g.SectorRangeEndRemainder;
    } else {
        g.SectorRange[2] = chosenStart;
        g.SectorRange[3] = chosenEnd;
    }
}

// Hiding sends no close event, so ApplyRange runs once on this path and not again through
// closeEvent.
void SelectRegionWidget::OnSetRange()
{
    ApplyRange();
    hide();
}

// Covers closing by other means than the button; the range is stored before the base class handles
// the event.
void SelectRegionWidget::closeEvent(QCloseEvent* event)
{
    ApplyRange();
    FramelessDialog::closeEvent(event);
}
