/*
 * Converts NTFS run lists between three forms: the bytes on the medium, RunExtent with absolute
 * 64-bit clusters, and the packed 32-bit entries that scan states store. Decoding keeps each
 * cluster field as stored beside the cluster worked out from it, so packing copies the field and
 * unpacking adds up the deltas again. The order of the runs therefore matters in both directions.
 * Compressed files take a separate packing that cuts runs at compression units, while the last two
 * functions answer questions about decoded runs.
 */
#include "scanners/ntfs/NtfsRunList.h"

#include <algorithm>

namespace ntfs {

// Appends to out without clearing it, so a caller can join several lists by passing the next
// startVcn. endPos moves past the list only when the zero header byte is reached; on Empty or Bad
// it stays at pos.
RunListStatus DecodeRunList(const ByteReader& bytes, std::size_t pos, std::uint64_t startVcn,
                            std::vector<RunExtent>& out, std::size_t* endPos)
{
    if (endPos) *endPos = pos;
    const auto h0 = bytes.u8(pos);
    if (!h0 || *h0 == 0) return RunListStatus::Empty;
    std::uint64_t vcn = startVcn;
    std::int64_t lcn = 0;
    bool first = true;
    while (true) {
        const auto h = bytes.u8(pos);
        if (!h) return RunListStatus::Bad;
        if (*h == 0) {
            if (endPos) *endPos = pos + 1;
            return RunListStatus::Ok;
        }
        // Bytes 21 18 34 56, for example, give a 1-byte length of 0x18 (24 clusters) and a 2-byte
        // field of 0x5634, which puts a first run at cluster 22068.
        const unsigned lengthBytes = *h & 0x0F;
        const unsigned fieldBytes = *h >> 4;
        if (lengthBytes < 1 || lengthBytes > 8 || fieldBytes > 8) return RunListStatus::Bad;
        if (!bytes.has(pos + 1, lengthBytes + fieldBytes)) return RunListStatus::Bad;
        std::uint64_t length = 0;
        for (unsigned i = 0; i < lengthBytes; ++i) length |= std::uint64_t(bytes.u8or(pos + 1 + i)) << (8 * i);
        std::uint64_t field = 0;
        for (unsigned i = 0; i < fieldBytes; ++i)
            field |= std::uint64_t(bytes.u8or(pos + 1 + lengthBytes + i)) << (8 * i);
        pos += 1 + lengthBytes + fieldBytes;
        if (length == 0 || length > (UINT64_MAX >> 1) || vcn + length < vcn) return RunListStatus::Bad;

        RunExtent run;
        run.vcn = vcn;
        run.length = length;
        run.storedField = field;
        run.fieldBytes = std::uint8_t(fieldBytes);
        run.lengthBytes = std::uint8_t(lengthBytes);
        run.first = first;
        // A hole leaves lcn alone, so the next data run's delta counts from the last data run
        // before the hole.
        if (fieldBytes != 0) {
            std::int64_t delta = 0;
            if (fieldBytes == 8) {
                delta = std::int64_t(field);
            } else {
                // Sign-extends a field narrower than 8 bytes: for the single byte 0xF0, sign is
                // 0x80 and 0x70 - 0x80 gives -16.
                const std::uint64_t sign = std::uint64_t(1) << (8 * fieldBytes - 1);
                delta = std::int64_t((field ^ sign) - sign);
            }
            // Both limits are tested before adding, because signed overflow is undefined;
            // INT64_MIN is refused first since it cannot be negated.
            if (delta > 0 && lcn > INT64_MAX - delta) return RunListStatus::Bad;
            if (delta < 0 && (delta == INT64_MIN || lcn < -delta)) return RunListStatus::Bad;
            lcn += delta;
            if (std::uint64_t(lcn) + length < std::uint64_t(lcn) || std::uint64_t(lcn) + length > (UINT64_MAX >> 1))
                return RunListStatus::Bad;
            run.lcn = lcn;
        }
        out.push_back(run);
        vcn += length;
        first = false;
    }
}

// On false, out holds the entries made before the run that did not fit.
bool ToDataRunEntries(const std::vector<RunExtent>& runs, std::vector<DataRunEntry>& out)
{
    out.clear();
    out.reserve(runs.size());
    for (const RunExtent& r : runs) {
        if (r.length > UINT32_MAX || r.fieldBytes > 4) return false;
        DataRunEntry e;
        e.length = std::uint32_t(r.length);
        e.lcnField = std::uint32_t(r.storedField);
        e.lcnSize = r.fieldBytes;
        e.marker = r.first ? MarkerFirst : MarkerMore;
        out.push_back(e);
    }
    return true;
}

// The width of the length field is not stored in an entry, so the smallest that fits is used: 300
// clusters give 2 bytes.
bool FromDataRunEntries(const std::vector<DataRunEntry>& entries, std::vector<RunExtent>& out)
{
    out.clear();
    out.reserve(entries.size());
    std::uint64_t vcn = 0;
    std::int64_t lcn = 0;
    for (const DataRunEntry& e : entries) {
        if (e.lcnSize > 4 || e.length == 0) return false;
        RunExtent r;
        r.vcn = vcn;
        r.length = e.length;
        r.first = e.marker == MarkerFirst;
        r.lengthBytes = e.length > 0xFFFFFF ? 4 : e.length > 0xFFFF ? 3 : e.length > 0xFF ? 2 : 1;
        if (r.first) lcn = 0;
        if (e.lcnSize != 0) {
            const unsigned bits = 8u * e.lcnSize;
            // The 4-byte case has its own mask because shifting a 32-bit value by 32 is undefined.
            // A 1-byte field of 0xF0 reads as 240, has bit 7 set and becomes 240 - 256 = -16.
            std::int64_t delta = std::int64_t(e.lcnField & (bits == 32 ? 0xFFFFFFFFu : ((1u << bits) - 1)));
            if (delta & (std::int64_t(1) << (bits - 1))) delta -= std::int64_t(1) << bits;
            lcn += delta;
            if (lcn < 0) return false;
            r.lcn = lcn;
            r.storedField = e.lcnField;
            r.fieldBytes = e.lcnSize;
        }
        // Checked before adding a 32-bit length, so vcn cannot wrap.
        if (vcn > (std::uint64_t(1) << 62)) return false;
        vcn += e.length;
        out.push_back(r);
    }
    return true;
}

// A data run's role is known only when the hole after it arrives, so the entry already in out is
// changed then. A 20-cluster run followed by a 28-cluster hole becomes 16 plain clusters, 4
// flagged data clusters, a 12-cluster flagged filler and a true hole of 16.
bool ToCompressedRunEntries(const std::vector<RunExtent>& runs, std::uint32_t sectorsPerCluster,
                            std::vector<CompressedRunEntry>& out, std::uint64_t& sectors)
{
    constexpr std::uint32_t unit = 16;
    out.clear();
    sectors = 0;
    for (const RunExtent& r : runs) {
        if (r.length > UINT32_MAX || r.fieldBytes > 4) return false;
        std::uint32_t unitData = 0;
        if (r.hole() && !out.empty()) {
            CompressedRunEntry& p = out.back();
            if (p.length > unit) {
                const std::uint32_t rest = p.length % unit;
                const std::uint32_t whole = p.length - rest;
                CompressedRunEntry split;
                split.length = rest;
                split.lcnField = p.lcnField + whole;
                split.lcnSize = 0;
                split.marker = MarkerMore;
                split.unitFlag = 1;
                // p must be changed before the push_back below, which may move the vector's
                // storage and leave the reference dangling. The split adds nothing to sectors, as
                // its clusters were counted with the whole run.
                p.length = whole;
                p.unitFlag = 0;
                p.holeFlag = 0;
                out.push_back(split);
                unitData = rest;
            } else if (p.length < unit) {
                p.unitFlag = 1;
                unitData = p.length;
            }
        }
        CompressedRunEntry e;
        e.length = std::uint32_t(r.length);
        e.lcnField = std::uint32_t(r.storedField);
        e.lcnSize = r.fieldBytes;
        e.marker = r.first ? MarkerFirst : MarkerMore;
        if (r.hole()) {
            if (unitData != 0) {
                // Clusters the hole must supply to complete the unit: 12 when the data takes 4.
                // Only what exceeds them is a true hole.
                const std::uint32_t missing = unit - unitData;
                if (e.length > missing) {
                    CompressedRunEntry filler;
                    filler.length = missing;
                    filler.unitFlag = 1;
                    out.push_back(filler);
                    sectors += std::uint64_t(missing) * sectorsPerCluster;
                    e.length -= missing;
                    e.holeFlag = 1;
                } else {
                    e.unitFlag = 1;
                }
            } else {
                e.holeFlag = 1;
            }
        }
        out.push_back(e);
        sectors += std::uint64_t(e.length) * sectorsPerCluster;
    }
    return true;
}

std::uint64_t RunClusters(const std::vector<RunExtent>& runs)
{
    std::uint64_t n = 0;
    // The room left is compared before adding, so the sum stays at UINT64_MAX once it gets there.
    for (const RunExtent& r : runs) n = r.length > UINT64_MAX - n ? UINT64_MAX : n + r.length;
    return n;
}

const RunExtent* FindRun(const std::vector<RunExtent>& runs, std::uint64_t vcn)
{
    // Finds the first run starting after vcn; the one before it is the only candidate. With runs
    // at 0 (4 clusters) and 10 (2 clusters), VCN 5 picks the first, but 5 is not below 4, so the
    // gap gives null.
    auto it = std::upper_bound(runs.begin(), runs.end(), vcn,
                               [](std::uint64_t v, const RunExtent& r) { return v < r.vcn; });
    if (it == runs.begin()) return nullptr;
    --it;
    // Comparing the distance instead of it->vcn + it->length avoids overflow. The pointer returned
    // points into runs and is valid only while that vector is unchanged.
    if (vcn - it->vcn < it->length) return &*it;
    return nullptr;
}

}  // namespace ntfs
