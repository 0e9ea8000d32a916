#include "scanners/fat/FatTable.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace fat {

std::uint32_t EndMark(std::uint8_t kind)
{
    return kind == Fat12 ? 0xFF8u : kind == Fat16 ? 0xFFF8u : 0x0FFFFFF8u;
}

std::uint32_t BadClusterMark(std::uint8_t kind)
{
    return kind == Fat12 ? 0xFF7u : kind == Fat16 ? 0xFFF7u : 0x0FFFFFF7u;
}

std::uint32_t EntriesPerSector(std::uint8_t kind)
{
    return kind == Fat12 ? 341u : kind == Fat16 ? 256u : 128u;
}

std::optional<std::uint32_t> ReadFatEntry(std::span<const std::uint8_t> table, std::uint8_t kind, std::uint32_t n)
{
    const std::size_t size = table.size();
    const std::uint8_t* t = table.data();
    switch (kind) {
    case Fat12: {
        const std::size_t off = std::size_t(n) + n / 2;
        if (off + 2 > size || off + 2 < off) return std::nullopt;
        const std::uint32_t v = std::uint32_t(t[off]) | std::uint32_t(t[off + 1]) << 8;
        return (n & 1) ? v >> 4 : v & 0xFFF;
    }
    case Fat16: {
        const std::size_t off = std::size_t(n) * 2;
        if (off + 2 > size) return std::nullopt;
        return std::uint32_t(t[off]) | std::uint32_t(t[off + 1]) << 8;
    }
    default: {
        const std::size_t off = std::size_t(n) * 4;
        if (off + 4 > size) return std::nullopt;
        const std::uint32_t v = std::uint32_t(t[off]) | std::uint32_t(t[off + 1]) << 8 |
                                std::uint32_t(t[off + 2]) << 16 | std::uint32_t(t[off + 3]) << 24;
        return v & 0x0FFFFFFF;
    }
    }
}

namespace {
bool zeroSector(const std::uint8_t* sector)
{
    return std::all_of(sector, sector + 512, [](std::uint8_t b) { return b == 0; });
}
}  // namespace

std::size_t FreeFat12HalvesOfLostSectors(std::span<std::uint8_t> table, std::uint32_t bound)
{
    const std::size_t sectors = table.size() / 512;
    if (sectors < 2) return 0;
    std::vector<bool> zero(sectors);
    bool anyZero = false;
    for (std::size_t s = 0; s < sectors; ++s) anyZero |= (zero[s] = zeroSector(table.data() + s * 512));
    if (!anyZero) return 0;
    // Entries that cross from a sector with bytes into one of zeros (or the
    // other way): their byte at 512k - 1 and the next.
    struct Edge {
        std::uint32_t entry;
        std::size_t zeroSide;
    };
    std::vector<Edge> edges;
    for (std::size_t s = 1; s < sectors; ++s) {
        if (zero[s - 1] == zero[s] || s % 3 == 0) continue;  // every third edge falls between two entries
        const std::size_t off = s * 512 - 1;
        edges.push_back({std::uint32_t((off * 2 + 2) / 3), zero[s] ? s : s - 1});
    }
    if (edges.empty()) return 0;
    const std::span<const std::uint8_t> t(table.data(), table.size());
    const std::uint32_t entries = std::uint32_t(std::min<std::size_t>(bound, table.size() * 2 / 3));
    const ChainLinks links(t, Fat12, entries);
    std::vector<bool> lost(sectors);
    const auto wholeIn = [&](std::uint32_t n) -> std::optional<std::size_t> {
        const std::size_t off = std::size_t(n) + n / 2;
        if (off / 512 != (off + 1) / 512) return std::nullopt;
        return off / 512;
    };
    for (std::uint32_t c = 2; c < entries; ++c) {
        const std::uint32_t v = ReadFatEntry(t, Fat12, c).value_or(0);
        if (v < 2 || v >= entries) continue;
        // A chain goes on at a cluster whose entry lies in a sector of
        // zeros: that sector cannot be one of free clusters.
        if (const auto s = wholeIn(v); s && zero[*s]) lost[*s] = true;
    }
    for (const Edge& e : edges) {
        if (lost[e.zeroSide]) continue;
        const std::uint32_t v = ReadFatEntry(t, Fat12, e.entry).value_or(0);
        if (v == 0 || v >= EndMark(Fat12)) continue;
        // What the crossing entry keeps is no link a whole FAT holds: it
        // names no cluster, a free one, or one another entry leads to.
        if (v < 2 || v >= entries || ReadFatEntry(t, Fat12, v).value_or(0) == 0 || links.Count(v) > 1)
            lost[e.zeroSide] = true;
    }
    std::size_t freed = 0;
    for (const Edge& e : edges) {
        if (!lost[e.zeroSide]) continue;
        const std::size_t off = std::size_t(e.entry) + e.entry / 2;
        const bool odd = e.entry & 1;
        // Only this entry's bits of the byte outside the zeros are cleared.
        if (e.zeroSide * 512 > off) table[off] &= odd ? 0x0F : 0x00;
        else table[off + 1] &= odd ? 0x00 : 0xF0;
        ++freed;
    }
    return freed;
}

