#pragma once
// What the start-up pages need from the parts of the program that come
// after them: the results window with its scan start, the lost-partition
// search, disk imaging, RAID reconstruction, the preferences window and the
// scanners.
//
// Each of those parts registers how its object is made (Services()); the
// home window makes the long-lived ones at start and keeps them in
// GlobalApp as QObject*. A made page window also derives from the interface
// of its role below, and the pages reach it through AsService<T>(). A part
// that has not registered its maker leaves its member empty, and a page
// that needs it tells the user that the feature is not available yet.
//
// Every page window made here derives from PageWindowFrame and has the
// signal OnGoBack(), which the page that hands over connects to its own
// OnThisPage() slot through ConnectBackTo.

#include <QObject>
#include <QString>
#include <functional>

class QDialog;
class QWidget;

// The results window (ScanResults).
class ScanResultsService {
public:
    virtual ~ScanResultsService() = default;
    // Start a normal or a deep scan of the chosen source on a worker thread
    // (by DiscSourceFlag, ScanLocationKind and CurrentDrive's file system).
    virtual void StartScan() = 0;
    virtual void StartDeepScan() = 0;
    // Prepares the scanning page of a new window.
    virtual void SetupScanningPage() = 0;
    // Releases what the window's page holds before the window goes.
    virtual void TearDownPage() = 0;

    // ---- Saved scans (the saved-scan page and the window's save prompts).
    // A window that implements them also has the signal OnGoResultBack(),
    // emitted where OnGoBack() would be when it shows a resumed scan; the
    // defaults stand for a window that cannot save or load scans.
    //
    // Clears the results and stops and deletes the preview, before the
    // window is replaced for a resumed scan.
    virtual void ResetResultsAndPreview() {}
    // Loads a scan-state file into this window: shows the path, starts the
    // scan clock and hands the file to the window's ThreadForSavingScanInfo
    // (mode 0). False when no load was started.
    virtual bool StartLoadSavedScan(const QString& path) { return false; }
    // Asks for a ".DAT" destination, records it in the saved-scan history
    // and starts the save on the window's worker (mode 1) with the tag: 0
    // the window closes afterwards, 1 it goes back, 2 home, 3 it stays.
    // False when no save was started.
    virtual bool ShowSaveScanDialog(uint tag) { return false; }
};

// The lost-partition search page (SearchLostPartition).
class LostPartitionService {
public:
    virtual ~LostPartitionService() = default;
    // Hides the search widgets and clears the found volumes.
    virtual void ResetSearchPage() = 0;
    // With 0: rebuilds the drive list and refills the disk and image lists.
    virtual void RefreshDiskLists(int flag) = 0;
    // Reads a lost-volume scan file into the page (the saved-scan page
    // resumes one); the page then has the signal OnGoResumeBack(), emitted
    // when it is left. False when the page cannot load the file; the page
    // has then told the user why.
    virtual bool LoadLostVolumeScanInfo(const QString& path) { return false; }
    // Lists the virtual RAID disk as the source (the RAID page hands over);
    // the default stands for a page without RAID sources.
    virtual void FillRaidDiskList(int image) {}
};

// The create-image page (CreateImage).
class CreateImageService {
public:
    virtual ~CreateImageService() = default;
    // Rebuilds the drive list and refills the page's disk tree.
    virtual void RefreshDriveTree() = 0;
};

// The recovery-from-image page (RecoveryFromImage).
class RecoveryFromImageService {
public:
    virtual ~RecoveryFromImageService() = default;
    // Clears the chosen image and lists the saved images again.
    virtual void ReloadImageList() = 0;
};

// The "Select Option" chooser between creating an image and recovering
// from one (CreateImagePopUpWidget), a modal QDialog.
class ImageChoiceService {
public:
    virtual ~ImageChoiceService() = default;
    // Checks the "Create Image" option and unchecks Next and Close.
    virtual void OnCreateImageButtonSelect() = 0;
    virtual bool IsNextChecked() const = 0;
    virtual bool IsCreateImageChecked() const = 0;
    virtual bool IsRecoverFromImageChecked() const = 0;
};

