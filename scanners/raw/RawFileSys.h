#pragma once
// The carving parsers: given the first sector of a candidate file found by
// its signature, each decides whether a file of its format starts there,
// how long it is, where its embedded previews lie, when it was made and
// what its content is called.
//
// Contract of every Parse method: (record, drive, start sector low half,
// high half [, fifth argument]) -> 1 accept, 0 reject. The record is
// cleared first; size, previews and creation time go into it; the name goes
// into App().FoundName and the Office kind into App().OfficeKindFlags. Every
// byte of the medium is read through a CarveView, which serves the
// scanner's current read block when it holds the sectors and otherwise
// reads through ReadWriteSectors; nothing is read past a window, a limit or
// the end of the source.

#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "devices/Types.h"
#include "store/FoundItemRecord.h"

class CarveView;

class RawFileSys : public QObject {
    Q_OBJECT
public:
    explicit RawFileSys(QObject* parent = nullptr);
    ~RawFileSys() override;

    // 2048 when the application context's CdSectorMode was 1 at construction,
    // else 512. Window sizes given in sectors use it; addresses handed to the
    // sector layer are always 512-byte sectors.
    std::uint32_t SectorSize() const { return sectorSize_; }

    // ---- Where parsers read
    // The block of the source the scanner holds in memory (first 512-byte
    // sector and its bytes); reads inside it are served without the device.
    void SetReadBlock(std::uint64_t firstSector, const std::uint8_t* data, std::size_t bytes);
    void ClearReadBlock() { SetReadBlock(0, nullptr, 0); }
    // The number of 512-byte sectors of the source (0: unknown). Windows and
    // sizes never reach past it.
    void SetSourceEnd(std::uint64_t sectorCount) { sourceEnd_ = sectorCount; }
    std::uint64_t SourceEndSector() const { return sourceEnd_; }
    // Reads byteCount bytes at a 512-byte sector through the block or ReadWriteSectors.
    int ReadSectors(DriveId drive, std::uint64_t sector, void* buffer, std::uint32_t byteCount);
    // Pointer to `need` bytes at sector inside the read block, or null.
    const std::uint8_t* BlockBytes(std::uint64_t sector, std::uint64_t need) const;
    std::uint64_t BlockBytesAvailable(std::uint64_t sector) const;
    // Window buffers are kept between calls so that parsing does not allocate each time.
    std::vector<std::uint8_t>* AcquireBuffer();
    void ReleaseBuffer(std::vector<std::uint8_t>* buffer);

    // ---- Dispatch
    // Calls the parser of a built-in type id with the fifth argument the
    // table gives it; ids whose format has no parser are sized as fixed-size
    // types from sizeKb. Returns the parser's result.
    int ParseByTypeId(std::uint8_t typeId, FoundItemRecord* record, DriveId drive, std::uint64_t startSector,
                      std::uint32_t sizeKb, std::uint8_t* exactSize);
    // True when typeId has a parser of its own (not the fixed-size sizing).
    static bool HasParser(std::uint8_t typeId);

    // ---- Shared helpers
    static int ParseFixedSizeFile(FoundItemRecord* record, std::uint32_t sizeKb);
    // A type without a parser of its own: the header fields every file of
    // the type has must be there (short signatures alone match random
    // bytes), then the row's size is taken, or the archive's own end when
    // its structure gives one (the exact-size flag is then set).
    int ParseFixedSizeType(std::uint8_t typeId, FoundItemRecord* record, DriveId drive, std::uint64_t startSector,
                           std::uint32_t sizeKb, std::uint8_t* exactSize);
    int SameMpegFrameFormat() const;
    static std::uint32_t ReadUInt32(const std::uint8_t* p, std::uint8_t bigEndian);
    static std::uint16_t ReadUInt16(const std::uint8_t* p, std::uint8_t bigEndian);
    // FILETIME (with the three hours the carving date rule adds) of a date
    // text such as "2011:07:04 18:25:31"; 0 when it holds no valid date.
    static std::uint64_t DateTextToFileTime(std::string_view text);
    // Appends "-" and the start sector to FoundName when it is not empty.
    static void AppendSectorSuffix(std::uint64_t startSector);

