/*
 * Supplies what the carving parsers share: sector reads, window buffers, byte-order and date
 * helpers, and the dispatch from type id to parser. Reads try the scanner's lent block first, then
 * the source end, then the device. ParseByTypeId picks the parser by switch, then by id range, and
 * hands remaining ids to the fixed-size sizing. Parsers leave names in the application-wide
 * FoundName, so results of one parse must be taken before the next one starts.
 */
#include "scanners/raw/RawFileSys.h"

#include <algorithm>
#include <cstring>

#include "devices/GlobalApp.h"
#include "devices/SectorAccess.h"
#include "devices/TimeConvert.h"

// Construction has a side effect beyond this object: it empties the application's FoundName and
// Office flags, so creating a second instance during a scan would wipe a result not yet collected.
RawFileSys::RawFileSys(QObject* parent) : QObject(parent)
{
    GlobalApp& g = App();
    sectorSize_ = g.CdSectorMode == 1 ? 2048 : 512;
    g.FoundName.clear();
    g.OfficeKindFlags.fill(0);
}

RawFileSys::~RawFileSys() = default;

// The data is borrowed, not copied, and must stay valid until the block is replaced or cleared. A
// trailing partial sector is ignored, and null data makes the block empty.
void RawFileSys::SetReadBlock(std::uint64_t firstSector, const std::uint8_t* data, std::size_t bytes)
{
    blockSector_ = firstSector;
    blockData_ = data;
    blockBytes_ = data ? bytes / kSectorSize * kSectorSize : 0;
}

// Counts the bytes from this sector to the end of the block, or 0 outside it. The test against
// blockSector_ comes first because the unsigned subtraction would wrap. A 16-sector block at
// sector 1000 has 6144 bytes left at sector 1004 and none at 1016.
std::uint64_t RawFileSys::BlockBytesAvailable(std::uint64_t sector) const
{
    if (!blockData_ || sector < blockSector_) return 0;
    const std::uint64_t rel = sector - blockSector_;
    if (rel >= blockBytes_ / kSectorSize) return 0;
    return blockBytes_ - rel * kSectorSize;
}

// All or nothing: a request that runs over the end of the block gets null, even if its first part
// is in memory.
const std::uint8_t* RawFileSys::BlockBytes(std::uint64_t sector, std::uint64_t need) const
{
    const std::uint64_t avail = BlockBytesAvailable(sector);
    if (avail == 0 || need > avail) return nullptr;
    return blockData_ + (sector - blockSector_) * kSectorSize;
}

// A request that doesn't fit in the block goes to the device as a whole; the two sources are never
// spliced.
int RawFileSys::ReadSectors(DriveId drive, std::uint64_t sector, void* buffer, std::uint32_t byteCount)
{
    if (const std::uint8_t* p = BlockBytes(sector, byteCount)) {
        std::memcpy(buffer, p, byteCount);
        return 1;
    }
    // The size is rounded up to sectors, and the first test keeps the subtraction from wrapping.
    // With the end at 100, reading 1025 bytes at sector 98 needs 3 sectors where 2 remain, so the
    // buffer is zeroed and 0 returned. An end of 0 turns the check off.
    if (sourceEnd_ && (sector >= sourceEnd_ || (byteCount + kSectorSize - 1) / kSectorSize > sourceEnd_ - sector)) {
        std::memset(buffer, 0, byteCount);
        return 0;
    }
    return ReadWriteSectors(drive, sector, buffer, byteCount);
}

// pool_ owns the buffers and free_ lists the idle ones. Each vector sits behind a unique_ptr, so
// its address survives growth of pool_. A reused buffer may still have its former size and
// contents, so callers must size it themselves.
std::vector<std::uint8_t>* RawFileSys::AcquireBuffer()
{
    if (!free_.empty()) {
        auto* b = free_.back();
        free_.pop_back();
        return b;
    }
    pool_.push_back(std::make_unique<std::vector<std::uint8_t>>());
    return pool_.back().get();
}

// Takes back a buffer from AcquireBuffer, once per acquisition; a second release would let two
// callers share it.
void RawFileSys::ReleaseBuffer(std::vector<std::uint8_t>* buffer)
{
    // Keep a few warm windows; drop large ones beyond that.
    if (buffer->capacity() > 4 * 1024 * 1024) {
        buffer->clear();
        buffer->shrink_to_fit();
    }
    free_.push_back(buffer);
}

