#pragma once
// The one application-wide state object.
//
// Pages, scanners and workers share what is here: the pages and scanners
// that exist, the drive list and the chosen source, the source switches,
// the recovery categories, the found-item store, counters, paths and
// settings. Members that cross threads (the worker flags) are atomics; the
// rest follow the rule that only one worker of a kind runs at a time and
// pages do not change shared members while it runs.
//
// Window and scanner pointers are held as QObject*: the engine does not
// know the widget classes; the GUI casts them back with qobject_cast.

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QRect>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTime>
#include <array>
#include <cstdint>
#include <memory>

#include "devices/DynamicDisk.h"
#include "devices/RaidReader.h"
#include "devices/ScanClock.h"
#include "devices/Types.h"
#include "devices/WorkerFlags.h"

struct DriveNode;
class CCDInfo;
class FoundItemStore;
class HeaderList;

class GlobalApp : public QObject {
    Q_OBJECT
public:
    GlobalApp();
    ~GlobalApp() override;
    GlobalApp(const GlobalApp&) = delete;
    GlobalApp& operator=(const GlobalApp&) = delete;

    // Sets the defaults and reads the program settings.
    void Init();

    // ---- Windows and scanners (owned by their pages and by ResetSession)
    QObject* HomeWindow = nullptr;
    QObject* DriveListPage = nullptr;
    QObject* CreateImagePage = nullptr;
    QObject* LostPartitionPage = nullptr;
    QObject* PreferencesWindow = nullptr;
    QObject* ResultsWindow = nullptr;
    QObject* ResultsWindowInstance = nullptr;
    QObject* HomeWindowInstance = nullptr;
    QObject* DriveListPageInstance = nullptr;
    QObject* CreateImagePageInstance = nullptr;
    QObject* CreatingImageWindowInstance = nullptr;
    QObject* RecoveryFromImageInstance = nullptr;
    QObject* LostPartitionPageInstance = nullptr;
    QObject* ResumeRecoveryInstance = nullptr;
    QObject* RaidRecoveryInstance = nullptr;
    QObject* FatScanner = nullptr;
    QObject* NtfsScanner = nullptr;
    QObject* ExFatScanner = nullptr;
    QObject* CdScanner = nullptr;
    QObject* UdfScanner = nullptr;
    QObject* HfsScanner = nullptr;
    CCDInfo* OpticalInfo = nullptr;
    int VolumeHandle = -1;  // descriptor of a volume opened for optical reads

    // ---- Drive list and sources
    // DriveList, DriveListCursor, CurrentDrive, NextDriveId and OpticalInfo
    // are used under DriveListLock() (devices/DriveList.h).
    DriveNode* DriveList = nullptr;
    DriveNode* DriveListCursor = nullptr;
    DriveNode* CurrentDrive = nullptr;
    std::uint16_t NextDriveId = 0;
    std::uint8_t FixedDiskCount = 0;
    std::uint8_t RemovableDiskCount = 0;
    std::atomic<std::uint8_t> ImageMode{0};
    QString ImagePath;
    std::atomic<std::uint8_t> RaidMode{0};
    RaidState Raid;        // RAID configuration, layout table, found volumes (RaidReader.h)
    DynamicDiskState Ldm;  // dynamic-disk records and the volume being read (DynamicDisk.h)
    std::uint32_t DiscSourceFlag = 0;
    std::uint8_t CdSectorMode = 0;
    std::uint32_t CdSectorSize = 0;
    std::array<std::uint64_t, 4> SectorRange{};  // lowest start, highest end, chosen start, chosen end
    // The sector-range dialog's display: the bounds of the spin boxes in
    // display units, and while EightSectorUnits is 1 (values in units of 8
    // sectors) the lowest start and highest end modulo 8.
    std::uint64_t SectorRangeUnitMin = 0;
    std::uint64_t SectorRangeUnitMax = 0;
    std::uint8_t EightSectorUnits = 0;
    std::uint64_t SectorRangeStartRemainder = 0;
    std::uint64_t SectorRangeEndRemainder = 0;
    // 1 while the source selected on the create-image page still has to
    // load its whole range into the sector-range dialog.
    std::uint8_t RangeNeedsLoad = 0;
    // The drive-list id of the source selected on the create-image page, -1
    // for none.
    int ImagingSelectedId = -1;
    // The image writer's state of its current run: the step needed the
    // sector-by-sector fallback; a write to the image file failed.
    AtomicFlag ImagingPieceFailed{0};
    AtomicFlag ImagingDiskFull{0};
    std::uint8_t ScanLocationKind = 0;          // 0 drive, 1 My Documents, 2 Desktop, 3 folder
    QString ScanLocationPath;

