/*
 * Runs a RAID reconstruction, or lists the outcome of an earlier one, and turns the row the user
 * picks into the drive source. StartRaidProcess branches on the mode: it either fills the list at
 * once or starts a worker thread whose queued signals move the progress bar and end in OnRunEnded.
 * That slot takes the worker back, stores its results in App().Raid and shows the buttons that fit
 * the outcome. OnShowVolumeList then applies the chosen row and opens a recovery page. The hidden
 * ID column links each search row to its entry in App().Raid.Results, so that vector must keep its
 * order once listed.
 */
#include "raid/widgets/RAIDProcessDialog.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHeaderView>
#include <QLocale>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/OpticalInfo.h"
#include "raid/RaidApply.h"
#include "raid/RaidCandidates.h"
#include "raid/RaidSetup.h"
#include "raid/widgets/RAIDRecovery.h"
#include "raid/widgets/RaidLooks.h"
#include "ui/pages/PageServices.h"
#include "ui/kit/BusyDialogs.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/pages/PageParts.h"

namespace {

// Shared by a search that found nothing and a known-parameter run that failed, so both report the
// same words.
QString noParametersText()
{
    return QCoreApplication::translate("RAIDProcessDialog",
                                       "No correct RAID parameters found based on given inputs.\nTry again by "
                                       "providing different set of parameters.");
}

QString selectText()
{
    return QCoreApplication::translate("RAIDProcessDialog",
                                       "Select probable RAID reconstruction from above list and click 'Show Volume "
                                       "List' button. You can select only one list at a time.");
}

QString createdIcon() { return SetImage(QStringLiteral(":/images/Raid/96-DPI/img_CreatedRAID.png")); }

}  // namespace

RAIDProcessDialog::RAIDProcessDialog(std::uint8_t mode, QWidget* parent) : FramelessDialog(parent)
{
    setupUi(this);
    // The dialog frees itself on close, so a caller must not use a plain pointer to it afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Brisnel Kelvarinthos Windows"));
    RaidProcessMode = mode;

    setFixedSize(ScaledSize(622, 417));
    for (QWidget* w : {static_cast<QWidget*>(frame), static_cast<QWidget*>(groupBox),
                       static_cast<QWidget*>(RAIDTreeWidget), static_cast<QWidget*>(ScanningGroupBox),
                       static_cast<QWidget*>(SearchingLabel), static_cast<QWidget*>(progressBar),
                       static_cast<QWidget*>(StopButton), static_cast<QWidget*>(SelectDescLabel),
                       static_cast<QWidget*>(CreateRAIDButton), static_cast<QWidget*>(ShowVolumeListButton)})
        ScaleFormGeometry(w);
    const QFont ui9 = KitFont(QStringLiteral("Segoe UI"), 9);
    for (QWidget* w : {static_cast<QWidget*>(groupBox), static_cast<QWidget*>(ScanningGroupBox),
                       static_cast<QWidget*>(SearchingLabel), static_cast<QWidget*>(SelectDescLabel),
                       static_cast<QWidget*>(StopButton), static_cast<QWidget*>(CreateRAIDButton),
                       static_cast<QWidget*>(ShowVolumeListButton)})
        w->setFont(ui9);
    StopButton->setStyleSheet(MediumButtonLook());
    CreateRAIDButton->setStyleSheet(BigButtonLook());
    ShowVolumeListButton->setStyleSheet(BigButtonLook());
    progressBar->setStyleSheet(QStringLiteral(
        "QProgressBar:horizontal{border: 1px solid gray; border-radius: 3px; background: white; padding: 0px; "
        "text-align: center;}QProgressBar::chunk:horizontal{background-color: rgb(1,169,26); margin-right: 0px; "
        "width: 1px}"));
    SetUpList();

    // The title builder hands back the close button through the pointer; CloseButton is null until
    // then, so this has to come before the connect on it below.
    TitleLayout = BuildRaidDialogTitle(this, tr("Select Constructed RAID"), &CloseButton);
    auto* outer = new QGridLayout;
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addLayout(TitleLayout, 0, 0);
    // Row 0 holds the title strip and row 1 takes all spare height, which keeps the strip at the
    // top. The form's own widgets are not in this layout.
    outer->setRowStretch(1, 1);
    frame->setLayout(outer);

    BusyDialog = new ProgressDlg(this);
    BusyDialog->hide();

    connect(StopButton, &QPushButton::clicked, this, &RAIDProcessDialog::OnStopRaid);
    connect(RAIDTreeWidget, &QTreeWidget::itemClicked, this, &RAIDProcessDialog::OnRaidVolListClicked);
    connect(CreateRAIDButton, &QPushButton::clicked, this, &RAIDProcessDialog::OnCreateRaidDisk);
    connect(ShowVolumeListButton, &QPushButton::clicked, this, &RAIDProcessDialog::OnShowVolumeList);
    connect(CloseButton, &QPushButton::clicked, this, &RAIDProcessDialog::OnClose);
    CentreOnScreen(this);
}

