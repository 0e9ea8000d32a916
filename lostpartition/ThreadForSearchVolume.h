#pragma once
// The lost-volume search: finds NTFS, FAT12/16/32 and exFAT volumes that no
// partition table names any more, on a disk, a disk image or a RAID set.
//
// Quick search: every sector ending with 0x55 0xAA is tried as a boot
// sector: NTFS (confirmed by its backup at the end, or by its $MFT or
// $MFTMirr record; a backup boot sector alone finds the volume in front of
// it), FAT (confirmed by its first FAT sector; a FAT32 backup boot sector
// alone finds the volume as many sectors in front of it as its own sector
// number at offset 50 says) and exFAT (confirmed by its FAT, also from the
// backup boot region 12 sectors in). A volume found by its own boot
// sector lets the pass jump ahead, never past the volume's end. No jump
// passes a partition a table names (the source's own, in its first
// sector, or the one in the first sector of a volume found by a backup),
// nor the end of a volume found only by a backup that holds the sector the
// jump starts from: a volume image kept as a file, or the remnant of an
// earlier layout, gives any size. A volume found only by a backup is read
// where a layout made over it would begin (its first 8 MiB, as much after
// each place a jump lands in it, 16 sectors at each MiB of the source) and
// at the partitions the tables name; the rest of it is passed as a volume
// found by its boot sector is.
//
// Deep search: one pass over the whole source that also tests every sector
// as a boot sector (without jumping), rebuilds NTFS volumes from the first
// record of a $MFT (cluster size and start from its data runs; size from
// $Bitmap, mirror from $MFTMirr), and collects the sectors that begin a
// FAT folder ("." and ".." entries). Afterwards the folders are grouped by
// the data start they imply, the cluster size and data start are voted on,
// and the FATs are searched backwards from the data start to rebuild the
// volume (DeepFat.cpp).
//
// Each find becomes a DriveNode of kind 2 or 3 (a disk or RAID set) or 13
// or 14 (an image; the node's path is the image) with a volume record,
// appended to the drive list under DriveListLock() and announced by
// AddSearchDrive with the node's id. Finds are named "Std Vol n" (boot
// sector) or "Adv Vol n" (rebuilt), numbered per run.
//
// Reading: one open source per run, 8 MiB chunks into one buffer, 64-bit
// sector numbers throughout; the holes of a sparse image are passed over.
// Unreadable sectors read as zeros and are counted (LastReport()).
//
// Threads: a run goes on the object's own thread at low priority, under its
// mutex. StartSearch refuses while a run is going (it never waits); the run
// stops at the next chunk once App()'s AbortFlag or Stop() asks; the
// destructor stops the run and waits for it before anything is freed.

#include <QMutex>
#include <QString>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "devices/DriveList.h"
#include "lostpartition/SearchReader.h"

class ThreadForSearchVolume : public QThread {
    Q_OBJECT
public:
    explicit ThreadForSearchVolume(QObject* parent = nullptr);
    ~ThreadForSearchVolume() override;
    ThreadForSearchVolume(const ThreadForSearchVolume&) = delete;
    ThreadForSearchVolume& operator=(const ThreadForSearchVolume&) = delete;

    // The page's start: searches CurrentDrive (a fixed or removable disk,
    // or the virtual RAID disk in RAID mode), or with imageMode the image
    // CurrentDrive names (else App().ImagePath). False when a run is going
    // or there is nothing to search.
    bool StartSearch(bool deep, bool imageMode);
    // Starts a run over the given source; false while a run is going.
    bool StartSearch(const SearchSource& source, bool deep);
    // Runs a search on the calling thread with the same signals (bkprobe,
    // tests, benchmarks); not while a thread run is going.
    void RunSearch(const SearchSource& source, bool deep);
    // Asks the running search to stop at its next poll.
    void Stop();

    // The source the page means: CurrentDrive, read under the lock.
    static SearchSource SourceOfCurrentDrive(bool imageMode);

    // What the last run did; read it after the Finish signal.
    struct Report {
        std::uint64_t sectorsSearched = 0;   // the source's size
        std::uint64_t unreadableSectors = 0; // sectors of the pass that could not be read
        std::uint32_t volumesFound = 0;
        bool opened = false;                 // false: the source could not be opened
        bool stopped = false;
    };
    Report LastReport() const;

signals:
    void InitQuickSearchLostVolume();
    void FinishQuickSearchLostVolume();
    void InitDeepSearchLostVolume();
    void FinishDeepSearchLostVolume();
    void ProcessInfo(const QString& text);
    void SetMaxProgressValue(ulong value);
    void SetProgressValue(ulong value);
    // A found volume was appended to the drive list: its node id, its
    // name, the constant 1 and the record's disk DriveId + 128 as a byte
    // (the disk number, 127 for an image). The node is complete; look it
    // up by id under DriveListLock().
    void AddSearchDrive(quint16 nodeId, const QString& name, quint16 level, quint8 diskNumber);

protected:
    void run() override;

private:
    // One directory cluster seen by the deep pass.
    struct DirRow {
        std::uint64_t sector = 0;
        std::uint32_t cluster = 0;
    };
    // The fields a test fills for a volume it accepts.
    struct Found {
        std::uint8_t kind = 0;
        std::uint64_t start = 0;
        std::uint64_t skip = 0;
        std::uint64_t end = 0;  // last sector of the volume, for the jump
        bool byBackup = false;  // found by a backup boot sector alone
    };

