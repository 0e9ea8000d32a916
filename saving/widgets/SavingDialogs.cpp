/*
 * Holds the dialogs around a save: the destination and its options before it starts, and the
 * questions about name clashes, stopping and read errors while it runs. The options window copies
 * the settings of App() into its controls through its Load methods and writes them back mainly in
 * OnOk. The question dialogs instead write through pointers handed to their constructors, so the
 * caller's variables must outlive the dialog. Their button slots store the answer and close the
 * dialog; the caller reads the variable, not the dialog's result. The constructors share one
 * order: setupUi, scaling, looks, then stacking.
 */
#include "saving/widgets/SavingDialogs.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>

#include "devices/GlobalApp.h"
#include "saving/widgets/SavingDialogFrame.h"
#include "ui/kit/KitScale.h"

namespace {

// Shared by every destination window of the process; while it is empty, OnBrowsePath opens a real
// folder dialog.
QSavingMainWindow::FolderChooser& CurrentChooser()
{
    static QSavingMainWindow::FolderChooser chooser;
    return chooser;
}

// Works like CurrentChooser, for the way the options window is run; empty means exec.
QSavingMainWindow::SettingsRunner& CurrentSettingsRunner()
{
    static QSavingMainWindow::SettingsRunner runner;
    return runner;
}

// The languages whose translated chooser is the toolkit's own: German,
// French, Italian, Spanish and Chinese.
bool ToolkitChooser()
{
    const auto& f = App().LanguageFlags;
    // Index 4 is left out on purpose of the test's result: with only that flag set the platform's
    // own chooser is used.
    return f[0] || f[1] || f[2] || f[3] || f[5];
}

}  // namespace

// ---------------------------------------------------------------- destination

QSavingMainWindow::QSavingMainWindow(QWidget* parent) : FramelessDialog(parent)
{
    setupUi(this);
    SavingFrame::ScaleForm(this, {frame, CenterFrame, BottomFrame},
                           {DestinationLabel, DestinationLineEdit, BrowseButton, ImageLabel, AdvancedSettingsButton,
                            StartRecoveryButton, CloseButton});
    SavingFrame::SetWindowKind(this, "QSavingMainWindow");
    SavingFrame::SetQuestionPicture(ImageLabel);
    AdvancedSettingsButton->setIcon(QIcon(SetPixmap(QStringLiteral(":/images/Resources/96-DPI/img_MainSettingsInk.png"))));
    AdvancedSettingsButton->setIconSize(ScaledSize(20, 20));
    SavingFrame::SetButtonLooks(StartRecoveryButton, {BrowseButton, CloseButton});
    connect(BrowseButton, &QPushButton::clicked, this, &QSavingMainWindow::OnBrowsePath);
    connect(AdvancedSettingsButton, &QPushButton::clicked, this, &QSavingMainWindow::OnAdvanceSettings);
    SavingFrame::StackOnFrame(this, frame, tr("Recover"), {nullptr, CenterFrame, BottomFrame}, 1);
    // No folder is chosen yet; OnBrowsePath enables the button once it has one.
    StartRecoveryButton->setEnabled(false);
}

void QSavingMainWindow::SetFolderChooser(FolderChooser chooser)
{
    CurrentChooser() = std::move(chooser);
}

void QSavingMainWindow::SetSettingsRunner(SettingsRunner runner)
{
    CurrentSettingsRunner() = std::move(runner);
}

void QSavingMainWindow::OnBrowsePath()
{
    QString path;
    if (CurrentChooser()) {
        path = CurrentChooser()(this);
    } else {
        QFileDialog::Options options = QFileDialog::ShowDirsOnly;
        if (ToolkitChooser()) options |= QFileDialog::DontUseNativeDialog;
        path = QFileDialog::getExistingDirectory(this, tr("Open Directory"), QDir::homePath(), options);
    }
    // Disabled first, so that the early return below leaves it off. Cancelling the chooser
    // therefore also drops a folder picked earlier: the line is emptied and the save cannot start
    // until another is chosen.
    StartRecoveryButton->setEnabled(false);
    if (path.isEmpty()) {
        DestinationLineEdit->clear();
        DestinationLineEdit->setToolTip(QString());
        return;
    }
    DestinationLineEdit->setText(path);
    DestinationLineEdit->setToolTip(path);
    StartRecoveryButton->setEnabled(true);
}

