// Audio and video of the selected file, played in the preview pane.

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTextBrowser>
#include <algorithm>

#include "devices/GlobalApp.h"
#include "preview/PreviewMediaLimits.h"
#include "preview/widgets/PreviewMedia.h"
#include "results/window/ScanResults.h"

// Extracts the selected audio or video file to a preview file and plays it in the preview frame.
// PreviewMediaFile fills a job, marks the preview busy and hands the job to the extractor.
// ShowExtractedMedia takes the result and either falls back to the no-preview picture or opens the
// extracted path in the player. mediaPending_ links the two: 1 for video, 0 for audio, -1 once
// nothing is awaited, so it is set before the job runs.
void ScanResults::PreviewMediaFile(const FoundItemRecord& record, const QString& name, bool video)
{
    AssertGuiThread();
    GlobalApp& g = App();
    const int kind = PreviewSourceKind();
    PreviewJob job;
    job.serial = ++previewSerial_;
    job.scanner = PreviewSourceScanner(kind);
    job.record = record;
    job.name = name;
    const std::uint64_t size = record.Size + (kind == 5 ? record.DataOffset : 0);
    // The smaller value wins: a size of 50 with a limit of 20 gives a count of 20.
    job.count = std::min(size, MediaPreviewLimit(name));
    job.fd = PreviewFiles.CreateFile(record.Id, name, &job.path);
    if (job.fd < 0) {
        ShowNoPreviewImage();
        return;
    }
    previewCancel_ = std::make_shared<std::atomic<bool>>(false);
    job.cancel = previewCancel_;
    previewName_ = name;
    previewBusySerial_ = job.serial;
    mediaPending_ = video ? 1 : 0;
    g.FileDataBusy = 1;
    ShowPreviewLoading();
    previewExtractor_->Run(std::move(job));
}

void ScanResults::ShowExtractedMedia(const PreviewJobResult& result)
{
    const bool video = mediaPending_ == 1;
    mediaPending_ = -1;
    if (result.cancelled || result.status == kItemReadFailed) {
        PreviewFiles.DeleteFiles();
        ShowNoPreviewImage();
        return;
    }
    // The player is made for the first media file and then reused. Column 4 follows the four
    // preview widgets that CreateScanProgressPanel puts in columns 0 to 3.
    if (!MediaPlayer) {
        MediaPlayer = new PlayerWindow(App().UiScale, PreviewFrame);
        if (auto* grid = qobject_cast<QGridLayout*>(PreviewFrame->layout())) grid->addWidget(MediaPlayer, 0, 4);
        connect(MediaPlayer, &PlayerWindow::Unplayable, this, [this] {
            StopMediaPlayback();
            ShowNoPreviewImage();
        });
    }
    for (QWidget* w :
         std::initializer_list<QWidget*>{PreviewPlaceholder, PreviewPicture, DocumentPreview, PdfPageBar, PdfScrollArea})
        w->hide();
    MediaPlayer->show();
    MediaPlayer->OpenFile(result.path, video, previewName_);
    if (App().ShowMediaPreviewNotice && !MediaNotice) {
        // Application-modal: no other row can be chosen while it is open.
        auto* notice = new QMessageDialog(this);
        notice->setWindowModality(Qt::ApplicationModal);
        notice->show();
        MediaNotice = notice;
    }
}

void ScanResults::StopMediaPlayback()
{
    if (!MediaPlayer) return;
    MediaPlayer->StopPlayback();
    MediaPlayer->hide();
}

void ScanResults::ReleaseMediaPreview()
{
    mediaPending_ = -1;
    StopMediaPlayback();
}
