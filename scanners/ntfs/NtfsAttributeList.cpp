// Record operations of the scanner object, attribute lists, and the runs
// of an attribute over its base and extension records.
//
// An $ATTRIBUTE_LIST names, for every attribute of a file, the record that
// holds it: entries of 0x00 type, 0x04 entry length, 0x06 name length,
// 0x07 name offset, 0x08 lowest VCN held there, 0x10 record reference.
// The extents of one attribute are matched by type, name and lowest VCN,
// so named streams and other attributes never mix into its runs.
#include <algorithm>

#include "devices/GlobalApp.h"
#include "scanners/ntfs/NTFileSys.h"
#include "scanners/ntfs/NtfsRunList.h"

namespace {

// The list of a file is a few KiB; anything far larger is damage.
constexpr std::uint64_t MaxAttributeListBytes = 4 * 1024 * 1024;
// Extension records read for a file's names; a list that names more
// records holding $FILE_NAME is damaged.
constexpr std::size_t MaxNameRecords = 64;
// Copies of one record number tried when the store holds several.
constexpr std::size_t MaxStoredCopies = 16;

std::uint16_t nextSequence(std::uint16_t s)
{
    // Sequence numbers skip 0 when they wrap.
    return s == 0xFFFF ? 1 : std::uint16_t(s + 1);
}

// Whether an extension record belongs to the base record whose attribute
// list entry named it. A live file's extension records are in use and carry
// the sequence numbers the references name. A deleted file's records were
// freed with it: each sequence number then went up by one (or stayed, for
// writers that do not count frees), and none of them is in use again.
bool extensionBelongs(const ntfs::FileRecord& base, std::uint32_t baseNumber, const ntfs::FileRecord& ext,
                      const ntfs::AttributeListEntry& e)
{
    if (!ext.Valid() || ext.BaseReference() != baseNumber) return false;
    if (const auto own = ext.OwnNumber(); own && *own != e.record) return false;
    if (base.InUse()) {
        if (!ext.InUse()) return false;
        if (e.sequence != 0 && ext.Sequence() != e.sequence) return false;
        return ext.BaseSequence() == 0 || ext.BaseSequence() == base.Sequence();
    }
    if (ext.InUse()) return false;
    const auto sameOrNext = [](std::uint16_t now, std::uint16_t then) {
        return then == 0 || now == then || now == nextSequence(then);
    };
    return sameOrNext(ext.Sequence(), e.sequence) && sameOrNext(base.Sequence(), ext.BaseSequence());
}

}  // namespace

void NTFileSys::storedRows(std::uint32_t record, std::vector<std::uint32_t>& rows) const
{
    rows.clear();
    if (RecordRefStore.empty()) return;
    if (storeIndexData_ != RecordRefStore.data() || storeIndexRows_ != RecordRefStore.size()) {
        storeIndex_.clear();
        storeIndex_.reserve(RecordRefStore.size());
        for (std::size_t i = 0; i < RecordRefStore.size(); ++i)
            storeIndex_.emplace_back(RecordRefStore[i].record, std::uint32_t(i));
        std::sort(storeIndex_.begin(), storeIndex_.end());
        storeIndexData_ = RecordRefStore.data();
        storeIndexRows_ = RecordRefStore.size();
    }
    auto it = std::lower_bound(storeIndex_.begin(), storeIndex_.end(), std::make_pair(record, std::uint32_t(0)));
    for (; it != storeIndex_.end() && it->first == record; ++it) rows.push_back(it->second);
}

NTFileSys::RecordRead NTFileSys::readExtensionRecord(std::uint32_t baseNumber, const ntfs::FileRecord& base,
                                                     const AttrListEntry& e, std::vector<std::uint8_t>& buffer)
{
    if (e.wideRecord || e.record == baseNumber) return RecordRead::NotRecord;
    if (!MftRuns.empty()) {
        const RecordRead read = ReadMftRecord(e.record, buffer);
        if (read != RecordRead::Ok) return read;
        return extensionBelongs(base, baseNumber, ntfs::FileRecord(buffer.data(), buffer.size()), e)
                   ? RecordRead::Ok
                   : RecordRead::NotRecord;
    }
    // After a deep scan: the copies of the record it found, the one that
    // belongs to this base record.
    std::vector<std::uint32_t> rows;
    storedRows(e.record, rows);
    if (rows.empty()) return RecordRead::Unlocated;
    RecordRead result = RecordRead::NotRecord;
    std::vector<std::uint64_t> tried;
    for (std::uint32_t row : rows) {
        const std::uint64_t sector = RecordRefStore[row].sector;
        if (std::find(tried.begin(), tried.end(), sector) != tried.end()) continue;
        if (tried.size() >= MaxStoredCopies) break;
        tried.push_back(sector);
        const RecordRead read = ReadRecordAtSector(sector, buffer);
        if (read != RecordRead::Ok) {
            result = read;
            continue;
        }
        if (extensionBelongs(base, baseNumber, ntfs::FileRecord(buffer.data(), buffer.size()), e)) return RecordRead::Ok;
        result = RecordRead::NotRecord;
    }
    return result;
}

