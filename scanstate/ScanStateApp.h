#pragma once
// Saving the current scan into a scan-state file and loading one back into
// the application context: the engine half of the scan-state worker
// (ThreadForSavingScanInfo runs these on its thread; bkprobe and the tests
// call them directly).
//
// A save takes what it writes from App(): the scanner of the file system
// (FatScanner, ExFatScanner, NtfsScanner), the drive list, CurrentDrive, the
// found counters and the found-item store. A path that is the scanned
// source, or lies on it, is refused (RefuseOutput). It writes through
// QSaveFile, so an earlier file of the same name stays as it was unless the
// whole new file was written and committed, and the file must still be at
// its path once committed.
//
// A load reads and checks the whole file aside first, makes a new scanner
// of the file's kind and lets it find the scanned source again (image file
// by path, disk by identification); only then does it replace the
// scanners, the drive list, CurrentDrive and the found items. A file that
// is refused leaves everything as it was.

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>

// What a save or load tells the one who runs it; empty members are skipped.
struct ScanStateReporter {
    // Save: the total (EntriesFoundCount) once, then the record writer's
    // call counter (1, 2, then every 50th).
    std::function<void(std::uint32_t)> SaveMaximum;
    std::function<void(std::uint32_t)> SaveProgress;
    // Load: the stored entry count once, then ProgressValue as entries
    // come; "Entries Found" texts; the found counters changed.
    std::function<void(std::uint32_t)> LoadMaximum;
    std::function<void(std::uint32_t)> LoadProgress;
    std::function<void(const QString&)> ProcessInfo;
    std::function<void()> CountersChanged;
};

// The clock whose time a save writes (tests and bkprobe put in a fixed one;
// an empty function restores the system clock).
void SetScanStateClock(std::function<QDateTime()> clock);

// The file-system code a save of CurrentDrive is written with: 2 FAT (also
// for a RAW subtype), 3 exFAT, 4 NTFS; 0 with the reason when CurrentDrive
// cannot be saved (no drive, or a node type whose volume has no file
// system code, such as a RAID volume).
std::uint8_t ScanStateCodeOfCurrentDrive(QString* reason = nullptr);

// Writes the current scan of the file system `fsCode` to path. False with
// the reason when nothing was saved; the file at path is then unchanged.
// On success "ScanPath" of the program settings names the file.
bool SaveScanState(const QString& path, std::uint8_t fsCode, const ScanStateReporter& reporter, QString& error);

// Whether the source of a saved scan can be found: false only when the
// file's scanner refuses its header (a missing image or disk, after the
// hint naming it was sent). A file that cannot be opened, is not a scan
// file or is of another kind passes: its load reports it. The scanners of
// the application are not touched.
bool CheckScanStateFile(const QString& path);

enum class ScanStateLoad {
    Loaded,         // everything read and in place
    Stopped,        // AbortFlag ended the found items early; those read stay
    OpenFailed,     // the file cannot be opened: nothing changed
    Invalid,        // not a scan file, or damaged: nothing changed
    SourceMissing,  // the scanned image or disk cannot be found: nothing changed
};

struct ScanStateLoadResult {
    ScanStateLoad Outcome = ScanStateLoad::Invalid;
    QString Error;           // why, when not loaded
    std::uint64_t Entries = 0;  // found-item entries read
    // The file system of the loaded results (2 FAT, 3 exFAT, 4 NTFS; 0 when
    // nothing was loaded): it decides how their times are decoded.
    std::uint8_t FileSystem = 0;
};

// Loads a scan-state file into the application context (see above).
// DriveChanged is set after every load (the pages rebuild their lists), and
// ScanStateSaved, LostVolumeListLoaded and ResultsFromScanFile after a
// load that replaced the results.
ScanStateLoadResult LoadScanState(const QString& path, const ScanStateReporter& reporter);

// The translated "Entries Found" status text of a load.
QString LoadEntriesText(std::uint32_t count);
