// The preview of the file selected in the results list.

#include <QCoreApplication>
#include <QFile>
#include <QGridLayout>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBrowser>

#include "ui/kit/SlidingSwitches.h"

#include "devices/GlobalApp.h"
#include "devices/Settings.h"
#include "preview/PreviewFileKinds.h"
#include "preview/OfficeConversion.h"
#include "preview/widgets/PreviewDocument.h"
#include "preview/widgets/PreviewPicture.h"
#include "results/window/ScanResults.h"
#include "store/FoundItemStore.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/ResultTrees.h"

namespace {

// The picture set of a placeholder: exactly 1, exactly 1.25, or 1.5 and
// more; any other scale has none (the label keeps what it shows).
QString PlaceholderFolder(float scale)
{
    // Six significant digits drop the noise of float arithmetic, so the exact comparisons below
    // can hold: 1.2500001 becomes "1.25" and matches, where the raw value would not. A scale such
    // as 1.1 matches nothing and gives an empty name.
    const double s = QString::number(double(scale), 'g', 6).toDouble();
    if (s == 1.0) return QStringLiteral("96-DPI");
    if (s == 1.25) return QStringLiteral("120-DPI");
    if (s >= 1.5) return QStringLiteral("144-DPI");
    return {};
}

bool SettingOn(const QString& key)
{
    return OpenInfoSettings()->value(key, false).toBool();
}

}  // namespace

void ScanResults::ConnectPreview()
{
    // The signal comes from the selection model the list has now. Qt views get a new one with
    // setModel, so the list's model must be in place before this runs.
    connect(FileList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ScanResults::OnRightTreeSelectionChange);
    previewExtractor_ = new PreviewExtractor(this);
    connect(previewExtractor_, &PreviewExtractor::Finished, this, &ScanResults::OnPreviewExtracted);
    // The program may end without deleting the window: the folder goes too.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { ResetPreview(true); });
    ConnectDocumentPreview();
    // The window owns this object through the unique_ptr, not as a Qt child. The queued connection
    // makes GetRunningPreview run from the window's event loop, whichever thread sends the
    // picture.
    runningPreview_ = std::make_unique<RunningPreview>();
    connect(runningPreview_.get(), &RunningPreview::SetPixmap, this, &ScanResults::GetRunningPreview,
            Qt::QueuedConnection);
    PreviewLoadingMovie = new QMovie(SetImage(QStringLiteral(":/images/RecoverPage/96-DPI/img_Loading.gif")), {},
                                     this);
}

// Previews a selection only when the setting allows it and a source is known. Changes that arrive
// while the list is being filled or check states are being updated are ignored.
void ScanResults::OnRightTreeSelectionChange()
{
    AssertGuiThread();
    if (!SettingOn(QStringLiteral("ShowPreviewDuringScanning"))) return;
    const GlobalApp& g = App();
    if (g.ListFillBusy || g.CheckStateBusy) return;
    if (PreviewSourceKind() == 0) return;
    PreviewSelectedFile();
}

// Ends whatever the pane shows or is loading. It runs before each new preview with removeFolder
// false, and at program end with true, which also waits for the extractor before the folder goes.
void ScanResults::ResetPreview(bool removeFolder)
{
    ReleaseMediaPreview();
    if (runningPreview_) runningPreview_->Stop();
    // The running job holds its own reference to this flag, so it can still read it after the
    // window lets go of its pointer on the next line.
    if (previewCancel_) previewCancel_->store(true);
    previewCancel_.reset();
    // A nonzero serial means this pane set FileDataBusy; otherwise the flag may belong to other
    // work and is left alone. With the serial at 0, a late result no longer matches in
    // OnPreviewExtracted and is dropped.
    if (previewBusySerial_) {
        previewBusySerial_ = 0;
        App().FileDataBusy = 0;
    }
    if (PreviewLoadingMovie) PreviewLoadingMovie->stop();
    ReleaseDocumentPreview();
    // The results go: no copy may still read for them.
    if (removeFolder && previewExtractor_) previewExtractor_->WaitIdle();
    if (removeFolder) PreviewFiles.Remove();
    else PreviewFiles.DeleteFiles();
}

