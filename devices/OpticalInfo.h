#pragma once
// The machine's optical drives and the discs in them, as the drive list,
// the optical scanners, imaging, saving and preview see them.
//
// One CCDInfo is current at a time (App().OpticalInfo); every reload of the
// drive list makes a new one, lets it enumerate the drives and swaps it in
// under DriveListLock(). Linux names optical drives sr0, sr1, ... (listed
// from /sys/class/block); under BK_DEVICE_MAP the machine has none. Every
// drive is asked through SCSI commands over SG_IO on its device opened
// read-only (ScsiTransport.h); a disc image is described the same way
// through an emulated drive (OpticalImage.h).
//
// Records hang in singly linked lists owned by the CCDInfo that built them;
// CCDInfo::FreeLists (and the destructor) frees them. Texts are QStrings
// cut to the room their field has (FitField), terminator included.

#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "devices/ByteReader.h"

class ScsiTransport;

// Room of the text fields, in UTF-16 code units.
namespace CdTextUnits {
constexpr int Short = 64, DiscKind = 182, VolumeLabel = 261, FileSystemName = 261;
constexpr int SessionText = 6;
}  // namespace CdTextUnits

// Index of a flag in CdDriveInfo::ReadCapabilities / WriteCapabilities.
enum CdCapability : std::size_t {
    CapCdR = 0,
    CapCdRw = 1,
    CapDvdRom = 6,
    CapDvdPlusR = 7,
    CapDvdPlusRDl = 8,
    CapDvdPlusRw = 9,
    CapDvdMinusR = 11,
    CapDvdMinusRDl = 12,
    CapDvdMinusRw = 13,
    CapDvdRam = 14,
};

// DataMode values of tracks and volumes.
enum : std::uint8_t {
    CdModeRaw = 0,
    CdMode1 = 1,
    CdMode2Form1 = 2,
    CdModeAudio = 15,
    CdMode2Form2 = 60,
    CdModeUnknown = 255,
};

// One track or session, as READ TRACK INFORMATION describes it.
struct CdTrackInfo {
    CdTrackInfo* Next = nullptr;
    std::uint8_t SessionNumber = 0;
    std::uint8_t TrackNumber = 0;
    std::uint8_t DataMode = 0;
    std::uint8_t Status = 0;  // 1 open (size from the recorded addresses), 3 complete
    std::uint32_t NextWritableValid = 0;
    std::uint32_t LastRecordedValid = 0;
    std::uint32_t Size = 0;
    std::uint32_t NextWritable = 0;
    std::uint32_t Start = 0;
    std::uint32_t LastRecorded = 0;
};

// A track of a volume.
struct CdVolumeTrack {
    CdVolumeTrack* Next = nullptr;
    std::uint8_t TrackNumber = 0;
    std::uint8_t DataMode = 0;
    std::uint8_t Readable = 0;  // its first sector could be read
    std::uint32_t NextWritableValid = 0;
    std::uint32_t LastRecordedValid = 0;
    std::uint32_t Size = 0;
    std::uint32_t NextWritable = 0;
    std::uint32_t LastRecorded = 0;
    std::uint32_t Start = 0;
    std::uint32_t End = 0;  // Start + Size
};

// One session's volume (or the one volume of an audio disc) with what the
// descriptor search found in it.
struct CdVolumeInfo {
    CdVolumeInfo* Next = nullptr;
    std::uint8_t SessionNumber = 0;
    std::uint8_t Status = 0;
    std::uint8_t TrackCount = 0;
    std::uint8_t DataMode = 0;      // of its first track
    std::uint32_t UdfAnchor = 0;    // set when an anchor lies at the volume start
    std::uint32_t VolumeStart = 0;  // where the file-system search looked
    std::uint32_t Length = 0;
    std::uint32_t FirstTrackStart = 0;
    std::uint32_t End = 0;  // start + size of its last track
    std::uint32_t NextWritable = 0;
    std::uint32_t LastRecorded = 0;
    std::uint32_t HfsPartitionStart = 0;  // 512-byte blocks, from an Apple partition map
    std::uint32_t HfsBlockCount = 0;
    std::uint32_t IsoFound = 0;
    std::uint32_t UdfFound = 0;
    std::uint32_t HfsFound = 0;
    std::uint32_t BeaSector = 0;
    std::uint32_t NsrSector = 0;
    std::uint32_t TeaSector = 0;
    std::uint8_t NsrVersion = 0;  // 2 or 3
    std::uint32_t PrimaryCount = 0;
    std::uint32_t SupplementaryCount = 0;
    std::uint32_t BootRecordSeen = 0;
    std::uint32_t TerminatorSeen = 0;
    std::array<std::uint32_t, 8> PrimarySectors{};
    std::array<std::uint32_t, 8> SupplementarySectors{};
    std::uint32_t BootRecordSector = 0;
    std::uint32_t TerminatorSector = 0;
    std::uint32_t PrimaryRootExtent = 0;
    std::uint32_t SupplementaryRootExtent = 0;
    QString FileSystemText;
    QString VolumeName;
    CdVolumeTrack* Tracks = nullptr;
    // On a disc of audio and data: the first and last track whose mode is
    // not 1, 2 or 60.
    std::uint8_t FirstOtherTrack = 0;
    std::uint8_t LastOtherTrack = 0;
};

