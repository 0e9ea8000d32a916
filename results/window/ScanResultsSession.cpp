// The scan session of the results window: the reset before a scan, the
// scanning-page set-ups, the start of the worker, Stop, the deep-scan
// notice, what the store hands over from the scanning thread, and the end
// of the scan.
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMovie>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBrowser>
#include <QTreeView>
#include <algorithm>
#include <memory>

#include "devices/GlobalApp.h"
#include "devices/Settings.h"
#include "results/window/ScanResults.h"
#include "scanners/optical/CDFilesys.h"
#include "store/FoundItemStore.h"
#include "ui/kit/BusyDialogs.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/kit/ResultTrees.h"
#include "ui/kit/RoundGauges.h"
#include "ui/kit/SearchBox.h"
#include "ui/kit/SlidingSwitches.h"

namespace {

// Carries a scan session through the window: it clears what the last run left, sets up the
// scanning page, picks and starts a worker, and applies what comes back while the worker runs.
// TreeChanged and SetStatusText pass their data to the window's thread by queued calls. Tree
// batches and folders to expand wait in pendingTree_ and pendingExpand_ until one paced timer
// empties both into FolderTree. The page set-up belongs before the start, because its reset marks
// the worker as ended and drops queued tree work. The running, busy and stop flags live in App()
// and are shared with the other result views.
enum LanguageFlag { German = 0, French = 1, Italian = 2, Spanish = 3, Japanese = 4, Chinese = 5 };

// FLAG is used as an index with no range check, so pass only the enumerators above. With no flag
// set every test fails and the callers fall through to their default.
bool Language(int flag)
{
    return App().LanguageFlags[std::size_t(flag)] != 0;
}

// Off when the key was never stored. OnSetSliderImage writes the same key, so a flip of the switch
// also decides the next scan's arrangement.
bool PreviewDuringScanningSetting()
{
    return OpenInfoSettings()->value(QStringLiteral("ShowPreviewDuringScanning"), false).toBool();
}

// The phase message's size in the two arrangements; the first language
// set among French, German, Italian and Spanish decides.
QSize PhaseMessageSize(bool previewOn)
{
    // These are unscaled sizes, which ApplyPreviewArrangement passes through ScaledSize. Japanese,
    // Chinese and no flag at all reach the last line, which is 40 high instead of 60.
    if (Language(French)) return previewOn ? QSize(550, 60) : QSize(700, 60);
    if (Language(German)) return previewOn ? QSize(535, 60) : QSize(670, 60);
    if (Language(Italian)) return previewOn ? QSize(550, 60) : QSize(732, 60);
    if (Language(Spanish)) return previewOn ? QSize(550, 60) : QSize(720, 60);
    return previewOn ? QSize(550, 40) : QSize(650, 40);
}

}  // namespace

// ---- Reset

void ScanResults::ResetScanSession()
{
    GlobalApp& g = App();
    // Counters, the busy and stop flags, the tree of the store's adders,
    // the file types met during a run, the current view.
    g.Store().ResetScanSession();
    // ResultsBusy tests these three together with the worker, so one left set would go on refusing
    // a save or a view switch.
    g.FileDataBusy = 0;
    g.CheckStateBusy = 0;
    g.ListFillBusy = 0;
    g.TreeBuildStarted = 0;
    // View 1 is the folder tree. ClearViewStashes sets ShownTreeView to 1 as well, and the two
    // must agree or ShowView would swap the wrong content.
    g.ResultView = 1;
    g.ResultsLeaveState = 0;
    SlideProgress = 0.0f;
    ProgressMaximum = 0;
    ElapsedText.clear();
    TimeLeftText.clear();
}