    // ---- Categories, filters and saving options
    // all data, office documents, folders, (unused), e-mails, photos, videos, audio
    std::array<std::uint8_t, 8> RecoveryCategoryFlags{};
    QStringList SelectedExtensionList;  // upper case, no dot; empty: no filter
    QStringList SaveFilterList;
    std::uint8_t SaveFilterMode = 0;  // 0 include only, 1 exclude
    std::uint8_t SaveZipEnabled = 0;
    std::uint8_t SaveWholeResult = 0;
    std::uint8_t SaveRecoveryOption = 1;  // 0 all but deleted, 1 all, 2 only deleted
    std::uint8_t SaveZipMode = 0;         // 0 one archive per file, 1 one archive
    // skip, skip all, rename, rename all, overwrite, overwrite all
    std::array<std::uint8_t, 6> FileExistDecision{};
    QSet<std::uint32_t> CheckedIdSet;

    // ---- Signature database
    QString HeaderFilePath;
    // The loaded rows, file order and active (scanners/raw/HeaderList.h).
    HeaderList& Headers();
    // Reloads HeaderFilePath into Headers(); a missing or damaged file is
    // logged with what was skipped.
    void LoadHeaderList();

    // ---- Found items
    // The found-item store with its indexes (store/FoundItemStore.h).
    FoundItemStore& Store();
    std::int32_t NextRawItemId = 0;
    std::uint32_t AddedEntryCount = 0;
    QTime PreviewClock;
    QString FoundName;
    std::array<std::uint8_t, 10> OfficeKindFlags{};

    // ---- Counters and progress
    std::atomic<std::uint64_t> FoundBytesTotal{0};
    std::atomic<std::uint64_t> SelectedBytes{0};
    std::atomic<std::uint32_t> FoundFileCount{0};
    std::atomic<std::uint32_t> ScannedEntryCount{0};
    std::atomic<std::uint32_t> EntriesFoundCount{0};
    std::atomic<std::uint32_t> SelectedFileCount{0};
    std::atomic<std::uint32_t> SelectedEntryCount{0};
    std::atomic<std::uint32_t> ReadErrorCount{0};
    std::atomic<std::uint32_t> ProgressValue{0};
    std::atomic<std::uint32_t> CurrentPhase{2};
    // The running phase's caption. The scanning thread writes it; the
    // scanning page takes the caption from the scanner's PhaseChanged
    // signal instead and reads it here only while no scan runs.
    QString PhaseText;
    std::int32_t ResultView = 0;
    // Searches started with the search box's current text (GUI thread only).
    std::uint32_t SearchCount = 0;
    // Started by the scan start; the elapsed and remaining times read it.
    ScanClock ScanTimer;

