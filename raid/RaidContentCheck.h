#pragma once
// What the files of a candidate's volume hold: the evidence that tells
// apart reconstructions whose file-system structures all lie in blocks that
// they map alike (another member order or parity rotation that differs
// only in blocks of file data).
//
// The candidate test lists the files its walks meet (FAT and exFAT folder
// entries, NTFS records with data runs), takes a sample of them spread over
// the volume (the same rule for every candidate: sorted by where their data
// starts, evenly spaced) and judges sectors of their data:
//   - the first sector: +1 when it carries a signature of the carving
//     engine's rows for the file's extension (or, for an extension no row
//     names, any row's signature); -1 when the extension has rows and the
//     sector carries another type's signature, none at all, or is zeros;
//     -1 for zeros whatever the extension.
//   - for a file whose data crosses block boundaries of the virtual disk,
//     the sector just after each of the first few: -1 when it is zeros
//     after a sector that is not, when it begins with another file's
//     signature, or when it holds binary bytes (what parity of text looks
//     like) after a sector of text.
// The sum ranks reconstructions of equal score and equal evidence.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "scanners/raw/HeaderRecord.h"
#include "scanners/raw/SignatureIndex.h"

// The signature rows the content evidence compares with, and the extensions
// their type texts name.
class RaidContentSignatures {
public:
    RaidContentSignatures() = default;
    explicit RaidContentSignatures(const std::vector<HeaderRecord>& rows);

    bool empty() const { return index_.empty(); }

    // The points of a file's first sector (bytes: what of it the file
    // holds, at most 512); extension in upper case, empty when the name
    // has none.
    int FirstSector(const std::string& extension, const std::uint8_t* sector, std::size_t bytes) const;
    // The points of the sector just after a block boundary inside a file,
    // given the file's sector before it.
    int AfterBoundary(const std::uint8_t* before, const std::uint8_t* after) const;

private:
    // Whether the type text of a row lists the extension.
    static bool lists(const std::string& typeText, const std::string& extension);

    SignatureIndex index_;
    std::set<std::string> named_;  // extensions some row's type text lists
    mutable std::vector<std::uint16_t> matches_;
};

// A file listed by a volume, as far as the content evidence needs it.
struct RaidListedFile {
    std::string Extension;            // upper case, at most 8 characters
    std::uint64_t Size = 0;           // bytes
    std::uint64_t FirstSector = 0;    // of its data on the virtual disk (the sample's order)
    // FAT and exFAT: the first cluster and whether the clusters follow one
    // another without a FAT chain; NTFS: the runs (virtual-disk sector,
    // sectors), in file order.
    std::uint32_t FirstCluster = 0;
    bool Contiguous = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> Runs;
};

// The extension of a name: after its last ".", ASCII letters and digits
// only, upper case, at most 8 of them; empty otherwise.
std::string RaidNameExtension(const std::u16string& name);

// Keeps at most `limit` of the files, spread evenly over the order of their
// first sectors (ties in list order).
void RaidPickSample(std::vector<RaidListedFile>& files, std::size_t limit);

// Whether all bytes are zero.
bool RaidAllZero(const std::uint8_t* bytes, std::size_t size);

// Limits of the content evidence.
constexpr std::size_t kRaidContentListed = 4096;     // files listed per volume, at most
constexpr std::size_t kRaidContentFiles = 256;       // files sampled per volume
constexpr std::size_t kRaidContentBoundaries = 3;    // block boundaries looked at per file
constexpr std::uint64_t kRaidContentReachBytes = 8ull << 20;  // how far into a file boundaries are sought
constexpr std::size_t kRaidContentRuns = 64;         // runs kept per NTFS file