std::vector<std::uint32_t> WalkChain(std::span<const std::uint8_t> table, std::uint8_t kind, std::uint32_t start,
                                     std::uint32_t bound, bool (*stop)())
{
    std::vector<std::uint32_t> chain;
    // The bad-cluster mark and everything above it end a chain.
    const std::uint32_t end = BadClusterMark(kind);
    // One bit per cluster number below bound; kept per thread and cleared
    // bit by bit after each walk, so a walk costs what its chain costs.
    thread_local std::vector<std::uint64_t> seen;
    const std::size_t words = (std::size_t(bound) + 63) / 64;
    if (seen.size() < words) seen.resize(words, 0);
    std::uint32_t c = start;
    while (c >= 2 && c < end && c < bound) {
        std::uint64_t& w = seen[c / 64];
        const std::uint64_t bit = std::uint64_t(1) << (c % 64);
        if (w & bit) break;
        w |= bit;
        chain.push_back(c);
        if (stop && (chain.size() & 0xFFFF) == 0 && stop()) break;
        const auto next = ReadFatEntry(table, kind, c);
        if (!next) break;
        c = *next;
    }
    for (std::uint32_t k : chain) seen[k / 64] &= ~(std::uint64_t(1) << (k % 64));
    return chain;
}

namespace {
// Calls f(n, value) for each entry n >= 2 whose bytes lie wholly in sector
// `index` of a table (FAT32 values without their top four bits).
template <typename F>
void forEachEntryIn(const std::uint8_t* sec, std::uint8_t kind, std::uint32_t index, F&& f)
{
    const std::uint64_t base = std::uint64_t(index) * 512;
    switch (kind) {
    case Fat12: {
        // Entry n lies at byte n + n/2; the first that may begin in the
        // sector is the one at 2 * base / 3.
        for (std::uint64_t n = base * 2 / 3;; ++n) {
            const std::uint64_t off = n + n / 2;
            if (off < base) continue;
            if (off + 2 > base + 512) break;
            const std::size_t at = std::size_t(off - base);
            const std::uint32_t v = std::uint32_t(sec[at]) | std::uint32_t(sec[at + 1]) << 8;
            if (n >= 2 && n <= UINT32_MAX) f(std::uint32_t(n), (n & 1) ? v >> 4 : v & 0xFFF);
        }
        break;
    }
    case Fat16:
        for (std::uint32_t k = 0; k < 256; ++k) {
            const std::uint64_t n = std::uint64_t(index) * 256 + k;
            if (n >= 2 && n <= UINT32_MAX) f(std::uint32_t(n), std::uint32_t(sec[2 * k]) | std::uint32_t(sec[2 * k + 1]) << 8);
        }
        break;
    default:
        for (std::uint32_t k = 0; k < 128; ++k) {
            const std::uint64_t n = std::uint64_t(index) * 128 + k;
            const std::uint8_t* e = sec + 4 * k;
            const std::uint32_t v = std::uint32_t(e[0]) | std::uint32_t(e[1]) << 8 | std::uint32_t(e[2]) << 16 |
                                    std::uint32_t(e[3]) << 24;
            if (n >= 2 && n <= UINT32_MAX) f(std::uint32_t(n), v & 0x0FFFFFFF);
        }
        break;
    }
}
}  // namespace

