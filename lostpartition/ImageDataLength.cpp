#include "lostpartition/ImageDataLength.h"

#include <cstring>

#include "devices/BlockSource.h"
#include "devices/ByteReader.h"

namespace {

constexpr char kImageSignature[] = "MEDIAIMAGEUSINGGRAVLINMORWENDPLOXARIMENDUS";
constexpr std::size_t kFooterBytes = 512;
constexpr std::size_t kSignatureOffset = 136;

// The device record in front of the footer, by the footer's image kind.
std::uint64_t recordBytes(std::uint8_t kind)
{
    switch (kind) {
    case 6: case 9: return 291 + 94;  // disk record and identification block
    case 7: return 427;               // volume record
    case 8: return 291;               // disc record
    default: return 0;
    }
}

}  // namespace

std::uint64_t ImageDataBytes(const QString& path)
{
    const auto file = FileBlockSource::Open(path);
    if (!file) return 0;
    const std::uint64_t size = file->SizeBytes();
    if (size < kFooterBytes) return size;
    std::uint8_t footer[kFooterBytes];
    if (!file->ReadExact(size - kFooterBytes, footer, sizeof footer)) return size;
    const ByteReader r(footer, sizeof footer);
    if (!r.equals(kSignatureOffset, kImageSignature, sizeof kImageSignature)) return size;
    const std::uint64_t tail = kFooterBytes + recordBytes(r.u8or(4));
    return size > tail ? size - tail : 0;
}
