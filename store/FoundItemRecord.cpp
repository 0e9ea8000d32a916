/*
 * Turns a found-item record into its 106-byte little-endian file form and back, and decodes its
 * time stamps. Writer and parser name the same offsets field by field, so a change to one needs
 * the same change in the other and in the packed struct. The time decoder works from the record
 * and the given source alone: flags, origin and disc mode pick the encoding, and the raw value
 * goes to the matching converter.
 */
#include "store/FoundItemRecord.h"

#include "devices/ByteWriter.h"
#include "devices/TimeConvert.h"

// The length of out is not passed, so the caller must provide room for all 106 bytes.
void SerializeFoundItemRecord(const FoundItemRecord& r, std::uint8_t* out)
{
    ByteWriter w(kFoundItemRecordSize);
    // 0, 4, 8: link slots, 0 in files.
    w.le64(12, r.Size);
    w.le64(20, r.Start);
    w.le32(28, r.Preview1Offset);
    w.le32(32, r.Preview1Length);
    w.le32(36, r.Preview2Offset);
    w.le32(40, r.Preview2Length);
    w.le32(44, r.ParentId);
    w.le32(48, r.Id);
    w.bytes(52, r.Reserved, sizeof r.Reserved);
    // 60: name slot, 0 in files.
    w.u8(64, r.Attributes);
    w.le64(65, r.ModifiedTime);
    w.le64(73, r.CreatedTime);
    w.le64(81, r.Origin);
    w.u8(89, r.ClusterSectors);
    w.u8(90, r.Flags);
    w.u8(91, r.CheckTree);
    w.le32(92, std::uint32_t(r.FileType));
    w.u8(96, r.CheckTypes);
    w.u8(97, r.CountedIn);
    w.u8(98, r.Kind);
    w.u8(99, r.CheckDeleted);
    w.u8(100, r.DeletedListMember);
    w.le16(101, r.DataOffset);
    w.u8(103, r.TrackOrVariant);
    w.u8(104, r.OpticalSpare);
    w.u8(105, r.DiscMode);
    const auto& bytes = w.data();
    std::memcpy(out, bytes.data(), kFoundItemRecordSize);
}

std::array<std::uint8_t, kFoundItemRecordSize> SerializeFoundItemRecord(const FoundItemRecord& record)
{
    std::array<std::uint8_t, kFoundItemRecordSize> out{};
    SerializeFoundItemRecord(record, out.data());
    return out;
}

bool ParseFoundItemRecord(const ByteReader& in, FoundItemRecord& record)
{
    // One length check covers every read below, so a short buffer never yields a record half made
    // of fallback values. Filling a local record first keeps the caller's untouched on failure.
    if (!in.has(0, kFoundItemRecordSize)) return false;
    FoundItemRecord r;
    r.Size = in.le64or(12);
    r.Start = in.le64or(20);
    r.Preview1Offset = in.le32or(28);
    r.Preview1Length = in.le32or(32);
    r.Preview2Offset = in.le32or(36);
    r.Preview2Length = in.le32or(40);
    r.ParentId = in.le32or(44);
    r.Id = in.le32or(48);
    in.copy(52, r.Reserved, sizeof r.Reserved);
    r.Attributes = in.u8or(64);
    r.ModifiedTime = in.le64or(65);
    r.CreatedTime = in.le64or(73);
    r.Origin = in.le64or(81);
    r.ClusterSectors = in.u8or(89);
    r.Flags = in.u8or(90);
    r.CheckTree = in.u8or(91);
    r.FileType = std::int32_t(in.le32or(92));
    r.CheckTypes = in.u8or(96);
    r.CountedIn = in.u8or(97);
    r.Kind = in.u8or(98);
    r.CheckDeleted = in.u8or(99);
    r.DeletedListMember = in.u8or(100);
    r.DataOffset = in.le16or(101);
    r.TrackOrVariant = in.u8or(103);
    r.OpticalSpare = in.u8or(104);
    r.DiscMode = in.u8or(105);
    record = r;
    return true;
}

namespace {

bool fileTime(SystemTime& out, std::uint64_t value)
{
    // The 64-bit file time is handed over as its low and high 32-bit halves.
    return FileTimePartsToSystemTime(out, std::uint32_t(value), std::uint32_t(value >> 32));
}

// DOS time in the low four bytes, DOS date in the high four.
bool dosPair(SystemTime& out, std::uint64_t value)
{
    DosDateTimeToSystemTime(out, std::uint32_t(value), std::uint32_t(value >> 32));
    return true;
}

}  // namespace

bool EntryTimeToSystemTime(const FoundItemRecord& r, EntrySource source, EntryTimeField field,
                           SystemTime& out)
{
    const bool contiguous = (r.Flags & kFlagContiguous) != 0;
    // A carved file carries only its creation time and shows it for both.
    if (contiguous && r.Origin == 0) {
        if (r.CreatedTime == 0) return false;
        return fileTime(out, r.CreatedTime);
    }
    // Both fields of an entry share one encoding, so the field only selects the value. Zero means
    // no date under every source.
    std::uint64_t value = r.CreatedTime;
    if (field == EntryTimeField::Modified) value = r.ModifiedTime;
    if (value == 0) return false;
    switch (source) {
    case EntrySource::Fat:
        return r.Origin == kOriginNtfsRecord ? fileTime(out, value) : dosPair(out, value);
    case EntrySource::ExFat:
        if (r.Origin == kOriginNtfsRecord) return fileTime(out, value);
        if (r.Origin != 0) return dosPair(out, value);
        // With origin 0 only the high four bytes are used; with a sector as origin both halves go
        // in.
        return DosDateTimeToSystemTimeViaFileTime(out, std::uint32_t(value >> 32));
    case EntrySource::Ntfs:
        // Records read from the MFT carry file times whatever their origin
        // mark says; only the FAT-style entries of a deep scan carry DOS pairs.
        return r.Origin != 0 && r.Origin != kOriginNtfsRecord ? dosPair(out, value) : fileTime(out, value);
    case EntrySource::Optical:
        // The high nibble is masked off, so a DiscMode of 0x15 also selects HFS times, which use
        // just the low 32 bits of the value.
        if ((r.DiscMode & 0x0F) == 5) {
            HfsTimeToSystemTime(out, std::uint32_t(value));
            return true;
        }
        PackedNumbersToSystemTime(out, std::uint32_t(value), std::uint32_t(value >> 32));
        return true;
    }
    // Reached only by a source value outside the four cases, which shows no date.
    return false;
}