bool PlausibleFatSector(const std::uint8_t* sector, std::uint8_t kind, std::uint32_t index, std::uint32_t bound)
{
    const std::uint32_t bad = BadClusterMark(kind), end = EndMark(kind);
    std::uint32_t next[341];
    std::size_t count = 0;
    bool plausible = true;
    forEachEntryIn(sector, kind, index, [&](std::uint32_t n, std::uint32_t v) {
        if (v == 0 || v == bad || v >= end) return;
        if (v < 2 || v >= bound || v == n) plausible = false;
        else if (count < std::size(next)) next[count++] = v;
    });
    if (!plausible) return false;
    // Two entries leading to one cluster: a cross link, which a table of
    // the volume may hold once among many chains; random bytes whose values
    // all fit the volume (FAT12's) give many.
    std::sort(next, next + count);
    std::size_t twice = 0;
    for (std::size_t i = 1; i < count; ++i) twice += next[i] == next[i - 1];
    return twice * 64 <= count;
}

std::size_t RunLinksIn(const std::uint8_t* sector, std::uint8_t kind, std::uint32_t index)
{
    std::size_t links = 0;
    forEachEntryIn(sector, kind, index, [&](std::uint32_t n, std::uint32_t v) { links += v == n + 1; });
    return links;
}

std::vector<std::uint32_t> DisagreeingSectors(std::span<const std::uint8_t> table, std::uint8_t kind,
                                              std::uint32_t bound, const std::vector<std::uint32_t>& sectors)
{
    // The clusters the sectors' entries lead to, each with its sector.
    struct Lead {
        std::uint32_t cluster, sector;
        bool operator<(const Lead& o) const { return cluster < o.cluster; }
    };
    std::vector<Lead> leads;
    for (std::uint32_t s : sectors) {
        if ((std::uint64_t(s) + 1) * 512 > table.size()) continue;
        forEachEntryIn(table.data() + std::size_t(s) * 512, kind, s, [&](std::uint32_t, std::uint32_t v) {
            if (v >= 2 && v < bound && v < BadClusterMark(kind)) leads.push_back({v, s});
        });
    }
    std::vector<std::uint32_t> out;
    if (leads.empty()) return out;
    std::sort(leads.begin(), leads.end());
    // How many entries of the whole table lead to each of those clusters
    // (up to two); a bit set passes the others by at the cost of a test.
    std::vector<std::uint64_t> wanted((std::size_t(bound) + 63) / 64, 0);
    for (const Lead& l : leads) wanted[l.cluster / 64] |= std::uint64_t(1) << (l.cluster % 64);
    std::vector<std::uint8_t> entering(leads.size(), 0);
    const std::uint32_t end = BadClusterMark(kind);
    for (std::uint32_t c = 2; c < bound; ++c) {
        const auto next = ReadFatEntry(table, kind, c);
        if (!next) break;
        const std::uint32_t n = *next;
        if (n < 2 || n >= end || n >= bound || !(wanted[n / 64] >> (n % 64) & 1)) continue;
        const auto at = std::lower_bound(leads.begin(), leads.end(), Lead{n, 0});
        std::uint8_t& k = entering[std::size_t(at - leads.begin())];
        if (k < 2) ++k;
    }
    // Per sector, its leads and those that disagree. A sector of a stale or
    // foreign table disagrees in many of its chains; one whose chains agree
    // but for a cross link or two (damage the volume holds, which the rules
    // for crossed chains read as such) is the table's own, also where it
    // holds fewer than sixteen chains' links, as long as they are the few
    // among them (one in eight at most).
    std::vector<std::uint32_t> ordered(sectors);
    std::sort(ordered.begin(), ordered.end());
    ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
    std::vector<std::uint32_t> total(ordered.size(), 0), toFree(ordered.size(), 0), crossing(ordered.size(), 0);
    for (std::size_t i = 0; i < leads.size(); ++i) {
        const auto first = std::lower_bound(leads.begin(), leads.end(), Lead{leads[i].cluster, 0});
        const auto used = ReadFatEntry(table, kind, leads[i].cluster);
        const std::size_t k = std::size_t(std::lower_bound(ordered.begin(), ordered.end(), leads[i].sector) - ordered.begin());
        ++total[k];
        if (!used || *used == 0) ++toFree[k];
        else if (entering[std::size_t(first - leads.begin())] != 1) ++crossing[k];
    }
    for (std::size_t k = 0; k < ordered.size(); ++k) {
        const std::uint64_t wrong = std::uint64_t(toFree[k]) + crossing[k];
        const bool fewCrossings = toFree[k] == 0 && crossing[k] <= 2 && std::uint64_t(crossing[k]) * 8 <= total[k];
        if (wrong * 16 > total[k] && !fewCrossings) out.push_back(ordered[k]);
    }
    return out;
}

