#pragma once
// The "Resume Recovery" page: the saved scans (scan-state files and
// lost-volume scan files named by the info settings' arrays), the details
// of the one selected, adding a file by hand, removing a row, reloading the
// list, and resuming the selected scan.
//
// Resuming a scan-state file first rebuilds the drive list on the page's
// own QThreadLoad (the medium may have been attached since), then asks the
// file's scanner whether the scanned medium is there
// (ThreadForSavingScanInfo::CheckScanFile). When it is, a new results
// window takes the place of the current one (RecreateResultsWindow, resume
// variant) and loads the file; when it is not, the scanner's hint names the
// medium in a message. A lost-volume scan file goes to the lost-partition
// page.
//
// The page is a QWidget; the preferences window hosts it.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "devices/ReloadThread.h"

class QLabel;
class QMovie;
class QPushButton;
class QTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

class ResumeRecovery : public QWidget {
    Q_OBJECT
public:
    // List codes of the rows (column 3).
    enum : int { LostVolumeRow = 4, ScanStateRow = 5 };

    explicit ResumeRecovery(QWidget* parent = nullptr);
    ~ResumeRecovery() override;

    // Reloads the list (whoever shows the page calls it).
    void RefreshSavedScanList();
    // The size text of a file: "1.5 GB", "0.99 KB", "0 KB".
    static QString SizeOfDrive(long long bytes);
    // Whether a row's path (column 4) is exactly path.
    bool AlreadyAdded(const QString& path) const;
    // Whether path is among the paths listed while the list loads.
    bool IsPathListed(const QString& path) const;
    // Banner, copyright line and file kind (11, or 12 for the lost-volume
    // file); a file that cannot be opened passes. Keeps the description
    // and date of the file.
    bool ValidateScanInfoFile(const QString& path);
    bool ValidateLostVolumeScanFile(const QString& path);
    void ShowSavedScanInfo(const QString& path);
    void ShowLostVolumeScanInfo(const QString& path);
    void LoadSavedScanList();
    // Hides the visible page windows, remembering them, and shows the
    // remembered one again.
    void HideVisiblePages();
    void ShowRememberedPage();
    // The page back from its refresh display.
    void EndRefreshDisplay();

    // The file dialog of Add (tests answer it). Empty: Qt's file dialog.
    using FileChooser = std::function<QString(QWidget* parent)>;
    static void SetFileChooser(FileChooser chooser);

    // The form.
    QLabel* ResumeRecoveryTopLabel = nullptr;
    QLabel* ResumeRecoveryDetailsLabel = nullptr;
    QTreeWidget* m_pSavedScanTreeWidget = nullptr;
    QTextEdit* InformationTextEdit = nullptr;
    QPushButton* AddButton = nullptr;
    QPushButton* RemoveButton = nullptr;
    QPushButton* DefaultButton = nullptr;
    QPushButton* ResumeRecoveryButton = nullptr;
    QLabel* LoadingLabel = nullptr;
    QLabel* ProgressLabel = nullptr;

    // The selected entry.
    QString SelectedPath() const { return selectedPath_; }
    int SelectedCode() const { return code_; }
    bool ResumePending() const { return resume_; }

signals:
    void HintOfDrive(QString);
    // A drive of the scanned drive's size (or the image file) is there but
    // does not hold the scanned volume, or more than one drive could hold
    // it: the refusal's words and the name.
    void HintOfChangedDrive(QString, QString);

public slots:
    void RequestDriveHint(const QString& text);
    void RequestChangedDriveHint(const QString& words, const QString& name);
    void OnAdd();
    void OnRemove();
    void OnDefault();
    void OnContinue();
    void OnSaveScanClicked(QTreeWidgetItem* item, int column = 0);
    void OnItemDoubleClicked(QTreeWidgetItem* item, int column = 0);
    void OnRefreshingList();
    void OnRefreshedShow();
    void OnHintForConnectDrive(const QString& text);
    void OnHintForChangedDrive(const QString& words, const QString& name);
    void OnThisPage();
    void OnNotValidFile();

private:
    void buildForm();
    void applyLooks();
    bool validate(const QString& path, int kind);
    QTreeWidgetItem* addRow(const QString& path, int code);
    void showDetails(const QString& path, int kind);
    void resumeLostVolumes();
    bool refreshing() const;

    QThreadLoad loader_;
    int code_ = 0;
    QStringList listed_;
    QString selectedPath_;
    bool resume_ = false;
    QMovie* movie_ = nullptr;
    QString description_;
    QString dateText_;
    QList<QPointer<QWidget>> remembered_;
    bool homeRemembered_ = false;
};