// Sorts the first selected row into media, document, picture or nothing to show. Pictures and
// documents are copied out by the extractor, whose result arrives later in OnPreviewExtracted.
void ScanResults::PreviewSelectedFile()
{
    AssertGuiThread();
    GlobalApp& g = App();
    // FileDataBusy set by a copy of this pane is no reason to wait: the new
    // selection replaces it.
    if (g.WorkerBusy() || g.CheckStateBusy || (g.FileDataBusy && !PreviewExtracting())) return;
    ResetPreview(false);

    const int row = FileList->FirstSelectedRow();
    if (row < 0 || row >= FileList->Model()->RowCount()) {
        ShowClickToPreviewImage();
        return;
    }
    const MyRightTreeWidgetItem& item = FileList->Model()->Row(row);
    if (item.IsFolder()) {
        ShowClickToPreviewImage();
        return;
    }
    FoundItemRecord record;
    QString name;
    {
        // The name and the record are taken together under the read lock. The lock ends with this
        // block, so the slower work below uses the local copies, and item.entry is only tested for
        // null.
        auto lock = g.Store().ReadLock();
        name = item.NameView().toString();
        if (item.entry) record = item.entry->Record();
    }
    const PreviewPath path = ClassifyPreview(name);
    if (item.entry && (path == PreviewPath::Video || path == PreviewPath::Audio)) {
        PreviewMediaFile(record, name, path == PreviewPath::Video);
        return;
    }
    const bool document = path == PreviewPath::Document;
    // Rows without an entry end here whatever their name says, including video and audio, which
    // the test above lets through when entry is null.
    if (!item.entry || (path != PreviewPath::Picture && path != PreviewPath::CameraRaw && !document)) {
        ShowNoPreviewImage();
        return;
    }
    // Office files without LibreOffice: said at once, nothing is copied.
    if (document && ClassifyDocument(name) == DocumentKind::Office && OfficeConverter::FindProgram().isEmpty()) {
        ShowOfficeMissing();
        return;
    }
    const int kind = PreviewSourceKind();
    PreviewJob job;
    // Incremented before use, so a first serial of 1 stays distinct from 0, which stands for no
    // running copy. It is never reset here, and GetRunningPreview reads a nonzero value as a sign
    // that the user has already chosen a file.
    job.serial = ++previewSerial_;
    job.scanner = PreviewSourceScanner(kind);
    job.record = record;
    job.name = name;
    // For kind 5 the count also covers the bytes ahead of the data: Size 4096 with DataOffset 512
    // gives 4608. For any other kind it stays 4096.
    job.count = record.Size + (kind == 5 ? record.DataOffset : 0);
    if (document) job.count = DocumentCopyBytes(name, job.count);
    // Camera raw jobs get no file. Their path stays empty, and OnPreviewExtracted then decodes the
    // bytes held in the result.
    if (path == PreviewPath::Picture || document) {
        job.fd = PreviewFiles.CreateFile(record.Id, name, &job.path);
        if (job.fd < 0) {
            ShowNoPreviewImage();
            return;
        }
    }
    // Each job gets a fresh flag, so cancelling the previous one cannot stop this one.
    previewCancel_ = std::make_shared<std::atomic<bool>>(false);
    job.cancel = previewCancel_;
    previewName_ = name;
    // The serial and the busy flag are set before Run, so that even a quick result finds its
    // match. Run comes last because it takes the job over by move.
    previewBusySerial_ = job.serial;
    g.FileDataBusy = 1;
    ShowPreviewLoading();
    previewExtractor_->Run(std::move(job));
}

// Accepts only the result of the job now awaited. If job 4 was replaced by job 5, result 4 removes
// just its own file and leaves the busy flag and the loading movie to job 5.
void ScanResults::OnPreviewExtracted(const PreviewJobResult& result)
{
    AssertGuiThread();
    if (result.serial != previewBusySerial_) {
        // A copy that a newer selection replaced.
        if (!result.path.isEmpty()) QFile::remove(result.path);
        return;
    }
    previewBusySerial_ = 0;
    previewCancel_.reset();
    App().FileDataBusy = 0;
    if (PreviewLoadingMovie) PreviewLoadingMovie->stop();
    // A pending media entry claims the result before the name is looked at, since previewName_ is
    // set only for pictures and documents.
    if (mediaPending_ >= 0) {
        ShowExtractedMedia(result);
        return;
    }
    if (ClassifyPreview(previewName_) == PreviewPath::Document) {
        if (result.status == kItemReadFailed || result.cancelled || result.path.isEmpty()) {
            PreviewFiles.DeleteFiles();
            ShowNoPreviewImage();
        } else {
            // Unlike a picture, the document's file is kept: the viewer is given its path, and the
            // next ResetPreview clears it.
            ShowDocumentFile(result.path);
        }
        return;
    }
    const QSize box = PreviewBox(App().UiScale);
    const bool convert = SettingOn(QStringLiteral("ConvertPreview"));
    QImage image;
    // Only a failed read or a cancelled job rules out decoding. Any other status is tried, and a
    // picture that cannot be decoded stays null and ends in the no-preview image.
    if (result.status != kItemReadFailed && !result.cancelled) {
        // Bytes without a file are decoded under a fixed .jpg name, while a file is decoded under
        // the name of the selected item.
        if (result.path.isEmpty()) image = DecodePreviewBytes(result.data, box, convert, QStringLiteral("preview.jpg"));
        else image = DecodePreviewFile(result.path, box, convert, previewName_);
    }
    // The copy goes as soon as it was decoded.
    PreviewFiles.DeleteFiles();
    if (image.isNull()) ShowNoPreviewImage();
    else ShowPreviewPicture(image);
}

