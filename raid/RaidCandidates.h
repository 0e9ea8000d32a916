#pragma once
// The candidates of a RAID parameter search, made one at a time.
//
// A candidate is one member order crossed with one block size, one start
// sector and one parity order, nested in that order (the member order
// outermost, the parity order innermost). Member orders come from the
// recursive exchange permutation of the member list: for members a, b, c
// the orders a b c, a c b, b a c, b c a, c b a, c a b. Nothing is listed
// up front; the number of candidates is known before the first one.
//
// With two members missing, orders that only swap the two placeholders
// make the same reconstruction: only those with the first placeholder (-1)
// before the second (-2) are made.
//
// For dynamic disks (RaidCandidateLists::DynamicDisks) the disks' metadata
// pairs every extent with its disk, so the member order does not matter:
// the candidates are the parity orders alone, block size and start 0.

#include <cstdint>
#include <vector>

#include "devices/RaidReader.h"

struct RaidCandidate {
    std::vector<std::int32_t> MemberOrder;
    std::int32_t BlockSizeKib = 0;
    std::uint64_t StartSector = 0;
    std::int32_t ParityOrder = 0;
    std::uint64_t Sequence = 0;  // 0 for the first candidate
};

// Member orders in the exchange-permutation sequence.
class MemberOrderSequence {
public:
    explicit MemberOrderSequence(std::vector<std::int32_t> members);
    // The current order; valid until Next().
    const std::vector<std::int32_t>& Current() const { return values_; }
    // Steps to the next order; false after the last one.
    bool Next();

private:
    std::vector<std::int32_t> values_;
    std::vector<std::size_t> index_;  // the element swapped into each position
};

class RaidCandidateGenerator {
public:
    explicit RaidCandidateGenerator(const RaidCandidateLists& lists);
    // Number of candidates, or UINT64_MAX when it does not fit.
    std::uint64_t Count() const { return count_; }
    // The next candidate into out; false when there are no more.
    bool Next(RaidCandidate& out);

private:
    void advanceOrder();

    RaidCandidateLists lists_;
    MemberOrderSequence orders_;
    std::uint64_t count_ = 0;
    std::uint64_t produced_ = 0;
    std::size_t block_ = 0, start_ = 0, parity_ = 0;
    bool done_ = false;
    bool skipSwapped_ = false;
};

// n! (half of it with two placeholders) x block sizes x start sectors x
// parity orders (parity orders alone for dynamic disks), UINT64_MAX when it
// does not fit.
std::uint64_t CountRaidCandidates(const RaidCandidateLists& lists);

// Above this many candidates the user is asked before a search starts.
constexpr std::uint64_t kRaidCandidatesAskAbove = 1000000;
