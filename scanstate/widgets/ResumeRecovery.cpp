/*
 * Lists the saved scans the user can resume, shows the description and date of the chosen one, and
 * hands it to the results window or the lost-volume page. Rows come from two saved arrays or the
 * Add button and carry their path and kind in hidden columns; a click copies these into
 * selectedPath_ and code_, which OnContinue acts on. A full scan first goes through loader_, whose
 * signals drive OnRefreshingList and then OnRefreshedShow; a lost-volume scan is opened directly.
 * The flag resume_ tells these slots whether a resume or a plain refresh is under way, so the
 * order in which it is set and cleared matters.
 */
#include "scanstate/widgets/ResumeRecovery.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QSettings>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QTreeWidget>
#include <cstring>

#include "devices/BlockSource.h"
#include "devices/GlobalApp.h"
#include "devices/Settings.h"
#include "scanners/ntfs/NtfsRestore.h"
#include "scanstate/SavedScanHistory.h"
#include "scanstate/ScanStateFormat.h"
#include "scanstate/ThreadForSavingScanInfo.h"
#include "ui/kit/BusyAnimation.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/kit/PageWindowFrame.h"
#include "ui/pages/DriveListWindow.h"
#include "ui/pages/MainWindow.h"
#include "ui/pages/PageServices.h"

namespace {

// Only the name column is visible. The hidden ones hold a row's size text, its kind code as
// decimal text and its full path, so the row itself is the record the click handlers read back.
constexpr int kColumnName = 0, kColumnSize = 2, kColumnCode = 3, kColumnPath = 4, kColumns = 6;

ResumeRecovery::FileChooser& chooserHook()
{
    // A function-local static is built on first use, so the chooser can be set before any page
    // exists. While it is empty, OnAdd opens the file dialog instead.
    static ResumeRecovery::FileChooser chooser;
    return chooser;
}

const char kGreyText[] = "color: rgb(70, 70, 70);";
// The list's own look (a selector, so the shared scroll-bar sheet can follow).
const char kListLook[] = "QTreeWidget { color: rgb(70, 70, 70); }";
const char kListBusyLook[] = "QTreeWidget { color: rgb(160, 160, 160); background: rgb(235, 235, 235); }";

// The interface languages that use Qt's own file dialog.
bool QtFileDialogLanguage()
{
    const auto& f = App().LanguageFlags;
    return f[0] || f[1] || f[2] || f[3] || f[5];
}

void setScaled(QWidget* w, int x, int y, int width, int height)
{
    SetScaledGeometry(w, x, y, width, height);
}

}  // namespace

ResumeRecovery::ResumeRecovery(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ResumeRecoverySettingsWdgt"));
    setWindowTitle(tr("Brisnel Kelvarinthos Windows"));
    buildForm();
    applyLooks();

    connect(AddButton, &QPushButton::clicked, this, &ResumeRecovery::OnAdd);
    connect(RemoveButton, &QPushButton::clicked, this, &ResumeRecovery::OnRemove);
    connect(DefaultButton, &QPushButton::clicked, this, &ResumeRecovery::OnDefault);
    connect(ResumeRecoveryButton, &QPushButton::clicked, this, &ResumeRecovery::OnContinue);
    connect(m_pSavedScanTreeWidget, &QTreeWidget::itemClicked, this, &ResumeRecovery::OnSaveScanClicked);
    connect(m_pSavedScanTreeWidget, &QTreeWidget::itemDoubleClicked, this, &ResumeRecovery::OnItemDoubleClicked);
    // The slots touch widgets and so have to run on this object's thread; the default connection
    // type queues a signal that is emitted from another thread.
    connect(&loader_, &QThreadLoad::OnRefreshing, this, &ResumeRecovery::OnRefreshingList);
    connect(&loader_, &QThreadLoad::OnLoading, this, &ResumeRecovery::OnRefreshedShow);
    // Queued always: a hint sent while a check runs on this thread shows
    // once the check has ended, one sent from the load worker crosses over.
    connect(this, &ResumeRecovery::HintOfDrive, this, &ResumeRecovery::OnHintForConnectDrive, Qt::QueuedConnection);
    connect(this, &ResumeRecovery::HintOfChangedDrive, this, &ResumeRecovery::OnHintForChangedDrive,
            Qt::QueuedConnection);

    App().ResumeRecoveryInstance = this;
    // A changed or ambiguous source gets a text of its own beside the name; any other refusal ends
    // in the hint to connect the media, which needs the name alone.
    SetDriveHintReceiver([this](const SourceRefusalNote& refusal) {
        if (refusal.why == SourceRefusal::Changed || refusal.why == SourceRefusal::Ambiguous)
            emit HintOfChangedDrive(ChangedSourceText(refusal), refusal.name);
        else
            emit HintOfDrive(refusal.name);
    });
}

