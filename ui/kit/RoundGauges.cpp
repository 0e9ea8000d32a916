/*
 * Draws round progress gauges and slides a marker along a bar by read-error count. The setters
 * store range, value and look and ask for a repaint; paintEvent then builds the gauge in a square
 * off-screen image, from background through track, value and inner disc to caption, and copies it
 * to the widget. The concrete gauges supply geometry, caption word and caption size, and the two
 * scan gauges also restart at 0 with each new maximum. Phase, scan state, language and scale come
 * from the shared App() object during painting, so a change there shows only with the next
 * repaint.
 */
#include "ui/kit/RoundGauges.h"

#include <QConicalGradient>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include "devices/GlobalApp.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"

namespace {

const QColor kLightGrey(192, 192, 192);

// A scale of 2 or more, with UiScale read as the image sets read it
// (printed with six significant digits).
bool LargeScale()
{
    // A scale a hair under 2 counts as 2: 1.9999999 prints as "2", while 1.99 stays below.
    return QString::number(double(App().UiScale), 'g', 6).toDouble() >= 2.0;
}

const GaugeShape kLargeShape{12, 10, 316, 268, 0.89, QRect(32, 172, 5, 5), 5, QRect(173, 172, 5, 5)};
const GaugeShape kSmallShape{11, 9, 317, 266, 0.86, QRect(24, 122, 4, 4), 4, QRect(122, 122, 5, 5)};

}  // namespace

// ---- RoundGauge

RoundGauge::RoundGauge(const GaugeShape& shape, QWidget* parent) : QWidget(parent), shape_(shape) {}

QSize RoundGauge::minimumSizeHint() const
{
    return QSize(32, 32);
}

int RoundGauge::heightForWidth(int width) const
{
    return width;
}

bool RoundGauge::hasHeightForWidth() const
{
    return true;
}

// Reversed bounds are swapped, so setRange(100, 0) gives 0..100, and the value is pulled into the
// new range. setMinimum and setMaximum come through here too: a minimum of 150 against a maximum
// of 100 gives 100..150.
void RoundGauge::setRange(double minimum, double maximum)
{
    minimum_ = minimum;
    maximum_ = maximum;
    if (maximum_ < minimum_) std::swap(minimum_, maximum_);
    if (value_ < minimum_)
        value_ = minimum_;
    else if (value_ > maximum_)
        value_ = maximum_;
    if (!gradientStops_.isEmpty()) brushDirty_ = true;
    update();
}

void RoundGauge::setMinimum(double minimum)
{
    setRange(minimum, maximum_);
}

void RoundGauge::setMaximum(double maximum)
{
    setRange(minimum_, maximum);
}

// Values outside the range are stored as the nearer bound, which keeps the arc within its 270
// degrees.
void RoundGauge::setValue(double value)
{
    if (value == value_) return;
    if (value < minimum_)
        value_ = minimum_;
    else if (value > maximum_)
        value_ = maximum_;
    else
        value_ = value;
    update();
}

void RoundGauge::setValue(int value)
{
    setValue(double(value));
}

void RoundGauge::setDecimalPlaces(int places)
{
    if (places < 0 || places == decimalPlaces_) return;
    decimalPlaces_ = places;
    onTextFormatChanged();
}

// The gradient begins at the start angle, so the brush has to be rebuilt with it. Without stops
// the palette's plain highlight colour stays in use.
void RoundGauge::setStartAngle(double angle)
{
    if (angle == startAngle_) return;
    startAngle_ = angle;
    if (!gradientStops_.isEmpty()) brushDirty_ = true;
    update();
}

void RoundGauge::setGradientStops(const QGradientStops& stops)
{
    if (stops == gradientStops_) return;
    gradientStops_ = stops;
    brushDirty_ = true;
    update();
}

void RoundGauge::setGaugeStyle(GaugeStyle style)
{
    if (style == gaugeStyle_) return;
    gaugeStyle_ = style;
    update();
}

void RoundGauge::setTextFormat(const QString& format)
{
    if (format == textFormat_) return;
    textFormat_ = format;
    onTextFormatChanged();
}

