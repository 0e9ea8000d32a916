// Parsing the VBLK entries of a dynamic-disk database.
//
// Entry layout (big-endian): 0 "VBLK", 4 sequence number, 8 record id,
// 12 entry number within the record, 14 entry count of the record. A
// record's own header follows at 16: status (2 bytes), flags (1), kind (1:
// low nibble the record type, high nibble its revision), size (4); its body
// starts at 24 with the object id (var-num) and the name (counted text).
// A record longer than one entry continues in entries 1, 2, ... of the same
// record id, each adding its bytes from 16 on.

#include <QHash>
#include <algorithm>
#include <map>
#include <optional>

#include "devices/DynamicDisk.h"

namespace {

constexpr std::size_t kEntryHead = 16;
constexpr std::size_t kBodyStart = 0x18;

// Reads a record body field by field; every read is checked against the
// record's end, so a length byte that points past it fails the record.
class Cursor {
public:
    Cursor(ByteReader r, std::size_t pos) : r_(r), pos_(pos) {}
    bool ok() const { return ok_; }

    // One length byte and that many big-endian bytes (at most 8).
    std::uint64_t varNum()
    {
        const auto len = r_.u8(pos_);
        if (!len || *len > 8 || !r_.has(pos_ + 1, *len)) return fail();
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < *len; ++i) v = (v << 8) | r_.u8or(pos_ + 1 + i);
        pos_ += 1 + *len;
        return v;
    }
    // One length byte and that many characters.
    QString text()
    {
        const auto len = r_.u8(pos_);
        if (!len || !r_.has(pos_ + 1, *len)) {
            fail();
            return {};
        }
        const QString s = QString::fromLatin1(reinterpret_cast<const char*>(r_.data() + pos_ + 1), *len);
        pos_ += 1 + *len;
        return s;
    }
    std::uint8_t byte()
    {
        const auto b = r_.u8(pos_);
        if (!b) return std::uint8_t(fail());
        ++pos_;
        return *b;
    }
    std::uint64_t be64()
    {
        const auto v = r_.be64(pos_);
        if (!v) return fail();
        pos_ += 8;
        return *v;
    }
    const std::uint8_t* bytes(std::size_t n)
    {
        if (!r_.has(pos_, n)) {
            fail();
            return nullptr;
        }
        const std::uint8_t* p = r_.data() + pos_;
        pos_ += n;
        return p;
    }
    void skip(std::size_t n) { bytes(n); }

private:
    std::uint64_t fail()
    {
        ok_ = false;
        pos_ = r_.size();
        return 0;
    }
    ByteReader r_;
    std::size_t pos_;
    bool ok_ = true;
};

QString guidText(const std::uint8_t* g)
{
    QString s;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s += QLatin1Char('-');
        s += QStringLiteral("%1").arg(g[i], 2, 16, QLatin1Char('0'));
    }
    return s;
}

std::int32_t numberAfterFourth(const QString& name)
{
    bool ok = false;
    const int v = name.toLower().mid(4).toInt(&ok, 10);
    return ok ? v : 0;
}

