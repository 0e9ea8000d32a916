#pragma once
// The lost-volume file: the volumes a lost-partition search found, kept in
// a file of the user's choosing and loaded again later.
//
// Layout (little-endian, packed):
//   0     block A, 1024 bytes: the number of entries (16-bit) at 100, the
//         banner at 102 and the copyright line at 230 (ScanFileBanner.h);
//         every other byte 0
//   1024  block B, 1024 bytes: the date of saving (UTF-16, 32 units) at 0,
//         the searched source's description (UTF-16, 260 units) at 64, 12
//         (a lost-volume file) at 584, four zero bytes, the source's size
//         text (8-bit, 32 bytes) at 589, the source node's kind at 621
//   2048  one entry per lost volume of kind 2, 3, 13 or 14, in drive-list
//         order: the 960-byte DriveNode, the 427-byte volume DriveRecord
//         (DriveRecordIo.h: pointer slots hold zeros) and, for kinds 3 and
//         14, the record's folder-cluster count times a 32-bit cluster
//
// A disk is described by its model and serial number (or "Disk n") and the
// size text of its record, so it is found again however the machine has
// numbered its disks since; an image by its path.
//
// Writing goes through QSaveFile: an older file of that name stays intact
// when the new one cannot be written whole, and the new one must still be
// at its path once committed. Reading checks everything
// before anything changes: banner, copyright line and file kind; every
// count against the bytes left; each entry's kind, file system and
// start <= end <= size of its source. A refused file leaves the drive list
// as it was.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "devices/DriveList.h"
#include "devices/SourceFootprint.h"

constexpr std::size_t kLostVolumeHeaderBytes = 2048;
constexpr std::uint8_t kLostVolumeScanKind = 12;

// What block B says of the searched source.
struct LostVolumeSourceInfo {
    QString dateText;
    QString description;
    QByteArray sizeText;
    std::uint8_t kind = 0;
};

// Writes every lost volume of the drive list (kinds 2, 3, 13, 14) to path.
// False with the reason when the file could not be written whole, or when
// path is a source or lies on one (RefuseOutput): the source searched
// (searched, when it is not CurrentDrive), CurrentDrive, and the disk or
// image of every volume listed.
bool SaveLostVolumeScanFile(const QString& path, QString* error,
                            const QDateTime& when = QDateTime::currentDateTime(),
                            const SourceFootprint& searched = {});

// A file's contents, checked for form (not yet against the machine).
struct ParsedLostVolumeFile {
    LostVolumeSourceInfo source;
    std::vector<std::unique_ptr<DriveNode>> volumes;  // records attached; ids as stored
};
std::optional<ParsedLostVolumeFile> ParseLostVolumeFile(const QByteArray& bytes, QString* error);

struct LostVolumeLoadResult {
    bool ok = false;
    QString error;                       // why the file was refused
    LostVolumeSourceInfo source;         // for the page's history panel
    std::vector<std::uint16_t> nodeIds;  // the volumes now in the drive list, in file order
    // The ones the page lists (a deep FAT find without folders is kept
    // in the drive list but not listed).
    std::vector<std::uint16_t> listedIds;
};
// Replaces the volumes an earlier load added with the file's. The disk a
// volume lies on is looked for among the disks of the drive list; when it
// (or an image) is absent the file is refused with a message naming it.
LostVolumeLoadResult LoadLostVolumeScanFile(const QString& path);

// The description a disk node gets in block B.
QString LostVolumeDiskDescription(const DriveNode& disk);
