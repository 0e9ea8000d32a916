// Carving during the deep scan: free clusters are matched against the
// active signatures with the shared matcher, carved files are kept as
// CarvedFileNodes and shown under "Raw Data" when the scan ends.
#include "devices/GlobalApp.h"
#include "scanners/ntfs/NTFileSys.h"

// Fills the matcher and its source on first use; later calls change only the handle. When
// ScanClusters has already set both up, the two blocks below are skipped and its setup is used as
// it stands.
int NTFileSys::MatchRawSignature(const std::uint8_t* buffer, std::size_t bufferBytes, char16_t* typeName,
                                 BlockSource* handle, bool parse, FoundItemRecord* record, std::uint64_t startSector,
                                 std::uint32_t startCluster, std::uint8_t* exactSize)
{
    if (!matcher_) {
        signatureIndex_ = std::make_unique<SignatureIndex>(BuildActiveSignatureIndex());
        matcher_ = std::make_unique<SignatureMatcher>(*signatureIndex_);
    }
    // The parser pointer doubles as the mark that the source is filled. DeepScan empties
    // matchSource_ before it destroys RawParser, so this test does not find a pointer to a parser
    // that is gone.
    if (!matchSource_.parser) {
        if (!RawParser) {
            RawParser = std::make_unique<RawFileSys>();
            RawParser->SetSourceEnd(VolumeStart + VolumeSectors);
        }
        matchSource_.parser = RawParser.get();
        matchSource_.drive = SourceDrive;
        matchSource_.readThroughPath = ReadThroughPath;
        matchSource_.pathReader = [this](std::uint64_t s, void* b, std::uint32_t n) {
            return ReadSectorsFromPath(s, b, n);
        };
        matchSource_.clusterGrowth = true;
        matchSource_.sectorsPerCluster = SectorsPerCluster;
        matchSource_.clusterCount = VolumeClusters();
        matchSource_.nextFreeCluster = [this](std::uint64_t from) {
            FreeExtentCursor cursor(FreeExtents);
            return cursor.NextFree(from, VolumeClusters());
        };
        matchSource_.clusterSector = [this](std::uint64_t c) { return VolumeStart + c * SectorsPerCluster; };
    }
    // Set on every call, because the handle belongs to the caller and may differ from the one
    // before.
    matchSource_.handle = handle;
    return matcher_->Match(matchSource_, buffer, bufferBytes, typeName, parse, record, startSector, startCluster,
                           exactSize);
}

// Returns 1 and appends a node to CarvedFileList when a signature matches, otherwise 0. size is
// written only on a match; ScanClusters uses it together with exactSize to step over the carved
// file.
int NTFileSys::ProbeRawDataFile(std::uint32_t cluster, const std::uint8_t* p, std::size_t avail, BlockSource* handle,
                                std::uint8_t& exactSize, std::uint64_t& size)
{
    // Most free clusters match nothing: answer those without touching the record.
    if (matcher_ && !matcher_->Probe(p, avail)) return 0;
    FoundItemRecord record;
    char16_t typeName[kTypeNameUnits] = {};
    // Absolute sector on the source: with VolumeStart 2048 and 8 sectors per cluster, cluster 100
    // starts at 2048 + 800 = 2848. The widening comes before the multiplication, which would
    // otherwise wrap at 32 bits.
    const std::uint64_t startSector = VolumeStart + std::uint64_t(cluster) * SectorsPerCluster;
    if (!MatchRawSignature(p, avail, typeName, handle, true, &record, startSector, cluster, &exactSize)) return 0;
    size = record.Size;
    CarvedFileList.push_back(MakeCarvedFileNode(record, QString::fromUtf16(typeName), 8, cluster, App().FoundName));
    return 1;
}

void NTFileSys::ReportRawDataFiles()
{
    TakeResultsWindow();
    CarvedReportStyle style;
    style.rawDataParentId = kNtfsRootId;
    style.folderLimit = 10000;
    ReportCarvedFiles(CarvedFileList, RawTypeFolderList, style, [this](FoundItemRecord& r, const QString& name) {
        // The copy owns its text and ends it with a zero unit, so the pointer from c_str() stays
        // valid for the whole call.
        const std::u16string text(reinterpret_cast<const char16_t*>(name.utf16()), std::size_t(name.size()));
        ReportFoundEntry(r, text.c_str(), 100000);
    });
}
