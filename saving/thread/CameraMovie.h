#pragma once
// Camera movies whose media data lies apart from their header.
//
// Some cameras write a movie's media atom ("mdat") to the card first and
// its header atoms (a 24-byte "ftyp", then "moov") some blocks after it.
// The carver finds the header and marks the item with the camera's kind
// (1 to 8, record byte 103) and the special-extraction bit (bit 6 of byte
// 105). Such an item is rebuilt into one file: the header atoms as they lie
// at the item, then the "mdat" atom found by looking back from the item
// (with a "skip" atom that directly follows it). When no "mdat" atom is
// found, the item is read as it lies.
//
// How far back: a field the camera writes into the header (its position
// depends on the kind) gives, in 4,096-byte blocks, where the media data
// began; less the header's own blocks that is the distance D. The atom is
// looked for D blocks before the item and up to four blocks further back.

#include <QString>
#include <cstdint>

#include "scanners/common/ItemStream.h"
#include "store/FoundItemRecord.h"

class ScannerBase;

// The item is a camera movie to rebuild (carved, kind 1 to 8, the
// special-extraction bit) on a removable source.
bool IsCameraMovieItem(const FoundItemRecord& record, bool removableSource);

// Where the kind's field lies: (the bytes read from the item's start, the
// field's offset); {0, 0} for another kind.
struct CameraMovieField {
    std::uint32_t readBytes = 0;
    std::uint32_t offset = 0;
};
CameraMovieField CameraMovieFieldOf(std::uint8_t kind);

// The byte source of a camera movie, like ScannerBase::ReadItemData (same
// sink, window, gap report and results): the rebuilt movie, or the item as
// it lies when no media atom is found. `rebuilt` tells which.
int ReadCameraMovie(ScannerBase& scanner, const FoundItemRecord& item, const ItemDataSink& sink, QString* error,
                    const ItemReadRequest* request = nullptr, bool* rebuilt = nullptr);