ChainLinks::ChainLinks(std::span<const std::uint8_t> table, std::uint8_t kind, std::uint32_t bound)
    : counts_(bound)
{
    const std::uint32_t end = BadClusterMark(kind);
    const auto add = [this, end](std::uint32_t n) {
        if (n >= 2 && n < end) counts_.Add(n);
    };
    // FAT16 and FAT32 entries are read straight from the table, entry after
    // entry; FAT12 ones (a few thousand) through ReadFatEntry.
    const std::uint8_t* t = table.data();
    if (kind == Fat32) {
        const std::uint32_t top = std::uint32_t(std::min<std::size_t>(bound, table.size() / 4));
        for (std::uint32_t c = 2; c < top; ++c) {
            const std::uint8_t* e = t + std::size_t(c) * 4;
            add((std::uint32_t(e[0]) | std::uint32_t(e[1]) << 8 | std::uint32_t(e[2]) << 16 |
                 std::uint32_t(e[3]) << 24) & 0x0FFFFFFF);
        }
        return;
    }
    if (kind == Fat16) {
        const std::uint32_t top = std::uint32_t(std::min<std::size_t>(bound, table.size() / 2));
        for (std::uint32_t c = 2; c < top; ++c) add(std::uint32_t(t[2 * c]) | std::uint32_t(t[2 * c + 1]) << 8);
        return;
    }
    for (std::uint32_t c = 2; c < bound; ++c) {
        const auto next = ReadFatEntry(table, kind, c);
        if (!next) break;
        add(*next);
    }
}

ChainCensus::ChainCensus(std::span<const std::uint8_t> table, std::uint8_t kind, std::uint32_t bound,
                         std::vector<ListedFile> files, std::uint64_t budget)
    : counts_(bound)
{
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    const std::uint32_t bad = BadClusterMark(kind), endMark = EndMark(kind);
    std::vector<std::uint32_t> chain;
    std::vector<std::uint64_t> seen((std::size_t(bound) + 63) / 64, 0);
    std::uint64_t steps = 0;
    for (const ListedFile& f : files) {
        if (f.needed == 0 || f.needed >= bound) continue;
        // The chain as far as the size needs, and one cluster more: a
        // chain that goes on past its size does not match it. A loop ends
        // it where it comes back.
        for (std::uint32_t k : chain) seen[k / 64] &= ~(std::uint64_t(1) << (k % 64));
        chain.clear();
        std::uint32_t c = f.first;
        std::optional<std::uint32_t> next;
        while (c >= 2 && c < bound && chain.size() <= f.needed && !(seen[c / 64] >> (c % 64) & 1)) {
            if (++steps > budget) {
                complete_ = false;
                return;
            }
            seen[c / 64] |= std::uint64_t(1) << (c % 64);
            chain.push_back(c);
            next = ReadFatEntry(table, kind, c);
            if (!next || *next == 0 || *next >= bad) break;
            c = *next;
        }
        if (chain.empty() || !next) continue;
        if (chain.size() == f.needed && *next >= endMark) {
            matching_.push_back(f);
            for (std::uint32_t k : chain) counts_.Add(k);
        } else if (*next == 0 && chain.size() < f.needed) {
            short_.push_back(f.needed - chain.size());
        }
    }
    std::sort(short_.begin(), short_.end());
}

bool ChainCensus::Matches(const ListedFile& file) const
{
    return std::binary_search(matching_.begin(), matching_.end(), file);
}

std::size_t ChainCensus::ShortBy(std::uint64_t rest) const
{
    const auto range = std::equal_range(short_.begin(), short_.end(), rest);
    return std::size_t(range.second - range.first);
}