int RawFileSys::ParseFixedSizeFile(FoundItemRecord* record, std::uint32_t sizeKb)
{
    // Widened before multiplying, so sizes of 4 GiB and more don't wrap here.
    const std::uint64_t size = std::uint64_t(sizeKb) * 1024;
    record->Size = size;
    record->Preview1Offset = 0;
    record->Preview1Length = std::uint32_t(size);
    return 1;
}

// Compares all four bytes of the descriptions. Both start zeroed, so they count as equal until a
// parser fills them in.
int RawFileSys::SameMpegFrameFormat() const
{
    return CurrentMpegFrame == PreviousMpegFrame ? 1 : 0;
}

// Only the value 1 selects big-endian; any other value reads little-endian. Bytes 00 00 01 02 give
// 258 in big-endian order.
std::uint32_t RawFileSys::ReadUInt32(const std::uint8_t* p, std::uint8_t bigEndian)
{
    if (bigEndian == 1) return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

std::uint16_t RawFileSys::ReadUInt16(const std::uint8_t* p, std::uint8_t bigEndian)
{
    if (bigEndian == 1) return std::uint16_t(p[0] << 8 | p[1]);
    return std::uint16_t(p[1] << 8 | p[0]);
}

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // January and February count as months of the previous year, which puts the leap day at the
    // end of the year. Years then group into 400-year eras of 146097 days. For 1970-01-01 the era
    // is 4, the year in it 369 and the day 306, giving 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + std::int64_t(doe) - 719468;
}

}  // namespace

// Separators are dropped, so "2011:07:04 18:25:31" becomes "20110704182531". Reading stops at a
// NUL or after 32 characters.
std::uint64_t RawFileSys::DateTextToFileTime(std::string_view text)
{
    std::string digits;
    for (std::size_t i = 0; i < text.size() && i < 32; ++i) {
        const char c = text[i];
        if (c == 0) break;
        if (c == ':' || c == ' ' || c == '-') continue;
        digits.push_back(c);
    }
    SystemTime t;
    DigitStringToSystemTime(t, digits);
    // The lower year limit also keeps the day count from 1601 non-negative for the unsigned cast
    // below.
    if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 || t.wDay > 31 ||
        t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59)
        return 0;
    const std::int64_t days = daysFromCivil(t.wYear, t.wMonth, t.wDay) + 134774;  // from 1601-01-01
    const std::uint64_t seconds = std::uint64_t(days) * 86400 + t.wHour * 3600u + t.wMinute * 60u + t.wSecond;
    // Converts to 100 ns units and adds three hours. Even 1601-01-01 00:00:00 therefore yields a
    // nonzero value, leaving 0 free to mean no date.
    return seconds * 10000000ull + 108000000000ull;
}

// "Report" at sector 2048 becomes "Report-2048". An empty name stays empty, so it can still be
// recognised as missing.
void RawFileSys::AppendSectorSuffix(std::uint64_t startSector)
{
    QString& name = App().FoundName;
    if (!name.isEmpty()) name += QLatin1Char('-') + QString::number(startSector);
}

// The ids accepted here are those ParseByTypeId routes to a parser of their own; change both
// together. Id 20, for one, is in neither and is sized as a fixed-size type.
bool RawFileSys::HasParser(std::uint8_t id)
{
    switch (id) {
    case 14: case 17: case 18: case 19: case 25: case 26: case 76: case 87: case 88:
    case 71: case 75: case 159: case 166:
    case 72: case 92: case 93: case 94: case 97: case 98:
    case 74: case 77: case 78: case 79: case 80: case 157: case 158: case 168:
    case 73: case 86: case 89: case 90: case 91: case 99: case 100: case 124: case 125:
    case 127: case 128: case 129: case 161: case 165:
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12:
    case 13: case 15: case 16: case 22: case 23: case 24: case 27: case 28: case 102: case 150: case 169: case 174:
    case 29: case 30: case 32: case 34: case 35: case 37: case 41: case 43: case 44: case 45: case 46:
    case 170: case 171: case 172: case 173:
    case 33: case 36: case 42: case 47: case 48: case 49: case 59: case 60: case 61: case 62: case 63: case 64:
    case 65: case 66: case 67: case 68: case 69: case 82: case 84: case 126:
    case 31: case 81: case 160: case 162: case 163: case 164: case 167:
        return true;
    default:
        return (id >= 103 && id <= 106) || (id >= 130 && id <= 149) || (id >= 50 && id <= 58) ||
               (id >= 107 && id <= 123) || (id >= 151 && id <= 156);
    }
}