ResumeRecovery::~ResumeRecovery()
{
    // The receiver holds a plain this, so it is cleared before anything else goes; a refusal
    // reported later would otherwise emit on a destroyed page.
    SetDriveHintReceiver({});
    // The instance pointer is cleared only while it still points here, so that a page created
    // since then keeps its registration.
    if (App().ResumeRecoveryInstance == this) App().ResumeRecoveryInstance = nullptr;
    // The loader is a member, and a QThread must not be destroyed while it runs.
    loader_.wait();
}

void ResumeRecovery::SetFileChooser(FileChooser chooser)
{
    chooserHook() = std::move(chooser);
}

// ---------------------------------------------------------------- form

void ResumeRecovery::buildForm()
{
    SetScaledFixedSize(this, 460, 352);
    ResumeRecoveryTopLabel = new QLabel(tr("Resume Recovery:"), this);
    ResumeRecoveryTopLabel->setObjectName(QStringLiteral("ResumeRecoveryTopLabel"));
    setScaled(ResumeRecoveryTopLabel, 10, 8, 440, 22);

    ResumeRecoveryDetailsLabel = new QLabel(
        tr("<html><head/><body><p>Brisnel Kelvarinthos Windows can resume a scan from a previously incomplete scan if its "
           "information has been saved. Click on 'Resume Recovery' below to resume data recovery. </p></body></html>"),
        this);
    ResumeRecoveryDetailsLabel->setObjectName(QStringLiteral("ResumeRecoveryDetailsLabel"));
    ResumeRecoveryDetailsLabel->setWordWrap(true);
    setScaled(ResumeRecoveryDetailsLabel, 10, 30, 440, 54);

    m_pSavedScanTreeWidget = new QTreeWidget(this);
    m_pSavedScanTreeWidget->setObjectName(QStringLiteral("m_pSavedScanTreeWidget"));
    m_pSavedScanTreeWidget->setColumnCount(kColumns);
    m_pSavedScanTreeWidget->setHeaderHidden(true);
    m_pSavedScanTreeWidget->setRootIsDecorated(false);
    m_pSavedScanTreeWidget->setAlternatingRowColors(true);
    m_pSavedScanTreeWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pSavedScanTreeWidget->setIconSize(ScaledSize(24, 24));
    m_pSavedScanTreeWidget->setColumnWidth(kColumnName, Scaled(250));
    m_pSavedScanTreeWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Hidden columns still keep their text, which is all that the code, path and size columns are
    // used for.
    for (int c = 1; c < kColumns; ++c) m_pSavedScanTreeWidget->setColumnHidden(c, true);
    setScaled(m_pSavedScanTreeWidget, 10, 88, 250, 206);

    InformationTextEdit = new QTextEdit(this);
    InformationTextEdit->setObjectName(QStringLiteral("InformationTextEdit"));
    InformationTextEdit->setReadOnly(true);
    setScaled(InformationTextEdit, 270, 88, 180, 206);

    const auto button = [this](const char* name, const QString& text, int x, int width) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        setScaled(b, x, 304 + 2, width, 26);
        return b;
    };
    AddButton = button("AddButton", tr("Add"), 10, 81);
    RemoveButton = button("RemoveButton", tr("Remove"), 97, 81);
    DefaultButton = button("DefaultButton", tr("Reset"), 184, 81);
    ResumeRecoveryButton = button("ResumeRecoveryButton", tr("Resume Recovery"), 319, 131);
    // Neither button has a row to act on yet; OnSaveScanClicked switches them on.
    ResumeRecoveryButton->setEnabled(false);
    RemoveButton->setEnabled(false);

    LoadingLabel = new QLabel(this);
    LoadingLabel->setObjectName(QStringLiteral("LoadingLabel"));
    LoadingLabel->setAlignment(Qt::AlignCenter);
    setScaled(LoadingLabel, 114, 168, 41, 41);
    LoadingLabel->hide();
    ProgressLabel = new QLabel(this);
    ProgressLabel->setObjectName(QStringLiteral("ProgressLabel"));
    setScaled(ProgressLabel, 10, 334, 440, 16);
    // The label has to start hidden, because refreshing() takes a shown label as a sign of work in
    // progress and the click handlers would then ignore the list.
    ProgressLabel->hide();
}