// Empties both lists and turns off the controls that act on results. It leaves the store alone,
// which lets PrepareScanningPage clear the entries after no row points at them.
void ScanResults::ResetResultViews()
{
    AssertGuiThread();
    GlobalApp& g = App();
    g.SetWorkerEnded();
    g.ResultsFromScanFile = 0;
    g.ScanStateSaved = 0;
    // Batches still waiting name tree nodes of the old session. Applied after the reset, they
    // would put old folders into the new tree.
    pendingTree_.clear();
    pendingExpand_.clear();
    FolderTree->Model()->Clear();
    FileList->Model()->Clear();
    // The views not on show keep their trees in stashes, whose nodes point at store entries too,
    // so clearing the two models is not enough.
    ClearViewStashes();
    SummaryLabel->clear();
    for (QPushButton* b : {TreeViewButton, FileTypeButton, DeletedListButton}) {
        b->setEnabled(false);
        b->setChecked(false);
    }
    for (QPushButton* b : {AboutButton, SettingsButton, ResumeMenuButton, BackButton, HomeButton, RecoverButton,
                           LabServicesButton})
        if (b) b->setEnabled(false);
    // Without a focus policy neither list can take the keyboard.
    FolderTree->setFocusPolicy(Qt::NoFocus);
    FileList->setFocusPolicy(Qt::NoFocus);
}

// ---- Scanning-page set-up

void ScanResults::SetupScanningPage()
{
    PrepareScanningPage(false);
}

void ScanResults::SetupDeepScanningPage()
{
    PrepareScanningPage(true);
}

// DEEP is set when a finished scan is started over. That path reports progress to the clearing
// dialog, shows the phase message, and starts the clock and clears the search box here. The order
// inside matters: session state first, then the views, then the store, then the page.
void ScanResults::PrepareScanningPage(bool deep)
{
    AssertGuiThread();
    GlobalApp& g = App();
    ResetScanSession();
    // Steps 4 and 5 continue the clearing that ClearResultsForDeepScan announced. OnDeepScan sends
    // 6 and the finish after this method returns.
    if (deep) emit CleanListProgress(4);
    ResetResultViews();
    // A scan starts from an empty store: the rows of the lists point at
    // entries, and the lists of this window (and of the window it
    // replaced, torn down before) are empty now.
    if (!ScanRunning()) g.Store().ClearResults();
    Icons.Clear();
    g.Store().ExtensionIconCache().clear();
    if (deep) emit CleanListProgress(5);

    StopButton->show();
    StopButton->setEnabled(true);
    for (QWidget* w : std::initializer_list<QWidget*>{RecoverButton, DeepScanButton, DeepScanIcon, DeepScanText,
                                                      SearchBox})
        w->hide();

    g.CurrentPhase = 2;
    g.PhaseText = tr("Phase 1 of 1");
    // The window keeps its own copy of the phase and caption. Both are set with the global ones so
    // that the label starts in agreement with them.
    ShownPhase = 2;
    ShownPhaseCaption = g.PhaseText;
    PhaseLabel->setText(ShownPhaseCaption);

    ScanAnimation->setMovie(ScanningMovie);
    ScanAnimation->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    // A movie with no file behind it is left stopped.
    if (!ScanningMovie->fileName().isEmpty()) ScanningMovie->start();

    for (RoundGauge* gauge : std::initializer_list<RoundGauge*>{ScanGraph, ScanSmallGraph}) {
        gauge->setMaximum(100.0);
        gauge->setValue(0);
    }

    for (QWidget* w : std::initializer_list<QWidget*>{FileList, PreviewPicture, DocumentPreview, PdfPageBar,
                                                      PdfPreviousButton, PdfNextButton, PdfPageLabel, PdfPageImage,
                                                      PdfScrollArea})
        w->hide();
    if (!deep) SummaryLabel->clear();

    PreviewPlaceholder->setAlignment(Qt::AlignCenter);
    PreviewPlaceholder->setPixmap(SetPixmap(QStringLiteral(":/images/Resources/96-DPI/img_Scan.png")));
    if (deep) LookingInValue->clear();

    ShowFitted(ScanStatusValue, tr("Scanning under progress, please wait..."));
    ShowFitted(FilesFoundValue, tr("Scanning for files & folders..."));
    TimeElapsedValue->setText(tr("Calculating..."));
    TimeLeftValue->setText(tr("Calculating..."));
    if (deep) {
        SetPhaseMessage(tr("Brisnel Kelvarinthos Windows is looking for your recoverable files."),
                        tr("This may take some time depending on the size and condition of your storage media."));
        PhaseMessageLabel->show();
        PageGrid->setRowStretch(4, 1);
        PageGrid->setRowStretch(7, 1);
    }

    // Comes after the general set-up because it decides the final visibility, fonts and sizes,
    // including the size of the phase message shown above.
    ApplyPreviewArrangement(PreviewDuringScanningSetting());

    if (!deep) {
        LookingInValue->clear();
    } else {
        g.ScanTimer.Start();
        SearchBox->OnClearSearchBox();
    }
}