    // ---- Pictures
    int ParseJpeg(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, std::uint8_t* exactSize);
    int ParsePng(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseGif(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseBmp(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParsePhotoshopPsd(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, std::uint8_t* exactSize);
    int ParsePict(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParsePaintShopPro(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseIPhotoCache(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);

    // ---- Compound documents
    int ParseOle2Document(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ReadOle2StreamNames(DriveId d, std::uint64_t startSector, std::uint64_t dirOffset, std::uint32_t bytes);
    std::uint64_t EstimateOle2End(DriveId d, std::uint64_t startSector, std::uint64_t offset);
    int ParseFlashFla(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseCorelPresentations(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParsePageMaker(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);

    // ---- Archives
    int ParseZipArchive(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, std::uint32_t sizeKb,
                        std::uint32_t sizeKbHigh);
    int ParseOfficeOpenXml(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseRar(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseStuffIt(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseBinHex(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);

    // ---- PostScript, EPS, Illustrator and PDF
    int ParsePostScript(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParsePostScriptToEof(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseEpsDosHeader(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseEpsBinary(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseIllustratorEps(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseIllustratorPdf(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    // noSections (may be null) is set when no section comment or "%%EOF"
    // line follows the header within the window (the end returned is then
    // the window's).
    std::uint64_t ScanDscSections(std::uint64_t startOffset, DriveId d, std::uint64_t startSector,
                                  bool* noSections = nullptr);
    // The end of a PostScript program without document structure, within
    // limit bytes of startSector.
    std::uint64_t postScriptTextEnd(DriveId d, std::uint64_t startSector, std::uint64_t limit);
    int ReadEpsTitleAndDate(DriveId d, std::uint64_t startSector, std::uint64_t startOffset);
    int ParsePdf(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);

    // ---- Text, mail and databases
    int ParseHtml(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseEmailMessage(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseMailFile(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseICalendar(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseITunesPlist(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseMathematicaNotebook(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseAppleScript(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseQuickBooks(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, std::uint32_t ignored);
    int ParseQuickBooksBackup(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseFileMaker(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, int variant);
    int ParseClarisWorks(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseLotusNotesNsf(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);

    // ---- Camera raws and TIFF pictures
    int ParseTiff(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseDng(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseNikonNef(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseSonyRaw(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseSonySrf(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseSonyArw(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseOlympusOrf(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseCanonCr2(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParsePentaxPef(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseEpsonErf(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseMamiyaMef(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParsePanasonicRw2(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, std::uint8_t* exactSize);
    int ParseSigmaX3f(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseKodakDcr(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, int variant);
    int ParseKodakImage(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseMinoltaMrw(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseLeafMos(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseCanonCrw(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseFujiRaf(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);

    // ---- Audio
    int ParseMp3(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, std::uint8_t* exactSize);
    int ParseMpegAudio(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, std::uint8_t* exactSize);
    int ParseAacAdts(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, std::uint8_t* exactSize);
    int ParseWav(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseAiff(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, std::uint8_t* exactSize);
    int ParseOggAudio(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, std::uint8_t* exactSize);
    int ParseMidi(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, std::uint8_t* exactSize);
    int ParseRealAudio(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseSunAudio(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    // Seconds as "hh:mm:ss" (more hour digits from 100 hours on); "" for 0.
    static QString FormatDuration(int seconds);
    // Bitrate in kbit/s of an MPEG audio frame header (0 for a free or bad index).
    static std::uint32_t MpegBitrateKbps(std::uint32_t header);
    // APE and ID3v1 tags at file offset `offset`: adds their lengths to it
    // and sets FoundName to the last title found; true when one was found.
    bool ReadTrailingTags(DriveId d, std::uint64_t startSector, std::uint32_t& offset);

    // ---- Video and containers
    int ParseQuickTimeMov(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, std::uint8_t* exactSize);
    int ParseIsoMediaMp4(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, int variant);
    int ParseAsf(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, int variant);
    int ParseAvi(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, std::uint8_t* exactSize);
    int ParseDivxAvi(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseRealMedia(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseMatroska(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseMxf(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, std::uint8_t* exactSize);
    int ParseMpegProgramStream(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi,
                               std::uint8_t* exactSize);
    int ParseMpegVideo(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, std::uint8_t* exactSize);
    int ParseMpegTransportStream(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi,
                                 std::uint8_t* exactSize);
    int ParseFlv(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseSwf(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseMoi(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseOggVideo(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);

    // ---- Publishing and drawing
    int ParseFreeHand3(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseFreeHandAgd1(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseFreeHandAgd2(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseFreeHandAgd3(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseFreeHandAgd4(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseFreeHandNew(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseMcd(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseVectorWorks(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseInDesign(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi, std::uint8_t* exactSize);
    int ParseQuarkXPressV1(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseQuarkXPressV2(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseQuarkXPressV3(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseQuarkXPressV4(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);

    // ---- Music notation and studio files
    int ParseProToolsSession(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseFinaleMus(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseEncore(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);
    int ParseRpsForm(FoundItemRecord* r, DriveId d, std::uint32_t lo, std::uint32_t hi);

    // MPEG audio frame descriptions (version, layer, sampling-rate index, mono).
    std::array<std::uint8_t, 4> CurrentMpegFrame{};
    std::array<std::uint8_t, 4> PreviousMpegFrame{};
    // The size the PDF parser computed in Illustrator mode.
    std::uint32_t PdfEndOffset = 0;

private:
    int parsePdf(FoundItemRecord* r, DriveId d, std::uint64_t start, bool illustrator);
    int parseOleDirectoryFamily(FoundItemRecord* r, DriveId d, std::uint64_t start, int kind);
    int walkOgg(FoundItemRecord* r, DriveId d, std::uint64_t start, std::uint64_t window, bool video,
                std::uint8_t* exactSize);
    int parseFreeHand(FoundItemRecord* r, DriveId d, std::uint64_t start, int generation);
    int parseQuarkSmall(FoundItemRecord* r, DriveId d, std::uint64_t start, bool bigEndian);
    int parseQuarkLarge(FoundItemRecord* r, DriveId d, std::uint64_t start, bool bigEndian);
    int walkZip(FoundItemRecord* r, DriveId d, std::uint64_t start, bool officeOpenXml, std::uint64_t sizeKb);

    std::uint32_t sectorSize_ = 512;
    std::uint64_t sourceEnd_ = 0;
    std::uint64_t blockSector_ = 0;
    const std::uint8_t* blockData_ = nullptr;
    std::size_t blockBytes_ = 0;
    std::vector<std::unique_ptr<std::vector<std::uint8_t>>> pool_;
    std::vector<std::vector<std::uint8_t>*> free_;
};

// True for the four bytes of a usable MPEG audio frame header (sync, a
// known version, layer, bitrate and sampling rate, no reserved emphasis).
bool IsValidMpegAudioHeader(std::uint32_t header);

// The 64-bit start sector from its halves.
inline std::uint64_t StartSectorOf(std::uint32_t lo, std::uint32_t hi) { return std::uint64_t(hi) << 32 | lo; }