void ResumeRecovery::applyLooks()
{
    const QString grey = QString::fromLatin1(kGreyText);
    ResumeRecoveryTopLabel->setFont(KitFont(QStringLiteral("Segoe UI Semibold"), 10));
    ResumeRecoveryTopLabel->setStyleSheet(grey);
    ResumeRecoveryDetailsLabel->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
    ResumeRecoveryDetailsLabel->setStyleSheet(grey);
    InformationTextEdit->setStyleSheet(grey);
    ProgressLabel->setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    ProgressLabel->setStyleSheet(grey);
    m_pSavedScanTreeWidget->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
    m_pSavedScanTreeWidget->setStyleSheet(QString::fromLatin1(kListLook) + App().ScrollBarStyleSheet);
    const QString medium = MediumButtonLook() + grey;
    for (QPushButton* b : {AddButton, RemoveButton, DefaultButton}) {
        b->setStyleSheet(medium);
        b->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
    }
    ResumeRecoveryButton->setStyleSheet(ButtonLook(QStringLiteral(":/images/Resources/96-DPI/img_BigButtonActive.png")) +
                                        grey);
    ResumeRecoveryButton->setFont(KitFont(QStringLiteral("Segoe UI Semibold"), 9));
}

// ---------------------------------------------------------------- list

QString ResumeRecovery::SizeOfDrive(long long bytes)
{
    QString unit;
    double value = 0;
    // The integer division is non-zero from one whole unit upwards, so the largest unit that fits
    // is taken. Anything under 1 MB is given in KB, down to 512 bytes as "0.5 KB" and an empty
    // file as "0 KB".
    if (bytes / (1LL << 30) != 0) {
        unit = tr(" GB");
        value = double(bytes) / double(1LL << 30);
    } else if (bytes / (1LL << 20) != 0) {
        unit = tr(" MB");
        value = double(bytes) / double(1LL << 20);
    } else {
        unit = tr(" KB");
        value = double(bytes) / double(1LL << 10);
    }
    QString text = QStringLiteral("%1").arg(value, 0, 'g', 8);
    const int point = text.indexOf(QLatin1Char('.'));
    // Cuts after two decimals without rounding: 123456789 bytes give 117.73757 and so "117.73 MB",
    // while 1610612736 bytes give "1.5 GB", as truncating past the end changes nothing. The search
    // for '.' works in every interface language because a plain %1 formats numbers in the C
    // locale.
    if (point >= 0) text.truncate(point + 3);
    return text + unit;
}

// Compares with the rows on show, of both kinds and however they came there. listed_ would not do
// for this, since it keeps only the paths of the array filled last and none added by hand.
bool ResumeRecovery::AlreadyAdded(const QString& path) const
{
    for (int i = 0; i < m_pSavedScanTreeWidget->topLevelItemCount(); ++i)
        if (m_pSavedScanTreeWidget->topLevelItem(i)->text(kColumnPath) == path) return true;
    return false;
}

bool ResumeRecovery::IsPathListed(const QString& path) const
{
    return listed_.contains(path, Qt::CaseSensitive);
}

// Beyond its answer, a match leaves the file's description and date in description_ and dateText_,
// where showDetails picks them up. A file turned down for its banner or kind leaves both as they
// were.
bool ResumeRecovery::validate(const QString& path, int kind)
{
    QFile file;
    if (!OpenSourceFile(file, path)) return true;
    std::array<std::uint8_t, kScanStateBlockSize> header{}, info{};
    if (file.read(reinterpret_cast<char*>(header.data()), qint64(header.size())) != qint64(header.size()) ||
        !HasScanStateBanner(header.data()))
        return false;
    // The info block follows the header directly, so this read goes on at byte 1024.
    file.read(reinterpret_cast<char*>(info.data()), qint64(info.size()));
    const ScanInfoRecord record = ScanInfoRecord::Parse(info.data());
    // Scan-state and lost-volume files share the banner, so the kind byte is what tells them
    // apart.
    if (record.FileKind != kind) return false;
    description_ = kind == kLostVolumeFileKind ? QString() : record.Description;
    dateText_ = record.DateText;
    return true;
}