    void runSearch(const SearchSource& source, bool deep);
    bool stopRequested() const;

    // Quick search (QuickSearch.cpp).
    void QuickSearch();
    void ScanBootSectors();
    // A boot-sector candidate by its kind; true when a volume was appended.
    bool CheckBootSector(const std::uint8_t* sector512, std::uint64_t sector, std::uint8_t kind, Found* found);
    bool CheckNtfsBootSector(const std::uint8_t* boot, std::uint64_t sector, std::uint8_t kind, Found* found);
    bool CheckFatBootSector(const std::uint8_t* boot, std::uint64_t sector, std::uint8_t kind, Found* found);
    bool CheckExFatBootSector(const std::uint8_t* boot, std::uint64_t sector, std::uint8_t kind, Found* found);
    // True when the two sectors at sector hold a FILE record named $MFT.
    bool IsMftRecordAt(std::uint64_t sector);
    // The partitions (first sector, sector count) a table at sector names
    // (none when the sector holds no partition table).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> TablePartitions(std::uint64_t sector);
    // Where the quick pass may jump and what it passes unread (QuickSearch.cpp).
    class PassPlan;

    // Deep search (DeepSearch.cpp, DeepFat.cpp).
    void DeepSearch();
    void TestMftRecord(const std::uint8_t* record1024, std::uint64_t recordSector, std::uint8_t kind);
    void FatPhase(std::uint8_t kind);
    // Rebuilds at most one volume (and its alternative reading) from a
    // group of rows sharing a data start: groupRows (indexes of rows_), and
    // for the first of them each row's own cluster-size estimate.
    bool ReconstructFatVolumes(const std::vector<std::uint32_t>& groupRows, const std::vector<std::uint32_t>& guessRows,
                               const std::vector<std::uint8_t>& guesses, std::uint8_t clusterSectors, std::uint8_t kind);

    // The drive list (DriveListAccess.cpp).
    // Known: a lost volume of this source already in the list (loaded ones
    // excepted) with this start and subtype.
    bool IsVolumeKnown(std::uint8_t subtype, std::uint64_t start) const;
    // A lost FAT volume of this source whose data area begins at dataStart.
    bool IsFatDataStartKnown(std::uint64_t dataStart) const;
    // The lowest start of a known lost volume of this source after start
    // (the source's end when there is none).
    std::uint64_t NextKnownStart(std::uint64_t start) const;
    // A volume record for this source, start, count and end filled.
    std::unique_ptr<DriveRecord> NewVolumeRecord(std::uint64_t start, std::uint64_t count, std::uint64_t end) const;
    // Names, appends and announces a find; returns its node id.
    std::uint16_t AddVolume(std::uint8_t kind, std::unique_ptr<DriveRecord> record, const QString& name);
    QString NextName(const char* prefix);
    // The sector count of a volume from start, cut to the source.
    std::uint64_t ClampCount(std::uint64_t start, std::uint64_t count) const;

    // ---- the run's state (the run's thread only)
    SearchSource source_;
    SearchReader reader_;
    std::uint64_t totalSectors_ = 0;
    bool deep_ = false;
    std::uint8_t quickKind_ = NodeLostQuick;
    std::uint8_t deepKind_ = NodeLostDeep;
    std::uint32_t lostVolumeCounter_ = 0;
    std::uint32_t verifyCounter_ = 0;
    std::uint32_t found_ = 0;
    std::vector<DirRow> rows_;

    // ---- shared with the thread that started the run
    QMutex mutex_;  // held for the whole of a run
    std::atomic<bool> stop_{false};
    std::atomic<bool> runActive_{false};
    mutable QMutex reportMutex_;
    Report report_;
    SearchSource pendingSource_;
    bool pendingDeep_ = false;
};

// Rows the deep pass keeps (directory clusters); more are not recorded.
constexpr std::size_t kMaxDirRows = 1u << 20;
// Sectors per chunk of the passes.
constexpr std::uint32_t kSearchChunkSectors = 16384;
// Sectors the quick pass reads of a volume found only by its backup boot
// sector, from its start and from each place a jump lands in it: a layout
// made over an old volume mostly begins within its first 8 MiB (partitions
// are aligned at 1 or 4 MiB); where that layout's table survives, its
// partitions are read wherever they begin.
constexpr std::uint64_t kHeldLookSectors = kSearchChunkSectors;
// Sectors read in such a volume at each MiB of the source, where a
// partition of a layout made over it begins: a boot sector there, or the
// backup of a FAT32 (6 in) or exFAT (12 in) one.
constexpr std::uint32_t kProbeSectors = 16;
