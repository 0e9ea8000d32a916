#pragma once
// The signature matcher the deep scans run at the start of every free
// cluster, and the names of what it carves.
//
// Match walks the compiled active rows in file order: a built-in type id
// goes to its parser and the first acceptance wins; a user-defined type is
// grown unit by unit until another signature starts or its size limit is
// reached. Sizes never reach past the end of the source.

#include <QString>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/Types.h"
#include "scanners/raw/RawFileSys.h"
#include "scanners/raw/SignatureIndex.h"
#include "store/FoundItemRecord.h"

struct RawMatchResult {
    std::uint8_t typeId = 0;
    QString typeName;      // the type folder: "JPEG", "DOCX", ...
    std::uint8_t exactSize = 0;
};

class RawSignatureMatcher {
public:
    // growthUnit: bytes by which a user-defined type grows (a sector or a cluster).
    RawSignatureMatcher(RawFileSys& fs, const SignatureIndex& index, DriveId drive, std::uint32_t growthUnit = 512)
        : fs_(fs), index_(index), drive_(drive), growthUnit_(growthUnit < 512 ? 512 : growthUnit)
    {
    }

    // Parse mode. bytes: the cluster's first bytes (at least 512 when the
    // source has them); startSector: the absolute 512-byte sector of the
    // cluster. 1 when a row accepted with a size above 0; record, result and
    // App().FoundName then describe the file.
    int Match(const std::uint8_t* bytes, std::size_t size, std::uint64_t startSector, FoundItemRecord& record,
              RawMatchResult& result);

    // Probe mode: whether any active row matches.
    bool Probe(const std::uint8_t* bytes, std::size_t size) const { return index_.AnyMatch(bytes, size); }

private:
    std::uint64_t growUserType(std::uint64_t startSector, std::uint32_t sizeKb);

    RawFileSys& fs_;
    const SignatureIndex& index_;
    DriveId drive_;
    std::uint32_t growthUnit_;
    std::vector<std::uint16_t> matches_;
    std::vector<std::uint8_t> probeBuffer_;
};

// The type folder name of an accepted row (see the Office rule in the .cpp).
QString RawTypeFolderName(const std::string& typeText, const std::array<std::uint8_t, 10>& officeKindFlags);

// A content-derived name made safe as a file name: path separators and
// ":" become "-", control characters are dropped, and the length is capped.
QString SanitizeFoundName(const QString& name);

// The carved file's name: the content name with "." and the type name, or
// the start (a cluster number) in decimal with "." and the type name.
QString CarvedFileName(const QString& foundName, const QString& typeName, std::uint64_t start);