bool ResumeRecovery::ValidateScanInfoFile(const QString& path)
{
    return validate(path, kScanStateFileKind);
}

bool ResumeRecovery::ValidateLostVolumeScanFile(const QString& path)
{
    return validate(path, kLostVolumeFileKind);
}

QTreeWidgetItem* ResumeRecovery::addRow(const QString& path, int code)
{
    const QFileInfo info(path);
    const QString size = SizeOfDrive(info.size());
    // Constructing the item with the tree as its parent appends the row and gives the tree
    // ownership of it.
    auto* item = new QTreeWidgetItem(m_pSavedScanTreeWidget);
    item->setText(kColumnName, info.fileName());
    item->setIcon(kColumnName, QIcon(SetImage(code == LostVolumeRow
                                                  ? QStringLiteral(":/images/Preferences/96-DPI/img_LostScanIconBig.png")
                                                  : QStringLiteral(":/images/Preferences/96-DPI/img_ScanFileInfo.png"))));
    QString tip = tr("File Name: ") + info.fileName() + QLatin1Char('\n') + tr("File Size: ") + size + QLatin1Char('\n') +
                  tr("File Location: ") + QDir::toNativeSeparators(info.absolutePath());
    if (code == LostVolumeRow) tip += QLatin1Char('\n') + tr("Saved Scan Type: ") + tr("Lost Volumes Saved Scan");
    item->setToolTip(kColumnName, tip);
    item->setText(kColumnSize, size);
    item->setText(kColumnCode, QString::number(code));
    // The path is kept exactly as it was given, because AlreadyAdded compares it letter by letter
    // and the resume opens the file by it. Native separators are used in the tip only.
    item->setText(kColumnPath, path);
    item->setSizeHint(kColumnName, QSize(Scaled(250), Scaled(30)));
    return item;
}

void ResumeRecovery::RefreshSavedScanList()
{
    LoadSavedScanList();
}

void ResumeRecovery::LoadSavedScanList()
{
    m_pSavedScanTreeWidget->clear();
    listed_.clear();
    QTreeWidgetItem* first = nullptr;
    const auto fill = [&](const QString& array, int code) {
        for (const QString& path : ReadSavedScanArray(array)) {
            // A path that is empty, repeated or gone from the disk is passed over for display
            // only; nothing is written back to the saved array, so the file shows again once it is
            // back in place.
            if (path.isEmpty() || IsPathListed(path) || !QFileInfo::exists(path)) continue;
            if (!(code == LostVolumeRow ? ValidateLostVolumeScanFile(path) : ValidateScanInfoFile(path))) continue;
            QTreeWidgetItem* row = addRow(path, code);
            // Lost-volume scans are filled in first, so one of them is preselected whenever at
            // least one is listed; else it is the first scan-state file.
            if (!first) first = row;
            listed_ << path;
        }
    };
    fill(kLostVolumeSaveScanArray, LostVolumeRow);
    // Duplicates are only skipped within one array.
    listed_.clear();
    fill(kSaveScanInformationArray, ScanStateRow);
    if (first) {
        m_pSavedScanTreeWidget->setCurrentItem(first);
        first->setSelected(true);
        // Selecting a row in code does not send itemClicked, so the handler is called directly to
        // set the path, the code, the buttons and the details.
        OnSaveScanClicked(first);
    } else {
        selectedPath_.clear();
        code_ = 0;
        ResumeRecoveryButton->setEnabled(false);
        RemoveButton->setEnabled(false);
        InformationTextEdit->clear();
    }
}

// ---------------------------------------------------------------- details

bool ResumeRecovery::refreshing() const
{
    // Both tests are needed: the thread runs before OnRefreshingList has shown the label, and the
    // label stays up after the thread has ended, until EndRefreshDisplay. isVisibleTo looks at the
    // label's own state, so the answer holds even while the page is hidden.
    return loader_.isRunning() || ProgressLabel->isVisibleTo(const_cast<ResumeRecovery*>(this));
}