// Destroying a QThread that still runs is fatal, so the worker is asked to stop and waited for
// before the member goes. The wait blocks the calling thread until the run has returned.
RAIDProcessDialog::~RAIDProcessDialog()
{
    if (worker_) {
        worker_->RequestStop();
        worker_->wait();
    }
}

void RAIDProcessDialog::SetUpList()
{
    QTreeWidget* t = RAIDTreeWidget;
    t->setColumnCount(6);
    t->setHeaderLabels({QStringLiteral("\t\t") + tr("Details"), tr("ID"), QStringLiteral("   ") + tr("Score"),
                        QStringLiteral("   ") + tr("Start Sector"), QStringLiteral("  ") + tr("Parity Order"),
                        QStringLiteral("  ") + tr("Block Size")});
    // Column 1 carries the row's id as text for OnShowVolumeList to read back; the user never sees
    // it, and the header loop below skips it.
    t->setColumnHidden(1, true);
    t->setColumnWidth(0, Scaled(200));
    t->setColumnWidth(2, Scaled(50));
    t->setColumnWidth(4, Scaled(150));
    t->setColumnWidth(5, Scaled(50));
    t->setAlternatingRowColors(true);
    t->setRootIsDecorated(false);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setIconSize(ScaledSize(46, 46));
    t->setStyleSheet(RaidListStyleSheet());
    const QFont header = KitFont(QStringLiteral("Segoe UI"), 9);
    for (int c : {0, 2, 3, 4, 5}) {
        t->headerItem()->setFont(c, header);
        t->headerItem()->setTextAlignment(c, Qt::AlignCenter);
    }
}

// Swaps the outcome widgets for the progress ones. OnRunEnded does the reverse, showing only what
// its outcome allows.
void RAIDProcessDialog::ShowRunningState(const QString& groupTitle)
{
    CreateRAIDButton->hide();
    SelectDescLabel->hide();
    ShowVolumeListButton->hide();
    progressBar->show();
    StopButton->show();
    SearchingLabel->show();
    SelectDescLabel->setText(tr("Scanning for RAID Volumes"));
    // An empty title leaves the box's present one; the known-parameter run relies on this.
    if (!groupTitle.isEmpty()) ScanningGroupBox->setTitle(groupTitle);
}

// Must be called once the dialog is built. Mode 1 finishes inside this call and emits RunFinished
// before it returns, so a listener has to be connected beforehand; modes 0 and 2 return at once
// and emit it later from OnRunEnded.
void RAIDProcessDialog::StartRaidProcess()
{
    GlobalApp& app = App();
    // Cleared up front and set again only where rows are listed, so a run that fails or finds no
    // volume leaves nothing to load from the recovery page.
    app.Raid.ResultsAvailable = 0;
    RaidRunFailed = 0;
    ComputeVirtualRaidSize();
    switch (RaidProcessMode) {
    case 1:
        ShowSavedRaidResults();
        for (QWidget* w : {static_cast<QWidget*>(progressBar), static_cast<QWidget*>(StopButton),
                           static_cast<QWidget*>(SearchingLabel), static_cast<QWidget*>(CreateRAIDButton)})
            w->hide();
        SelectDescLabel->show();
        ShowVolumeListButton->show();
        ScanningGroupBox->setTitle(tr("Important Information"));
        SelectDescLabel->setText(selectText());
        emit RunFinished();
        return;
    case 0:
    case 2: {
        // Old results go before either kind of run. OnRunEnded refills them only after a search,
        // and an empty vector is what makes ShowSavedRaidResults fall back to the single
        // configuration row.
        app.Raid.Results.clear();
        const bool search = RaidProcessMode == 2;
        ShowRunningState(search ? tr("Scanning for RAID Volumes") : QString());
        QString searching = tr("Searching RAID Volumes...");
        if (search) {
            // How much there is to do, before the first candidate is tried.
            const std::uint64_t count = CountRaidCandidates(app.Raid.Candidates);
            searching += QStringLiteral("  ") + tr("%1 combinations to try").arg(QLocale().toString(qulonglong(count)));
        }
        SearchingLabel->setText(searching);
        app.RaidMode = 1;
        // Stays disabled until OnRunEnded; OnClose also returns early while worker_ is set.
        CloseButton->setEnabled(false);
        worker_ = std::make_unique<RaidRunWorker>(search ? RaidRunWorker::Mode::Search : RaidRunWorker::Mode::Known);
        // The signals come from the worker's thread while the slots touch widgets, so they are
        // queued to the dialog's thread. All connections are made before start(), so no early
        // signal is lost.
        connect(worker_.get(), &RaidRunWorker::ProgressMaximum, this, &RAIDProcessDialog::OnProgressMaximum,
                Qt::QueuedConnection);
        connect(worker_.get(), &RaidRunWorker::ProgressValue, this, &RAIDProcessDialog::OnProgressValue,
                Qt::QueuedConnection);
        // Queued as well, because OnRunEnded destroys the worker and must not do that from within
        // the worker's own thread.
        connect(worker_.get(), &QThread::finished, this, &RAIDProcessDialog::OnRunEnded, Qt::QueuedConnection);
        progressBar->reset();
        progressBar->setValue(0);
        worker_->start(QThread::LowPriority);
        return;
    }
    default: return;
    }
}

