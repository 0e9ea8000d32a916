/*
 * Turns rows of the scanner tables into their fixed little-endian layouts and back, one row per
 * call. The append functions fill a ByteWriter of the row's exact size and add it to the end of
 * the caller's buffer, so rows lie in call order; the parse functions read the same offsets and
 * leave judging the values to their caller. An offset changed on one side has to change on the
 * other.
 */
#include "scanstate/ScannerTables.h"

#include "devices/ByteWriter.h"

namespace {

void append(std::vector<std::uint8_t>& out, const ByteWriter& w)
{
    out.insert(out.end(), w.data().begin(), w.data().end());
}

}  // namespace

void AppendMftRecordRef(std::vector<std::uint8_t>& out, const ntfs::MftRecordRef& row)
{
    ByteWriter w(kMftRecordRefSize);
    w.le64(0, row.sector);
    w.le32(8, row.itemId);
    w.le32(12, row.parentRecord);
    w.le32(16, row.record);
    w.le32(20, row.isFile);
    w.le32(24, row.placed);
    append(out, w);
}

ntfs::MftRecordRef ParseMftRecordRef(const ByteReader& in, std::size_t offset)
{
    ntfs::MftRecordRef row;
    row.sector = in.le64or(offset);
    row.itemId = in.le32or(offset + 8);
    row.parentRecord = in.le32or(offset + 12);
    row.record = in.le32or(offset + 16);
    row.isFile = in.le32or(offset + 20);
    row.placed = in.le32or(offset + 24);
    return row;
}

void AppendDataRunEntry(std::vector<std::uint8_t>& out, const ntfs::DataRunEntry& entry)
{
    ByteWriter w(kDataRunEntrySize);
    w.le32(0, 0);
    w.le32(4, entry.length);
    w.le32(8, entry.lcnField);
    w.u8(12, entry.lcnSize);
    w.u8(13, entry.marker);
    append(out, w);
}

ntfs::DataRunEntry ParseDataRunEntry(const ByteReader& in, std::size_t offset)
{
    ntfs::DataRunEntry e;
    e.length = in.le32or(offset + 4);
    e.lcnField = in.le32or(offset + 8);
    e.lcnSize = in.u8or(offset + 12);
    e.marker = in.u8or(offset + 13);
    return e;
}

void AppendNtfsFileNode(std::vector<std::uint8_t>& out, const ntfs::NtfsFileNode& node)
{
    ByteWriter w(kNtfsFileNodeSize);
    w.le32(4, node.record);
    w.le32(8, node.recordCluster);
    w.le32(12, node.mftCluster);
    // This length has to match the bytes appended after the fixed part, since a reader finds the
    // next node by it: a 30-byte payload puts that node 47 + 30 = 77 bytes further on.
    w.le32(20, std::uint32_t(node.payload.size()));
    w.le16(24, node.sectorInCluster);
    w.le16(26, node.dataAttrOffset);
    w.le16(28, node.runListOffset);
    w.u8(34, node.protection);
    append(out, w);
    out.insert(out.end(), node.payload.begin(), node.payload.end());
}

// node.payload stays empty here. The length goes out as stored, so the caller has to hold it
// against kMaxFileNodePayload and the bytes left before reading.
ntfs::NtfsFileNode ParseNtfsFileNode(const ByteReader& in, std::size_t offset, std::uint32_t& payloadBytes)
{
    ntfs::NtfsFileNode node;
    node.record = in.le32or(offset + 4);
    node.recordCluster = in.le32or(offset + 8);
    node.mftCluster = in.le32or(offset + 12);
    payloadBytes = in.le32or(offset + 20);
    node.sectorInCluster = in.le16or(offset + 24);
    node.dataAttrOffset = in.le16or(offset + 26);
    node.runListOffset = in.le16or(offset + 28);
    node.protection = in.u8or(offset + 34);
    return node;
}
