#pragma once
// Working out a FAT volume's cluster geometry without its boot sector.
//
// The deep scan finds directory clusters by their "." and ".." entries;
// each ties a sector (from the volume start) to the cluster number its "."
// entry names. From the ratios between such clusters come the sectors per
// cluster, and from sector - (cluster - 2) * spc the first sector of the
// data area. A probe of the volume's first sectors for the FAT's media mark
// then settles the FAT type, the reserved sectors and the FAT size (on
// FAT12 the second FAT copy, found the same way, also gives the root area).
//
// TallyVote and SortVotes are shared with the lost-partition search.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace fat {

struct DirClusterRecord {
    std::uint32_t sector = 0;   // the cluster's first sector, from the volume start
    std::uint32_t cluster = 0;  // the cluster its "." entry names
    std::uint8_t sectorsPerCluster = 0;  // this record's own estimate (0: none)
};

struct VoteEntry {
    std::uint32_t value = 0;
    std::uint32_t count = 0;
    std::int32_t key = 0;
};

// Adds a vote for {value, key}: the entry with both equal gains one, else a
// new entry {value, 1, key} is appended.
void TallyVote(std::vector<VoteEntry>& votes, std::uint32_t value, std::int32_t key);
// Orders by count descending, equal counts by key descending (signed).
void SortVotes(std::vector<VoteEntry>& votes);

// The global estimate of sectors per cluster (0 when none); writes each
// record's own estimate into it.
std::uint8_t EstimateSectorsPerCluster(std::vector<DirClusterRecord>& records);

struct VotedGeometry {
    std::uint8_t sectorsPerCluster = 0;
    std::uint8_t fatType = 1;
    std::uint32_t reservedSectors = 1;
    std::uint32_t rootDirSectors = 32;
    std::uint32_t fatSectors = 0;
    std::uint64_t volumeSectors = 0;
    std::uint32_t dataStart = 0;  // the accepted candidate's first data sector
    std::uint32_t leadingStart = 0;  // the data start most records voted for (0: no vote)
    bool accepted = false;  // an entry of the leading group fitted
};

// Reads the 512-byte sector at an offset from the volume start into out;
// false when it could not be read.
using SectorProbe = std::function<bool(std::uint64_t sector, std::uint8_t* out)>;

// A first FAT sector: the media byte (F0 or F8..FF) followed by FF FF.
bool FatMediaMark(const std::uint8_t* sector);
// Which sector of its FAT a sector that begins with a media mark is (0:
// the first), of 0 to maxIndex. A FAT whose first sector was zeroed (in
// both copies, where one write went over both) lost its mark with it; a
// later sector whose first entries end chains (FF FF FF FF, FAT32's FF FF
// FF 0F) then begins as a FAT does, and taking it for the first would
// read every chain a sector's entries off. Its links tell: chains written
// in runs lead each cluster to the next one only where the entries are
// read at their own sector. fat32: read as FAT32 entries, else as FAT12
// and as FAT16.
std::uint32_t MarkedSectorIndex(const std::uint8_t* sector, std::uint32_t maxIndex, bool fat32);

// Whether the first sector of a FAT at `reserved` begins with a media mark
// and a copy of it begins fatSectors further on.
bool FatCopiesAt(std::uint32_t reserved, std::uint32_t fatSectors, const SectorProbe& probe);

// Votes over the records (which EstimateSectorsPerCluster rewrites) for the
// data start and tries the leading candidates. Only an accepted candidate
// gives a usable geometry: the result's `accepted` says so. A candidate
// whose two FATs are not where it puts them (that of a FAT image kept as a
// file of the volume, with more folders than the volume, and the volume's
// FAT in front of it) gives way to one of the other records whose FATs
// are, and whose data area begins before it; failing that, it is not
// accepted when folders were found before its data area.
VotedGeometry VoteClusterGeometry(std::vector<DirClusterRecord>& records, std::uint64_t volumeSectors,
                                  const SectorProbe& probe);

// Where the two FAT copies lie before a data area that begins at
// dataStart (rootDirSectors before it hold the FAT12/16 root folder): the
// first sector d from 1 on that begins with a media mark, whose copy, equal
// in its first sector (else, where none is, with the same mark and three
// bytes in four the same), begins at d + f, f = (dataStart - rootDirSectors -
// d) / 2. For volumes whose reserved area is larger than the vote's probes
// look at (mkfs.fat aligns the data area to the cluster size). Nothing when
// no such pair is there.
struct FatPlace {
    std::uint32_t reservedSectors = 0;
    std::uint32_t fatSectors = 0;
    std::uint32_t rootDirSectors = 0;  // the FAT12/16 root folder's sectors between the copies and the data
};
std::optional<FatPlace> FindFatCopies(std::uint32_t dataStart, std::uint32_t rootDirSectors, const SectorProbe& probe);

// The same for a FAT12/16 volume whose root folder size is not known (a
// root of other than 512 entries, or a boot sector whose root-entries, FAT
// size or FAT count field is wrong): the first media mark from sector 1 on
// whose copy follows it within maxFatSectors (the same sector; else, where
// none is, one with the same mark and three bytes in four the same, as a
// copy that lost a few links) gives the reserved area
// and the FAT size; the root folder fills what the two copies leave before
// the data area, 1 to 4096 sectors (65535 entries at most). Nothing when no
// such pair is there.
std::optional<FatPlace> FindFatCopiesAndRoot(std::uint32_t dataStart, std::uint32_t maxFatSectors,
                                             const SectorProbe& probe);

}  // namespace fat