// How the other parts' objects are made. Page windows and dialogs are made
// without a parent unless a parent is passed.
struct ServiceMakers {
    std::function<QObject*()> NtfsScanner;                  // NTFileSys
    std::function<QObject*()> FatScanner;                   // CDosPartition
    std::function<QObject*()> ExFatScanner;                 // CexFAT
    std::function<QWidget*()> ResultsWindow;                // ScanResults, ScanResultsService
    std::function<QWidget*()> LostPartitionPage;            // SearchLostPartition, LostPartitionService
    std::function<QWidget*()> CreateImagePage;              // CreateImage, CreateImageService
    std::function<QWidget*()> PreferencesWindow;            // QPreferencesMainWindow
    std::function<QWidget*()> RecoveryFromImagePage;        // RecoveryFromImage, RecoveryFromImageService
    std::function<QDialog*(QWidget*)> ImageVeil;            // CreateImageSplashWidget
    std::function<QDialog*(QWidget*)> ImageChoicePopup;     // CreateImagePopUpWidget, ImageChoiceService
    std::function<QDialog*(QWidget*)> RaidBuildDialog;      // RAIDBuildDialog
};
ServiceMakers& Services();

template <typename T>
T* AsService(QObject* object)
{
    return dynamic_cast<T*>(object);
}

// Tells the user that a part of the program is not available yet.
void ShowNotAvailable();
// The same message as a dialog for the caller to run (deleted when it
// closes), for the frame's entries that run a dialog of their own.
QDialog* MakeNotAvailableDialog(QWidget* parent);

enum class ResultsWindowUse {
    Scan,    // a page starts a scan
    Resume,  // the saved-scan page resumes one
};

// Replaces the results window for a new scan: the old one (when there is
// one) is disconnected, torn down and deleted later; a new one is made into
// App().ResultsWindow, its scanning page prepared and its OnGoBack()
// connected to caller's OnThisPage(). Returns the new window; returns null
// and changes nothing when no results window can be made, or while a worker
// runs (WorkerBusy: the user is told, and the caller adds nothing).
// For a resumed scan the old window's results and preview are cleared
// first (ResetResultsAndPreview), and the new window's OnGoResultBack(),
// not its OnGoBack(), is connected to the caller's OnThisPage().
QWidget* RecreateResultsWindow(QObject* caller, ResultsWindowUse use = ResultsWindowUse::Scan);

// Hands a whole disk image to the lost-partition search: the image becomes
// the only source (SelectWholeImage: image mode, CurrentDrive), opener
// closes its menu and hides, and the search page shows the image with its
// Back connected to opener's OnThisPage(). False, with the reason shown,
// when the image is refused or the page does not exist; nothing changes.
bool SearchImageForLostVolumes(QWidget* opener, const QString& imagePath);

// Shows the lost-partition search for the source that is already
// CurrentDrive in image mode (RefreshDiskLists(1)): opener closes its menu
// and hides, the page is reset and shown, its Back returning to opener's
// OnThisPage(). False (the user told, opener stays) when there is no page.
bool ShowLostVolumeSearch(QWidget* opener);

// Makes the page's Back (its signal, OnGoBack() unless named) return to
// opener's OnThisPage() alone. A page that several pages open keeps one
// receiver: the connections of its earlier openers are dropped, so Back
// shows one page, the one that opened it last.
void ConnectBackTo(QObject* page, QObject* opener, const char* signal = SIGNAL(OnGoBack()));

class ProgressDlg;

// Builds the drive list again behind dialog ("Refreshing drive list, Please
// wait...", three steps: the disks and volumes, then the optical discs) and
// hides it at the end.
void RebuildDriveListBehind(ProgressDlg* dialog);