UnownedChains::UnownedChains(std::span<const std::uint8_t> table, std::uint8_t kind, std::uint32_t bound,
                             const ChainLinks& links)
{
    const std::uint32_t bad = BadClusterMark(kind), endMark = EndMark(kind);
    for (std::uint32_t head = 2; head < bound; ++head) {
        const auto first = ReadFatEntry(table, kind, head);
        if (!first) break;
        if (*first == 0 || *first == bad || links.Count(head) != 0) continue;
        // Walked to its end; a chain that runs into a cluster another entry
        // leads to as well (or into its own, which its last entry then
        // leads to a second time) is left aside there. So no two walks share
        // a cluster: the whole pass walks each cluster once at most.
        std::uint64_t length = 1;
        std::uint32_t c = head;
        for (;;) {
            const auto next = ReadFatEntry(table, kind, c);
            if (!next) break;
            if (*next >= endMark) {
                heads_.emplace_back(length, head);
                break;
            }
            if (*next < 2 || *next >= bound || *next == bad || links.Count(*next) != 1) break;
            c = *next;
            ++length;
        }
    }
    std::sort(heads_.begin(), heads_.end());
}

std::vector<std::uint32_t> UnownedChains::OfLength(std::uint64_t length) const
{
    std::vector<std::uint32_t> out;
    auto it = std::lower_bound(heads_.begin(), heads_.end(), std::make_pair(length, std::uint32_t(0)));
    for (; it != heads_.end() && it->first == length; ++it) out.push_back(it->second);
    return out;
}

std::size_t OwnedClusters(std::span<const std::uint8_t> table, std::uint8_t kind, std::uint32_t bound,
                          const std::vector<std::uint32_t>& chain, const ChainLinks& links, std::uint64_t needed,
                          std::span<const std::uint32_t> firstClusters, const ListingView& listing)
{
    return OwnedClusters(
        table, kind, bound, chain, [&links]() -> const ChainLinks& { return links; }, needed, firstClusters,
        listing);
}

std::size_t OwnedClusters(std::span<const std::uint8_t> table, std::uint8_t kind, std::uint32_t bound,
                          const std::vector<std::uint32_t>& chain, const std::function<const ChainLinks&()>& links,
                          std::uint64_t needed, std::span<const std::uint32_t> firstClusters,
                          const ListingView& listing)
{
    const std::uint32_t end = BadClusterMark(kind);
    // Whether the clusters of the chain through `from` went on elsewhere:
    // the cluster after it is in use, no entry leads to it, and no listed
    // entry names it as its first (then it is that file's, and the chain
    // through `from` had to go on elsewhere).
    const auto cutOff = [&](std::uint32_t from) {
        const std::uint32_t own = from + 1;
        if (own < 2 || own >= bound || links().Count(own) != 0) return false;
        if (std::binary_search(firstClusters.begin(), firstClusters.end(), own)) return false;
        const auto next = ReadFatEntry(table, kind, own);
        return next && *next >= 2 && *next != end;
    };
    const std::size_t upTo = std::size_t(std::min<std::uint64_t>(chain.size(), needed));
    if (upTo < 2) return chain.size();
    // A chain that matches its size (as many clusters as it needs, then an
    // end mark) vouches for itself where another runs into it.
    const auto tail = ReadFatEntry(table, kind, chain.back());
    const bool matches = chain.size() == needed && tail && *tail >= EndMark(kind);
    // How many other listed files' chains that match their size hold c
    // among their clusters (1 meaning one or more); -1 when unknown. The
    // census is asked for once, where it is needed.
    const ChainCensus* census = nullptr;
    bool asked = false;
    const auto othersMatching = [&](std::uint32_t c) -> int {
        if (!asked) {
            asked = true;
            if (listing.census) census = listing.census();
            if (census && !census->Complete()) census = nullptr;
        }
        if (!census) return -1;
        unsigned m = census->Matching(c);
        if (matches && m > 0 && census->Matches({chain.front(), needed})) --m;
        return m > 0 ? 1 : 0;
    };
    // The live first clusters from the chain's second on, walked along
    // with it (a look-up where it jumps).
    const std::span<const std::uint32_t> firsts = listing.liveFirsts;
    auto nextFirst = firsts.begin();
    for (std::size_t i = 1; i < upTo; ++i) {
        const std::uint32_t from = chain[i - 1], c = chain[i];
        const bool inOrder = c == from + 1;
        if (!inOrder || i == 1) nextFirst = std::lower_bound(firsts.begin(), firsts.end(), c);
        else
            while (nextFirst != firsts.end() && *nextFirst < c) ++nextFirst;
        // A cluster a live entry names as its first is that entry's: the
        // chain ends before it, unless it matches its size while no chain
        // from there matches its file's.
        if (nextFirst != firsts.end() && *nextFirst == c && (!matches || othersMatching(c) != 0)) return i;
        if (inOrder) {
            // Another chain may run into c as well; where a listed file's
            // chain that matches its size holds it, it is that file's.
            if (matches || !listing.census || links().Count(c) < 2) continue;
            if (othersMatching(c) > 0) {
                // Where the file is read (not a tail looked for), its own
                // run goes on through c as a guess: the other chain
                // jumped into it, and the rest may well be this file's.
                if (!listing.guessedFrom) return i;
                *listing.guessedFrom = std::min(*listing.guessedFrom, i);
            }
            continue;
        }
        // The chain jumps to c. When the cluster before c leads there too,
        // another chain runs into c in order: c is that one's, unless this
        // chain matches its size and no other chain through c matches its
        // file's.
        const auto before = c > 2 ? ReadFatEntry(table, kind, c - 1) : std::nullopt;
        const bool ranInto = before && *before == c;
        if (ranInto && !matches) return i;
        if (!ranInto && links().Count(c) < 2) continue;
        const int others = othersMatching(c);
        if (matches && others == 0) continue;
        if (matches && others > 0 && listing.guessedFrom) {
            // Another listed file's chain through c matches its size too:
            // read on, but as a guess.
            *listing.guessedFrom = std::min(*listing.guessedFrom, i);
            continue;
        }
        if (others > 0 || ranInto) return i;
        // Other entries lead to c as well: found by a pass over the table
        // (a cross-link is rare; one pass per file). This chain keeps c
        // only when each of the others plainly left its own clusters for it
        // and this one did not.
        if (cutOff(from)) return i;
        bool othersLeft = true;
        std::size_t count = 0;
        for (std::uint32_t q = 2; q < bound && othersLeft; ++q) {
            const auto n = ReadFatEntry(table, kind, q);
            if (!n) break;
            if (*n != c || q == from) continue;
            ++count;
            othersLeft = cutOff(q);
        }
        if (count == 0 || !othersLeft) return i;
    }
    return chain.size();
}

