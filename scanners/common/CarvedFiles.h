#pragma once
// Carved files collected by a deep scan and their report under "Raw Data".
//
// A deep scan keeps one CarvedFileNode per carved file while it runs and
// turns the list into found items when it ends: a "Raw Data" folder with one
// folder per type ("JPEG", "PDF", ...). A type folder takes a fixed number
// of further files (NTFS 10000, FAT and exFAT 2500); the next file of that
// type opens "JPEG1", then "JPEG2", and so on. Type names that differ only
// in case share a folder. Files are named by their content name when the
// parser found one, else by their start in decimal, "." and the type name.
//
// The same report serves NTFS and FAT: CarvedReportStyle holds what differs.

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "store/FoundItemRecord.h"

struct CarvedFileNode {
    QString typeName;      // the type folder's name (NTFS keeps at most 8 characters, FAT 15)
    QString contentName;   // "<content name>.<type>", or empty
    std::uint64_t start = 0;  // NTFS: the volume cluster; FAT: what its cluster pass stores
    std::uint64_t size = 0;   // bytes (64-bit: files of 4 GiB and more keep their size)
    std::uint64_t createdTime = 0;  // FILETIME from the parser
    std::uint32_t preview1Offset = 0, preview1Length = 0, preview2Offset = 0, preview2Length = 0;
    std::uint8_t specialExtraction = 0;  // bit 6 of record byte 105
    std::uint8_t specialKind = 0;        // record byte 103
};

struct RawTypeFolderNode {
    QString name;
    std::uint64_t parentId = 0;
    std::uint64_t ownId = 0;
    std::uint32_t fileCount = 0;
};

struct CarvedReportStyle {
    std::uint32_t rawDataParentId = kNtfsRootId;  // NTFS 5; FAT 0 (the store files it under the FAT root)
    std::uint32_t folderLimit = 10000;            // further files a type folder takes
};

// The node of a file the matcher accepted: record as the matcher filled it,
// typeName its type-folder name (cut to maxTypeChars), start its start
// (cluster), foundName App().FoundName after the match. Path separators and
// ":" in the content name become "-".
CarvedFileNode MakeCarvedFileNode(const FoundItemRecord& record, const QString& typeName, int maxTypeChars,
                                  std::uint64_t start, const QString& foundName);

// Receives one item to add (folder or file) with its name; the scanner
// counts it and hands it to the store (ScannerBase::ReportFoundEntry).
using CarvedItemReporter = std::function<void(FoundItemRecord& record, const QString& name)>;

// Reports every node under "Raw Data" in list order and empties the list;
// a stop request (App().AbortFlag) ends the report at the next node, and the
// rest are dropped. The root id is App().NextRawItemId; ids count down from
// it; App().NextRawItemId ends at the next unused id (one below the root's
// id even when there was no node). `folders` keeps the type folders (the
// caller frees it after the report).
void ReportCarvedFiles(std::vector<CarvedFileNode>& nodes, std::vector<RawTypeFolderNode>& folders,
                       const CarvedReportStyle& style, const CarvedItemReporter& report);