std::uint32_t NTFileSys::RecordParent(const ntfs::FileRecord& record, std::uint32_t recordNumber)
{
    const std::uint32_t parent = ntfs::ParentRecordNumber(record);
    if (parent != 0 || !record.Find(ntfs::AttrAttributeList)) return parent;
    const std::vector<ntfs::FileNameAttr> links = RecordLinks(record, recordNumber);
    return links.empty() ? 0 : links.front().parent;
}

std::vector<ntfs::FileNameAttr> NTFileSys::RecordLinks(const ntfs::FileRecord& record, std::uint32_t recordNumber)
{
    std::vector<ntfs::FileNameAttr> names;
    ntfs::RecordFileNames(record, names);
    std::vector<AttrListEntry> entries;
    if (record.Find(ntfs::AttrAttributeList) && readAttributeList(record, entries)) {
        std::vector<std::uint32_t> read;
        std::vector<std::uint8_t> ext;
        for (const AttrListEntry& e : entries) {
            if (e.type != ntfs::AttrFileName || e.record == recordNumber) continue;
            if (std::find(read.begin(), read.end(), e.record) != read.end()) continue;
            if (read.size() >= MaxNameRecords) break;
            read.push_back(e.record);
            if (readExtensionRecord(recordNumber, record, e, ext) != RecordRead::Ok) continue;
            const ntfs::FileRecord extRecord(ext.data(), ext.size());
            const std::size_t had = names.size();
            ntfs::RecordFileNames(extRecord, names);
            // A deleted file's extension record may have been emptied when
            // it was freed, its name left behind the end marker.
            if (names.size() == had && !record.InUse()) ntfs::RemovedFileName(extRecord, names);
        }
    }
    return ntfs::FileLinks(names);
}

int NTFileSys::ClassifyMftRecord(const ntfs::FileRecord& record, ntfs::MftClassification& out)
{
    const auto c = ntfs::ClassifyRecord(record, false);
    out = c.value_or(ntfs::MftClassification{});
    AttributeListSeen = out.attributeListSeen;
    return c ? 1 : 0;
}

int NTFileSys::ClassifyDirectoryRecord(const ntfs::FileRecord& record, ntfs::MftClassification& out)
{
    const auto c = ntfs::ClassifyRecord(record, true);
    out = c.value_or(ntfs::MftClassification{});
    AttributeListSeen = out.attributeListSeen;
    return c ? 1 : 0;
}

std::u16string NTFileSys::GetRecordFileName(const ntfs::FileRecord& record) const
{
    return ntfs::RecordFileName(record);
}

std::u16string NTFileSys::GetRecordLongFileName(const ntfs::FileRecord& record) const
{
    return ntfs::RecordLongFileName(record);
}

std::uint32_t NTFileSys::GetParentRecordNumber(const ntfs::FileRecord& record) const
{
    return ntfs::ParentRecordNumber(record);
}

std::uint64_t NTFileSys::FindDataAttribute(const ntfs::FileRecord& record, bool allocated)
{
    const std::uint64_t volumeBytes = VolumeSectors <= UINT64_MAX / 512 ? VolumeSectors * 512 : UINT64_MAX;
    const ntfs::DataAttrSize d = ntfs::FindDataAttribute(record, allocated, volumeBytes);
    DataAttrOffset = d.attrOffset;
    DataRunListOffset = d.runsOffset;
    return d.size;
}

std::uint64_t NTFileSys::GetRunListSize(const ntfs::FileRecord& record, std::uint16_t pos) const
{
    std::vector<ntfs::RunExtent> runs;
    if (ntfs::DecodeRunList(record.Bytes(), pos, 0, runs) != ntfs::RunListStatus::Ok) return 0;
    return ntfs::SaturatingProduct(ntfs::RunClusters(runs), ClusterBytes());
}

bool NTFileSys::readAttributeList(const ntfs::FileRecord& record, std::vector<AttrListEntry>& out)
{
    out.clear();
    const auto attr = record.Find(ntfs::AttrAttributeList);
    if (!attr) return false;
    std::vector<std::uint8_t> bytes;
    if (!attr->nonResident) {
        const ByteReader v = attr->Value();
        if (v.size() == 0) return false;
        bytes.assign(v.data(), v.data() + v.size());
    } else {
        std::vector<ntfs::RunExtent> runs;
        if (ntfs::DecodeRunList(attr->bytes, attr->runsOffset, 0, runs) != ntfs::RunListStatus::Ok) return false;
        // Sized by what the list holds, never by its runs: a damaged run
        // may claim any length.
        const std::uint64_t length =
            std::min(attr->realSize, ntfs::SaturatingProduct(ntfs::RunClusters(runs), ClusterBytes()));
        if (length == 0 || length > MaxAttributeListBytes) return false;
        bytes.resize(std::size_t(length));
        if (!readRunBytes(runs, 0, bytes.data(), bytes.size(), false)) {
            ++App().ReadErrorCount;
            return false;
        }
    }
    ntfs::ParseAttributeList(ByteReader(bytes.data(), bytes.size()), out);
    return true;
}

