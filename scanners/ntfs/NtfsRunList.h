#pragma once
// Run lists (mapping pairs) of non-resident attributes.
//
// A run list is a sequence of runs, each a header byte (low nibble: bytes
// of the length, high nibble: bytes of the cluster field), the length in
// clusters (unsigned, little-endian) and the cluster field (signed delta
// from the previous run's first cluster; absent for a hole), ended by a
// zero header byte. The first run of a list counts from cluster 0.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "devices/ByteReader.h"
#include "scanners/ntfs/NtfsTypes.h"

namespace ntfs {

enum class RunListStatus {
    Ok,     // ended by a zero header byte
    Empty,  // the first header byte is zero (or the start lies outside)
    Bad,    // a damaged run; the runs before it were appended
};

// Decodes the run list starting at pos in bytes, appending runs whose VCNs
// count on from startVcn. Length fields of 1 to 8 bytes and cluster fields
// of 0 to 8 bytes are read; a run whose clusters would overflow or fall
// below cluster 0 is damaged. endPos (when given) receives the position
// after the last run read.
RunListStatus DecodeRunList(const ByteReader& bytes, std::size_t pos, std::uint64_t startVcn,
                            std::vector<RunExtent>& out, std::size_t* endPos = nullptr);

// The runs as DataRunEntry items ('S' for the first run of each list).
// False when a run does not fit the 32-bit fields of the entry.
bool ToDataRunEntries(const std::vector<RunExtent>& runs, std::vector<DataRunEntry>& out);

// The runs back from DataRunEntry items (a saved scan's $MFT runs): VCNs
// count on from 0 over all items, the cluster of each run counts from the
// one before unless the item starts a list ('S'). False when an item is
// damaged (a cluster field wider than 4 bytes, a cluster below 0, VCNs
// past 2^63).
bool FromDataRunEntries(const std::vector<DataRunEntry>& entries, std::vector<RunExtent>& out);

// The runs of a compressed file as CompressedRunEntry items, reshaped into
// 16-cluster compression units: a unit whose data is compressed is a data
// run shorter than 16 clusters followed by a hole that completes it; both
// get the unit flag, and a run longer than 16 clusters that ends such a unit
// is split into its whole units and the unit's data. A hole that is not
// part of a unit is a true hole (hole flag). sectors receives the run
// list's clusters × sectorsPerCluster. False when a run does not fit the
// 32-bit fields.
bool ToCompressedRunEntries(const std::vector<RunExtent>& runs, std::uint32_t sectorsPerCluster,
                            std::vector<CompressedRunEntry>& out, std::uint64_t& sectors);

// Clusters covered by the runs (holes included), at most UINT64_MAX.
std::uint64_t RunClusters(const std::vector<RunExtent>& runs);

// a × b, or UINT64_MAX when that does not fit: sizes made from fields of
// the medium never wrap.
inline std::uint64_t SaturatingProduct(std::uint64_t a, std::uint64_t b)
{
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

// The run holding a VCN (runs sorted by VCN), or null.
const RunExtent* FindRun(const std::vector<RunExtent>& runs, std::uint64_t vcn);

}  // namespace ntfs
