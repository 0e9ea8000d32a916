// The scanning page while a scan runs: the gauges, the phase caption and
// image, the status line, the found totals, the elapsed and remaining
// times, and the phase message.
#include <QFontMetrics>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QThread>

#include "devices/GlobalApp.h"
#include "results/session/ScanTimeTexts.h"
#include "results/window/ScanResults.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/RoundGauges.h"

namespace {

// The look of one phase: the gauge colour and the 96-DPI path of its picture, which ShowPhaseStyle
// passes through SetPixmap.
struct PhaseStyle {
    QColor colour;
    QString image96;
};

// The colour and picture of phase kinds 1 to 6.
const PhaseStyle* StyleOf(std::uint32_t phase)
{
    // Built on the first call and kept until the program ends, so the returned pointer stays
    // valid.
    static const PhaseStyle styles[6] = {
        {QColor(255, 96, 0), QStringLiteral(":/images/Resources/96-DPI/img_Orange.png")},
        {QColor(35, 199, 104), QStringLiteral(":/images/Resources/96-DPI/img_Green.png")},
        {QColor(241, 95, 116), QStringLiteral(":/images/Resources/96-DPI/img_Pink.png")},
        {QColor(0, 255, 210), QStringLiteral(":/images/Resources/96-DPI/img_Aqua.png")},
        {QColor(247, 216, 66), QStringLiteral(":/images/Resources/96-DPI/img_Yellow.png")},
        {QColor(96, 138, 232), QStringLiteral(":/images/Resources/96-DPI/img_Blue.png")},
    };
    // Phase 1 takes entry 0 and phase 6 entry 5. For 0, or 7 and above, the result is null and
    // ShowPhaseStyle changes nothing.
    return phase >= 1 && phase <= 6 ? &styles[phase - 1] : nullptr;
}

}  // namespace

// Measures with the label's own font and present width. With 100 pixels, a text of 140 is cut with
// an ellipsis and kept whole in the tooltip, while one of exactly 100 is shown in full. A later
// resize does not fit the text again; the next call does.
void ScanResults::ShowFitted(QLabel* label, const QString& text)
{
    const QFontMetrics metrics(label->font());
    const int width = label->width();
    if (metrics.horizontalAdvance(text) > width) {
        label->setToolTip(text);
        label->setText(metrics.elidedText(text, Qt::ElideRight, width));
    } else {
        label->setText(text);
    }
}

// Restarts both gauges for a phase. The caption comes from ShownPhaseCaption, so OnPhaseChanged
// must have stored it first.
void ScanResults::ShowPhaseStyle(std::uint32_t phase, double maximum)
{
    const PhaseStyle* style = StyleOf(phase);
    if (!style) return;
    // Three equal stops turn the gradient into one solid colour.
    const QGradientStops stops{{0.0, style->colour}, {0.5, style->colour}, {1.0, style->colour}};
    for (RoundGauge* gauge : std::initializer_list<RoundGauge*>{ScanGraph, ScanSmallGraph}) {
        gauge->setStartAngle(-135);
        gauge->setDecimalPlaces(0);
        gauge->setGradientStops(stops);
        gauge->setMaximum(maximum);
        gauge->setValue(0.0);
    }
    PhaseLabel->setText(ShownPhaseCaption);
    ScanAnimation->setPixmap(SetPixmap(style->image96));
}

// Only remembers the phase. The page changes with the next SetMaxProgress_NTFS or ResetProgress,
// which draw from these two fields.
void ScanResults::OnPhaseChanged(quint32 phase, const QString& caption)
{
    AssertGuiThread();
    ShownPhase = phase;
    ShownPhaseCaption = caption;
}

void ScanResults::SetMaxProgress_NTFS(quint32 maximum)
{
    AssertGuiThread();
    // The waiting animation stops; a phase image already shown stays.
    if (ScanningMovie) ScanningMovie->stop();
    if (ScanAnimation->movie()) ScanAnimation->clear();
    // Kept for later: the remaining time is worked out against it, and ShowFinishedProgress fills
    // the gauges up to it.
    ProgressMaximum = maximum;
    ShowPhaseStyle(ShownPhase, double(maximum));
}

// Starts a phase whose length is not known yet. ProgressMaximum is not touched and keeps the last
// value given.
void ScanResults::ResetProgress()
{
    AssertGuiThread();
    TimeLeftValue->setText(tr("Calculating..."));
    ShowPhaseStyle(ShownPhase, 0.0);
}