void ResumeRecovery::OnSaveScanClicked(QTreeWidgetItem* item, int)
{
    if (refreshing() || !item) return;
    selectedPath_ = item->text(kColumnPath);
    code_ = item->text(kColumnCode).toInt();
    // Resume goes off first and comes back only at the end, so a row with an unknown code cannot
    // be resumed.
    ResumeRecoveryButton->setEnabled(false);
    RemoveButton->setEnabled(true);
    if (code_ == ScanStateRow)
        ShowSavedScanInfo(selectedPath_);
    else if (code_ == LostVolumeRow)
        ShowLostVolumeScanInfo(selectedPath_);
    else
        return;
    ResumeRecoveryButton->setEnabled(true);
}

void ResumeRecovery::showDetails(const QString& path, int kind)
{
    // Has to run before the text is built, since it reads the file again and fills the two members
    // printed below. They are inserted through the cursor as plain text, so markup in a file's
    // description is shown as typed.
    if (!validate(path, kind)) return;
    InformationTextEdit->clear();
    QTextCursor cursor(InformationTextEdit->document());
    QTextBlockFormat block;
    block.setAlignment(Qt::AlignLeft);
    cursor.setBlockFormat(block);
    QTextCharFormat bold, plain;
    bold.setFont(KitFont(QStringLiteral("Segoe UI Semibold"), 9));
    plain.setFont(KitFont(QStringLiteral("Segoe UI"), 9));
    cursor.insertText(tr("Scan Information of: "), bold);
    cursor.insertText(description_, plain);
    cursor.insertBlock(block);
    cursor.insertText(tr("Scan Date: "), bold);
    cursor.insertText(dateText_, plain);
}

void ResumeRecovery::ShowSavedScanInfo(const QString& path)
{
    showDetails(path, kScanStateFileKind);
}

void ResumeRecovery::ShowLostVolumeScanInfo(const QString& path)
{
    showDetails(path, kLostVolumeFileKind);
}

void ResumeRecovery::OnItemDoubleClicked(QTreeWidgetItem* item, int)
{
    // OnSaveScanClicked makes the same test but only returns, and OnContinue makes none, so
    // without this line a double click during a check would start another resume.
    if (refreshing() || !item) return;
    const int code = item->text(kColumnCode).toInt();
    if (code != ScanStateRow && code != LostVolumeRow) return;
    OnSaveScanClicked(item);
    OnContinue();
}

// ---------------------------------------------------------------- add, remove, reset

void ResumeRecovery::OnAdd()
{
    QString path;
    if (chooserHook()) {
        path = chooserHook()(this);
    } else {
        // The user's files are under home; the dialog starts there.
        QFileDialog::Options options;
        if (QtFileDialogLanguage()) options |= QFileDialog::DontUseNativeDialog;
        path = QFileDialog::getOpenFileName(this, tr("Open File"), QDir::homePath(), QString(), nullptr, options);
    }
    // An empty path means the choice was cancelled. A file already in the list is passed over
    // without a message, and the current selection stays.
    if (path.isEmpty() || AlreadyAdded(path)) return;
    m_pSavedScanTreeWidget->clearSelection();
    if (path.endsWith(QLatin1String(".img"), Qt::CaseInsensitive)) return;
    QTreeWidgetItem* row = nullptr;
    if (!QFileInfo(path).isReadable()) {
        // A file that cannot be read is no scan file to list.
    } else if (ValidateLostVolumeScanFile(path)) {
        row = addRow(path, LostVolumeRow);
    } else if (ValidateScanInfoFile(path)) {
        row = addRow(path, ScanStateRow);
    }
    if (!row) {
        m_pSavedScanTreeWidget->clearSelection();
        OnNotValidFile();
        return;
    }
    m_pSavedScanTreeWidget->setCurrentItem(row);
    row->setSelected(true);
    // The new row lives in the list alone: it goes neither into listed_ nor into the saved arrays,
    // so a reset drops it unless its path is saved there already.
    OnSaveScanClicked(row);
}

void ResumeRecovery::OnNotValidFile()
{
    ShowSmallMessage(tr("It is not a valid scan file.") + QLatin1Char('\n') +
                         tr("Please select a valid scan file or Image that is created by Brisnel Kelvarinthos Windows."),
                     2);
}