// Can be called repeatedly, at page set-up and whenever the switch is flipped during a scan, since
// it sets the layout outright and does not toggle it. On shows the tree, the preview and the small
// gauge; off gives the room to the large gauge.
void ScanResults::ApplyPreviewArrangement(bool on)
{
    AssertGuiThread();
    for (QWidget* w : std::initializer_list<QWidget*>{FolderTreeFrame, FolderTree, TreeViewButton, FileTypeButton,
                                                      DeletedListButton})
        w->setVisible(on);
    SwitchBar->show();
    SwitchBar->setFixedHeight(Scaled(on ? 50 : 20));
    ProgressFrame->show();
    StatusPanel->show();
    ScanProgressTitle->show();
    PreviewFrame->setVisible(on);
    // With the preview on, the preview frame gives up height down to what
    // the progress panel leaves, so the panel fits the window at every scale.
    SetPreviewFrameHeight(false);
    ScanningHeaderLabel->setVisible(!on);
    SmallGraphLine->setVisible(on);
    SmallGraphFrame->setVisible(on);
    GraphFrame->setVisible(!on);
    // Only switched on here. With the preview off these two keep whatever visibility they had.
    if (on) {
        ScanAnimation->show();
        PhaseLabel->show();
    }
    // The spare width of the bar moves between the outer columns: column 0 takes it with the
    // preview off, column 4 with it on.
    SwitchBarGrid->setColumnStretch(0, on ? 0 : 1);
    SwitchBarGrid->setColumnStretch(4, on ? 1 : 0);
    ScanProgressTitle->setFont(KitFont(QStringLiteral("Segoe UI"), on ? 10 : 13));
    PhaseLabel->setFont(KitFont(QStringLiteral("Segoe UI"), on ? 9 : 12));
    PreviewSwitchText->setText(on ? tr("Turn Off Preview") : tr("Turn On Preview"));
    PreviewSwitchIcon->setPixmap(SetPixmap(on ? QStringLiteral(":/images/RecoverPage/96-DPI/img_TurnoffPreview.png")
                                              : QStringLiteral(":/images/RecoverPage/96-DPI/img_TurnonPreview.png")));
    // The slider is put at one of its ends. OnSetSliderImage reads 50 and above as on, so either
    // end reads back as the state applied here.
    PreviewSwitchSlider->setValue(on ? 100 : 0);
    PreviewSwitchSlider->setStyleSheet(SwitchStyleSheet());
    App().ScanPreviewSwitchState = on ? 1 : 0;
    MessageGrid->setRowMinimumHeight(0, on ? Scaled(5) : 0);
    MessageGrid->setRowStretch(0, 0);

    const int captionPoints = on ? 9 : 11;
    for (QLabel* caption : StatusCaptions)
        caption->setFont(KitFont(QStringLiteral("Segoe UI"), captionPoints, QFont::Bold));
    StatusCaptions[0]->setFixedHeight(Scaled(on ? 20 : 30));
    const bool european = Language(German) || Language(French) || Language(Italian) || Language(Spanish);
    // With the preview on, a German window gets 260 by 20 and one with none of the four flags 300
    // by 20. With it off the language makes no difference and each value is 350 by 30, before
    // scaling.
    const QSize valueSize = on ? (european ? QSize(260, 20) : QSize(300, 20)) : QSize(350, 30);
    for (QLabel* value : {LookingInValue, ScanStatusValue, FilesFoundValue, TimeElapsedValue, TimeLeftValue}) {
        value->setFont(KitFont(QStringLiteral("Segoe UI"), on ? 9 : 11));
        value->setFixedSize(ScaledSize(valueSize.width(), valueSize.height()));
    }
    const QSize message = PhaseMessageSize(on);
    PhaseMessageLabel->setFixedSize(ScaledSize(message.width(), message.height()));
}

