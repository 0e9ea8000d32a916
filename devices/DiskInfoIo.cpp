/*
 * Converts disk blocks and SMART entries to and from packed bytes. Both directions use the same
 * offset tables, so the structures' layout in memory never matters. The Serialize functions size
 * the buffer first and then fill it at fixed offsets; the Parse functions check the available size
 * before they decode, so readBlock and readEntry work on complete records.
 */
#include "devices/DiskInfoIo.h"

#include <algorithm>

#include "devices/ByteReader.h"
#include "devices/ByteWriter.h"

namespace {

// Offsets of the block.
namespace B {
// Each offset is the previous one plus that field's packed width: 4 + 41 = 45, 45 + 21 = 66, 66 +
// 9 = 75, and AttributeCount at 93 ends the 94 bytes. Changing a width shifts every later field.
constexpr std::size_t AttributeList = 0, ModelNumber = 4, SerialNumber = 45, FirmwareRevision = 66, Temperature = 75,
                      AttributeTemperature = 79, SmartEnabled = 81, HealthState = 82, Cylinders = 83, Heads = 85,
                      SectorsPerTrack = 87, TotalSectors = 89, AttributeCount = 93;
}
// Offsets of an entry.
namespace E {
// Name takes 40 units of two bytes, hence 5 + 80 = 85 for CurrentValue; State at 97 ends the 98
// bytes.
constexpr std::size_t Next = 0, AttributeId = 4, Name = 5, CurrentValue = 85, Threshold = 89, WorstValue = 93,
                      State = 97;
}

// A text field: its bytes up to the first NUL, the last byte left 0.
template <std::size_t N>
void putText(ByteWriter& w, std::size_t off, const std::array<char, N>& field)
{
    std::size_t n = 0;
    while (n + 1 < N && field[n] != 0) ++n;
    w.bytes(off, field.data(), n);
}

// Bytes after the first NUL are dropped, and the last byte of the field is never read, so the text
// is terminated even if the file filled the whole field.
template <std::size_t N>
void getText(const ByteReader& r, std::size_t off, std::array<char, N>& field)
{
    field.fill(0);
    for (std::size_t i = 0; i + 1 < N; ++i) {
        const std::uint8_t c = r.u8or(off + i);
        if (c == 0) break;
        field[i] = char(c);
    }
}

// The count is a parameter because the two file forms differ: the block alone repeats its stored
// AttributeCount, the full form states the entries really written.
void writeBlock(ByteWriter& w, const DiskInfoBlock& b, std::uint8_t count)
{
    w.le32(B::AttributeList, 0);
    putText(w, B::ModelNumber, b.ModelNumber);
    putText(w, B::SerialNumber, b.SerialNumber);
    putText(w, B::FirmwareRevision, b.FirmwareRevision);
    w.le32(B::Temperature, b.Temperature);
    w.le16(B::AttributeTemperature, b.AttributeTemperature);
    w.u8(B::SmartEnabled, b.SmartEnabled);
    w.u8(B::HealthState, b.HealthState);
    w.le16(B::Cylinders, b.Cylinders);
    w.le16(B::Heads, b.Heads);
    w.le16(B::SectorsPerTrack, b.SectorsPerTrack);
    w.le32(B::TotalSectors, b.TotalSectors);
    w.u8(B::AttributeCount, count);
}

// Takes the entry's position as base, whereas readEntry expects a reader already cut down to a
// single entry.
void writeEntry(ByteWriter& w, std::size_t base, const SmartAttributeEntry& e)
{
    w.le32(base + E::Next, 0);
    w.u8(base + E::AttributeId, e.AttributeId);
    std::size_t n = 0;
    while (n + 1 < e.Name.size() && e.Name[n] != 0) ++n;
    w.utf16(base + E::Name, e.Name.data(), n, e.Name.size());
    w.le32(base + E::CurrentValue, e.CurrentValue);
    w.le32(base + E::Threshold, e.Threshold);
    w.le32(base + E::WorstValue, e.WorstValue);
    w.u8(base + E::State, e.State);
}

DiskInfoBlock readBlock(const ByteReader& r)
{
    DiskInfoBlock b;
    getText(r, B::ModelNumber, b.ModelNumber);
    getText(r, B::SerialNumber, b.SerialNumber);
    getText(r, B::FirmwareRevision, b.FirmwareRevision);
    b.Temperature = r.le32or(B::Temperature);
    b.AttributeTemperature = r.le16or(B::AttributeTemperature);
    b.SmartEnabled = r.u8or(B::SmartEnabled);
    b.HealthState = r.u8or(B::HealthState);
    b.Cylinders = r.le16or(B::Cylinders);
    b.Heads = r.le16or(B::Heads);
    b.SectorsPerTrack = r.le16or(B::SectorsPerTrack);
    b.TotalSectors = r.le32or(B::TotalSectors);
    b.AttributeCount = r.u8or(B::AttributeCount);
    return b;
}

SmartAttributeEntry readEntry(const ByteReader& r)
{
    SmartAttributeEntry e;
    e.AttributeId = r.u8or(E::AttributeId);
    // The last unit is left 0 even if the file holds text there, as in the 8-bit fields.
    for (std::size_t i = 0; i + 1 < e.Name.size(); ++i) {
        const std::uint16_t u = r.le16or(E::Name + 2 * i);
        if (u == 0) break;
        e.Name[i] = char16_t(u);
    }
    e.CurrentValue = r.le32or(E::CurrentValue);
    e.Threshold = r.le32or(E::Threshold);
    e.WorstValue = r.le32or(E::WorstValue);
    e.State = r.u8or(E::State);
    return e;
}

}  // namespace