// In a range of 0..200 a value of 50 gives 25. The test for an empty range prevents a division by
// zero.
double RoundGauge::percentage(double value) const
{
    const double range = maximum_ - minimum_;
    if (range == 0.0 || value == minimum_) return 0.0;
    return (value - minimum_) / range * 100.0;
}

// The full range maps to 270 degrees: 50 in 0..200 gives 67.5.
double RoundGauge::sweep(double value) const
{
    const double range = maximum_ - minimum_;
    if (range == 0.0) return 0.0;
    return (value - minimum_) * 270.0 / range;
}

// Caches which placeholders the pattern holds, so that captionText formats only the numbers it
// needs. "%p%" sets PercentFlag alone, and its last "%" stays as a literal sign.
void RoundGauge::onTextFormatChanged()
{
    formatFlags_ = 0;
    if (textFormat_.contains(QLatin1String("%v"))) formatFlags_ |= ValueFlag;
    if (textFormat_.contains(QLatin1String("%p"))) formatFlags_ |= PercentFlag;
    if (textFormat_.contains(QLatin1String("%m"))) formatFlags_ |= MaximumFlag;
    update();
}

// With "%p%", no decimals and 42 in 0..100, the text is "42%", a line break and the caption word.
// For %m the range counts both ends, so 0..100 prints 101.
QString RoundGauge::captionText(double value)
{
    QString text = textFormat_;
    if (formatFlags_ & ValueFlag) text.replace(QLatin1String("%v"), QString::number(value, 'f', decimalPlaces_));
    if (formatFlags_ & PercentFlag)
        text.replace(QLatin1String("%p"), QString::number(percentage(value), 'f', decimalPlaces_));
    if (formatFlags_ & MaximumFlag)
        text.replace(QLatin1String("%m"), QString::number(maximum_ - minimum_ + 1.0, 'f', decimalPlaces_));
    return text + QLatin1Char('\n') + captionWord();
}

// Puts the gradient into the palette's Highlight role, from which paintValue takes its brush; it
// must therefore run before paintValue.
void RoundGauge::rebuildValueBrush()
{
    if (!brushDirty_) return;
    // Cleared before setPalette, which can itself cause another paint; that paint must not rebuild
    // the brush again.
    brushDirty_ = false;
    QConicalGradient gradient(0.5, 0.5, startAngle_);
    gradient.setCoordinateMode(QGradient::StretchToDeviceMode);
    // A conical gradient runs counter-clockwise but the arc fills clockwise, so the positions are
    // mirrored: the stop at 0 goes to 1.0, where the clockwise arc begins.
    for (const QGradientStop& stop : gradientStops_) gradient.setColorAt(1.0 - stop.first, stop.second);
    QPalette palette = this->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setBrush(group, QPalette::Highlight, QBrush(gradient));
    setPalette(palette);
}

bool RoundGauge::selectPhasePen(QPainter& painter, double width, Qt::PenCapStyle cap)
{
    static const QColor kPhaseColours[6] = {QColor(255, 96, 0),  QColor(35, 199, 104), QColor(241, 95, 116),
                                            QColor(0, 255, 210), QColor(247, 216, 66), QColor(96, 138, 232)};
    const std::uint32_t phase = App().CurrentPhase;
    if (phase < 1 || phase > 6) return false;
    painter.setPen(QPen(kPhaseColours[phase - 1], width, Qt::SolidLine, cap, Qt::BevelJoin));
    return true;
}

// The gauge is a square of the shorter side at the widget's top left corner: a widget of 200 by
// 150 gets a gauge of 150.
void RoundGauge::paintEvent(QPaintEvent*)
{
    const int side = qMin(width(), height());
    if (side <= 2) return;
    const double s = side;
    const QRectF base(1.0, 1.0, s - 2.0, s - 2.0);

    // A new QImage has undefined pixels, so paintBackground must come first and cover all of it.
    // The inner block ends the image's painter before the image is drawn.
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        rebuildValueBrush();
        paintBackground(painter, QRectF(image.rect()));
        paintTrack(painter, base);
        paintValue(painter, base, value_, sweep(value_));
        QRectF inner;
        double diameter = 0.0;
        computeInnerCircle(base, s, inner, diameter);
        paintInnerDisc(painter, inner);
        paintCaption(painter, inner, diameter, value_);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(base, palette().window());
    painter.drawImage(0, 0, image);
}