void QSavingMainWindow::OnAdvanceSettings()
{
    // A new window is built each time and its constructor loads no settings, so the three Load
    // calls must come before it is shown. Edits left from a cancelled visit to the filter list are
    // gone for the same reason.
    SavingSettingsWindow settings(this);
    settings.LoadZipOptions();
    settings.LoadRecoveryOption();
    settings.LoadFilterList();
    if (CurrentSettingsRunner())
        CurrentSettingsRunner()(settings);
    else
        settings.exec();
}

// ---------------------------------------------------------------- options

SavingSettingsWindow::SavingSettingsWindow(QWidget* parent) : FramelessDialog(parent)
{
    setupUi(this);
    // Needs the widgets of setupUi. It also connects the slots, so changes the Load methods make
    // to the zip check box already reach OnCreatedZipCheck.
    InitFilterPresets();
    SavingFrame::ScaleForm(this, {frame, CenterFrame, BottomFrame},
                           {MainLabel, AdvancedTabWidget, CreateZipCheckBox, ZipIndividualRadioButton,
                            ZipSingleRadionButton, ExcludeDeletedRadioButton, IncludeDeletedRadioButton,
                            DeletedOnlyRadioButton, FilterBasisLabel, AddFilterComboBox, AddButton, listWidget,
                            RemoveButton, RemoveFileFilterButton, IncludeButton, ExcludeButton, OkButton,
                            CancelButton});
    SavingFrame::SetWindowKind(this, "SavingSettingsWindow");
    SavingFrame::SetButtonLooks(OkButton, {CancelButton, RemoveButton});
    SavingFrame::SetButtonLooks(AddButton, {});
    SavingFrame::StackOnFrame(this, frame, tr("Advanced Settings"), {nullptr, CenterFrame, BottomFrame}, 1);
    // Centres the window on the primary screen, 25 pixels above the middle, using the size
    // ScaleForm has set. On a free area of 1920 by 1040 at the origin the centre is (959, 519), so
    // a window of 600 by 400 goes to (659, 294).
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desk = screen->availableGeometry();
        move(desk.center().x() - width() / 2, desk.center().y() - height() / 2 - 25);
    }
}

void SavingSettingsWindow::InitFilterPresets()
{
    // AddFilterFileToList parses these texts, so each one, translated or not, must keep its
    // patterns separated by commas inside one pair of parentheses, with the closing one as the
    // last character and no other opening one before it.
    PresetFilters = {
        tr("Document Files(*.doc,*.xls,*.ppt,*.docx,*.xlsx,*.pptx,*.cwk,*.qbb,*.pdf,*.qxd,*.qxp)"),
        tr("Web Documents(*.html,*.htm,*.stm,*.shtml)"),
        tr("Graphics Files(*.nef,*.crw,*.cr2,*.orf,*.sr2,*.k25,*.kdc,*.dcr,*.raf,*.mrw,*.pef,*.x3f,*.jpeg,*.jpg,*.tiff,"
           "*.tif,*.bmp,*.png,*.gif,*.xcf,*.pat)"),
        tr("Compressed Files(*.zip,*.sit,*.sitx,*.bz2,*.rar,*.hqx,*.tar)"),
        tr("Programming Files(*.c,*.cpp,*.h,*.m,*.ui,*.nib,*.qrc,*.pro,*.pch)"),
        tr("Video Files(*.avi,*.mp4,*.wmv,*.mov)"),
        tr("Audio Files(*.wav,*.mp3,*.aiff,*.rps,*.midi,*.m4a,*.au,*.ogg,*.wma,*.rfl,*.rns)"),
        tr("Application Files(*.fla,*.psd,*.ai,*.indd,*.eps,*.swf,*.ics,*.scpt)"),
    };
    AddFilterComboBox->addItems(PresetFilters);
    connect(AddButton, &QPushButton::clicked, this, &SavingSettingsWindow::AddFilterFileToList);
    connect(RemoveButton, &QPushButton::clicked, this, &SavingSettingsWindow::RemoveFilterFileFromList);
    // textActivated reports only choices made by the user, so LoadFilterList setting the index
    // does not change the tool tip.
    connect(AddFilterComboBox, &QComboBox::textActivated, this, &SavingSettingsWindow::SetCmbToolTip);
    connect(RemoveFileFilterButton, &QPushButton::clicked, this, &SavingSettingsWindow::OnRemoveFilterAdded);
    connect(CreateZipCheckBox, &QCheckBox::stateChanged, this, &SavingSettingsWindow::OnCreatedZipCheck);
    connect(OkButton, &QPushButton::clicked, this, &SavingSettingsWindow::OnOk);
    connect(CancelButton, &QPushButton::clicked, this, &SavingSettingsWindow::OnFilterCancel);
}

