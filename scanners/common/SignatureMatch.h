#pragma once
// The one signature matcher of the deep scans (NTFS, FAT and exFAT).
//
// Every deep scan asks, for sectors that no file system claims, whether a
// known file starts there. The scanners differ only in where they read and
// how a user-defined type grows; they describe that with a
// SignatureMatchSource and keep one SignatureMatcher for the run of a scan.
//
// Matching (parse mode):
//   - App().FoundName is emptied, OfficeKindFlags bytes 4..7 and 9 are
//     cleared, and the record's creation time, special kind (byte 103) and
//     special-extraction bit (bit 6 of byte 105) are cleared;
//   - the active signatures are walked in file order; a row matches when its
//     bytes equal the buffer at its offset (rows that would reach past
//     bufferBytes do not match);
//   - a built-in type id (0..235) goes to its RawFileSys parser; 1 accepts
//     and ends the walk, 0 goes on with the next matching row;
//   - a user-defined type (above 235) is sized here and accepted: it grows by
//     clusters (free clusters only, see nextFreeCluster) or by 512-byte
//     sectors until the next unit matches any signature or the size limit
//     (size in KB x 1024) is reached; its exact-size flag is set;
//   - an accepted size of 0 is no match;
//   - after acceptance the type-folder name ("JPEG", "DOCX", ...) is written
//     to the caller's buffer, and the size is cut at the end of the source
//     when the parser's RawFileSys knows it.
// Probe mode only says whether any active row matches the buffer.
//
// Nothing is allocated for a buffer that no signature matches.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "devices/BlockSource.h"
#include "devices/Types.h"
#include "scanners/raw/SignatureIndex.h"
#include "store/FoundItemRecord.h"

class RawFileSys;

// Units of the caller's type-name buffer.
constexpr std::size_t kTypeNameUnits = 260;

// What a scanner tells the matcher about its source.
struct SignatureMatchSource {
    // The scanner's parser object (RawParser); required.
    RawFileSys* parser = nullptr;
    // The device byte handed to the parsers and to ReadWriteSectors
    // (NTFS and FAT SourceDrive, exFAT SourceDriveId).
    DriveId drive = 0;
    // When set, growth reads go through pathReader instead of ReadWriteSectors.
    std::uint8_t readThroughPath = 0;
    // Reads `sectors` 512-byte sectors at an absolute sector through the
    // scanner's source path; non-zero on success.
    std::function<int(std::uint64_t absoluteSector, void* buffer, std::uint32_t sectors)> pathReader;
    // Open device handle for ReadWriteSectors, or null.
    BlockSource* handle = nullptr;

    // ---- Growth of user-defined types
    // true: by clusters (NTFS always, FAT once its cluster pass runs);
    // false: by sectors (exFAT always, FAT before its cluster pass).
    bool clusterGrowth = false;
    std::uint32_t sectorsPerCluster = 0;
    // Clusters of the volume: the forward search for free clusters ends there.
    std::uint64_t clusterCount = 0;
    // The first free cluster at or after `from`, or clusterCount when none is
    // left. Null: every cluster counts as free.
    std::function<std::uint64_t(std::uint64_t from)> nextFreeCluster;
    // Absolute 512-byte sector of a cluster's first sector (NTFS:
    // VolumeStart + c x spc; FAT: the data area's sector of c).
    std::function<std::uint64_t(std::uint64_t cluster)> clusterSector;
};

class SignatureMatcher {
public:
    // index: the active signatures compiled once per scan (see
    // BuildActiveSignatureIndex); it must outlive the matcher.
    explicit SignatureMatcher(const SignatureIndex& index) : index_(index) {}

    // Parse mode when parse is true (record required; exactSize may be
    // null). typeName: the caller's kTypeNameUnits-unit buffer, written on
    // acceptance (NUL-terminated); may be null. startSector: absolute sector
    // of the buffer's first byte; startCluster: the cluster it begins (used
    // by cluster growth). Returns 1 when a file is accepted, else 0.
    int Match(const SignatureMatchSource& source, const std::uint8_t* buffer, std::size_t bufferBytes,
              char16_t* typeName, bool parse, FoundItemRecord* record, std::uint64_t startSector,
              std::uint32_t startCluster, std::uint8_t* exactSize);

    // The same in parse mode with the type name returned as a QString.
    int Match(const SignatureMatchSource& source, const std::uint8_t* buffer, std::size_t bufferBytes,
              FoundItemRecord& record, std::uint64_t startSector, std::uint32_t startCluster,
              std::uint8_t& exactSize, QString& typeName);

    // Probe mode.
    bool Probe(const std::uint8_t* buffer, std::size_t bufferBytes) const { return index_.AnyMatch(buffer, bufferBytes); }

    const SignatureIndex& Index() const { return index_; }

private:
    std::uint64_t growByClusters(const SignatureMatchSource& source, std::uint32_t startCluster, std::uint64_t limit);
    std::uint64_t growBySectors(const SignatureMatchSource& source, std::uint64_t startSector, std::uint64_t limit);
    bool readGrowthSector(const SignatureMatchSource& source, std::uint64_t absoluteSector);

    const SignatureIndex& index_;
    std::vector<std::uint16_t> matches_;
    std::vector<std::uint8_t> growBuffer_;
    QString typeName_;
};

// The active rows of App().Headers() compiled for matching.
SignatureIndex BuildActiveSignatureIndex();

// The free-cluster search over sorted extents (first cluster, count) that
// keeps its place between calls: calls with ascending `from` cost amortised
// constant time; a smaller `from` restarts with a binary search.
class FreeExtentCursor {
public:
    using Extents = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    explicit FreeExtentCursor(const Extents& extents) : extents_(&extents) {}
    // First free cluster >= from, or `end` when none is below end.
    std::uint64_t NextFree(std::uint64_t from, std::uint64_t end);
    bool IsFree(std::uint64_t cluster);

private:
    void seek(std::uint64_t cluster);
    const Extents* extents_;
    std::size_t at_ = 0;
    std::uint64_t last_ = 0;
};