// Parses one whole record (entry head included) into the lists.
void parseRecord(ByteReader rec, DynamicDiskState& st)
{
    const std::uint8_t kind = rec.u8or(0x13);
    const std::uint8_t flags = rec.u8or(0x12);
    const int type = kind & 0x0F;
    const int revision = kind >> 4;
    Cursor c(rec, kBodyStart);
    const std::uint64_t id = c.varNum();
    const QString name = c.text();
    if (!c.ok()) return;

    if (type == 2 && revision == 3) {  // component
        LdmComponent comp;
        comp.ObjectId = id;
        c.text();  // state
        comp.ComponentType = c.byte();
        c.skip(4);
        comp.PartCount = std::uint32_t(std::min<std::uint64_t>(c.varNum(), UINT32_MAX));
        c.skip(16);
        comp.ParentId = c.varNum();
        if (!c.ok()) return;
        c.skip(1);
        // The stripe size follows only in striped and RAID components
        // (flag 0x10); elsewhere it reads as absent.
        const std::uint64_t stripe = c.varNum();
        if (c.ok() && (flags & 0x10) && stripe <= UINT32_MAX) comp.StripeSize = std::uint32_t(stripe);
        st.LdmComponents.push_back(comp);
    } else if (type == 3 && revision == 3) {  // partition
        LdmPartition part;
        part.ObjectId = id;
        part.Name = name;
        c.skip(12);
        part.StartSector = c.be64();
        c.skip(8);  // offset within the volume
        part.SectorCount = c.varNum();
        part.ParentId = c.varNum();
        part.DiskId = c.varNum();
        if (!c.ok()) return;
        const std::uint64_t index = c.varNum();
        if (c.ok() && index <= UINT32_MAX) part.PartitionIndex = std::uint32_t(index);
        st.LdmPartitions.push_back(part);
    } else if (type == 4 && (revision == 3 || revision == 4)) {  // disk
        LdmDiskRecord disk;
        disk.ObjectId = id;
        disk.Name = name;
        disk.NameNumber = numberAfterFourth(name);
        if (revision == 3) {
            disk.Guid = c.text().trimmed().toLower();
        } else if (const std::uint8_t* g = c.bytes(16)) {
            disk.Guid = guidText(g);
        }
        if (!c.ok()) disk.Guid.clear();
        st.LdmDiskRecords.push_back(disk);
    } else if (type == 1 && revision == 5) {  // volume
        LdmVolumeRecord vol;
        vol.ObjectId = id;
        vol.Name = name;
        vol.VolumeType = c.text();
        if (!c.ok()) return;
        // Size, for listings: after a text, 14 bytes of state, type,
        // two unknown bytes, three zeros, flags, the child count and two
        // 8-byte ids.
        c.text();
        c.skip(14 + 1 + 1 + 1 + 3 + 1);
        c.varNum();
        c.skip(16);
        const std::uint64_t size = c.varNum();
        if (c.ok()) vol.SizeSectors = size;
        st.LdmVolumeRecords.push_back(vol);
    }
}

}  // namespace

void ParseVblkEntries(ByteReader area, std::size_t vblkSize, DynamicDiskState& st)
{
    if (vblkSize <= kBodyStart || area.size() < vblkSize) return;
    const std::size_t dataSize = vblkSize - kEntryHead;
    const std::size_t maxEntries = area.size() / vblkSize;

    struct Pending {
        std::size_t firstOffset = 0;
        std::uint16_t total = 0;
        std::vector<bool> seen;
        std::vector<std::uint8_t> bytes;  // head of entry 0 + every entry's data
        std::size_t found = 0;
    };
    std::map<std::size_t, std::vector<std::uint8_t>> records;  // by offset of the first entry
    QHash<std::uint32_t, Pending> pending;

    for (std::size_t off = 0; off + vblkSize <= area.size(); off += vblkSize) {
        const ByteReader e = area.sub(off, vblkSize);
        if (!e.equals(0, "VBLK", 4)) continue;
        const std::uint32_t recordId = e.be32or(8);
        const std::uint16_t entry = e.be16or(12);
        const std::uint16_t total = e.be16or(14);
        if (total <= 1) {
            if (entry == 0) records.emplace(off, std::vector<std::uint8_t>(e.data(), e.data() + vblkSize));
            continue;  // a continuation of a one-entry record makes no sense
        }
        if (entry >= total || total > maxEntries) continue;
        Pending& p = pending[recordId];
        if (p.total == 0) {
            p.total = total;
            p.seen.assign(total, false);
            p.bytes.assign(kEntryHead + std::size_t(total) * dataSize, 0);
            p.firstOffset = off;
        }
        if (p.total != total || p.seen[entry]) continue;
        p.seen[entry] = true;
        ++p.found;
        if (entry == 0) {
            std::copy(e.data(), e.data() + kEntryHead, p.bytes.begin());
            p.firstOffset = off;
        }
        std::copy(e.data() + kEntryHead, e.data() + vblkSize,
                  p.bytes.begin() + std::ptrdiff_t(kEntryHead + std::size_t(entry) * dataSize));
    }
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it->found == it->total) records.emplace(it->firstOffset, std::move(it->bytes));
    }
    for (const auto& [offset, bytes] : records) parseRecord(ByteReader(bytes.data(), bytes.size()), st);
}
