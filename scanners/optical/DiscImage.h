#pragma once
// Disc images as the optical scanner sees them: a 2048-byte image (.iso),
// a raw image of 2352-byte sectors (.bin), a cue sheet naming a raw image
// with its tracks (data and audio), and a multi-session image written to
// a file, whose sessions follow each other at 32-sector boundaries after a
// copy of the newest session's descriptors at sector 16.
//
// Each is described through an emulated drive holding it (as
// devices/OpticalImage.h does for one session and one track), so the scan
// gets the same CdDriveInfo a drive with that disc would give.

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "devices/OpticalInfo.h"

struct CueTrack {
    std::uint8_t Number = 0;
    bool Audio = false;
    std::uint8_t Mode = 1;              // 1 or 2 for data tracks
    std::uint32_t SectorBytes = 2352;   // 2352 or 2048
    std::uint32_t Start = 0;            // INDEX 01, in sectors of the file
};

struct CueSheet {
    QString DataFile;  // the file the sheet names, resolved beside the sheet
    std::vector<CueTrack> Tracks;
};

// Reads a cue sheet. Only sheets of one FILE with tracks numbered 1..99 in
// rising order and rising starts are taken; error says why not.
std::optional<CueSheet> ParseCueSheet(const QByteArray& text, const QString& sheetPath, QString* error = nullptr);

// The sessions of a multi-session image written to a plain file: each
// session's first sector and length in sectors (its volume space size).
// Empty when the image is no such image. raw: 2352-byte sectors.
struct ImageSession {
    std::uint32_t Start = 0;
    std::uint32_t Length = 0;
};
std::vector<ImageSession> FindImageSessions(const QString& path, bool raw);

// The description of a disc image: a cue sheet, a multi-session image or
// any image devices/OpticalImage.h takes. ImagePath names the file the
// sectors are read from (for a cue sheet, the file it names); null when it
// cannot be described.
CdDrivePtr DescribeDiscImage(const QString& path, QString* error = nullptr);