// Parsers take the start sector as two halves, which StartSectorOf joins again. The exact-size
// flag isn't reset here, and many parsers don't receive it, so the caller must clear it
// beforehand.
int RawFileSys::ParseByTypeId(std::uint8_t id, FoundItemRecord* r, DriveId d, std::uint64_t start,
                              std::uint32_t sizeKb, std::uint8_t* exactSize)
{
    const std::uint32_t lo = std::uint32_t(start);
    const std::uint32_t hi = std::uint32_t(start >> 32);
    std::uint8_t ignoredFlag = 0;
    // Gives parsers a valid place to write when the caller passes null.
    std::uint8_t* flag = exactSize ? exactSize : &ignoredFlag;
    switch (id) {
    case 14: return ParseJpeg(r, d, lo, hi, flag);
    case 17: return ParseBmp(r, d, lo, hi);
    case 18: return ParseGif(r, d, lo, hi);
    case 19: return ParsePng(r, d, lo, hi);
    case 25: return ParsePaintShopPro(r, d, lo, hi);
    case 26: return ParsePict(r, d, lo, hi);
    case 76: return ParsePhotoshopPsd(r, d, lo, hi, flag);
    case 87: case 88: return ParseIPhotoCache(r, d, lo, hi);
    case 71: return ParseOle2Document(r, d, lo, hi);
    case 75: return ParseFlashFla(r, d, lo, hi);
    case 159: return ParseCorelPresentations(r, d, lo, hi);
    case 166: return ParsePageMaker(r, d, lo, hi);
    case 72: return ParseOfficeOpenXml(r, d, lo, hi);
    // Apart from the fixed-size fallback, this is the only parser that receives the row's size.
    case 92: return ParseZipArchive(r, d, lo, hi, sizeKb, 0);
    case 93: case 94: return ParseStuffIt(r, d, lo, hi);
    case 97: return ParseRar(r, d, lo, hi);
    case 98: return ParseBinHex(r, d, lo, hi);
    case 74: return ParsePdf(r, d, lo, hi);
    case 77: return ParseIllustratorPdf(r, d, lo, hi);
    case 78: case 79: return ParseEpsBinary(r, d, lo, hi);
    case 80: return ParseIllustratorEps(r, d, lo, hi);
    case 157: return ParsePostScript(r, d, lo, hi);
    case 158: return ParsePostScriptToEof(r, d, lo, hi);
    case 168: return ParseEpsDosHeader(r, d, lo, hi);
    case 73: return ParseClarisWorks(r, d, lo, hi);
    case 86: return ParseICalendar(r, d, lo, hi);
    case 89: return ParseAppleScript(r, d, lo, hi);
    case 90: case 91: return ParseMailFile(r, d, lo, hi);
    case 99: return ParseQuickBooks(r, d, lo, hi, 0);
    case 100: return ParseMathematicaNotebook(r, d, lo, hi);
    case 124: case 125: return ParseQuickBooksBackup(r, d, lo, hi);
    case 127: return ParseFileMaker(r, d, lo, hi, 0);
    case 128: return ParseFileMaker(r, d, lo, hi, 1);
    case 129: return ParseFileMaker(r, d, lo, hi, 2);
    case 161: return ParseITunesPlist(r, d, lo, hi);
    case 165: return ParseLotusNotesNsf(r, d, lo, hi);
    case 0: case 1: return ParseNikonNef(r, d, lo, hi);
    case 2: return ParseCanonCrw(r, d, lo, hi);
    case 3: return ParseCanonCr2(r, d, lo, hi);
    case 4: return ParseOlympusOrf(r, d, lo, hi);
    case 5: return ParseSonyRaw(r, d, lo, hi);
    case 6: return ParseSonySrf(r, d, lo, hi);
    // The variant numbers don't follow the id order: 7, 8 and 9 map to 1, 3 and 2.
    case 7: return ParseKodakDcr(r, d, lo, hi, 1);
    case 8: return ParseKodakDcr(r, d, lo, hi, 3);
    case 9: return ParseKodakDcr(r, d, lo, hi, 2);
    case 10: return ParseFujiRaf(r, d, lo, hi);
    case 11: return ParseMinoltaMrw(r, d, lo, hi);
    case 12: return ParsePentaxPef(r, d, lo, hi);
    case 13: return ParseSigmaX3f(r, d, lo, hi);
    case 15: case 16: return ParseTiff(r, d, lo, hi);
    case 22: return ParseKodakImage(r, d, lo, hi);
    case 23: return ParseSonyArw(r, d, lo, hi);
    case 24: case 150: return ParseDng(r, d, lo, hi);
    case 27: return ParsePanasonicRw2(r, d, lo, hi, flag);
    case 28: case 169: return ParseLeafMos(r, d, lo, hi);
    case 102: return ParseEpsonErf(r, d, lo, hi);
    case 174: return ParseMamiyaMef(r, d, lo, hi);
    case 29: return ParseWav(r, d, lo, hi);
    case 30: case 170: return ParseAiff(r, d, lo, hi, flag);
    case 32: return ParseMidi(r, d, lo, hi, flag);
    case 34: return ParseSunAudio(r, d, lo, hi);
    case 35: return ParseOggAudio(r, d, lo, hi, flag);
    case 37: return ParseAacAdts(r, d, lo, hi, flag);
    case 41: return ParseRealAudio(r, d, lo, hi);
    case 43: case 44: case 171: case 172: case 173: return ParseMp3(r, d, lo, hi, flag);
    case 45: case 46: return ParseMpegAudio(r, d, lo, hi, flag);
    case 126: return ParseQuickTimeMov(r, d, lo, hi, flag);
    case 49: return ParseIsoMediaMp4(r, d, lo, hi, 0);
    case 33: return ParseIsoMediaMp4(r, d, lo, hi, 1);
    case 59: return ParseIsoMediaMp4(r, d, lo, hi, 2);
    case 60: return ParseIsoMediaMp4(r, d, lo, hi, 3);
    case 48: return ParseAsf(r, d, lo, hi, 0);
    case 36: return ParseAsf(r, d, lo, hi, 1);
    case 47: return ParseAvi(r, d, lo, hi, flag);
    case 64: return ParseDivxAvi(r, d, lo, hi);
    case 42: return ParseRealMedia(r, d, lo, hi);
    case 62: return ParseMatroska(r, d, lo, hi);
    case 61: return ParseMxf(r, d, lo, hi, flag);
    case 67: return ParseMpegProgramStream(r, d, lo, hi, flag);
    case 68: case 69: return ParseMpegVideo(r, d, lo, hi, flag);
    case 63: return ParseMpegTransportStream(r, d, lo, hi, flag);
    case 84: return ParseFlv(r, d, lo, hi);
    case 82: return ParseSwf(r, d, lo, hi);
    case 66: return ParseMoi(r, d, lo, hi);
    case 65: return ParseOggVideo(r, d, lo, hi);
    case 151: return ParseFreeHand3(r, d, lo, hi);
    case 152: return ParseFreeHandAgd1(r, d, lo, hi);
    case 153: return ParseFreeHandAgd2(r, d, lo, hi);
    case 154: return ParseFreeHandAgd3(r, d, lo, hi);
    case 155: return ParseFreeHandAgd4(r, d, lo, hi);
    case 156: return ParseFreeHandNew(r, d, lo, hi);
    case 162: return ParseMcd(r, d, lo, hi);
    case 163: return ParseVectorWorks(r, d, lo, hi);
    case 81: return ParseInDesign(r, d, lo, hi, flag);
    case 167: return ParseProToolsSession(r, d, lo, hi);
    case 164: return ParseFinaleMus(r, d, lo, hi);
    case 160: return ParseEncore(r, d, lo, hi);
    case 31: return ParseRpsForm(r, d, lo, hi);
    default: break;
    }
    // These ranges don't overlap, so their order is free. The four from 107 to 123 must stay
    // without gaps, or an id between them would drop to the fixed-size sizing while HasParser
    // still claims it.
    if (id >= 103 && id <= 106) return ParseHtml(r, d, lo, hi);
    if (id >= 130 && id <= 149) return ParseEmailMessage(r, d, lo, hi);
    if (id >= 50 && id <= 58) return ParseQuickTimeMov(r, d, lo, hi, flag);
    if (id >= 107 && id <= 109) return ParseQuarkXPressV1(r, d, lo, hi);
    if (id >= 110 && id <= 111) return ParseQuarkXPressV2(r, d, lo, hi);
    if (id >= 112 && id <= 116) return ParseQuarkXPressV3(r, d, lo, hi);
    if (id >= 117 && id <= 123) return ParseQuarkXPressV4(r, d, lo, hi);
    // Fixed-size types are carved at the row's size once their header holds.
    return ParseFixedSizeType(id, r, d, start, sizeKb, flag);
}