void SavingSettingsWindow::LoadZipOptions()
{
    const GlobalApp& g = App();
    CreateZipCheckBox->setChecked(g.SaveZipEnabled != 0);
    // Called directly because setChecked sends no signal when the box already has that state. For
    // an unchecked box the call also sets SaveZipMode to 0, so the test for a non-zero mode below
    // can succeed only when archives are on.
    OnCreatedZipCheck(CreateZipCheckBox->checkState());
    // Makes the two modes exclusive and usable again before checking one, so that checking it
    // unchecks the other.
    const auto both = [this](bool individual) {
        ZipIndividualRadioButton->setAutoExclusive(true);
        ZipSingleRadionButton->setAutoExclusive(true);
        ZipIndividualRadioButton->setEnabled(true);
        ZipSingleRadionButton->setEnabled(true);
        (individual ? ZipIndividualRadioButton : ZipSingleRadionButton)->setChecked(true);
    };
    if (g.SaveZipMode != 0) {
        both(false);
    } else if (g.SaveZipEnabled != 0) {
        both(true);
    } else {
        // Qt does not let the checked button of an exclusive group be unchecked, so exclusivity
        // goes first; otherwise one of the two would stay marked while archives are off.
        ZipIndividualRadioButton->setAutoExclusive(false);
        ZipSingleRadionButton->setAutoExclusive(false);
        ZipIndividualRadioButton->setChecked(false);
        ZipSingleRadionButton->setChecked(false);
        ZipIndividualRadioButton->setEnabled(false);
        ZipSingleRadionButton->setEnabled(false);
    }
}

void SavingSettingsWindow::LoadRecoveryOption()
{
    switch (App().SaveRecoveryOption) {
    case 0: ExcludeDeletedRadioButton->setChecked(true); break;
    case 2: DeletedOnlyRadioButton->setChecked(true); break;
    // Takes 1 and any value outside 0 to 2, so one of the three buttons is always checked.
    default: IncludeDeletedRadioButton->setChecked(true); break;
    }
}

void SavingSettingsWindow::LoadFilterList()
{
    const GlobalApp& g = App();
    listWidget->clearSelection();
    // FilterPatterns and listWidget hold the same patterns in the same order. They are emptied and
    // filled together here, and the add and remove slots change both.
    FilterPatterns.clear();
    listWidget->clear();
    // Off unless a stored list exists; the choice between include and exclude means nothing
    // without patterns.
    for (QWidget* w : std::initializer_list<QWidget*>{IncludeButton, ExcludeButton, RemoveButton, RemoveFileFilterButton})
        w->setEnabled(false);
    if (!g.SaveFilterList.isEmpty()) {
        (g.SaveFilterMode == 1 ? ExcludeButton : IncludeButton)->setChecked(true);
        for (QWidget* w : std::initializer_list<QWidget*>{IncludeButton, ExcludeButton, RemoveButton, RemoveFileFilterButton})
            w->setEnabled(true);
        AddButton->setText(tr("Modify"));
    } else {
        IncludeButton->setChecked(true);
        AddButton->setText(tr("Add"));
    }
    for (const QString& pattern : g.SaveFilterList) {
        listWidget->addItem(pattern);
        FilterPatterns << pattern;
    }
    StoredFilterCount = int(FilterPatterns.size());
    AddFilterComboBox->setCurrentIndex(0);
}

