#pragma once
// The progress of a save: three lines, the overall bar, the per-file bar
// and Stop. Application-modal while the save runs (the options and the
// selection the saving thread reads cannot change under it); the results
// window drives it from the thread's signals and closes it at the end.
//
// Bars follow the toolkit's rule: a value outside the range is ignored
// (a step that would pass the maximum leaves the bar where it is), and a
// range of 0 to 0 shows a busy bar.
//
// Stop asks for confirmation (the kit's question box) and then requests
// the stop (AbortFlag); the saving thread decides what happens to the file
// it is writing.

#include <QString>
#include <functional>

#include "saving/widgets/SavingForms.h"
#include "ui/kit/FramelessWindow.h"

class ExtendedMessageDlg;

class QSavingProgress : public FramelessDialog, public Ui::SavingProgressDlg {
    Q_OBJECT
public:
    explicit QSavingProgress(QWidget* parent = nullptr);

    // The state of a fresh run: empty lines, reset bars, Stop enabled, the
    // per-file bar hidden.
    void ResetForRun();
    void SetMainRange(quint64 maximum);
    void StepMain(quint64 by = 1);
    void SetMainValue(quint64 value);
    void SetTempRange(quint64 maximum);
    void StepTemp(quint64 by = 1);
    void SetTempValue(quint64 value);
    void SetMsg1(const QString& text);
    // Elided in the middle to the line's width.
    void SetMsg2(const QString& text);
    void SetMsg3(const QString& text);
    // Lets the dialog close (the end of the run).
    void Finish();

    // How the Stop confirmation is run (exec unless a test sets one).
    using StopPrompter = std::function<int(ExtendedMessageDlg& question)>;
    static void SetStopPrompter(StopPrompter prompter);

public slots:
    void OnStopSaving();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    static void Step(QProgressBar* bar, quint64 by);
    static void SetRange(QProgressBar* bar, quint64 maximum);
    static void SetElided(QTextEdit* line, const QString& text);
    bool finished_ = false;
};
