#include "raid/RaidCandidates.h"

#include <algorithm>
#include <utility>

MemberOrderSequence::MemberOrderSequence(std::vector<std::int32_t> members) : values_(std::move(members))
{
    // The recursion "for i = depth..last: swap(depth, i); recurse; swap back"
    // kept as the i of every depth; the first order is the list itself.
    index_.resize(values_.empty() ? 0 : values_.size() - 1);
    for (std::size_t d = 0; d < index_.size(); ++d) index_[d] = d;
}

bool MemberOrderSequence::Next()
{
    const std::size_t last = values_.empty() ? 0 : values_.size() - 1;
    for (std::size_t d = index_.size(); d-- > 0;) {
        std::swap(values_[d], values_[index_[d]]);  // undo this depth's exchange
        if (++index_[d] <= last) {
            std::swap(values_[d], values_[index_[d]]);
            for (std::size_t e = d + 1; e < index_.size(); ++e) index_[e] = e;
            return true;
        }
    }
    // Every exchange is undone: the list is back in its first order.
    for (std::size_t d = 0; d < index_.size(); ++d) index_[d] = d;
    return false;
}

namespace {

std::uint64_t saturatingMul(std::uint64_t a, std::uint64_t b)
{
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

// Both placeholders in the list: orders that differ only by which missing
// member sits where give the same reconstruction, so only those with -1
// before -2 are made.
bool twoPlaceholders(const std::vector<std::int32_t>& disks)
{
    return std::count(disks.begin(), disks.end(), -1) == 1 && std::count(disks.begin(), disks.end(), -2) == 1;
}

bool placeholdersInOrder(const std::vector<std::int32_t>& order)
{
    return std::find(order.begin(), order.end(), -1) < std::find(order.begin(), order.end(), -2);
}

}  // namespace

std::uint64_t CountRaidCandidates(const RaidCandidateLists& l)
{
    if (l.ParityOrders.empty()) return 0;
    if (l.DynamicDisks) return l.ParityOrders.size();
    std::uint64_t n = l.MemberDisks.empty() ? 0 : 1;
    for (std::uint64_t k = 2; k <= l.MemberDisks.size(); ++k) n = saturatingMul(n, k);
    if (twoPlaceholders(l.MemberDisks) && n != UINT64_MAX) n /= 2;
    n = saturatingMul(n, l.BlockSizesKib.size());
    n = saturatingMul(n, l.StartSectors.size());
    return saturatingMul(n, l.ParityOrders.size());
}

RaidCandidateGenerator::RaidCandidateGenerator(const RaidCandidateLists& lists)
    : lists_(lists), orders_(lists.MemberDisks), count_(CountRaidCandidates(lists))
{
    if (lists_.DynamicDisks) {
        lists_.BlockSizesKib = {0};
        lists_.StartSectors = {0};
    }
    done_ = count_ == 0;
    skipSwapped_ = !lists_.DynamicDisks && twoPlaceholders(lists_.MemberDisks);
    if (!done_ && skipSwapped_ && !placeholdersInOrder(orders_.Current())) advanceOrder();
}

void RaidCandidateGenerator::advanceOrder()
{
    do {
        if (!orders_.Next()) {
            done_ = true;
            return;
        }
    } while (skipSwapped_ && !placeholdersInOrder(orders_.Current()));
}

bool RaidCandidateGenerator::Next(RaidCandidate& out)
{
    if (done_) return false;
    out.MemberOrder = orders_.Current();
    out.BlockSizeKib = lists_.BlockSizesKib[block_];
    out.StartSector = lists_.StartSectors[start_];
    out.ParityOrder = lists_.ParityOrders[parity_];
    out.Sequence = produced_++;
    // Innermost first: parity order, start sector, block size, member order.
    if (++parity_ < lists_.ParityOrders.size()) return true;
    parity_ = 0;
    if (++start_ < lists_.StartSectors.size()) return true;
    start_ = 0;
    if (++block_ < lists_.BlockSizesKib.size()) return true;
    block_ = 0;
    if (lists_.DynamicDisks) done_ = true;
    else advanceOrder();
    return true;
}
