#pragma once
// The imaging-progress page: made by the create-image page for every
// imaging run. While the writer (QCreateImageThread) copies, the page shows
// the source and its range, a round gauge, the sector being read, the
// count of unreadable sectors and a Stop button. When the writer ends it
// shows the result (success, stop, or the failure and its reason; the
// unreadable sectors and the map that lists them), checks the new image,
// lists it with the volumes inside it, and lets the user scan a volume (a
// new results window) or hand a disk image to the lost-partition search.
//
// The rows of the image list carry the image's path, its list kind
// (5 volume image, 6 disk image, 7 volume inside a disk image) and a
// volume's start sector; a click makes that image or volume the scan
// source in image mode (imaging/ImageSource.h). The page keeps the list of
// images made (imaging/ImageHistory.h).

#include <QString>
#include <cstdint>

#include "imaging/ImageList.h"
#include "imaging/QCreateImageThread.h"
#include "imaging/widgets/ImageDetails.h"
#include "ui/kit/PageWindowFrame.h"

class QCreateImageGraph;
class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class CreatingImageWindow : public PageWindowFrame {
    Q_OBJECT
public:
    explicit CreatingImageWindow(QWidget* parent = nullptr);
    ~CreatingImageWindow() override;

    // Starts the writer on [start, end) into path; replace: the user agreed
    // to replace an existing file.
    void BeginImaging(const QString& path, const QString& start, const QString& end, bool replace = false);
    // Checks a new image and appends it (and its volumes) to the drive list.
    void VerifyCreatedImage(const QString& path);
    // Makes the image the source and shows its details; false when refused.
    bool ShowImageInfo(const QString& path);
    // Makes the volume at start inside the image the source and shows it.
    void ShowImageVolumeInfo(const QString& path, std::uint64_t start);
    // SectorRange := the whole clicked image.
    void SetRangeFromImage();
    // The image list from the drive list.
    void FillImageList();

    // Shows a details value, elided with the whole text as tool tip when it
    // is wider than its label.
    static void ShowValue(QLabel* label, const QString& text);

    QCreateImageThread Writer;
    QString runPath;
    QString clickedPath;
    int clickedKind = 0;

    QLabel* DrivePicture = nullptr;
    QLabel* Caption1 = nullptr;
    QLabel* Caption2 = nullptr;
    QLabel* Caption3 = nullptr;
    QLabel* Value1 = nullptr;
    QLabel* Value2 = nullptr;
    QLabel* Value3 = nullptr;
    QFrame* ProgressPanel = nullptr;
    QCreateImageGraph* Gauge = nullptr;
    QLabel* GaugeCaption = nullptr;
    QLabel* HeadingLabel = nullptr;
    QLabel* PathLabel = nullptr;
    QLabel* SectorLabel = nullptr;
    QLabel* UnreadableLabel = nullptr;
    QFrame* ResultPanel = nullptr;
    QLabel* ResultLabel = nullptr;
    QLabel* ResultDetails = nullptr;
    QTreeWidget* ImageTree = nullptr;
    QPushButton* StopButton = nullptr;
    QPushButton* ScanButton = nullptr;

signals:
    void OnGoBack();

public slots:
    void OnScan();
    void OnThisPage();
    void OnBack() override;
    void OnHome() override;
    void OnStop();
    void OnCreateImageAbortResult();
    void OnCreateImageSuccessResult();
    void OnCreateImageFailedResult(const QString& reason);
    void CreateImageSectorReadForDisk(const QString& sector, const QString& megabytes);
    void CreateImageProgValForDisk(quint64 value);
    void BadSectorProgressForDisk(quint64 unreadable);
    void CreateImageDisplayLableForDisk(const QString& name, quint64 start, quint64 end, quint64 stepUnits);
    void CreateImageMaxProgressForDisk();
    void OnImageClicked(QTreeWidgetItem* item, int column);
    void OnPreferencesEntry();

private:
    ImageDetailLabels details() const;
    void BuildSourcePanel();
    void BuildProgressPanel();
    void BuildResultPanel();
    void BuildBottomRow();
    void ConnectSignals();
    void SetToolbarEnabled(bool enabled);
    void EndOfRun(const QString& result, const QString& reason);
    void LeavePage();

    QGridLayout* sourceLayout_ = nullptr;
    QGridLayout* bottomLayout_ = nullptr;
};
