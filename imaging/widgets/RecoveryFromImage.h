#pragma once
// The recovery-from-image page: the images made earlier (the "Imaging"
// list of the info settings) and files the user adds, each disk image with
// the volumes inside it. A click on a row makes that image, or that volume,
// the scan source in image mode and shows what it is; Scan scans a volume
// (volume image or volume inside a disk image) in a new results window, or
// hands a whole disk image to the lost-partition search. Back and Home give
// the machine's drives back: the drive list is rebuilt and image and RAID
// modes end.
//
// Rows keep, in hidden columns, the volume's start sector (1), the list
// kind (3, ImageListKind) and the image's path (4).

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

#include "imaging/ImageList.h"
#include "imaging/widgets/ImageDetails.h"
#include "ui/kit/PageWindowFrame.h"
#include "ui/pages/PageServices.h"

class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class RecoveryFromImage : public PageWindowFrame, public RecoveryFromImageService {
    Q_OBJECT
public:
    explicit RecoveryFromImage(QWidget* parent = nullptr);
    ~RecoveryFromImage() override;

    // Disables Scan and lists the remembered images again, the first one
    // picked.
    void ReloadImageList() override;
    // Clears the tree and fills it from the "Imaging" list.
    void LoadImageList();
    // The volume rows under the listed disk image's row.
    void ListImagePartitions(const QString& path);
    // True when any row (volume rows too) carries path.
    bool IsImageListed(const QString& path) const;
    // True when the last load listed path.
    bool IsListedImagePath(const QString& path) const;
    // The image readers on this page's details panel.
    bool ReadImageFooter(const QString& path);
    void SetImageSectorRange();
    bool ShowImageVolumeDetails(const QString& path, std::uint64_t start);

    // How Add asks for a file (tests answer for the user).
    using FileChooser = std::function<QString(QWidget* parent, const QString& caption, const QString& folder)>;
    static void SetFileChooser(FileChooser chooser);

    QTreeWidget* ImageTree = nullptr;
    QFrame* ListPanel = nullptr;
    QPushButton* AddButton = nullptr;
    QPushButton* RemoveButton = nullptr;
    QPushButton* ResetButton = nullptr;
    QPushButton* ScanButton = nullptr;
    QLabel* DrivePicture = nullptr;
    QLabel* Caption1 = nullptr;
    QLabel* Caption2 = nullptr;
    QLabel* Caption3 = nullptr;
    QLabel* Value1 = nullptr;
    QLabel* Value2 = nullptr;
    QLabel* Value3 = nullptr;

    QString SelectedImagePath;
    int SelectedListKind = 0;
    QStringList ListedImagePaths;

signals:
    void OnGoBack();

public slots:
    void OnAdd();
    void OnRemove();
    void OnDefault();
    void OnScan();
    void OnThisPage();
    void OnBack() override;
    void OnHome() override;
    void OnImageClicked(QTreeWidgetItem* item, int column);

private:
    ImageDetailLabels details() const;
    QTreeWidgetItem* AddImageRow(const ListableImage& image);
    void BuildDetailsPanel();
    void BuildListPanel();
    void BuildBottomRow();
    void ConnectSignals();
    void LeavePage();

    QGridLayout* detailsLayout_ = nullptr;
    QGridLayout* bottomLayout_ = nullptr;
};