// Takes the row out of the list and leaves the scan file and the saved arrays alone, so a reset
// brings back a row that came from them.
void ResumeRecovery::OnRemove()
{
    const QList<QTreeWidgetItem*> selected = m_pSavedScanTreeWidget->selectedItems();
    if (!selected.isEmpty()) {
        QTreeWidgetItem* item = selected.first();
        if (QTreeWidgetItem* parent = item->parent())
            parent->removeChild(item);
        else
            m_pSavedScanTreeWidget->takeTopLevelItem(m_pSavedScanTreeWidget->indexOfTopLevelItem(item));
        // Taking an item out of the tree hands its ownership to the caller, so it has to be
        // deleted here.
        delete item;
    }
    // The selection is read afresh, as the old list points to the deleted item and the tree may
    // have moved on to a neighbouring row, whose details are then shown.
    const QList<QTreeWidgetItem*> now = m_pSavedScanTreeWidget->selectedItems();
    if (m_pSavedScanTreeWidget->topLevelItemCount() > 0 && !now.isEmpty()) {
        OnSaveScanClicked(now.first());
        return;
    }
    ResumeRecoveryButton->setEnabled(false);
    InformationTextEdit->clear();
    if (m_pSavedScanTreeWidget->topLevelItemCount() == 0) {
        RemoveButton->setEnabled(false);
        selectedPath_.clear();
        code_ = 0;
    }
}

// Goes back to what the saved arrays hold: rows added by hand disappear and removed ones return,
// provided their files still exist and pass the check.
void ResumeRecovery::OnDefault()
{
    m_pSavedScanTreeWidget->clear();
    listed_.clear();
    LoadSavedScanList();
}

// ---------------------------------------------------------------- resume

void ResumeRecovery::OnContinue()
{
    // The row selected now takes precedence over the path and code remembered from the last click.
    const QList<QTreeWidgetItem*> selected = m_pSavedScanTreeWidget->selectedItems();
    if (!selected.isEmpty()) {
        selectedPath_ = selected.first()->text(kColumnPath);
        code_ = selected.first()->text(kColumnCode).toInt();
    }
    if (m_pSavedScanTreeWidget->topLevelItemCount() == 0) {
        ResumeRecoveryButton->setEnabled(false);
        return;
    }
    // Stops a second press while the resume is starting. After a failed check of the file the
    // button stays off until a row is clicked again.
    ResumeRecoveryButton->setEnabled(false);
    resume_ = false;
    if (code_ == ScanStateRow) {
        // The file is checked again here, because it may have been replaced since it was listed.
        if (!ValidateScanInfoFile(selectedPath_)) return;
        // Has to be set before the thread starts: OnRefreshingList picks its text by it, and
        // OnRefreshedShow would take the run for a plain refresh.
        resume_ = true;
        loader_.start(QThread::InheritPriority);
    } else if (code_ == LostVolumeRow) {
        if (ValidateLostVolumeScanFile(selectedPath_)) resumeLostVolumes();
    }
}

void ResumeRecovery::OnRefreshingList()
{
    for (QPushButton* b : {AddButton, RemoveButton, DefaultButton, ResumeRecoveryButton}) b->setEnabled(false);
    m_pSavedScanTreeWidget->setAlternatingRowColors(false);
    m_pSavedScanTreeWidget->setEnabled(false);
    m_pSavedScanTreeWidget->setStyleSheet(QString::fromLatin1(kListBusyLook) + App().ScrollBarStyleSheet);
    LoadingLabel->show();
    StartBusyMovie(LoadingLabel, movie_, this, QStringLiteral(":/images/Resources/96-DPI/img_Scan.gif"));
    ProgressLabel->setText(QStringLiteral("   ") +
                           (resume_ ? tr("Checking connected drives...") : tr("Refreshing list...")));
    ProgressLabel->show();
}