// Picks the smallest power of ten that brings the maximum down to 1,000,000 or less. For
// 25,000,000 the divisor goes 1, 10, 100 and the bar runs to 250,000; exactly 1,000,000 keeps
// divisor 1.
void RAIDProcessDialog::OnProgressMaximum(qulonglong maximum)
{
    // The bar counts in ints: large searches are shown in coarser steps.
    progressDivisor_ = 1;
    while (maximum / progressDivisor_ > 1000000) progressDivisor_ *= 10;
    // At least 1, since Qt shows a bar with the range 0 to 0 as a busy indicator instead of a
    // percentage.
    progressBar->setMaximum(int(std::max<qulonglong>(1, maximum / progressDivisor_)));
}

// Uses the divisor of the last maximum, so the maximum has to arrive first; with divisor 100 a
// value of 12,345,678 becomes 123,456.
void RAIDProcessDialog::OnProgressValue(qulonglong value) { progressBar->setValue(int(value / progressDivisor_)); }

void RAIDProcessDialog::OnRunEnded()
{
    if (!worker_) return;
    // Moving the worker out of the member makes RunActive() false before RunFinished is emitted,
    // and frees the thread object on every return below.
    std::unique_ptr<RaidRunWorker> worker = std::move(worker_);
    // finished is emitted shortly before the thread has really ended; waiting here makes it ready
    // to be destroyed.
    worker->wait();
    LastReport = worker->Report;
    GlobalApp& app = App();
    SearchingLabel->hide();
    progressBar->hide();
    StopButton->hide();
    CloseButton->setEnabled(true);
    app.Raid.ResultsAvailable = 0;

    // A stopped search takes this path too, so whatever it had found is ranked and listed like a
    // full run's results.
    if (worker->RunMode() == RaidRunWorker::Mode::Search) {
        app.Raid.Results = std::move(worker->Results);
        if (!app.Raid.Results.empty()) {
            RaidRunFailed = 0;
            SelectDescLabel->show();
            ShowRaidResults();
        } else {
            // Lets OnClose leave without asking, as there is no reconstruction to give up.
            RaidRunFailed = 1;
            emit RunFinished();
            ShowSmallMessage(noParametersText(), 2);
            return;
        }
        emit RunFinished();
        return;
    }

    // The known-parameter run.
    SelectDescLabel->show();
    switch (worker->KnownOutcome) {
    case RaidKnownOutcome::Failed:
        RaidRunFailed = 1;
        ScanningGroupBox->setTitle(tr("Important Information"));
        emit RunFinished();
        ShowSmallMessage(noParametersText(), 2);
        return;
    // No volume turned up, so only the virtual disk is offered. ResultsAvailable stays 0 here.
    case RaidKnownOutcome::NoVolume:
        CreateRAIDButton->show();
        SelectDescLabel->setText(
            tr("No RAID Volume found. Create virtual RAID hard drive to search for lost volumes."));
        break;
    case RaidKnownOutcome::Volumes:
        AddConfigurationRow();
        // A known-parameter run has no score; AddRow got an empty string for it.
        RAIDTreeWidget->setColumnHidden(2, true);
        SelectDescLabel->setText(selectText());
        app.Raid.ResultsAvailable = 1;
        ShowVolumeListButton->show();
        break;
    }
    ScanningGroupBox->setTitle(tr("Important Information"));
    emit RunFinished();
}