std::vector<std::uint8_t> SerializeDiskInfoBlock(const DiskInfoBlock& block)
{
    ByteWriter w(DiskInfoBlock::kSize);
    // Keeps the stored count even if the list is empty, so a block read from an image file is
    // written back with the same count.
    writeBlock(w, block, block.AttributeCount);
    return w.take();
}

std::vector<std::uint8_t> SerializeSmartAttributeEntry(const SmartAttributeEntry& entry)
{
    ByteWriter w(SmartAttributeEntry::kSize);
    writeEntry(w, 0, entry);
    return w.take();
}

std::vector<std::uint8_t> SerializeDiskInfo(const DiskInfoBlock& block)
{
    // The count in this form always states the entries that follow.
    const std::size_t count = std::min(block.AttributeList.size(), DiskInfoBlock::kMaxAttributes);
    // Two entries need 94 + 2 * 98 = 290 bytes; the limit of 30 entries gives 3034.
    ByteWriter w(DiskInfoBlock::kSize + count * SmartAttributeEntry::kSize);
    writeBlock(w, block, std::uint8_t(count));
    for (std::size_t i = 0; i < count; ++i)
        writeEntry(w, DiskInfoBlock::kSize + i * SmartAttributeEntry::kSize, block.AttributeList[i]);
    return w.take();
}

std::optional<DiskInfoBlock> ParseDiskInfoBlock(const std::uint8_t* data, std::size_t size)
{
    // Surplus bytes are accepted and ignored; the reader sees just the first 94.
    if (!data || size < DiskInfoBlock::kSize) return std::nullopt;
    return readBlock(ByteReader(data, DiskInfoBlock::kSize));
}

std::optional<DiskInfoBlock> ParseDiskInfo(const std::uint8_t* data, std::size_t size, std::size_t* consumed)
{
    // Cleared before any check, so a caller finds 0 after each failure and can advance by the
    // value without testing the result first.
    if (consumed) *consumed = 0;
    if (!data || size < DiskInfoBlock::kSize) return std::nullopt;
    const ByteReader all(data, size);
    DiskInfoBlock b = readBlock(all.sub(0, DiskInfoBlock::kSize));
    const std::size_t count = b.AttributeCount;
    // Without this limit, any stored count up to 255 would be accepted if enough bytes followed.
    if (count > DiskInfoBlock::kMaxAttributes) return std::nullopt;
    const std::size_t total = DiskInfoBlock::kSize + count * SmartAttributeEntry::kSize;
    // The whole length is checked before the first entry is read, so a truncated file yields no
    // partial list.
    if (!all.has(0, total)) return std::nullopt;
    b.AttributeList.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        b.AttributeList.push_back(
            readEntry(all.sub(DiskInfoBlock::kSize + i * SmartAttributeEntry::kSize, SmartAttributeEntry::kSize)));
    if (consumed) *consumed = total;
    return b;
}