// The extents of a file with more than one allocation descriptor, added by
// the UDF reader and looked up by FileKey.
struct FileExtentRecord {
    std::uint64_t TotalLength = 0;
    std::uint32_t FileKey = 0;
    std::uint32_t ExtentCount = 0;
    std::vector<std::uint32_t> ExtentLengths;
    std::vector<std::uint32_t> ExtentPositions;
    FileExtentRecord* Next = nullptr;
};

// One optical drive (or disc image) with its disc.
struct CdDriveInfo {
    static constexpr std::size_t kCapabilities = 15;
    static constexpr std::size_t kSessionSlots = 256;  // one per possible session number

    CdDriveInfo* Next = nullptr;
    std::uint8_t Index = 0;             // enumeration index, from 0
    std::uint8_t TrackCount = 0;        // number of the last track
    std::uint8_t SessionCount = 0;
    std::uint8_t LastSessionState = 0;  // READ DISC INFORMATION byte 2, bits 3-2
    std::uint8_t DiscStatus = 0;        // 0 empty, 1 incomplete, 2 complete, 3 other
    std::uint8_t ContentType = 0;       // 1 audio tracks only, 2 data only, 3 both or unknown
    std::uint8_t DiscFamily = 0;        // 1 CD, 2 DVD, 3 BD, 0 other
    std::uint32_t Erasable = 0;
    std::uint32_t ElTorito = 0;
    std::uint32_t Ready = 0;   // the disc's capacity could be read
    std::uint32_t NoDisc = 0;  // the drive could not be opened or holds no readable disc
    QString DriveMediaType;    // "CD-ROM", "DVD" or "Unknown"
    QString ModeText;          // "Raw Mode", "Mode 1", "Mode 2 Form1", "DVD Mode", "BD Mode", "Audio Mode"
    QString Vendor;
    QString Product;
    QString Revision;
    QString MediaName;     // the current profile's name
    QString DiscKindText;  // "CD-ROM", "CD-ROM XA", "CD-DA/CD-ROM", "DVD" or "BD"
    std::uint16_t DriveLetter = 0;  // Linux gives optical drives no letter: 0
    QString BusName;
    std::uint64_t DiscBytes = 0;
    std::uint64_t DiscSectors = 0;  // DiscBytes / 2048, rounded up
    std::array<std::uint32_t, kCapabilities> ReadCapabilities{};
    std::array<std::uint32_t, kCapabilities> WriteCapabilities{};
    CdTrackInfo* Tracks = nullptr;
    CdTrackInfo* Sessions = nullptr;
    CdVolumeInfo* Volumes = nullptr;
    QString VolumeLabel;     // the label of the volume the system would mount (last data session)
    QString FileSystemName;  // "CDFS" or "UDF" for that volume
    std::uint32_t SerialNumber = 0;
    std::uint32_t MarkerFound = 0;
    std::uint32_t MarkerFlag = 0;
    std::uint32_t Sector15Value1 = 0;
    std::uint32_t Sector15Value2 = 0;

    QString DevicePath;             // "/dev/sr0", or the image file
    QString ImagePath;              // the image file; empty for a drive
    std::uint8_t ReadMode = 0;      // for image reads: 1 raw 2352-byte sectors, 2 2048-byte sectors
    std::uint16_t CurrentProfile = 0;

    // The UDF revision text of a session (6 units with its terminator);
    // SetSessionText refuses an index past the table.
    bool SetSessionText(int index, const QString& text);
    QString SessionText(int index) const;

private:
    std::array<std::array<char16_t, CdTextUnits::SessionText>, kSessionSlots> sessionTexts_{};
};

// Frees one drive record with its tracks, sessions and volumes.
void FreeCdDrive(CdDriveInfo* drive);
struct CdDriveDeleter {
    void operator()(CdDriveInfo* d) const { FreeCdDrive(d); }
};
using CdDrivePtr = std::unique_ptr<CdDriveInfo, CdDriveDeleter>;