void SavingSettingsWindow::AddFilterFileToList()
{
    QString text = AddFilterComboBox->currentText();
    // A preset such as "Web Documents(*.html,*.htm,*.stm,*.shtml)" loses everything up to the
    // parenthesis and then its last character, which leaves four patterns to split. Text without a
    // parenthesis is split as it stands.
    const qsizetype open = text.indexOf(u'(');
    if (open >= 0) {
        text = text.mid(open + 1);
        text.chop(1);
    }
    // Each piece is one pattern, spaces around it dropped: a pattern with a
    // stray space would never match a name.
    for (const QString& raw : text.split(u',', Qt::SkipEmptyParts)) {
        const QString piece = raw.trimmed();
        // Keeping patterns unique lets RemoveFilterFileFromList find the right entry by its text
        // alone. The comparison minds case, so "*.JPG" and "*.jpg" count as two.
        if (piece.isEmpty() || FilterPatterns.contains(piece)) continue;
        FilterPatterns << piece;
        listWidget->addItem(piece);
    }
    // RemoveFileFilterButton is not enabled here, because it acts on the stored list and not on
    // patterns that are merely in the window.
    RemoveButton->setEnabled(true);
    IncludeButton->setEnabled(true);
    ExcludeButton->setEnabled(true);
}

void SavingSettingsWindow::RemoveFilterFileFromList()
{
    if (QListWidgetItem* item = listWidget->currentItem()) {
        // The text is read before the item is deleted. takeItem hands the item over to the caller,
        // hence the delete.
        FilterPatterns.removeOne(item->text());
        delete listWidget->takeItem(listWidget->row(item));
    }
    // With no pattern left the buttons go back to the state LoadFilterList gives an empty list; OK
    // then clears the stored filter.
    if (FilterPatterns.isEmpty()) {
        RemoveButton->setEnabled(false);
        IncludeButton->setEnabled(false);
        ExcludeButton->setEnabled(false);
    }
    listWidget->update();
}

void SavingSettingsWindow::SetCmbToolTip(const QString& text)
{
    AddFilterComboBox->setToolTip(text);
}

void SavingSettingsWindow::OnRemoveFilterAdded()
{
    // Takes effect at once, without OK. LoadFilterList then empties the working list to match, and
    // reject() leaves without OnOk, so choices made on the other pages are not stored by this
    // button.
    App().SaveFilterList.clear();
    LoadFilterList();
    reject();
}

void SavingSettingsWindow::OnOk()
{
    // Copies the controls into the settings of the application. A group in which no button is
    // checked keeps its stored value.
    GlobalApp& g = App();
    if (!CreateZipCheckBox->isChecked()) {
        // The mode needs no reset here, since unchecking the box has already set it to 0 in
        // OnCreatedZipCheck.
        g.SaveZipEnabled = 0;
    } else if (ZipIndividualRadioButton->isChecked()) {
        g.SaveZipEnabled = 1;
        g.SaveZipMode = 0;
    } else if (ZipSingleRadionButton->isChecked()) {
        g.SaveZipEnabled = 1;
        g.SaveZipMode = 1;
    }
    if (ExcludeDeletedRadioButton->isChecked()) g.SaveRecoveryOption = 0;
    else if (IncludeDeletedRadioButton->isChecked()) g.SaveRecoveryOption = 1;
    else if (DeletedOnlyRadioButton->isChecked()) g.SaveRecoveryOption = 2;
    // An emptied list is no filter: the removed patterns must not go on
    // filtering the next save.
    if (FilterPatterns.isEmpty()) {
        g.SaveFilterList.clear();
    } else if (IncludeButton->isChecked() && IncludeButton->isEnabled()) {
        // Replaces the stored list as a whole. The working list began as a copy of it, so patterns
        // kept from before are included.
        g.SaveFilterList = FilterPatterns;
        g.SaveFilterMode = 0;
    } else if (ExcludeButton->isChecked() && ExcludeButton->isEnabled()) {
        g.SaveFilterList = FilterPatterns;
        g.SaveFilterMode = 1;
    }
    // The outcome lies in the fields of App(); OnAdvanceSettings does not look at the result of
    // exec.
    close();
}

void SavingSettingsWindow::OnFilterCancel()
{
    // Only OK and Remove Filter change the stored list; the working list
    // is dropped with the dialog.
    close();
}

