#include "scanners/raw/SignatureIndex.h"

#include <algorithm>
#include <cstring>
#include <map>

void SignatureIndex::Build(const std::vector<HeaderRecord>& active)
{
    rows_.clear();
    groups_.clear();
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
        rows_.push_back(std::move(r));
    }
    std::map<std::uint16_t, std::vector<std::uint16_t>> byOffset;
    for (std::size_t i = 0; i < rows_.size(); ++i) byOffset[rows_[i].offset].push_back(std::uint16_t(i));
    for (auto& [offset, members] : byOffset) {
        Group g;
        g.offset = offset;
        std::array<std::uint16_t, 256> counts{};
        for (std::uint16_t i : members) ++counts[rows_[i].signature[0]];
        std::uint16_t at = 0;
        for (int b = 0; b < 256; ++b) {
            g.bucket[std::size_t(b)] = at;
            at = std::uint16_t(at + counts[std::size_t(b)]);
        }
        g.bucket[256] = at;
        g.list.resize(members.size());
        std::array<std::uint16_t, 256> fill{};
        for (std::uint16_t i : members) {  // members are in file order, so each bucket is too
            const std::uint8_t b = rows_[i].signature[0];
            g.list[g.bucket[b] + fill[b]++] = i;
        }
        groups_.push_back(std::move(g));
    }
}

bool SignatureIndex::rowMatches(const Row& r, const std::uint8_t* data, std::size_t size) const
{
    return std::size_t(r.offset) + r.length <= size && std::memcmp(data + r.offset, r.signature.data(), r.length) == 0;
}

void SignatureIndex::Matches(const std::uint8_t* data, std::size_t size, std::vector<std::uint16_t>& out) const
{
    out.clear();
    for (const Group& g : groups_) {
        if (g.offset >= size) continue;
        const std::uint8_t b = data[g.offset];
        for (std::uint16_t k = g.bucket[b]; k < g.bucket[std::size_t(b) + 1]; ++k) {
            const std::uint16_t i = g.list[k];
            if (rowMatches(rows_[i], data, size)) out.push_back(i);
        }
    }
    if (out.size() > 1) std::sort(out.begin(), out.end());
}

bool SignatureIndex::AnyMatch(const std::uint8_t* data, std::size_t size) const
{
    for (const Group& g : groups_) {
        if (g.offset >= size) continue;
        const std::uint8_t b = data[g.offset];
        for (std::uint16_t k = g.bucket[b]; k < g.bucket[std::size_t(b) + 1]; ++k)
            if (rowMatches(rows_[g.list[k]], data, size)) return true;
    }
    return false;
}
