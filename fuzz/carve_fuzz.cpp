// libFuzzer target over the carving parsers and the signature record
// decoder. The first input byte picks a parser; the rest is the medium,
// served from memory as the whole source, so any read outside it fails the
// way a read past the end of a disk does.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "devices/ByteReader.h"
#include "devices/GlobalApp.h"
#include "scanners/raw/HeaderRecord.h"
#include "scanners/raw/RawFileSys.h"
#include "scanners/raw/RawMatcher.h"
#include "scanners/raw/SignatureIndex.h"
#include "store/FoundItemRecord.h"

namespace {

// One type id per parser (and per variant); at most 128, the selector's reach.
const std::uint8_t kTypes[] = {14,  17,  18,  19,  25,  26,  76,  87,  71,  75,  159, 166, 72,  92,  93,  97,  98,
                               74,  77,  78,  80,  157, 158, 168, 73,  86,  89,  90,  99,  100, 103, 124, 127, 128,
                               129, 130, 161, 165,
                               // camera raws and TIFF
                               0,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  15,  22,  23,  24,
                               27,  28,  102, 174,
                               // audio
                               29,  30,  32,  34,  35,  37,  41,  43,  45,
                               // video and MPEG streams
                               33,  36,  42,  47,  48,  49,  50,  59,  60,  61,  62,  63,  64,  65,  66,  67,  68,
                               82,  84,
                               // publishing, drawing and music
                               31,  81,  107, 110, 112, 117, 151, 152, 153, 154, 155, 156, 160, 162, 163, 164, 167};
static_assert(sizeof(kTypes) <= 128);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    const std::uint8_t selector = data[0];
    std::vector<std::uint8_t> medium(data + 1, data + size);
    medium.resize((medium.size() + 511) / 512 * 512);
    if (medium.empty()) medium.resize(512);

    // Every record-sized slice decodes without reading past the input.
    for (std::size_t off = 0; off + kHeaderRecordSize <= size; off += kHeaderRecordSize) {
        HeaderRecord r;
        DecodeHeaderRecord(ByteReader(data + off, kHeaderRecordSize), r);
        (void)r.Usable();
    }

    RawFileSys fs;
    const std::uint64_t start = (selector & 0x80) ? 0x100000000ull : 0;  // also above 2^32 sectors
    fs.SetReadBlock(start, medium.data(), medium.size());
    fs.SetSourceEnd(start + medium.size() / 512);
    FoundItemRecord record;
    std::uint8_t exact = 0;
    const std::uint8_t type = kTypes[(selector & 0x7F) % sizeof(kTypes)];
    fs.ParseByTypeId(type, &record, kImageOrRaidDriveId, start, 16, &exact);

    // The matcher over the same bytes with one row of the chosen type.
    HeaderRecord row;
    row.TypeId = type;
    row.SignatureLength = 1;
    row.Signature[0] = medium[0];
    row.TypeText = "Office";
    row.SizeKb = 8;
    const SignatureIndex index({row});
    RawSignatureMatcher matcher(fs, index, kImageOrRaidDriveId, 512);
    RawMatchResult result;
    matcher.Match(medium.data(), medium.size(), start, record, result);
    return 0;
}
