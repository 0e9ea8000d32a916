#pragma once
// The active signature rows compiled for matching at every cluster.
//
// Rows are grouped by their signature offset; inside a group a table keyed
// on the first signature byte lists the rows whose signature starts with
// it. A cluster costs one table look-up per distinct offset and a short
// compare per candidate; matches come out in file order, so the first row
// of the file that matches is tried first. Nothing is allocated while
// matching.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scanners/raw/HeaderRecord.h"

class SignatureIndex {
public:
    struct Row {
        std::uint16_t offset = 0;
        std::uint8_t length = 0;
        std::uint8_t typeId = 0;
        std::uint32_t sizeKb = 0;
        std::array<std::uint8_t, kHeaderSignatureMax> signature{};
        std::string typeText;
    };

    SignatureIndex() = default;
    explicit SignatureIndex(const std::vector<HeaderRecord>& active) { Build(active); }

    // Compiles the usable rows of the list, in its order.
    void Build(const std::vector<HeaderRecord>& active);

    bool empty() const { return rows_.empty(); }
    std::size_t size() const { return rows_.size(); }
    const Row& row(std::size_t i) const { return rows_[i]; }

    // Indexes (file order) of the rows whose signature equals the bytes at
    // its offset in data[0..size). Rows that reach past size do not match.
    // out is cleared first; its capacity is kept between calls.
    void Matches(const std::uint8_t* data, std::size_t size, std::vector<std::uint16_t>& out) const;

    // True when any row matches (the probe of a following sector or cluster).
    bool AnyMatch(const std::uint8_t* data, std::size_t size) const;

    // Bytes from a position that a match there looks at, at most: the
    // largest signature offset plus length (0 without rows).
    std::size_t Reach() const { return reach_; }

private:
    // A row in its group's list, with the first (up to) four bytes of its
    // signature as a little-endian word and the mask of those it has: most
    // candidates are turned down by one compare of a word.
    struct Candidate {
        std::uint16_t row = 0;
        std::uint32_t head = 0;
        std::uint32_t mask = 0;
    };
    struct Group {
        std::uint16_t offset = 0;
        std::array<std::uint16_t, 257> bucket{};  // rows of first byte b: list[bucket[b] .. bucket[b+1])
        std::vector<Candidate> list;
    };
    bool rowMatches(const Row& r, const std::uint8_t* data, std::size_t size) const;
    bool candidateMatches(const Group& g, const Candidate& c, const std::uint8_t* data, std::size_t size) const;

    std::vector<Row> rows_;
    std::vector<Group> groups_;
    std::size_t reach_ = 0;
    // The least offset plus length of a row whose signature is all zeros
    // (none: SIZE_MAX). Bytes that are zero as far as any row looks match
    // exactly when the size reaches it: empty space is answered without
    // walking the many rows that begin with zeros.
    std::size_t zeroReach_ = SIZE_MAX;
};