void ScanResults::GetRunningPreview(const QImage& image)
{
    AssertGuiThread();
    // After the scan a picture the user chose is not replaced by one that
    // was on its way.
    if (image.isNull() || (!App().WorkerBusy() && previewSerial_ != 0)) return;
    const float s = App().UiScale;
    const QSize fit = PreviewBox(s, false);
    QImage shown = image;
    // Pictures are only ever made smaller. In a box of 400 by 300, one of 1600 by 800 becomes 400
    // by 200, and one of 200 by 100 stays as it is.
    if (image.width() > fit.width() || image.height() > fit.height())
        shown = image.scaled(PreviewBox(s, App().WorkerBusy()), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // During a scan every picture gets the height of the box, so the
    // progress panel below does not move with each picture's shape.
    PreviewPicture->setMinimumHeight(App().WorkerBusy() ? PreviewBox(s, true).height() : 0);
    ShowPreviewPicture(shown);
}

void ScanResults::ShowPreviewLoading()
{
    for (QWidget* w : std::initializer_list<QWidget*>{PreviewPicture, DocumentPreview, PdfPageBar, PdfScrollArea})
        w->hide();
    PreviewPlaceholder->clear();
    PreviewPlaceholder->setAlignment(Qt::AlignCenter);
    PreviewPlaceholder->show();
    // Without a usable movie the placeholder simply stays blank, as it was cleared above.
    if (PreviewLoadingMovie && PreviewLoadingMovie->isValid()) {
        PreviewPlaceholder->setMovie(PreviewLoadingMovie);
        PreviewLoadingMovie->start();
    }
}

void ScanResults::ShowPlaceholder(const QString& path96)
{
    AssertGuiThread();
    for (QWidget* w : std::initializer_list<QWidget*>{PreviewPicture, DocumentPreview, PdfPageBar, PdfScrollArea})
        w->hide();
    if (PreviewLoadingMovie) PreviewLoadingMovie->stop();
    const QString folder = PlaceholderFolder(App().UiScale);
    if (!folder.isEmpty()) {
        QString path = path96;
        // The resource paths differ only in this folder, so at scale 1.25
        // ":/images/Resources/96-DPI/NoPreview.png" becomes
        // ":/images/Resources/120-DPI/NoPreview.png".
        path.replace(QLatin1String("96-DPI"), folder);
        PreviewPlaceholder->setPixmap(QPixmap(path));
    }
    PreviewPlaceholder->setAlignment(Qt::AlignCenter);
    PreviewPlaceholder->show();
}

void ScanResults::ShowClickToPreviewImage()
{
    ShowPlaceholder(QStringLiteral(":/images/Resources/96-DPI/img_ClickToPreview.png"));
}

void ScanResults::ShowNoPreviewImage()
{
    ShowPlaceholder(QStringLiteral(":/images/Resources/96-DPI/NoPreview.png"));
}

// Shows the picture at the size it has; fitting it to the box is left to the callers.
void ScanResults::ShowPreviewPicture(const QImage& image)
{
    AssertGuiThread();
    for (QWidget* w :
         std::initializer_list<QWidget*>{PreviewPlaceholder, DocumentPreview, PdfPageBar, PdfScrollArea})
        w->hide();
    PreviewPicture->setAlignment(Qt::AlignCenter);
    PreviewPicture->setPixmap(QPixmap::fromImage(image));
    PreviewPicture->show();
}

void ScanResults::ApplyResultsPreviewSwitch(bool on)
{
    AssertGuiThread();
    PreviewFrame->setVisible(on);
    FileList->show();
    SwitchBarGrid->setColumnStretch(0, 0);
    SwitchBarGrid->setColumnStretch(4, 1);
    ScanProgressTitle->setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    PhaseLabel->setFont(KitFont(QStringLiteral("Segoe UI"), 9));
    PreviewSwitchText->setText(on ? tr("Turn Off Preview") : tr("Turn On Preview"));
    PreviewSwitchIcon->setPixmap(SetPixmap(on ? QStringLiteral(":/images/RecoverPage/96-DPI/img_TurnoffPreview.png")
                                              : QStringLiteral(":/images/RecoverPage/96-DPI/img_TurnonPreview.png")));
    PreviewSwitchSlider->setValue(on ? 100 : 0);
    // Hiding the frame is not enough for a playing file, so playback is stopped as well.
    if (!on) StopMediaPlayback();
    App().ScanPreviewSwitchState = on ? 1 : 0;
}
