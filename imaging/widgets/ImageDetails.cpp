/*
 * Turns a picked image, or a volume inside one, into the current scan source, describes it in
 * three label pairs, and starts the scan or search on it. The Show functions select the source
 * first and write to the labels only once that has succeeded. The Scan functions then work on the
 * shared state in App(), so a source must have been selected before them. LeaveImagePage ends this
 * by rebuilding the drive list and resetting the modes.
 */
#include "imaging/widgets/ImageDetails.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMutexLocker>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "imaging/ImageList.h"
#include "imaging/ImageSource.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/kit/PageWindowFrame.h"
#include "ui/pages/PageServices.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ImageDetails", text);
}

}  // namespace

// The width is read at call time, so the label needs its final size first. Text exactly as wide as
// the label still fits: at 200 pixels, a 200-pixel text is shown whole and a 201-pixel one is
// elided. The tool tip is cleared when the text fits, so one from an earlier value cannot linger.
void ShowDetailValue(QLabel* label, const QString& text)
{
    const QFontMetrics metrics(label->font());
    if (metrics.horizontalAdvance(text) <= label->width()) {
        label->setText(text);
        label->setToolTip(QString());
        return;
    }
    label->setText(metrics.elidedText(text, Qt::ElideRight, label->width()));
    label->setToolTip(text);
}

bool ShowImageInfoIn(const ImageDetailLabels& labels, const QString& path)
{
    ImageInfo info;
    const ImageCheck check = SelectWholeImage(path, &info);
    if (check == ImageCheck::NotOpened || check == ImageCheck::BadName) {
        ShowSmallMessage(tr("Undefined Image Format"), 2);
        return false;
    }
    if (check != ImageCheck::Ok) return false;
    labels.Caption[0]->setText(tr("Image Location:"));
    ShowDetailValue(labels.Value[0], path);
    labels.Caption[1]->setText(tr("Image Created On:"));
    ShowDetailValue(labels.Value[1], info.Footer.DateText);
    labels.Caption[2]->setText(tr("Image Type:"));
    QString type;
    switch (info.Kind()) {
    case ImageKindDisk: type = tr("Physical Disk Image "); break;
    case ImageKindRemovable: type = tr("Removable Disk Image "); break;
    case ImageKindOptical: type = tr("CD Image "); break;
    case ImageKindVolume: type = tr("Local Disk Image "); break;
    default: break;
    }
    ShowDetailValue(labels.Value[2], type);
    return true;
}

bool ShowImageVolumeInfoIn(const ImageDetailLabels& labels, const QString& path, std::uint64_t start)
{
    if (!SelectImageVolume(path, start)) return false;
    QString size, fileSystem;
    {
        // The node belongs to the shared drive list, so its texts are copied under the lock and
        // the labels are filled after it is released.
        QMutexLocker lock(&DriveListLock());
        const DriveNode* node = App().CurrentDrive;
        if (!node || !node->NodeRecord) return false;
        size = node->NodeRecord->VolumeSizeText;
        fileSystem = node->NodeRecord->FileSystemName;
        // Both pairs start as the whole volume: sectors 2048 to 206847 give {2048, 206847, 2048,
        // 206847}.
        App().SectorRange = {node->NodeRecord->StartSector, node->NodeRecord->EndSector,
                             node->NodeRecord->StartSector, node->NodeRecord->EndSector};
    }
    labels.Caption[0]->setText(tr("Local Disk Size:"));
    ShowDetailValue(labels.Value[0], size);
    labels.Caption[1]->setText(tr("File System:"));
    labels.Value[1]->setText(fileSystem);
    // This label may hold the tool tip of an elided date from ShowImageInfoIn; setText alone would
    // leave it there.
    labels.Value[1]->setToolTip(QString());
    labels.Caption[2]->setText(tr("Local Disk Type:"));
    ShowDetailValue(labels.Value[2], tr("Local Disk in Disk Image"));
    return true;
}

bool ScanPickedImageVolume(PageWindowFrame* page)
{
    GlobalApp& g = App();
    g.BuildSelectedExtensionList();
    // The window is made before the page is touched, so a failure leaves the page open and usable.
    // When a worker is busy, no message is shown from here.
    QWidget* window = RecreateResultsWindow(page);
    if (!window) {
        if (!App().WorkerBusy()) ShowNotAvailable();
        return false;
    }
    page->CloseFlatMenu();
    page->hide();
    g.DiscSourceFlag = 0;
    if (auto* results = AsService<ScanResultsService>(window)) results->StartScan();
    window->show();
    if (auto* frame = qobject_cast<PageWindowFrame*>(window)) frame->OpenFlatMenu();
    return true;
}

bool SearchPickedImage(PageWindowFrame* page)
{
    return ShowLostVolumeSearch(page);
}

// Kinds 5 and 7 are scanned; 6 goes to the search, as does 0, the value before a row is clicked.
void ScanPickedImageRow(PageWindowFrame* page, int rowKind)
{
    if (rowKind == ImageListVolume || rowKind == ImageListImageVolume)
        ScanPickedImageVolume(page);
    else
        SearchPickedImage(page);
}

void LeaveImagePage(PageWindowFrame* page)
{
    GlobalApp& g = App();
    CCreateDiskDriveList builder;
    builder.BuildDriveList();
    {
        // CurrentDrive is shared, so it is cleared under the lock that guards its reading above.
        QMutexLocker lock(&DriveListLock());
        g.CurrentDrive = nullptr;
    }
    page->CloseFlatMenu();
    g.RaidMode = 0;
    g.ImageMode = 0;
    page->hide();
}