std::vector<std::uint32_t> NTFileSys::GetAttributeListRecords(const ntfs::FileRecord& record, std::uint32_t recordNumber)
{
    (void)recordNumber;
    std::vector<std::uint32_t> result;
    std::vector<AttrListEntry> entries;
    if (!readAttributeList(record, entries)) return result;
    const bool directory = record.IsDirectory();
    const std::uint32_t type = directory ? ntfs::AttrIndexAllocation : ntfs::AttrData;
    const std::u16string_view name = directory ? std::u16string_view(u"$I30") : std::u16string_view();
    std::stable_sort(entries.begin(), entries.end(),
                     [](const AttrListEntry& a, const AttrListEntry& b) { return a.lowestVcn < b.lowestVcn; });
    for (const AttrListEntry& e : entries) {
        if (e.type != type || e.name != name) continue;
        if (result.empty() || result.back() != e.record) result.push_back(e.record);
    }
    return result;
}

namespace {

void takeSizes(NtfsAttributeRuns& out, const ntfs::AttrInfo& a)
{
    out.allocatedSize = a.allocatedSize;
    out.realSize = a.realSize;
    out.initializedSize = a.initializedSize;
    out.compressionUnit = a.compressionUnit;
    out.flags = a.flags;
}

}  // namespace

NtfsAttributeRuns NTFileSys::CollectAttributeRuns(std::uint32_t recordNumber, const ntfs::FileRecord& record,
                                                  std::uint32_t type, std::u16string_view name)
{
    NtfsAttributeRuns out;
    std::vector<AttrListEntry> entries;
    if (readAttributeList(record, entries)) {
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const AttrListEntry& e) { return e.type != type || e.name != name; }),
                      entries.end());
        std::stable_sort(entries.begin(), entries.end(),
                         [](const AttrListEntry& a, const AttrListEntry& b) { return a.lowestVcn < b.lowestVcn; });
    }
    if (entries.empty()) {
        const auto a = record.FindNamed(type, name);
        if (!a) return out;
        out.found = true;
        if (!a->nonResident) {
            const ByteReader v = a->Value();
            out.resident = true;
            out.residentValue.assign(v.data(), v.data() + v.size());
            out.realSize = out.initializedSize = out.allocatedSize = v.size();
            out.flags = a->flags;
            return out;
        }
        takeSizes(out, *a);
        if (ntfs::DecodeRunList(a->bytes, a->runsOffset, a->lowestVcn, out.runs) == ntfs::RunListStatus::Bad)
            out.damaged = true;
        if (loadingMft_) MftRuns = out.runs;
        return out;
    }

    std::vector<std::uint8_t> extBuffer;
    std::uint64_t nextVcn = 0;
    for (const AttrListEntry& e : entries) {
        if (!out.runs.empty() && e.lowestVcn < nextVcn) continue;  // an extent already taken
        // An extent that does not start where the runs so far end leaves a
        // gap no run maps: the data is known up to there only.
        if (out.runs.empty() ? (!out.found && e.lowestVcn != 0) : e.lowestVcn != nextVcn) {
            out.damaged = true;
            break;
        }
        ntfs::FileRecord source = record;
        if (e.record != recordNumber) {
            // An extension record names its base record; one that does not
            // (or whose sequence numbers do not match) was reused for
            // another file.
            if (readExtensionRecord(recordNumber, record, e, extBuffer) != RecordRead::Ok) {
                out.damaged = true;
                break;
            }
            source = ntfs::FileRecord(extBuffer.data(), extBuffer.size());
        }
        std::optional<ntfs::AttrInfo> attr;
        source.Walk([&](const ntfs::AttrInfo& a) {
            if (a.type != type || !a.NameIs(name) || (a.nonResident ? a.lowestVcn : 0) != e.lowestVcn) return true;
            attr = a;
            return false;
        });
        if (!attr) {
            out.damaged = true;
            break;
        }
        out.found = true;
        if (!attr->nonResident) {
            if (out.runs.empty()) {
                const ByteReader v = attr->Value();
                out.resident = true;
                out.residentValue.assign(v.data(), v.data() + v.size());
                out.realSize = out.initializedSize = out.allocatedSize = v.size();
                out.flags = attr->flags;
            }
            break;
        }
        if (attr->lowestVcn == 0) takeSizes(out, *attr);
        const auto status = ntfs::DecodeRunList(attr->bytes, attr->runsOffset, attr->lowestVcn, out.runs);
        if (!out.runs.empty()) nextVcn = out.runs.back().vcn + out.runs.back().length;
        if (loadingMft_) {
            MftRuns = out.runs;
            setRecordCount(out);
        }
        if (status == ntfs::RunListStatus::Bad) {
            out.damaged = true;
            break;
        }
    }
    return out;
}

std::uint64_t NTFileSys::GetAttributeListDataSize(const ntfs::FileRecord& record, std::uint32_t recordNumber)
{
    const NtfsAttributeRuns data = CollectAttributeRuns(recordNumber, record, ntfs::AttrData, u"");
    if (data.resident) return data.realSize;
    return ntfs::SaturatingProduct(ntfs::RunClusters(data.runs), ClusterBytes());
}