void KnownClusters::AddDirectory(std::uint32_t cluster)
{
    claims_.push_back({cluster, 0});
    sorted_ = false;
}

void KnownClusters::AddLiveStart(std::uint32_t cluster, std::uint32_t itemId)
{
    claims_.push_back({cluster, itemId});
    sorted_ = false;
}

void KnownClusters::AddDeletedEntry(std::uint32_t itemId)
{
    deletedIds_.push_back(itemId);
    sorted_ = false;
}

bool KnownClusters::HoldsDirectory(std::uint32_t cluster)
{
    if (claims_.empty()) return false;
    sort();
    return std::binary_search(claims_.begin(), claims_.end(), Claim{cluster, 0});
}

void KnownClusters::Clear()
{
    std::vector<Claim>().swap(claims_);
    std::vector<std::uint32_t>().swap(deletedIds_);
    sorted_ = true;
}

void KnownClusters::sort()
{
    if (sorted_) return;
    std::sort(claims_.begin(), claims_.end());
    claims_.erase(std::unique(claims_.begin(), claims_.end()), claims_.end());
    std::sort(deletedIds_.begin(), deletedIds_.end());
    deletedIds_.erase(std::unique(deletedIds_.begin(), deletedIds_.end()), deletedIds_.end());
    sorted_ = true;
}

std::uint64_t KnownClusters::RunLength(std::uint32_t start, std::uint64_t count, std::uint32_t itemId)
{
    if (count == 0 || claims_.empty()) return count;
    sort();
    auto it = std::lower_bound(claims_.begin(), claims_.end(), Claim{start, 0});
    // The first cluster: its claims, directory entries (id 0) first.
    if (it != claims_.end() && it->cluster == start) {
        if (it->id == 0) return 0;
        const bool deleted = std::binary_search(deletedIds_.begin(), deletedIds_.end(), itemId);
        for (; it != claims_.end() && it->cluster == start; ++it)
            if (deleted && it->id != itemId) return 0;
    }
    if (it == claims_.end()) return count;
    return std::min<std::uint64_t>(count, std::uint64_t(it->cluster) - start);
}

}  // namespace fat
