/*
 * Shows how far a running save has come and lets the user ask for it to end. The constructor
 * scales and stacks the form and then calls ResetForRun, which also readies the dialog for another
 * run. Lines and bars change only through the setters, and both bars share the helpers SetRange
 * and Step. A bar needs its range before its steps or values, because whatever falls outside the
 * range is dropped. Close requests are refused until Finish has set finished_, and Stop merely
 * passes a confirmed request on to the application object.
 */
#include "saving/widgets/QSavingProgress.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QTextCursor>
#include <algorithm>

#include "devices/GlobalApp.h"
#include "saving/widgets/SavingDialogFrame.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/MessageBoxes.h"

namespace {

// One prompter serves the whole process rather than one dialog, so it can be set before a dialog
// exists and stays until replaced. Setting an empty function brings back exec.
QSavingProgress::StopPrompter& CurrentPrompter()
{
    static QSavingProgress::StopPrompter prompter;
    return prompter;
}

// Chunks one pixel wide without a margin join into a smooth fill instead of separate blocks.
const char kBarLook[] =
    "QProgressBar:horizontal{border: 1px solid gray; border-radius: 3px; background: white;padding: 0px;}"
    "QProgressBar::chunk:horizontal{background-color: rgb(1,169,26);margin-right: 0px;width: 1px}";

// The bars count in int, so larger totals are cut: 3,000,000,000 becomes 2,147,483,647.
int Clamp(quint64 v)
{
    return int(std::min<quint64>(v, quint64(INT32_MAX)));
}

}  // namespace

QSavingProgress::QSavingProgress(QWidget* parent) : FramelessDialog(parent)
{
    setupUi(this);
    // Has to come before StackOnFrame, since it reads the positions setupUi gave the widgets.
    SavingFrame::ScaleForm(this, {frame, CenterFrame},
                           {PixmapLabel, prgMsg1, prgBarMain, stopBtn, prgMsg2, prgBarTemp, prgMsg3});
    SavingFrame::SetWindowKind(this, "QSavingProgress");
    setWindowModality(Qt::ApplicationModal);
    SavingFrame::SetQuestionPicture(PixmapLabel);
    stopBtn->setStyleSheet(ThreeStateLook(QStringLiteral(":/images/Resources/96-DPI/img_Stop.png"),
                                          QStringLiteral(":/images/Resources/96-DPI/img_Stop.png"),
                                          QStringLiteral(":/images/Resources/96-DPI/img_StopPressed.png")));
    stopBtn->setIconSize(ScaledSize(18, 18));
    // The form's icon goes only when a look was set; with an empty look it stays, so the button
    // keeps a picture.
    if (!stopBtn->styleSheet().isEmpty()) stopBtn->setIcon(QIcon());
    for (QTextEdit* line : {prgMsg1, prgMsg2, prgMsg3}) {
        line->viewport()->setAutoFillBackground(false);
        line->setStyleSheet(QStringLiteral("QTextEdit{background: transparent;}"));
    }
    prgBarMain->setStyleSheet(QString::fromLatin1(kBarLook));
    prgBarTemp->setStyleSheet(QString::fromLatin1(kBarLook));
    connect(stopBtn, &QPushButton::clicked, this, &QSavingProgress::OnStopSaving);
    SavingFrame::StackOnFrame(this, frame, tr("Saving Data"), {nullptr, CenterFrame}, 1);
    ResetForRun();
}

void QSavingProgress::SetStopPrompter(StopPrompter prompter)
{
    CurrentPrompter() = std::move(prompter);
}

void QSavingProgress::ResetForRun()
{
    prgMsg1->clear();
    prgMsg2->clear();
    prgMsg3->clear();
    prgBarMain->reset();
    prgBarTemp->reset();
    stopBtn->setEnabled(true);
    // Nothing in this class shows the bar again; the code that drives the dialog has to.
    prgBarTemp->hide();
    finished_ = false;
}