void ScanResults::OnSetSliderImage()
{
    AssertGuiThread();
    // The middle counts as on: 49 gives off, 50 gives on.
    const bool on = PreviewSwitchSlider->value() >= 50;
    OpenInfoSettings()->setValue(QStringLiteral("ShowPreviewDuringScanning"), on);
    // The same switch serves two pages. While a worker is busy the scanning page is rearranged,
    // otherwise the results page is.
    if (App().WorkerBusy()) ApplyPreviewArrangement(on);
    else ApplyResultsPreviewSwitch(on);
}

// ---- Start

void ScanResults::ShowLookingIn(const QString& text)
{
    // Only a null string is ignored. An empty one that is not null still replaces the source text
    // and the label.
    if (text.isNull()) return;
    SourceText = text;
    ShowFitted(LookingInValue, text);
}

// From here on the store reports to this window. Each start calls it before its worker runs, so
// the first changes of a scan are not sent to an earlier sink.
void ScanResults::BecomeResultsSink()
{
    App().Store().SetResultsSink(this);
}

namespace {

// A new optical scanner for the scan about to start; the one of the last
// optical scan goes.
void ReplaceDiscScanner()
{
    // Deletes the old scanner, so no optical scan may be using it. Both callers have returned
    // already if a scan is running.
    GlobalApp& g = App();
    if (QObject* old = g.CdScanner) {
        // The lists are freed through ScannerBase before the object goes, and an object of another
        // type is just deleted.
        if (auto* scanner = qobject_cast<ScannerBase*>(old)) scanner->FreeScanLists();
        delete old;
    }
    g.CdScanner = new CDFilesys;
}

}  // namespace

// Starts the quick scan. The checks on the source come before the clock and the running flag, so a
// source that cannot be scanned returns with no scan marked as running.
void ScanResults::StartScan()
{
    AssertGuiThread();
    if (ScanRunning()) return;
    GlobalApp& g = App();
    const ScanSourceFacts source = ReadScanSource();
    if (source.optical) {
        if (!source.hasDiscDrive) return;
        ShowLookingIn(LookingInText(source, false));
        g.ScanTimer.Start();
        // A disc scan is marked with the same pair as a deep scan, even when started from here,
        // because a disc has no separate deep pass.
        g.SetScanRunning(false, true);
        ReplaceDiscScanner();
        static_cast<CDFilesys*>(g.CdScanner)->SetDiscRootName(DiscRootText(source));
        BecomeResultsSink();
        ResultsSource = EntrySource::Optical;
        CdScanThread.StartScan();
        return;
    }
    if (!source.hasNode) return;
    ShowLookingIn(LookingInText(source, false));
    ScanWorker* worker = nullptr;
    // The false asks for the quick scan's worker. A kind without a case here returns before
    // anything is marked as running, though the source text has already been shown.
    switch (ChooseScanWorker(source, false)) {
    case ScanWorkerKind::Ntfs: worker = &NtfsScanThread; break;
    case ScanWorkerKind::Fat: worker = &FatScanThread; break;
    case ScanWorkerKind::ExFat: worker = &ExFatScanThread; break;
    default: return;
    }
    g.ScanTimer.Start();
    g.SetScanRunning(true, false);
    BecomeResultsSink();
    // Remembered for the time the results stand; FlushTreeWork uses it to give a disc's root its
    // own picture.
    ResultsSource = worker == &NtfsScanThread ? EntrySource::Ntfs
                    : worker == &ExFatScanThread ? EntrySource::ExFat
                                                 : EntrySource::Fat;
    // The second argument tells the two scans apart: 0 here, 1 in StartDeepScan.
    if (worker == &NtfsScanThread) NtfsScanThread.StartScan(0, 0);
    else if (worker == &FatScanThread) FatScanThread.StartScan(0, 0);
    else ExFatScanThread.StartScan(0, 0);
}