void ResumeRecovery::EndRefreshDisplay()
{
    for (QPushButton* b : {AddButton, RemoveButton, DefaultButton, ResumeRecoveryButton}) b->setEnabled(true);
    // The label has to be hidden before the list is reloaded below. While it shows, refreshing()
    // is true and OnSaveScanClicked would ignore the first row, leaving no path selected.
    ProgressLabel->hide();
    ProgressLabel->clear();
    StopBusyMovie(LoadingLabel, movie_);
    LoadingLabel->hide();
    m_pSavedScanTreeWidget->setStyleSheet(QString::fromLatin1(kListLook) + App().ScrollBarStyleSheet);
    m_pSavedScanTreeWidget->setAlternatingRowColors(true);
    m_pSavedScanTreeWidget->setEnabled(true);
    // During a resume the list stays as it is. A plain refresh rebuilds it, and LoadSavedScanList
    // then also corrects the buttons, which were all switched on above, if no row is left.
    if (!resume_) {
        m_pSavedScanTreeWidget->clear();
        listed_.clear();
        LoadSavedScanList();
    }
}

void ResumeRecovery::OnRefreshedShow()
{
    if (!resume_) {
        EndRefreshDisplay();
        return;
    }
    GlobalApp& g = App();
    g.BuildSelectedExtensionList();
    const QString path = selectedPath_;
    if (!ThreadForSavingScanInfo::CheckScanFile(path)) {
        // The scanner has sent the hint naming the medium.
        g.DiscSourceFlag = 0;
        // Called while resume_ is still set, so the list is not rebuilt at this point. The queued
        // hint arrives after this slot has returned and calls EndRefreshDisplay again with the
        // flag clear, which then rereads the saved arrays.
        EndRefreshDisplay();
        resume_ = false;
        return;
    }
    if (!Services().ResultsWindow) {
        EndRefreshDisplay();
        resume_ = false;
        ShowNotAvailable();
        return;
    }
    QWidget* window = RecreateResultsWindow(this, ResultsWindowUse::Resume);
    auto* service = AsService<ScanResultsService>(window);
    EndRefreshDisplay();
    if (!window || !service) {
        resume_ = false;
        if (!App().WorkerBusy()) ShowNotAvailable();
        return;
    }
    // Has to come before HideVisiblePages: once the home page is hidden, the visibility test fails
    // and its categories would not be stored.
    if (auto* home = qobject_cast<MainWindow*>(g.HomeWindow); home && home->isVisible()) home->StoreRecoveryCategories();
    // window() is the top-level widget around this page, or the page itself when it stands alone;
    // only a surrounding window is closed.
    if (QWidget* host = this->window(); host != this) host->close();
    HideVisiblePages();
    g.DiscSourceFlag = 0;
    if (!service->StartLoadSavedScan(path)) {
        resume_ = false;
        ShowNotAvailable();
        // The pages are already hidden by now, so a load that does not start has to bring one
        // back, or the user would be left without a window.
        ShowRememberedPage();
        return;
    }
    window->show();
    if (auto* frame = qobject_cast<PageWindowFrame*>(window)) frame->OpenFlatMenu();
    resume_ = false;
}

void ResumeRecovery::resumeLostVolumes()
{
    GlobalApp& g = App();
    auto* page = qobject_cast<QWidget*>(g.LostPartitionPage);
    auto* service = AsService<LostPartitionService>(g.LostPartitionPage);
    // Tested before anything is stored, closed or hidden, so that this failure leaves the windows
    // as they are.
    if (!page || !service) {
        ShowNotAvailable();
        return;
    }
    if (auto* home = qobject_cast<MainWindow*>(g.HomeWindow); home && home->isVisible()) home->StoreRecoveryCategories();
    // The geometry is stored before the surrounding window is closed.
    OpenGeometrySettings()->setValue(QStringLiteral("geometry"), saveGeometry());
    if (QWidget* host = window(); host != this) host->close();
    HideVisiblePages();
    if (!service->LoadLostVolumeScanInfo(selectedPath_)) {
        // The page has told the user why.
        ShowRememberedPage();
        return;
    }
    page->setVisible(true);
    if (auto* frame = qobject_cast<PageWindowFrame*>(page)) frame->OpenFlatMenu();
    // The SIGNAL macro passes the name as a string, so renaming that signal on the page still
    // compiles and shows up only at run time.
    ConnectBackTo(page, this, SIGNAL(OnGoResumeBack()));
}

// ---------------------------------------------------------------- pages