void RoundGauge::paintBackground(QPainter& painter, const QRectF& rect)
{
    painter.fillRect(rect, palette().window());
}

void RoundGauge::paintTrack(QPainter& painter, const QRectF& base)
{
    switch (gaugeStyle_) {
    case Ring: {
        painter.setPen(QPen(palette().shadow().color(), shape_.trackPenWidth, Qt::SolidLine, Qt::RoundCap,
                            Qt::BevelJoin));
        painter.setBrush(kLightGrey);
        // The arc is inset by 5 pixels at the left and top, so that the wide pen, centred on it,
        // stays near the edge of the base. The inner disc later trims the pen's inner side.
        const QRect arc(int(base.x() + 5.0), int(base.y() + 5.0), int(base.width() - 10.0),
                        int(base.height() - shape_.trackHeightCut));
        // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock. The
        // large shape runs from 316 over 268 degrees to 224, which leaves a gap of 92 degrees at
        // the bottom.
        painter.drawArc(arc, shape_.trackStart * 16, shape_.trackSpan * 16);
        break;
    }
    case Pie:
        painter.setPen(QPen(palette().base().color(), outlinePenWidth_, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(palette().base());
        painter.drawEllipse(base);
        break;
    case Thin: {
        painter.setPen(QPen(palette().base().color(), outlinePenWidth_, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(Qt::NoBrush);
        // Half the pen width lies outside the line it draws; this inset keeps the circle within
        // the base.
        const double inset = outlinePenWidth_ / 2.0;
        painter.drawEllipse(base.adjusted(inset, inset, -inset, -inset));
        break;
    }
    }
}

// Ring and Pie fill a sector from the centre, and in a Ring paintInnerDisc then covers its middle;
// Thin strokes only the arc. Negative sweeps turn clockwise: from -135 degrees, half the range
// sweeps 135 and ends at the top.
void RoundGauge::paintValue(QPainter& painter, const QRectF& base, double value, double sweep)
{
    // Also covers an empty range, where setRange has clamped the value to the minimum.
    if (value == minimum_) return;
    if (gaugeStyle_ == Thin) {
        painter.setPen(
            QPen(palette().highlight().color(), valuePenWidth_, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(Qt::NoBrush);
        const double inset = outlinePenWidth_ / 2.0;
        painter.drawArc(base.adjusted(inset, inset, -inset, -inset), int(16.0 * startAngle_), int(-16.0 * sweep));
        return;
    }
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.moveTo(base.center());
    path.arcTo(base, startAngle_, -sweep);
    path.lineTo(base.center());
    painter.setBrush(palette().highlight());
    // Outside phases 1 to 6 the pen left by paintTrack stays and draws the outline.
    selectPhasePen(painter, valuePenWidth_);
    painter.drawPath(path);

    selectPhasePen(painter, shape_.startCapPenWidth);
    painter.setBrush(kLightGrey);
    painter.drawArc(shape_.startCap, -135 * 16, 180 * 16);

    // The end cap sits at the far end of the full arc, so it waits until the arc is almost there:
    // 99 in 0..100 draws none, 99.5 does.
    if (percentage(value) > 99.0) {
        selectPhasePen(painter, 5);
        painter.drawEllipse(shape_.endCap);
    }
}

void RoundGauge::computeInnerCircle(const QRectF&, double side, QRectF& inner, double& diameter)
{
    diameter = gaugeStyle_ == Thin ? side - outlinePenWidth_ : side * shape_.innerFactor;
    const double offset = (side - diameter) / 2.0;
    inner = QRectF(offset, offset, diameter, diameter);
}

void RoundGauge::paintInnerDisc(QPainter& painter, const QRectF& inner)
{
    if (gaugeStyle_ != Ring) return;
    painter.setPen(QPen(Qt::white, 0, Qt::SolidLine, Qt::SquareCap));
    painter.setBrush(Qt::white);
    painter.drawEllipse(inner);
    painter.setPen(QPen(kLightGrey, 0, Qt::SolidLine, Qt::RoundCap));
}

// An empty pattern hides the whole caption, the word included.
void RoundGauge::paintCaption(QPainter& painter, const QRectF& inner, double, double value)
{
    if (textFormat_.isEmpty()) return;
    painter.setFont(KitFont(QStringLiteral("Segoe UI"), captionPointSize()));
    painter.setPen(QColor(100, 100, 100));
    painter.drawText(inner, Qt::AlignCenter, captionText(value));
}

// ---- The three gauges

QCreateImageGraph::QCreateImageGraph(QWidget* parent) : RoundGauge(kLargeShape, parent) {}

int QCreateImageGraph::captionPointSize() const
{
    return 18;
}

QString QCreateImageGraph::captionWord() const
{
    return QCoreApplication::translate("QCreateImageGraph", "Complete");
}

QScanningGraph::QScanningGraph(QWidget* parent) : RoundGauge(kLargeShape, parent) {}

// The reset has to come first, as setRange only clamps: a value of 40 left from 0..50 would
// otherwise show as 20% of a new 0..200.
void QScanningGraph::setMaximum(double maximum)
{
    resetToZero();
    setRange(0.0, maximum);
}

int QScanningGraph::captionPointSize() const
{
    return ScanCaptionPointSize(false);
}

QString QScanningGraph::captionWord() const
{
    return ScanGaugeCompleted() ? QCoreApplication::translate("QScanningGraph", "Completed")
                                : QCoreApplication::translate("QScanningGraph", "Scanned");
}

QScanningSmallGraph::QScanningSmallGraph(QWidget* parent) : RoundGauge(kSmallShape, parent) {}

void QScanningSmallGraph::setMaximum(double maximum)
{
    resetToZero();
    setRange(0.0, maximum);
}

int QScanningSmallGraph::captionPointSize() const
{
    return ScanCaptionPointSize(true);
}

QString QScanningSmallGraph::captionWord() const
{
    return ScanGaugeCompleted() ? QCoreApplication::translate("QScanningSmallGraph", "Completed")
                                : QCoreApplication::translate("QScanningSmallGraph", "Scanned");
}

// Both conditions are needed; outside a deep scan the word stays "Scanned" even with
// TreeBuildStarted set.
bool ScanGaugeCompleted()
{
    const GlobalApp& g = App();
    return g.DeepScanRunning() && g.TreeBuildStarted != 0;
}

int ScanCaptionPointSize(bool smallGauge)
{
    // [language][large scale][completed] = {large gauge, small gauge}
    static const int kSizes[3][2][2][2] = {
        {{{18, 12}, {15, 9}}, {{12, 6}, {9, 5}}},    // Spanish
        {{{16, 11}, {13, 10}}, {{10, 5}, {7, 4}}},   // Italian or Japanese
        {{{20, 14}, {17, 11}}, {{14, 8}, {11, 7}}},  // any other
    };
    const GlobalApp& g = App();
    // Flag 3 wins over flags 2 and 4. With only flag 2 set, a scale of 1 and a completed scan, the
    // small gauge reads kSizes[1][0][1][1], which is 10 points.
    const int language = g.LanguageFlags[3] ? 0 : (g.LanguageFlags[2] || g.LanguageFlags[4]) ? 1 : 2;
    return kSizes[language][LargeScale() ? 1 : 0][ScanGaugeCompleted() ? 1 : 0][smallGauge ? 1 : 0];
}

// ---- ScaleWidget

ScaleWidget::ScaleWidget(QWidget* parent) : QWidget(parent) {}

void ScaleWidget::GetBadSectorStatus()
{
    // The owner sets both pointers after construction; until then a call does nothing.
    if (!Bar || !Marker) return;
    // In 64 bits, so that a large count cannot wrap the marker back.
    const std::uint64_t x = std::uint64_t(unsigned(Bar->width())) * App().ReadErrorCount / 1500u;
    // Near the end the marker stays where it was last put instead of running past the bar. With a
    // bar of 300 and a marker of 10, a count of 150 gives x = 30, and from 1450 on it no longer
    // moves.
    if (x + std::uint64_t(unsigned(Marker->width())) >= std::uint64_t(unsigned(Bar->width()))) return;
    // The marker's top overlaps the bar's lower edge by 3 pixels times the scale, so 6 at a scale
    // of 2.
    const int y = int(float(Bar->y() + Bar->height()) - 3.0f * App().UiScale);
    Marker->move(int(x), y);
}