// Expects cleared results and a prepared page, which OnDeepScan sees to first. The source is read
// again, and the worker is chosen with the deep flag, so it need not be the one that ran the quick
// scan.
void ScanResults::StartDeepScan()
{
    AssertGuiThread();
    if (ScanRunning()) return;
    GlobalApp& g = App();
    const ScanSourceFacts source = ReadScanSource();
    // A disc is scanned exactly as in StartScan; only the text for the source is asked for with
    // the deep flag.
    if (source.optical) {
        if (!source.hasDiscDrive) return;
        ShowLookingIn(LookingInText(source, true));
        g.ScanTimer.Start();
        g.SetScanRunning(false, true);
        ReplaceDiscScanner();
        static_cast<CDFilesys*>(g.CdScanner)->SetDiscRootName(DiscRootText(source));
        BecomeResultsSink();
        ResultsSource = EntrySource::Optical;
        CdScanThread.StartScan();
        return;
    }
    DeepScanButton->setEnabled(false);
    g.SetScanRunning(false, true);
    const ScanWorkerKind kind = ChooseScanWorker(source, true);
    ShowLookingIn(LookingInText(source, true));
    if (kind == ScanWorkerKind::None) return;
    g.ScanTimer.Start();
    BecomeResultsSink();
    // Anything other than NTFS and exFAT counts as FAT here, so a new worker kind needs its own
    // branch as well as its own case below.
    ResultsSource = kind == ScanWorkerKind::Ntfs    ? EntrySource::Ntfs
                    : kind == ScanWorkerKind::ExFat ? EntrySource::ExFat
                                                    : EntrySource::Fat;
    switch (kind) {
    case ScanWorkerKind::Ntfs: NtfsScanThread.StartScan(0, 1); break;
    case ScanWorkerKind::Fat: FatScanThread.StartScan(0, 1); break;
    case ScanWorkerKind::ExFat: ExFatScanThread.StartScan(0, 1); break;
    default: break;
    }
}

// ---- Stop and the deep-scan notice

void ScanResults::OnStop()
{
    AssertGuiThread();
    // The question is asked only while Stop is offered.
    if (!StopScanPrompt || !StopButton->isEnabled() || StopButton->isHidden()) return;
    StopScanPrompt->NoButton->setStyleSheet(MediumButtonActiveLook());
    StopScanPrompt->YesButton->setStyleSheet(MediumButtonLook());
    // The prompt is reused. A Yes still checked from the last time would otherwise be read as the
    // answer to this question.
    for (QPushButton* b : {StopScanPrompt->YesButton, StopScanPrompt->NoButton}) {
        b->setChecked(false);
        b->show();
    }
    StopScanPrompt->CancelButton->hide();
    StopScanPrompt->ProceedButton->hide();
    const StopPrompter& ask = CurrentStopPrompter();
    // A prompter that is set answers in place of the dialog. Otherwise exec() runs its own event
    // loop, so the scan goes on and can end while the question is open.
    const int result = ask ? ask(*StopScanPrompt) : StopScanPrompt->exec();
    if (result != QDialog::Accepted) return;
    // An answer given after the scan has ended changes nothing: the next
    // scan must not start stopped.
    if (!ScanRunning()) return;
    if (StopScanPrompt->YesButton->isChecked()) {
        App().RequestStop();
        // A run that ended between the test and the request leaves no
        // request behind.
        if (!ScanRunning()) App().WithdrawStopRequest();
    } else if (StopScanPrompt->NoButton->isChecked()) {
        // No also takes back a stop request made earlier.
        App().WithdrawStopRequest();
    }
}