// Appends one row and advances RaidRowId. The id goes into the hidden column, and full only
// decides whether the score is dark green or black.
void RAIDProcessDialog::AddRow(const QString& details, int id, const QString& score, bool full, std::uint64_t start,
                               const QString& parity, const QString& block)
{
    auto* item = new QTreeWidgetItem(RAIDTreeWidget,
                                     QStringList{details, QString::number(id), score, QString::number(start), parity, block});
    item->setIcon(0, QIcon(createdIcon()));
    const QFont ui10 = KitFont(QStringLiteral("Segoe UI"), 10);
    for (int c : {0, 2, 3, 4, 5}) item->setFont(c, ui10);
    for (int c = 2; c <= 5; ++c) item->setTextAlignment(c, Qt::AlignCenter);
    item->setForeground(2, full ? QColor(0, 100, 0) : QColor(0, 0, 0));
    item->setSizeHint(0, ScaledSize(56, 56));
    ++RaidRowId;
}

// Ranking comes first because each row stores its index in the ranked vector. Rows are appended
// and then looked up by that same index for their tooltips, so the list must be empty on entry.
void RAIDProcessDialog::ShowRaidResults()
{
    GlobalApp& app = App();
    std::vector<RaidResult>& results = app.Raid.Results;
    RankRaidResults(results);
    const int level = app.Raid.Config.RaidLevel;
    bool tie = false;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const RaidResult& r = results[i];
        QString details = QStringLiteral("%1 ").arg(r.VolumeCount) + tr("Volume(s) found") + QLatin1Char('\n') +
                          tr("HDD Order") + QStringLiteral(": ") + RaidOrderText(r.MemberOrder, level, false);
        if (r.Tied) {
            // Every tied row is marked, but the advice under the list changes only when the second
            // row (index 1) ties with the first; ties further down do not affect the best choice.
            details += QLatin1Char('\n') + tr("Equal to the row above");
            tie = tie || i == 1;
        }
        const QString parity = level == 0 ? tr("No Parity") : RaidParityOrderName(r.ParityOrder);
        // A known start sector is every member's own; a searched one the result's.
        const std::uint64_t start = app.Raid.StartSectorUnknown ? r.StartSector : app.Raid.SavedMembers[0].StartSector;
        // A percentage of 100 gives a green "100%", and 99 stays black.
        AddRow(details, int(i), QStringLiteral("%1%").arg(r.Percentage), r.Percentage == 100, start, parity,
               QString::number(r.BlockSizeKib));
        // Rows of one score are ranked by the checks that look further,
        // then by what their files hold.
        RAIDTreeWidget->topLevelItem(int(i))
            ->setToolTip(2, tr("Further checks passed: %1 (copies, checksums, structures in their places)")
                                    .arg(r.Evidence) +
                                QLatin1Char('\n') +
                                tr("File contents: %1 (files that begin and go on as their types do, less those "
                                   "that do not)")
                                    .arg(r.Content));
    }
    RAIDTreeWidget->setColumnHidden(2, false);
    QString text = selectText();
    if (tie)
        text += QLatin1Char(' ') + tr("The first reconstructions rank equal: they list the same files. Scan "
                                      "each and preview a few files (pictures, documents) to tell which one "
                                      "reads them right.");
    SelectDescLabel->setText(text);
    app.Raid.ResultsAvailable = 1;
    ShowVolumeListButton->show();
    ScanningGroupBox->setTitle(tr("Important Information"));
}

// Describes the current configuration instead of an entry of Results, so its id is just the
// running row number and not an index.
void RAIDProcessDialog::AddConfigurationRow()
{
    const RaidState& raid = App().Raid;
    const QString details = QStringLiteral("%1 ").arg(raid.RaidVolumes.size()) + tr("Volume(s) found") +
                            QLatin1Char('\n') + tr("HDD Order") + QStringLiteral(": ") + raid.OrderText;
    const QString parity = raid.Config.RaidLevel == 0 ? QStringLiteral(": ") + tr("No Parity") : raid.ParityName;
    // Two sectors count as one KB: a block of 128 sectors is shown as "64 KB". The start sector
    // shown is the first member's.
    AddRow(details, RaidRowId, QString(), false, raid.Config.Members[0].StartSector, parity,
           QStringLiteral("%1 ").arg(raid.Config.BlockSizeSectors / 2) + tr("KB"));
}

