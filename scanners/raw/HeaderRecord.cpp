/*
 * Translates between a 328-byte database row and a HeaderRecord, and decides whether a row's
 * signature can be matched. Decoding and encoding use the same fixed byte offsets, so a change to
 * one needs the same change in the other, and SwapHeaderRecord repeats four of those offsets for
 * raw buffers. Bytes 0 to 7 and 325 to 327 have no field, so decoding and encoding a row does not
 * carry them over.
 */
#include "scanners/raw/HeaderRecord.h"

#include <algorithm>
#include <cstring>

#include "devices/ByteWriter.h"

namespace {

// A text that fills the whole field needs no NUL; the width ends it.
std::string textField(const ByteReader& in, std::size_t off, std::size_t width)
{
    std::string s;
    for (std::size_t i = 0; i < width; ++i) {
        const std::uint8_t c = in.u8or(off + i);
        if (c == 0) break;
        s.push_back(char(c));
    }
    return s;
}

}  // namespace

bool HeaderRecord::Usable() const
{
    // The sum is taken in 64 bits because an offset near 2^32 would wrap in 32 bits and pass.
    // Offset 497 with length 15 gives 512 and just fits.
    return SignatureLength >= 1 && SignatureLength <= kHeaderSignatureMax &&
           std::uint64_t(SignatureOffset) + SignatureLength <= kHeaderSignatureSpan;
}

std::uint32_t ReadBigEndian32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint16_t ReadBigEndian16(const std::uint8_t* p)
{
    return std::uint16_t(std::uint16_t(p[0]) << 8 | p[1]);
}

void SwapHeaderRecord(std::uint8_t* r)
{
    // The bytes 00 04 00 00 become 04 00 00 00, and a second pass turns them back.
    for (std::size_t off : {std::size_t(268), std::size_t(288)}) {
        const std::uint32_t v = ReadBigEndian16(r + off);
        r[off] = std::uint8_t(v);
        r[off + 1] = std::uint8_t(v >> 8);
        r[off + 2] = 0;
        r[off + 3] = 0;
    }
    for (std::size_t off : {std::size_t(292), std::size_t(315)}) std::reverse(r + off, r + off + 4);
}

bool DecodeHeaderRecord(const ByteReader& in, HeaderRecord& out)
{
    if (!in.has(0, kHeaderRecordSize)) return false;
    // Filled apart from out, so that a failed decode leaves the caller's record as it was.
    HeaderRecord r;
    r.Description = textField(in, 8, kHeaderDescriptionSize);
    r.DescriptionLength = in.be16or(268);
    r.TypeText = textField(in, 272, kHeaderTypeTextSize);
    r.TypeTextLength = in.be16or(288);
    r.SignatureOffset = in.be32or(292);
    r.SignatureLength = in.u8or(296);
    in.copy(297, r.Signature.data(), kHeaderSignatureMax);
    r.Selected = in.u8or(312);
    r.Reserved313 = in.u8or(313);
    r.TypeId = in.u8or(314);
    r.SizeKb = in.be32or(315);
    r.BuiltIn = in.u8or(319);
    r.Group = in.u8or(320);
    r.OwnRow = in.le32or(321);
    out = std::move(r);
    return true;
}

std::array<std::uint8_t, kHeaderRecordSize> EncodeHeaderRecord(const HeaderRecord& r)
{
    ByteWriter w(kHeaderRecordSize);
    // At most 259 bytes are written, which keeps the field's last byte free for a NUL. The type
    // text below may use all 16 of its bytes.
    w.bytes(8, r.Description.data(), std::min(r.Description.size(), kHeaderDescriptionSize - 1));
    w.be16(268, std::uint16_t(r.DescriptionLength));
    w.bytes(272, r.TypeText.data(), std::min(r.TypeText.size(), kHeaderTypeTextSize));
    w.be16(288, std::uint16_t(r.TypeTextLength));
    w.be32(292, r.SignatureOffset);
    w.u8(296, r.SignatureLength);
    w.bytes(297, r.Signature.data(), kHeaderSignatureMax);
    w.u8(312, r.Selected);
    w.u8(313, r.Reserved313);
    w.u8(314, r.TypeId);
    w.be32(315, r.SizeKb);
    w.u8(319, r.BuiltIn);
    w.u8(320, r.Group);
    w.le32(321, r.OwnRow);
    std::array<std::uint8_t, kHeaderRecordSize> out{};
    std::memcpy(out.data(), w.data().data(), kHeaderRecordSize);
    return out;
}