// The reason travels as an int in the signal, and OnSwitchToDeepScanMode turns it back into the
// enumeration.
void ScanResults::RequestSwitchToDeepScanMode(DeepScanReason why)
{
    emit ShowSwitchToDeepScanMode(int(why));
}

void ScanResults::RequestSwitchToDeepScanModeClose()
{
    emit ShowSwitchToDeepScanModeClose();
}

void ScanResults::OnSwitchToDeepScanMode(int why)
{
    AssertGuiThread();
    // Its own words for each reason: "No data found" is not true of a
    // quick scan that read the root and its folders.
    if (why == int(DeepScanReason::NothingFound)) {
        SwitchToDeepScanNotice.ShowDefaultDetails();
    } else {
        // value() gives an empty string for an index the list does not have, so a reason with
        // fewer than two texts does not read out of range.
        const QStringList words = ScannerBase::DeepScanSwitchWords(DeepScanReason(why));
        SwitchToDeepScanNotice.ShowDetails(words.value(0), words.value(1));
    }
    // The size must be final before the move, which centres by it: a notice 300 wide over a centre
    // at x 500 gets its left edge at 350.
    SwitchToDeepScanNotice.adjustSize();
    const QRect area = frameGeometry();
    SwitchToDeepScanNotice.move(area.center() - QPoint(SwitchToDeepScanNotice.width() / 2,
                                                       SwitchToDeepScanNotice.height() / 2));
    SwitchToDeepScanNotice.show();
    SwitchToDeepScanNotice.StartBusyAnimation();
    // A close still pending from an earlier notice would cut this one short.
    switchNoticeClose_.stop();
    switchNoticeShown_.start();
}

void ScanResults::OnSwitchToDeepScanModeClose()
{
    AssertGuiThread();
    // Closed once it has been seen for its time; the deep scan goes on
    // meanwhile.
    const qint64 shown = switchNoticeShown_.isValid() ? switchNoticeShown_.elapsed() : kSwitchNoticeMinMs;
    // A notice closed too early gets a timer for the rest: were the minimum 2000 ms, one shown for
    // 500 ms would stay 1500 more. A clock that was never started counts as the full time, so the
    // notice closes at once.
    if (shown < kSwitchNoticeMinMs && SwitchToDeepScanNotice.isVisible()) {
        switchNoticeClose_.start(int(kSwitchNoticeMinMs - shown));
        return;
    }
    CloseSwitchNotice();
}

void ScanResults::CloseSwitchNotice()
{
    // Stopped here too, so that a direct close leaves no timer to fire at a later notice.
    switchNoticeClose_.stop();
    SwitchToDeepScanNotice.StopBusyAnimation();
    SwitchToDeepScanNotice.close();
}

// ---- What the store hands over (scanning thread)

void ScanResults::TreeChanged(std::vector<TreeChange> batch)
{
    // The shared pointer lets the queued call be copied without copying the batch, and lets the
    // batch be moved out when the call runs. It runs once, so the emptied vector is not read
    // again.
    auto changes = std::make_shared<std::vector<TreeChange>>(std::move(batch));
    // Queued on this window, so the batch arrives on its thread in the order sent, and is dropped
    // if the window is destroyed first.
    QMetaObject::invokeMethod(this, [this, changes] { QueueTreeBatch(std::move(*changes)); }, Qt::QueuedConnection);
}