// An optical device as the enumeration finds it.
struct CdDeviceEntry {
    QString DevicePath;        // "/dev/sr0"
    std::uint8_t BusType = 0;  // 0 unknown, 1 SCSI, 2 ATAPI, 4 IEEE 1394, 7 USB
    // Opens the device; null when it cannot be opened.
    std::function<std::unique_ptr<ScsiTransport>()> Open;
};
// The optical devices of the machine, in kernel-name order; none under
// BK_DEVICE_MAP.
std::vector<CdDeviceEntry> SystemCdDevices();
// What EnumerateCdDevices enumerates; tests install their own drives. An
// empty function restores SystemCdDevices.
using CdDeviceProvider = std::function<std::vector<CdDeviceEntry>()>;
void SetCdDeviceProvider(CdDeviceProvider provider);

// The name of a media profile ("CD-ROM", "DVD+RW", ...); empty when unknown.
QString MediaProfileName(std::uint16_t profile);
// The name of a storage bus type ("SCSI", "ATAPI", "USB", ...); empty when unknown.
QString BusTypeName(std::uint8_t busType);

class CCDInfo : public QObject {
    Q_OBJECT
public:
    explicit CCDInfo(QObject* parent = nullptr);
    ~CCDInfo() override;

    // Appends one CdDriveInfo per optical device, with its disc described.
    // Every device is listed, whether it opens, holds a disc or answers.
    void EnumerateCdDevices();
    // Appends and describes one device; 1 to go on with the next.
    int AddCdDevice(const CdDeviceEntry& device);
    // Describes the disc in an open drive into drive.
    void GetDiscInfo(CdDriveInfo& drive, ScsiTransport& device);
    // Reads one sector of the drive being described and, without modeOut,
    // looks for volume descriptors in it; with modeOut, only tells the
    // sector's data mode. 1 when the sector was read.
    int ReadVolumeDescriptor(ScsiTransport& device, std::uint32_t sector, std::uint8_t* modeOut = nullptr);
    // Looks for HFS at the start of the current volume: d is its first
    // 2048 bytes; an Apple partition map is walked entry by entry. 1 for an
    // HFS disc.
    int DetectHfsDisc(ScsiTransport& device, const ByteReader& d);
    // 1 when a CD sector among 0-49 could be read raw with data in its
    // first 16 bytes, else 2.
    int ProbeRawRead(ScsiTransport& device);
    // "CD-ROM", "DVD" or "Unknown" from what the drive said of itself.
    static QString GetMediaTypeName(const CdDriveInfo& drive, bool answeredInquiry);
    // The system's name in OsCode.
    static QString GetOsName();
    static std::uint32_t SwapBytes32(std::uint32_t v);
    // Frees every drive with its lists, then every FileExtentRecord.
    void FreeLists();
    // Appends a record to FileExtentLists, taking it over.
    void AppendFileExtent(FileExtentRecord* record);

    CdDriveInfo* Drives = nullptr;
    CdDriveInfo* DrivesTail = nullptr;
    CdDriveInfo* Cursor = nullptr;        // a walk over Drives
    CdDriveInfo* CurrentDrive = nullptr;  // the drive chosen as the source
    CdVolumeInfo* CurrentVolume = nullptr;
    // For a disc held in a file of 512-byte sectors (an image): fills the
    // user bytes of a disc sector that cannot be read whole with the
    // pieces that can, zeros for the rest. Unset for a drive, which reads
    // whole sectors or nothing.
    std::function<void(std::uint32_t sector, std::span<std::uint8_t, 2048> user)> ReadSectorPieces;
    FileExtentRecord* FileExtentLists = nullptr;
    FileExtentRecord* FileExtentTail = nullptr;
    QString OsCode;
    std::uint8_t DriveCount = 0;
    std::uint8_t ReadyCount = 0;

private:
    void readTrackRecords(ScsiTransport& device, bool bySession, CdTrackInfo*& head);
    void buildAudioVolume();
    void buildDataVolumes(ScsiTransport& device);
    void searchFileSystems(ScsiTransport& device, CdVolumeInfo& volume);
    bool readSector(ScsiTransport& device, std::uint32_t sector, std::array<std::uint8_t, 2352>& raw);
    std::size_t descriptorOffset() const;
    void readUdfOfOtherBlockSize(ScsiTransport& device, CdVolumeInfo& volume);

    CdDriveInfo* disc_ = nullptr;  // the drive being described
    bool configFailed_ = false;
    bool sizeCorrected_ = false;
    int nesting_ = 0;
    bool sector15Seen_ = false;
    bool udfPrimarySeen_ = false;  // of the volume being searched
};

// Makes a new CCDInfo, lets it enumerate the drives, installs it as
// App().OpticalInfo under DriveListLock() and frees the one it replaces.
void ReplaceOpticalInfo();
