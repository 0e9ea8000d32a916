/*
 * Compiles the signature rows into per-offset tables and answers which rows match a block of
 * bytes. Build has to run first and replaces all earlier state; the queries only read it. A query
 * takes the byte at each group's offset, walks the bucket for that byte, turns most candidates
 * down by a masked word and confirms the rest with a full compare.
 */
#include "scanners/raw/SignatureIndex.h"

#include <algorithm>
#include <cstring>
#include <map>

void SignatureIndex::Build(const std::vector<HeaderRecord>& active)
{
    rows_.clear();
    groups_.clear();
    reach_ = 0;
    zeroReach_ = SIZE_MAX;
    // More rows than a 16-bit index holds cannot come from a sane file; the
    // rest are left out rather than wrapped.
    for (const HeaderRecord& h : active) {
        if (!h.Usable() || rows_.size() >= 0xFFFF) continue;
        Row r;
        r.offset = std::uint16_t(h.SignatureOffset);
        r.length = h.SignatureLength;
        r.typeId = h.TypeId;
        r.sizeKb = h.SizeKb;
        r.signature = h.Signature;
        r.typeText = h.TypeText;
        reach_ = std::max<std::size_t>(reach_, std::size_t(r.offset) + r.length);
        // An all-zero signature is the one kind that can match empty space, so the shortest reach
        // among them is kept for AnyMatch.
        if (std::all_of(r.signature.begin(), r.signature.begin() + r.length, [](std::uint8_t b) { return b == 0; }))
            zeroReach_ = std::min<std::size_t>(zeroReach_, std::size_t(r.offset) + r.length);
        rows_.push_back(std::move(r));
    }
    std::map<std::uint16_t, std::vector<std::uint16_t>> byOffset;
    for (std::size_t i = 0; i < rows_.size(); ++i) byOffset[rows_[i].offset].push_back(std::uint16_t(i));
    for (auto& [offset, members] : byOffset) {
        Group g;
        g.offset = offset;
        std::array<std::uint16_t, 256> counts{};
        for (std::uint16_t i : members) ++counts[rows_[i].signature[0]];
        // Running totals turn the counts into bucket starts. Three rows beginning 00, 00 and FF
        // give bucket[0] = 0, bucket[1] to bucket[255] = 2 and bucket[256] = 3; the extra entry
        // closes the bucket of FF.
        std::uint16_t at = 0;
        for (int b = 0; b < 256; ++b) {
            g.bucket[std::size_t(b)] = at;
            at = std::uint16_t(at + counts[std::size_t(b)]);
        }
        g.bucket[256] = at;
        g.list.resize(members.size());
        std::array<std::uint16_t, 256> fill{};
        for (std::uint16_t i : members) {  // members are in file order, so each bucket is too
            const Row& r = rows_[i];
            Candidate c;
            c.row = i;
            // A signature of 50 4B 03 gives head 0x00034B50 and mask 0x00FFFFFF, so the fourth
            // data byte is ignored.
            for (std::size_t k = 0; k < 4 && k < r.length; ++k) {
                c.head |= std::uint32_t(r.signature[k]) << (8 * k);
                c.mask |= std::uint32_t(0xFF) << (8 * k);
            }
            g.list[g.bucket[r.signature[0]] + fill[r.signature[0]]++] = c;
        }
        groups_.push_back(std::move(g));
    }
}

bool SignatureIndex::rowMatches(const Row& r, const std::uint8_t* data, std::size_t size) const
{
    return std::size_t(r.offset) + r.length <= size && std::memcmp(data + r.offset, r.signature.data(), r.length) == 0;
}

bool SignatureIndex::candidateMatches(const Group& g, const Candidate& c, const std::uint8_t* data,
                                      std::size_t size) const
{
    // Near the end of the data a whole word cannot be read. The quick test is then skipped and
    // rowMatches, which checks the bounds, decides alone.
    if (std::size_t(g.offset) + 4 <= size) {
        const std::uint8_t* p = data + g.offset;
        const std::uint32_t word = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                                   std::uint32_t(p[3]) << 24;
        if ((word & c.mask) != c.head) return false;
    }
    return rowMatches(rows_[c.row], data, size);
}

void SignatureIndex::Matches(const std::uint8_t* data, std::size_t size, std::vector<std::uint16_t>& out) const
{
    out.clear();
    for (const Group& g : groups_) {
        if (g.offset >= size) continue;
        const std::uint8_t b = data[g.offset];
        for (std::uint16_t k = g.bucket[b]; k < g.bucket[std::size_t(b) + 1]; ++k)
            if (candidateMatches(g, g.list[k], data, size)) out.push_back(g.list[k].row);
    }
    // Groups are walked by offset, so hits from different groups can be out of file order, and the
    // matcher relies on that order to choose the winner.
    if (out.size() > 1) std::sort(out.begin(), out.end());
}

namespace {
bool allZero(const std::uint8_t* data, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        // Copying into a word keeps the read valid at any alignment.
        std::memcpy(&w, data + i, 8);
        if (w != 0) return false;
    }
    for (; i < n; ++i)
        if (data[i] != 0) return false;
    return true;
}
}  // namespace

bool SignatureIndex::AnyMatch(const std::uint8_t* data, std::size_t size) const
{
    // Every row looks inside [0, min(size, reach)): when that is all zeros,
    // only a row of zeros that fits in size can match.
    const std::size_t look = std::min(size, reach_);
    // The test of look comes first because data[0] must not be read when size is 0. Without an
    // all-zero row zeroReach_ is SIZE_MAX and the answer is false.
    if (look > 0 && data[0] == 0 && allZero(data, look)) return zeroReach_ <= size;
    for (const Group& g : groups_) {
        if (g.offset >= size) continue;
        const std::uint8_t b = data[g.offset];
        for (std::uint16_t k = g.bucket[b]; k < g.bucket[std::size_t(b) + 1]; ++k)
            if (candidateMatches(g, g.list[k], data, size)) return true;
    }
    return false;
}