void ScanResults::QueueTreeBatch(std::vector<TreeChange> batch)
{
    AssertGuiThread();
    pendingTree_.push_back(std::move(batch));
    ScheduleTreeWork();
}

void ScanResults::ScheduleTreeWork()
{
    if (!treeTimer_) {
        treeTimer_ = new QTimer(this);
        treeTimer_->setSingleShot(true);
        connect(treeTimer_, &QTimer::timeout, this, &ScanResults::FlushTreeWork);
    }
    // The waiting flush will take the new work too. Restarting the timer for each batch would put
    // the flush off for as long as batches keep coming.
    if (treeTimer_->isActive()) return;
    // The first work after a quiet spell goes at once, later work at the pace.
    const qint64 since = treeClock_.isValid() ? treeClock_.elapsed() : TreePaceMs;
    // Were the pace 200 ms, work arriving 50 ms after the last flush would wait 150 ms, and work
    // arriving after 300 ms would wait 0.
    treeTimer_->start(int(std::max<qint64>(0, TreePaceMs - since)));
}

// Applies all waiting tree changes, then the expansions. That order lets a folder added and asked
// for in the same round be found.
void ScanResults::FlushTreeWork()
{
    AssertGuiThread();
    if (treeTimer_) treeTimer_->stop();
    treeClock_.start();
    FolderTreeModel* model = FolderTree->Model();
    if (!pendingTree_.empty()) {
        std::vector<std::vector<TreeChange>> batches;
        // Swapped out before the model is touched, so batches queued meanwhile go to the next
        // flush and do not change the vector being walked.
        batches.swap(pendingTree_);
        bool sizeFirstColumn = false;
        for (const std::vector<TreeChange>& batch : batches) {
            model->ApplyTreeChanges(batch);
            for (const TreeChange& change : batch) {
                sizeFirstColumn = sizeFirstColumn || change.sizeFirstColumn;
                // The root of a disc shows the disc picture.
                if (ResultsSource == EntrySource::Optical && change.type == TreeChange::Type::Add &&
                    change.parentNode == kNoTreeNode)
                    if (FolderTreeNode* root = model->NodeOfStoreNode(change.node)) {
                        const QString disc = SetImage(QStringLiteral(":/images/CDDVD/96-DPI/cdroot.png"));
                        // Index 0 is used when the picture cannot be found.
                        root->icon = disc.isEmpty() ? 0 : model->AddIcon(QIcon(disc));
                        model->NodeChanged(root);
                    }
            }
        }
        if (sizeFirstColumn) FolderTree->setColumnWidth(0, Scaled(700));
    }
    if (pendingExpand_.empty()) return;
    std::vector<std::uint32_t> ids;
    // The same swap as for the batches: requests made while folders open wait for the next round.
    ids.swap(pendingExpand_);
    const FoundItemStore& store = App().Store();
    QModelIndex last;
    for (const std::uint32_t id : ids) {
        std::uint32_t storeNode = kNoTreeNode;
        {
            // The read lock covers only the lookup. It is released before expand(), whose signals
            // can run other code that wants the store.
            auto lock = store.ReadLock();
            storeNode = store.TreeNodeOfId(id);
        }
        FolderTreeNode* node = storeNode == kNoTreeNode ? nullptr : model->NodeOfStoreNode(storeNode);
        // An id without a node in the tree is dropped, not kept for a later flush.
        if (!node) continue;
        last = model->IndexOf(node);
        if (!FolderTree->isExpanded(last)) FolderTree->expand(last);
    }
    // Scrolling once, to the last folder that was found, keeps the view from jumping through each
    // one.
    if (last.isValid()) FolderTree->scrollTo(last);
}

// The text is captured by value, so the calling thread may change or drop its own string at once.
void ScanResults::SetStatusText(const QString& text)
{
    QMetaObject::invokeMethod(this, [this, text] { ProcessInfo(text); }, Qt::QueuedConnection);
}