// Follows the check box, both on a click and from LoadZipOptions. A partly checked state changes
// nothing.
void SavingSettingsWindow::OnCreatedZipCheck(int state)
{
    if (state == Qt::Checked) {
        ZipIndividualRadioButton->setAutoExclusive(true);
        ZipSingleRadionButton->setAutoExclusive(true);
        ZipIndividualRadioButton->setEnabled(true);
        ZipSingleRadionButton->setEnabled(true);
        // One archive per file is the preset whenever archives are switched on; LoadZipOptions
        // selects the stored mode after this call.
        ZipIndividualRadioButton->setChecked(true);
    } else if (state == Qt::Unchecked) {
        App().SaveZipMode = 0;
        // Same order as in LoadZipOptions: exclusivity off first, or the checked button would
        // refuse to be unchecked.
        ZipIndividualRadioButton->setAutoExclusive(false);
        ZipSingleRadionButton->setAutoExclusive(false);
        ZipIndividualRadioButton->setChecked(false);
        ZipSingleRadionButton->setChecked(false);
        ZipIndividualRadioButton->setEnabled(false);
        ZipSingleRadionButton->setEnabled(false);
    }
}

// ---------------------------------------------------------------- name clash

FileExistDlg::FileExistDlg(const QString& name, const QString& proposal, SavingAnswerer::ClashAnswer* answer,
                           QWidget* parent)
    : FramelessDialog(parent), answer_(answer)
{
    *answer_ = SavingAnswerer::ClashAnswer{SavingAnswerer::ClashChoice::Dismissed, proposal};
    // The answer already holds Dismissed and the proposed name at this point, so closing the
    // dialog without a button needs no code of its own.
    setupUi(this);
    SavingFrame::ScaleForm(this, {frame, CenterFrame},
                           {FileNameLabel, FileNameValueLabel, RenameToLabel, RenameToValueLabel, PixmapLabel,
                            SkipBtn, RenameBtn, OverBtn, SkipAllBtn, OverAllBtn, RenAllBtn});
    SavingFrame::SetWindowKind(this, "FileExistDlg");
    SavingFrame::SetQuestionPicture(PixmapLabel);
    SavingFrame::SetButtonLooks(RenameBtn, {SkipBtn, OverBtn, SkipAllBtn, OverAllBtn, RenAllBtn});
    SavingFrame::StackOnFrame(this, frame, tr("File Existing"), {nullptr, CenterFrame}, 1);
    // The label shows at most 255 characters; the tool tip carries the whole name. It is escaped
    // there because tool tips accept rich text and a name may contain something that reads as a
    // tag.
    FileNameValueLabel->setText(name.left(255));
    FileNameValueLabel->setToolTip(name.toHtmlEscaped());
    RenameToValueLabel->setText(proposal);
    connect(SkipBtn, &QPushButton::clicked, this, &FileExistDlg::onSkipBtnClick);
    connect(SkipAllBtn, &QPushButton::clicked, this, &FileExistDlg::onSkipAllBtnClick);
    connect(RenameBtn, &QPushButton::clicked, this, &FileExistDlg::onRenameBtnClick);
    connect(RenAllBtn, &QPushButton::clicked, this, &FileExistDlg::onRenAllBtnClick);
    connect(OverBtn, &QPushButton::clicked, this, &FileExistDlg::onOverBtnClick);
    connect(OverAllBtn, &QPushButton::clicked, this, &FileExistDlg::onOverAllBtnClick);
}

// Records a choice twice: in the caller's answer and in FileExistDecision, where exactly one slot
// is left at 1. The slots follow the order of ClashChoice without Dismissed, so `decision` is the
// enum value less one: Overwrite is 5 and uses slot 4. A dialog closed without a button does not
// come here and leaves the slots as they were.
void FileExistDlg::answer(SavingAnswerer::ClashChoice choice, int decision)
{
    auto& d = App().FileExistDecision;
    d.fill(0);
    d[std::size_t(decision)] = 1;
    answer_->choice = choice;
    close();
}