    // ---- Worker coordination
    // WorkerBusy and AbortFlag are always written together.
    bool WorkerBusy() const { return workerState_.first(); }
    bool AbortFlag() const { return workerState_.second(); }
    // WorkerBusy set, AbortFlag kept: a worker that starts without dropping
    // a stop asked for before it.
    void MarkWorkerBusy() { workerState_.setFirst(true); }
    void SetWorkerStarted() { workerState_.set(true, false); }   // WorkerBusy alone
    void SetStopRequested() { workerState_.set(false, true); }   // AbortFlag, WorkerBusy cleared
    void SetWorkerEnded() { workerState_.set(false, false); }    // both cleared
    // The user's answer to the stop question while a worker runs: AbortFlag
    // set or cleared, WorkerBusy left as it is.
    void RequestStop() { workerState_.setSecond(true); }
    void WithdrawStopRequest() { workerState_.setSecond(false); }

    // Which kind of scan runs: the scan start sets one of the two, the
    // switch from a quick to a deep scan (ScannerBase::SwitchToDeepScan)
    // sets the deep one; both are written together. The scan gauges read
    // DeepScanRunning for their "Completed" caption.
    bool QuickScanRunning() const { return scanState_.first(); }
    bool DeepScanRunning() const { return scanState_.second(); }
    void SetScanRunning(bool quick, bool deep) { scanState_.set(quick, deep); }

    AtomicFlag FileDataBusy{0};
    AtomicFlag CheckStateBusy{0};
    AtomicFlag ListFillBusy{0};
    AtomicFlag StopListFill{0};
    AtomicFlag TreeBuildStarted{0};
    AtomicFlag RawRecoveryEnabled{0};
    AtomicFlag RawGateFlag{0};
    AtomicFlag ResultsFromScanFile{0};
    // 1 once the current results are stored in a scan-state file.
    AtomicFlag ScanStateSaved{0};
    // How the results page is being left (0 while it is not).
    std::uint32_t ResultsLeaveState = 0;
    AtomicFlag DriveChanged{0};
    AtomicFlag LostVolumeScanSaved{0};
    AtomicFlag LostVolumeListLoaded{0};
    AtomicFlag DeepScanRequested{0};
    // The other two sliding switches: preview while scanning, and the
    // preview option of the preferences. 1 on, 0 off; the direction while
    // the switch glides.
    AtomicFlag ScanPreviewSwitchState{0};
    AtomicFlag PreviewSettingSwitchState{0};
    AtomicFlag ShowMediaPreviewNotice{1};
    QByteArray* FileDataBuffer = nullptr;
    void FreeFileDataBuffer();

    // ---- Paths, settings and display
    QString AppDirPath;
    QString InstallPath;
    std::uint8_t LabService = 0;
    std::uint8_t CompanyLogo = 0;
    // Set while a left-button drag that began in a frameless window's
    // title area runs (GUI thread only).
    bool TitleDragActive = false;
    // German, French, Italian, Spanish, Japanese, Chinese
    std::array<std::uint8_t, 6> LanguageFlags{};
    std::uint8_t UsePdfHelp = 0;
    QString TempFolderPath;
    float UiScale = 1.0f;
    float MenuSlideStep = 0.04f;
    float HomeMenuSlideStep = 0.05f;
    std::uint32_t MenuTimerInterval = 15;
    QString ScrollBarStyleSheet;

    // Single-subsystem members that Init sets.
    QString ResultSummaryTexts[3];
    QRect ResultsRestoreGeometry{0, 0, -1, -1};
    int LostPartitionSelectedDisk = -1;
    int RaidSelectedDisk = -1;

    // ---- Services
    void ResetSession(int callerPageId);
    int BuildSelectedExtensionList();
    static bool SameExtension(const QString& a, const QString& b);
    static bool ExtensionInList(const QString& fileName, const QStringList& extensions, bool exclude);
    static QString FormatSize(std::uint64_t bytes);
    static QString FormatTotals(std::uint64_t bytes, std::uint32_t files, std::uint32_t folders);

private:
    AtomicBytePair workerState_;  // first: WorkerBusy, second: AbortFlag
    AtomicBytePair scanState_;    // first: QuickScanRunning, second: DeepScanRunning
};

// The one instance, made on first use and alive until the process ends.
GlobalApp& App();
