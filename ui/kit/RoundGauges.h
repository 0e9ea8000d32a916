#pragma once
// Round progress gauges: a ring that fills clockwise over 270 degrees with
// a centred caption ("42%" over "Complete", "Scanned" or "Completed").
// QCreateImageGraph sits on the imaging-progress page, QScanningGraph and
// QScanningSmallGraph on the scan page. The outline of the value and its
// end caps take the colour of the scan phase that runs
// (GlobalApp::CurrentPhase), read at every paint.
//
// The owner creates a gauge in a frame, gives it the frame's rectangle, a
// start angle of -135, 0 decimals and three gradient stops of one colour,
// and then drives it with setMaximum and setValue.
//
// A range whose maximum equals its minimum shows 0% and no value arc, and
// the arc always sweeps from the minimum.
//
// ScaleWidget moves a marker along a bar in step with the count of
// unreadable sectors.

#include <QGradientStops>
#include <QString>
#include <QWidget>

class QPainter;

// The constants in which the gauges differ.
struct GaugeShape {
    int trackPenWidth;
    int trackHeightCut;  // the track rectangle is this much lower than the base rectangle
    int trackStart;      // degrees
    int trackSpan;       // degrees
    double innerFactor;  // inner disc diameter / side
    QRect startCap;      // device pixels
    int startCapPenWidth;
    QRect endCap;
};

class RoundGauge : public QWidget {
    Q_OBJECT
public:
    enum GaugeStyle { Ring = 0, Pie = 1, Thin = 2 };
    // Placeholders of the caption pattern.
    enum FormatFlag { ValueFlag = 1, PercentFlag = 2, MaximumFlag = 4 };

    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    double value() const { return value_; }
    double startAngle() const { return startAngle_; }
    GaugeStyle gaugeStyle() const { return gaugeStyle_; }
    int decimalPlaces() const { return decimalPlaces_; }
    int formatFlags() const { return formatFlags_; }
    QString textFormat() const { return textFormat_; }
    const QGradientStops& gradientStops() const { return gradientStops_; }
    bool brushDirty() const { return brushDirty_; }

    void setDecimalPlaces(int places);
    void setStartAngle(double angle);
    void setGradientStops(const QGradientStops& stops);
    void setGaugeStyle(GaugeStyle style);
    void setTextFormat(const QString& format);

    // The percentage of VALUE in the range; 0 when the range is empty.
    double percentage(double value) const;
    // The degrees of the value arc for VALUE.
    double sweep(double value) const;
    // The caption's point size.
    virtual int captionPointSize() const = 0;

    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override;

public slots:
    void setRange(double minimum, double maximum);
    void setMinimum(double minimum);
    virtual void setMaximum(double maximum);
    void setValue(double value);
    void setValue(int value);

protected:
    RoundGauge(const GaugeShape& shape, QWidget* parent);

    void paintEvent(QPaintEvent* event) override;
    virtual void paintBackground(QPainter& painter, const QRectF& rect);
    virtual void paintTrack(QPainter& painter, const QRectF& base);
    virtual void paintValue(QPainter& painter, const QRectF& base, double value, double sweep);
    virtual void computeInnerCircle(const QRectF& base, double side, QRectF& inner, double& diameter);
    virtual void paintInnerDisc(QPainter& painter, const QRectF& inner);
    virtual void paintCaption(QPainter& painter, const QRectF& inner, double diameter, double value);
    virtual QString captionText(double value);
    virtual void onTextFormatChanged();
    // The caption's second line, translated.
    virtual QString captionWord() const = 0;

    void rebuildValueBrush();
    // Sets the pen of the running phase's colour; false (pen unchanged)
    // for a phase outside 1 to 6.
    static bool selectPhasePen(QPainter& painter, double width, Qt::PenCapStyle cap = Qt::SquareCap);

    // The scan gauges start every new range at 0.
    void resetToZero()
    {
        minimum_ = 0.0;
        value_ = 0.0;
    }

private:
    const GaugeShape shape_;
    double minimum_ = 0.0;
    double maximum_ = 100.0;
    double value_ = 25.0;
    double startAngle_ = 90.0;
    GaugeStyle gaugeStyle_ = Ring;
    double outlinePenWidth_ = 1.0;
    double valuePenWidth_ = 1.0;
    QGradientStops gradientStops_;
    bool brushDirty_ = false;
    QString textFormat_ = QStringLiteral("%p%");
    int decimalPlaces_ = 1;
    int formatFlags_ = PercentFlag;
};

// The gauge of the imaging-progress page: "Complete", 18 points.
class QCreateImageGraph : public RoundGauge {
    Q_OBJECT
public:
    explicit QCreateImageGraph(QWidget* parent = nullptr);
    int captionPointSize() const override;

protected:
    QString captionWord() const override;
};

// The large gauge of the scan page.
class QScanningGraph : public RoundGauge {
    Q_OBJECT
public:
    explicit QScanningGraph(QWidget* parent = nullptr);
    // Starts the range 0..MAXIMUM at 0.
    void setMaximum(double maximum) override;
    int captionPointSize() const override;

protected:
    QString captionWord() const override;
};

// The small gauge of the scan page.
class QScanningSmallGraph : public RoundGauge {
    Q_OBJECT
public:
    explicit QScanningSmallGraph(QWidget* parent = nullptr);
    void setMaximum(double maximum) override;
    int captionPointSize() const override;

protected:
    QString captionWord() const override;
};

// The scan gauges' caption: "Completed" once a deep scan builds its tree,
// else "Scanned".
bool ScanGaugeCompleted();
// The caption size of a scan gauge by language, scale and completion.
int ScanCaptionPointSize(bool smallGauge);

// A marker that slides along a bar: at GlobalApp::ReadErrorCount 1500 it
// reaches the bar's end. The owner creates the bar and the marker and
// calls GetBadSectorStatus() when the count changes.
class ScaleWidget : public QWidget {
    Q_OBJECT
public:
    explicit ScaleWidget(QWidget* parent = nullptr);

    QWidget* Bar = nullptr;
    QWidget* Marker = nullptr;

public slots:
    void GetBadSectorStatus();
};