void FileExistDlg::onSkipBtnClick() { answer(SavingAnswerer::ClashChoice::Skip, 0); }
void FileExistDlg::onSkipAllBtnClick() { answer(SavingAnswerer::ClashChoice::SkipAll, 1); }
// Does not read the edited name; `name` keeps the proposal set by the constructor.
void FileExistDlg::onRenAllBtnClick() { answer(SavingAnswerer::ClashChoice::RenameAll, 3); }
void FileExistDlg::onOverBtnClick() { answer(SavingAnswerer::ClashChoice::Overwrite, 4); }
void FileExistDlg::onOverAllBtnClick() { answer(SavingAnswerer::ClashChoice::OverwriteAll, 5); }

void FileExistDlg::onRenameBtnClick()
{
    // The saving thread makes the typed name one safe component and asks
    // again when it is empty or exists.
    answer_->name = RenameToValueLabel->text();
    answer(SavingAnswerer::ClashChoice::Rename, 2);
}

// ---------------------------------------------------------------- stop

AbortSaving::AbortSaving(const QString& fileName, int* answer, QWidget* parent)
    : FramelessDialog(parent), answer_(answer)
{
    // Unlike FileExistDlg, this constructor leaves the caller's variable alone. The caller has to
    // preset it to something other than 0, 1 or 2 to recognise a dialog closed without a button.
    setupUi(this);
    SavingFrame::ScaleForm(this, {frame, CenterFrame},
                           {PixmapLabel, labelAbortMsg, continueSaveBtn, saveAbortBtn, AbortNowBtn});
    SavingFrame::SetWindowKind(this, "AbortSaving");
    SavingFrame::SetQuestionPicture(PixmapLabel);
    SavingFrame::SetButtonLooks(continueSaveBtn, {saveAbortBtn, AbortNowBtn});
    SavingFrame::StackOnFrame(this, frame, tr("Abort Recovering Data"), {nullptr, CenterFrame}, 1);
    labelAbortMsg->setText(fileName + tr("  is not saved completely. Click appropriate button to proceed."));
    connect(continueSaveBtn, &QPushButton::clicked, this, &AbortSaving::oncontinueSaveBtnClick);
    connect(saveAbortBtn, &QPushButton::clicked, this, &AbortSaving::onsaveAbortBtnClick);
    connect(AbortNowBtn, &QPushButton::clicked, this, &AbortSaving::onAbortNowBtnClick);
}

void AbortSaving::oncontinueSaveBtnClick()
{
    *answer_ = 0;
    close();
}

void AbortSaving::onsaveAbortBtnClick()
{
    *answer_ = 1;
    close();
}

void AbortSaving::onAbortNowBtnClick()
{
    *answer_ = 2;
    close();
}

// ---------------------------------------------------------------- read error

QInfoDlg::QInfoDlg(int* action, int* forAll, const QString& message, QWidget* parent)
    : FramelessDialog(parent), action_(action), forAll_(forAll)
{
    // Neither variable is written until a button is clicked, so values preset by the caller
    // survive a plain close.
    setupUi(this);
    SavingFrame::ScaleForm(this, {frame, CenterFrame}, {PixmapLabel, label_Msg, ContinueBtn, IgnoreBtn, CheckForAll});
    SavingFrame::SetWindowKind(this, "QInfoDlg");
    SavingFrame::SetQuestionPicture(PixmapLabel);
    SavingFrame::SetButtonLooks(ContinueBtn, {IgnoreBtn});
    SavingFrame::StackOnFrame(this, frame, tr("Read Error"), {nullptr, CenterFrame}, 1);
    label_Msg->setText(message);
    connect(ContinueBtn, &QPushButton::clicked, this, &QInfoDlg::onContinueBtnClick);
    connect(IgnoreBtn, &QPushButton::clicked, this, &QInfoDlg::onIgnoreBtnClick);
}

void QInfoDlg::onContinueBtnClick()
{
    // The check box adds one to the answer: 10 keeps zeros in this file, 11 does so for later
    // files as well. The flag behind forAll_ repeats that choice on its own.
    const bool all = CheckForAll->isChecked();
    *forAll_ = all ? 1 : 0;
    *action_ = all ? 11 : 10;
    close();
}

void QInfoDlg::onIgnoreBtnClick()
{
    // This button gives the abandon answers of AskReadError, 20 for this file or 21 for later ones
    // too.
    const bool all = CheckForAll->isChecked();
    *forAll_ = all ? 1 : 0;
    *action_ = all ? 21 : 20;
    close();
}