void QSavingProgress::SetRange(QProgressBar* bar, quint64 maximum)
{
    // setRange alone keeps an old value that still fits: a bar at 40 of 100 would start a new
    // range of 50 at 40.
    bar->reset();
    bar->setRange(0, Clamp(maximum));
    // A range of 0 to 0 shows a busy bar once it holds a value.
    if (maximum == 0) bar->setValue(0);
}

void QSavingProgress::Step(QProgressBar* bar, quint64 by)
{
    // A bar just reset reads one below its minimum.
    const qint64 next = qint64(bar->value()) + qint64(std::min<quint64>(by, quint64(INT32_MAX)));
    // After SetRange with 10 the bar reads -1, so a step of 1 gives 0, while a step of 12 would
    // give 11 and is ignored.
    if (next < bar->minimum() || next > bar->maximum()) return;
    bar->setValue(int(next));
}

void QSavingProgress::SetMainRange(quint64 maximum) { SetRange(prgBarMain, maximum); }
void QSavingProgress::StepMain(quint64 by) { Step(prgBarMain, by); }
void QSavingProgress::SetTempRange(quint64 maximum) { SetRange(prgBarTemp, maximum); }
void QSavingProgress::StepTemp(quint64 by) { Step(prgBarTemp, by); }

void QSavingProgress::SetMainValue(quint64 value)
{
    // Compared in 64 bits before the cast, so a huge value is dropped instead of wrapping to a
    // small or negative int.
    if (value <= quint64(prgBarMain->maximum())) prgBarMain->setValue(int(value));
}

void QSavingProgress::SetTempValue(quint64 value)
{
    if (value <= quint64(prgBarTemp->maximum())) prgBarTemp->setValue(int(value));
}

void QSavingProgress::SetMsg1(const QString& text)
{
    prgMsg1->setPlainText(text);
}

void QSavingProgress::SetElided(QTextEdit* line, const QString& text)
{
    // Measured with the font and width the line has at this moment; the text is not elided anew if
    // either changes later.
    const QFontMetrics metrics(line->font());
    line->setPlainText(metrics.elidedText(text, Qt::ElideMiddle, line->width(), Qt::TextWrapAnywhere));
}

void QSavingProgress::SetMsg2(const QString& text) { SetElided(prgMsg2, text); }
void QSavingProgress::SetMsg3(const QString& text) { SetElided(prgMsg3, text); }

void QSavingProgress::Finish()
{
    // Must be set before close(), which calls closeEvent at once and would be refused otherwise.
    finished_ = true;
    close();
}

void QSavingProgress::closeEvent(QCloseEvent* event)
{
    // Only the end of the run closes the dialog.
    if (finished_) FramelessDialog::closeEvent(event);
    else event->ignore();
}

void QSavingProgress::OnStopSaving()
{
    ExtendedMessageDlg question(this);
    QTextEdit* text = question.textEdit;
    text->clear();
    // Blocks inserted later take over this alignment, so it is set while the text is still empty.
    text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QTextCursor cursor = text->textCursor();
    cursor.movePosition(QTextCursor::Start);
    QTextCharFormat heading;
    heading.setFont(KitFont(QStringLiteral("Segoe UI"), 11, QFont::Bold));
    QTextCharFormat body;
    body.setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    cursor.insertBlock();
    cursor.insertText(tr("Saving cannot be resumed from the current stage."), heading);
    cursor.insertBlock();
    cursor.insertBlock();
    cursor.insertText(tr("Do you wish to abort the recovery?"), body);
    question.YesButton->setStyleSheet(MediumButtonLook());
    question.NoButton->setStyleSheet(MediumButtonActiveLook());
    question.YesButton->show();
    question.NoButton->show();
    question.ProceedButton->hide();
    question.CancelButton->hide();
    const int result = CurrentPrompter() ? CurrentPrompter()(question) : question.exec();
    // Needs both an accepted box and a checked Yes button; any other outcome leaves the save
    // running.
    if (result == QDialog::Accepted && question.YesButton->isChecked()) App().RequestStop();
}