void ScanResults::ExpandTreeTo(std::uint32_t id)
{
    TreeExpandThread.StartExpand(id);
}

void ScanResults::StartPreview(const FoundItemRecord* record, int kind)
{
    // The scanning thread, inside the adder: the scanner that reports is
    // the one of the kind, and nothing else touches it now, so where the
    // picture's bytes lie is asked here and read on the preview thread.
    if (!record || !runningPreview_) return;
    GlobalApp& g = App();
    QObject* scanner = nullptr;
    switch (kind) {
    case 1: scanner = g.FatScanner; break;
    case 2: scanner = g.NtfsScanner; break;
    case 3: scanner = g.ExFatScanner; break;
    case 4: scanner = g.CdScanner; break;
    default: return;
    }
    // Casting a null scanner gives null as well, so a kind whose scanner was never made ends here.
    auto* reader = qobject_cast<ScannerBase*>(scanner);
    if (!reader) return;
    const FoundItemRecord copy = *record;
    // The adders pick no picture above 2 MiB.
    constexpr std::uint64_t kRunningPreviewMaxBytes = 2097152;
    ItemReadPlan plan;
    if (!reader->PlanItemRead(copy, kRunningPreviewMaxBytes, plan)) return;
    QString name;
    {
        auto lock = g.Store().ReadLock();
        // The entry just added comes first among those of its id.
        g.Store().EntriesById().forEachValue(copy.Id, [&](const FoundItemRef* ref) {
            // Several entries can share an id, so the right one is known by its address. Returning
            // true goes on to the next entry, false ends the walk.
            if (&ref->Record() != record) return true;
            name = ref->NameText();
            return false;
        });
    }
    // Covers both an entry that was not found and one without a name; neither gets a preview.
    if (name.isEmpty()) return;
    runningPreview_->Request(std::move(plan), name);
}

// Only queues the id. The expansion waits for FlushTreeWork, which applies the pending changes
// first, so the folder may still be on its way when this is called.
void ScanResults::OnTreeItemExpand(unsigned long id)
{
    AssertGuiThread();
    pendingExpand_.push_back(std::uint32_t(id));
    ScheduleTreeWork();
}

// ---- End of the scan

// ---- Clearing the results

void ScanResults::OnCleanListStarted(quint32 count)
{
    AssertGuiThread();
    BusyDialog->progressBar->reset();
    // The bar counts in int, so a count of 3000000000 is cut to 2147483647 and does not turn
    // negative.
    BusyDialog->progressBar->setMaximum(int(std::min<quint32>(count, INT32_MAX)));
    BusyDialog->TitleLabel->setText(tr("Cleaning List"));
    BusyDialog->InfoLabel->setText(tr("Cleaning temporary list, Please wait..."));
    BusyDialog->StartBusyAnimation();
    BusyDialog->show();
}

void ScanResults::OnCleanListProgress(quint32 value)
{
    AssertGuiThread();
    QProgressBar* bar = BusyDialog->progressBar;
    // A value above the maximum is dropped: with 120 announced, 100 moves the bar and 121 does
    // not. A maximum of 0 lets every value through.
    if (bar->maximum() == 0 || value <= quint32(bar->maximum())) bar->setValue(int(std::min<quint32>(value, INT32_MAX)));
}

void ScanResults::OnCleanListFinished()
{
    AssertGuiThread();
    BusyDialog->StopBusyAnimation();
    BusyDialog->hide();
}

// ---- Entries whose parts come later

void ScanResults::OnItemStop()
{
    // Only raises a flag; this call itself cuts nothing short.
    App().StopListFill = 1;
}

// The same flag guards OnResumeScanEntry: while it is 0 the user gets the notice and the
// preferences are not opened.
void ScanResults::OnPreferencesEntry()
{
    if (!App().PreferencesWindow) {
        ShowNotAvailable();
        return;
    }
    OnPreferences();
}

