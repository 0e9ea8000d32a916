#pragma once
// The dialog that runs a RAID reconstruction and lets the user pick its
// outcome: mode 0 tries the parameters the user gave, mode 2 searches the
// candidates, mode 1 lists the results of the last run again. The run works
// on a worker thread (raid/RaidSearch.h) while the dialog shows its
// progress; Stop ends a search between candidates and keeps what it found.
// Show Volume List applies the selected reconstruction and opens a RAID
// recovery page on its virtual disk; Create Virtual RAID Drive adds the
// virtual disk alone. The dialog deletes itself when it is closed.

#include <QPointer>
#include <cstdint>
#include <memory>

#include "raid/RaidSearch.h"
#include "raid/widgets/RaidForms.h"
#include "ui/kit/FramelessWindow.h"

class ProgressDlg;
class QGridLayout;
class QTreeWidgetItem;

class RAIDProcessDialog : public FramelessDialog, public Ui::RAIDProcessDlg {
    Q_OBJECT
public:
    explicit RAIDProcessDialog(std::uint8_t mode, QWidget* parent = nullptr);
    ~RAIDProcessDialog() override;

    // Starts the run of the dialog's mode (mode 1 lists at once).
    void StartRaidProcess();
    // Ranks App().Raid.Results and lists them.
    void ShowRaidResults();
    void ShowSavedRaidResults();
    // True while a run works.
    bool RunActive() const { return worker_ != nullptr; }
    RaidRunWorker* Worker() const { return worker_.get(); }

    // What the last run did (candidates, tested, stopped).
    RaidSearchReport LastReport;
    std::uint8_t RaidProcessMode = 0;
    std::uint8_t RaidRunFailed = 0;
    int RaidRowId = 0;
    ProgressDlg* BusyDialog = nullptr;
    QPushButton* CloseButton = nullptr;
    QGridLayout* TitleLayout = nullptr;

signals:
    // The run has ended and the dialog shows its outcome.
    void RunFinished();

public slots:
    void OnClose();
    void OnStopRaid();
    void OnRaidprocHelp();
    void OnShowVolumeList();
    void OnRaidVolListClicked(QTreeWidgetItem* item, int column);
    void OnCreateRaidDisk();

private slots:
    void OnProgressMaximum(qulonglong maximum);
    void OnProgressValue(qulonglong value);
    void OnRunEnded();

private:
    void SetUpList();
    void AddRow(const QString& details, int id, const QString& score, bool full, std::uint64_t start,
                const QString& parity, const QString& block);
    void AddConfigurationRow();
    void ShowRunningState(const QString& groupTitle);
    void RefreshDriveList();

    std::unique_ptr<RaidRunWorker> worker_;
    std::uint64_t progressDivisor_ = 1;
};