void ResumeRecovery::HideVisiblePages()
{
    remembered_.clear();
    homeRemembered_ = false;
    GlobalApp& g = App();
    const QList<QObject*> pages = {g.ResultsWindow, g.LostPartitionPage, g.RecoveryFromImageInstance,
                                   g.HomeWindow,    g.DriveListPage,     g.CreatingImageWindowInstance,
                                   g.CreateImagePage};
    for (QObject* object : pages) {
        // The drive list loses its selection even if it is hidden at the moment, which is why this
        // stands before the visibility test.
        if (auto* drivePage = qobject_cast<DriveListWindow*>(object)) drivePage->ClearSelection();
        auto* page = qobject_cast<QWidget*>(object);
        // A global page pointer may be null or no widget; the cast then gives null and the entry
        // is skipped.
        if (!page || !page->isVisible()) continue;
        remembered_ << page;
        if (object == g.HomeWindow) homeRemembered_ = true;
        page->hide();
    }
}

// Brings back one page only, the first in this order that HideVisiblePages hid. If home was among
// them, the drive list and the image pages are left out: home with the drive list returns to home,
// while home with the lost-partition page returns to the latter. Home is also the fallback when
// nothing was remembered.
void ResumeRecovery::ShowRememberedPage()
{
    GlobalApp& g = App();
    QList<QObject*> order = {g.ResultsWindow, g.LostPartitionPage, g.RecoveryFromImageInstance};
    if (!homeRemembered_) order << g.DriveListPage << g.CreatingImageWindowInstance << g.CreateImagePage;
    for (QObject* object : order) {
        auto* page = qobject_cast<QWidget*>(object);
        if (page && remembered_.contains(QPointer<QWidget>(page))) {
            page->show();
            return;
        }
    }
    if (auto* home = qobject_cast<QWidget*>(g.HomeWindow)) home->show();
}

void ResumeRecovery::OnThisPage()
{
    resume_ = false;
    ShowRememberedPage();
}

// ---------------------------------------------------------------- drive hint

void ResumeRecovery::RequestDriveHint(const QString& text)
{
    // The connection is queued, so this returns before the box is shown and the caller is not held
    // up by it.
    emit HintOfDrive(text);
}

void ResumeRecovery::RequestChangedDriveHint(const QString& words, const QString& name)
{
    emit HintOfChangedDrive(words, name);
}

namespace {

// The drive hint's box: a heading in bold, then the body's lines, each a
// block of its own or, with a line separator, one block. The texts name the
// source, and names come from the file: plain text, never markup.
void ShowDriveHintBox(QWidget* owner, const QString& heading, const QStringList& body, bool separateBlocks)
{
    ExtendedMediumMessageDlg box(owner);
    box.textEdit->clear();
    QTextCursor cursor(box.textEdit->document());
    QTextBlockFormat block;
    block.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    cursor.setBlockFormat(block);
    QTextCharFormat headingFormat, bodyFormat;
    QFont headingFont = KitFont(QStringLiteral("Segoe UI"), 10);
    headingFont.setBold(true);
    headingFormat.setFont(headingFont);
    bodyFormat.setFont(KitFont(QStringLiteral("Segoe UI"), 9));
    cursor.insertText(heading, headingFormat);
    cursor.insertBlock(block);
    for (int i = 0; i < body.size(); ++i) {
        if (i > 0) {
            // The separator goes in front of each line but the first, so the text does not end in
            // an empty one. A line separator breaks the line within the same paragraph, whereas
            // insertBlock starts a new one.
            if (separateBlocks) cursor.insertBlock(block);
            else cursor.insertText(QString(QChar::LineSeparator), bodyFormat);
        }
        cursor.insertText(body[i], bodyFormat);
    }
    box.exec();
}

}  // namespace

void ResumeRecovery::OnHintForChangedDrive(const QString& words, const QString& name)
{
    // Ends the busy display first, because the box runs its own event loop and the page behind it
    // would stay greyed and animated until it is closed.
    EndRefreshDisplay();
    ShowDriveHintBox(isVisible() ? this : nullptr, words, {tr("Drive/Media or Image Name : ") + name}, true);
}

void ResumeRecovery::OnHintForConnectDrive(const QString& text)
{
    EndRefreshDisplay();
    // A hidden page is not used as the owner; the box then opens as a window of its own.
    ShowDriveHintBox(isVisible() ? this : nullptr,
                     tr("Please make sure to connect the media whose scan information is being used for recovery."),
                     {tr("If scan information is of an image file please verify that it is present at the same location."),
                      tr("Drive/Media or Image Name : ") + text},
                     false);
}