void ScanResults::SetSearchFoldersProgress_NTFS(quint32 value)
{
    AssertGuiThread();
    ScanGraph->setValue(double(value));
    ScanSmallGraph->setValue(double(value));
    // Emptied first, so that a call that works out no times leaves the labels as they are, for
    // example at "Calculating...".
    ElapsedText.clear();
    TimeLeftText.clear();
    // With nothing done yet there is no pace from which to estimate the remaining time.
    if (value == 0) return;
    // Whole seconds, rounded down: 999 ms gives 0 and shows no times yet, 1500 ms gives 1.
    const std::int64_t seconds = App().ScanTimer.ElapsedMs() / 1000;
    if (seconds != 0) {
        ElapsedText = ElapsedTimeText(seconds);
        // The leading :: is needed because the member TimeLeftText hides the free function of the
        // same name.
        TimeLeftText = ::TimeLeftText(RemainingSeconds(ProgressMaximum, value, seconds));
    }
    if (!ElapsedText.isEmpty()) ShowFitted(TimeElapsedValue, ElapsedText);
    if (!TimeLeftText.isEmpty()) ShowFitted(TimeLeftValue, TimeLeftText);
}

void ScanResults::ProcessInfo(const QString& text)
{
    AssertGuiThread();
    ShowFitted(ScanStatusValue, text);
}

void ScanResults::OnScanFileStatus(const QString& text)
{
    ProcessInfo(text);
}

void ScanResults::StopProcessNTFS(int enable)
{
    AssertGuiThread();
    StopButton->setEnabled(enable != 0);
}

// The argument is ignored; the totals are read from the application object at the moment of the
// call.
void ScanResults::SetStatusMsg_NTFS(bool)
{
    AssertGuiThread();
    const GlobalApp& g = App();
    ShowFitted(FilesFoundValue, GlobalApp::FormatTotals(g.FoundBytesTotal, g.FoundFileCount, g.ScannedEntryCount));
}

void ScanResults::SetFatInitialText() {}

// Phases other than 1 and 2 leave the present message standing.
void ScanResults::OnPhaseMsgStart(uint phase)
{
    AssertGuiThread();
    if (phase == 1)
        SetPhaseMessage(tr("Brisnel Kelvarinthos Windows is searching critical information and this process cannot be "
                           "aborted."),
                        tr("Please wait."));
    else if (phase == 2)
        SetPhaseMessage(tr("Brisnel Kelvarinthos Windows is looking for critical information and this process cannot "
                           "be aborted."),
                        tr("Please wait."));
}

void ScanResults::OnPhaseMsgEnd()
{
    AssertGuiThread();
    SetPhaseMessage(tr("Brisnel Kelvarinthos Windows is looking for your recoverable files."),
                    tr("This may take some time depending on the size and condition of your storage media."));
}

// May be called from any thread: elsewhere it queues itself to the window's thread with copies of
// both texts. Since the window is the context object, Qt drops the queued call if the window is
// gone by then.
void ScanResults::SetPhaseMessage(const QString& title, const QString& body)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, title, body] { SetPhaseMessage(title, body); }, Qt::QueuedConnection);
        return;
    }
    PhaseMessageLabel->setText(
        QStringLiteral("<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
                       "p, li { white-space: pre-wrap; }\n"
                       "</style></head><body style=\" font-family:'Segoe UI'; font-size:11pt;font-weight:400;"
                       "font-style:normal;\">\n"
                       "<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; "
                       "-qt-block-indent:0; text-indent:0px;\"><span style=\" font-size:10pt; font-weight:600;\">") +
        title.toHtmlEscaped() +
        QStringLiteral("</span></p>\n"
                       "<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; "
                       "-qt-block-indent:0; text-indent:0px;\"><span style=\" font-size:10pt;\">") +
        body.toHtmlEscaped() + QStringLiteral("</span></p></body></html>"));
}

void ScanResults::ShowFinishedProgress()
{
    AssertGuiThread();
    // The last phase of a scan may have reset the gauges without giving
    // them a maximum (a small FAT volume's folder walk): the end shows the
    // whole gauge and the times of the finished scan.
    const double maximum = ProgressMaximum ? double(ProgressMaximum) : 1.0;
    for (RoundGauge* gauge : std::initializer_list<RoundGauge*>{ScanGraph, ScanSmallGraph}) {
        gauge->setMaximum(maximum);
        gauge->setValue(maximum);
    }
    // Taken afresh from the timer, since the last progress call may be some time back. A scan of
    // 900 ms counts as 0 and gets the fixed "0 seconds elapsed" wording instead of
    // ElapsedTimeText.
    const std::int64_t seconds = App().ScanTimer.ElapsedMs() / 1000;
    ElapsedText = seconds > 0 ? ElapsedTimeText(seconds) : QStringLiteral("0 ") + tr("seconds") + u' ' + tr("elapsed");
    TimeLeftText = tr("Completed");
    ShowFitted(TimeElapsedValue, ElapsedText);
    ShowFitted(TimeLeftValue, TimeLeftText);
}