// Prefers the ranked results of a search, then the volumes of a known-parameter run. With neither,
// the list stays empty and ResultsAvailable stays 0.
void RAIDProcessDialog::ShowSavedRaidResults()
{
    GlobalApp& app = App();
    app.Raid.ResultsAvailable = 0;
    if (!app.Raid.Results.empty()) {
        ShowRaidResults();
        return;
    }
    if (app.Raid.RaidVolumes.empty()) return;
    AddConfigurationRow();
    RAIDTreeWidget->setColumnHidden(2, true);
    app.Raid.ResultsAvailable = 1;
}

void RAIDProcessDialog::OnStopRaid()
{
    if (!worker_) return;
    // The run may end while the question is open, and OnRunEnded then empties worker_, hence the
    // second test. RequestStop only asks; the list is filled once the thread has finished.
    if (AskRaidQuestion(this, tr("Scanning process cannot be resumed from the current stage."),
                        tr("Do you wish to abort the scanning process?")) &&
        worker_)
        worker_->RequestStop();
}

void RAIDProcessDialog::OnRaidprocHelp() {}

// A click only selects; the choice is read when Show Volume List is pressed.
void RAIDProcessDialog::OnRaidVolListClicked(QTreeWidgetItem*, int) {}

// Applies the chosen result before the device nodes are made, so that they come from that
// reconstruction, and only then swaps the pages.
void RAIDProcessDialog::OnShowVolumeList()
{
    GlobalApp& app = App();
    QTreeWidgetItem* selected = nullptr;
    for (int i = 0; i < RAIDTreeWidget->topLevelItemCount() && !selected; ++i)
        if (RAIDTreeWidget->topLevelItem(i)->isSelected()) selected = RAIDTreeWidget->topLevelItem(i);
    // Applying a row nobody chose could make a wrong reconstruction the source.
    if (!selected) {
        ShowSmallMessage(tr("Select a RAID reconstruction in the list first."), 2);
        return;
    }
    const int index = selected->text(1).toInt();
    // With empty Results (a known-parameter run, now or saved) the configuration already in place
    // is the one listed, so there is nothing to apply.
    if ((RaidProcessMode == 1 || RaidProcessMode == 2) && !app.Raid.Results.empty())
        ApplyRaidResult(std::size_t(std::max(0, index)));
    CreateRaidDeviceNodes(false);

    if (auto* drivePage = qobject_cast<QWidget*>(app.DriveListPageInstance); drivePage && drivePage->isVisible())
        drivePage->hide();
    // The earlier recovery page is hidden, not deleted; the new one takes over
    // RaidRecoveryInstance in its constructor.
    if (auto* raidPage = qobject_cast<QWidget*>(app.RaidRecoveryInstance); raidPage && raidPage->isVisible())
        raidPage->hide();
    // Hiding also ends an exec() loop but is not a close, so after a plain show() WA_DeleteOnClose
    // would not act. deleteLater at the end covers that, and it waits for the event loop because
    // this slot was called by one of the dialog's own buttons.
    hide();
    auto* page = new RAIDRecovery(nullptr);
    page->show();
    page->OpenFlatMenu();
    deleteLater();
}

// Offered when no volume was found. It passes true where OnShowVolumeList passes false, and leaves
// the dialog open.
void RAIDProcessDialog::OnCreateRaidDisk()
{
    ComputeVirtualRaidSize();
    CreateRaidDeviceNodes(true);
}

void RAIDProcessDialog::RefreshDriveList()
{
    RebuildDriveListBehind(BusyDialog);
}

// Mode 1 and failed runs close at once. After a run that produced something the user must confirm;
// a yes rebuilds the drive list and ends RAID mode before closing, and a no keeps the dialog as it
// was.
void RAIDProcessDialog::OnClose()
{
    if (worker_) return;  // a run ends before the dialog can be left
    if (RaidProcessMode == 1 || RaidRunFailed) {
        close();
        return;
    }
    if (!AskRaidQuestion(this, QString(), tr("Do you want to go back to reconstruct RAID again with new parameters ?")))
        return;
    RefreshDriveList();
    App().RaidMode = 0;
    close();
}
