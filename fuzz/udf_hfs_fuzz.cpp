// libFuzzer target: the UDF and HFS readers on a disc made of the input.
// The input's sectors repeat over the disc, so a small input reaches the
// places the readers look at (anchors at 256 and near the end, volume
// headers, catalog nodes); both whole readers run, then the pieces that
// decode descriptors, names, times and leaf nodes directly.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "devices/GlobalApp.h"
#include "scanners/optical/HfsFileSys.h"
#include "scanners/optical/UdfFileSys.h"

namespace {

class FuzzHost final : public DiscReaderHost {
public:
    FuzzHost(const std::uint8_t* data, std::size_t size) : data_(data), size_(size)
    {
        track_.SessionEnd = 600;
        track_.HfsBlockCount = 2400;
    }
    bool ReadSectors(std::uint32_t first, std::uint32_t count, std::uint8_t* out) override
    {
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint8_t* dst = out + std::size_t(i) * 2048;
            std::memset(dst, 0, 2048);
            if (size_ == 0) continue;
            const std::size_t sectors = (size_ + 2047) / 2048;
            const std::size_t at = std::size_t((std::uint64_t(first) + i) % sectors) * 2048;
            std::memcpy(dst, data_ + at, std::min<std::size_t>(2048, size_ - at));
        }
        return first < 600;
    }
    DiscTrackContext& Track() override { return track_; }
    std::uint32_t AddRootItem(FoundItemRecord&, const QString&, const QString&) override { return ++root_; }
    void AddEntry(FoundItemRecord&, const QString&) override {}
    std::uint32_t LastRootId() override { return root_; }
    std::uint32_t TakeEntryId() override { return next_++; }
    std::uint32_t NextEntryId() override { return next_; }
    void SetNextEntryId(std::uint32_t id) override { next_ = id; }
    void RegisterExtents(std::uint32_t, std::uint32_t, std::vector<DiscByteExtent>) override {}

private:
    const std::uint8_t* data_;
    std::size_t size_;
    DiscTrackContext track_;
    std::uint32_t root_ = 200, next_ = 501;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20)) return 0;
    const ByteReader all(data, size);
    for (std::uint8_t type = 0; type < 4; ++type) (void)UDFileSys::ParseAllocationDescriptors(all, type, 0);
    (void)UDFileSys::DecodeUdfString(all.sub(0, std::min<std::size_t>(size, 256)));
    (void)UDFileSys::ConvertTime(all.sub(0, std::min<std::size_t>(size, 12)), 60);
    (void)MacRomanToString(std::span<const std::uint8_t>(data, std::min<std::size_t>(size, 64)));

    FuzzHost udfHost(data, size);
    UDFileSys udf;
    udf.ScanUdfVolume(udfHost);
    udf.FreeScanLists();

    FuzzHost hfsHost(data, size);
    HFSFileSys hfs;
    hfs.ScanHfsVolume(hfsHost);
    hfs.FreeScanLists();

    // Leaf records of the input taken as one node of each kind of volume.
    for (const char* sig : {"BD", "H+"}) {
        std::vector<std::uint8_t> header(4096, 0);
        std::memcpy(header.data() + 1024, sig, 2);
        FuzzHost nodeHost(header.data(), header.size());
        HFSFileSys reader;
        reader.Attach(nodeHost);
        reader.CheckVolumeSignature(ByteReader(header.data() + 1024, 512));
        const std::size_t n = std::min<std::size_t>(size, 8192);
        (void)reader.ProcessLeafRecords(ByteReader(data, n), 0, n >= 12 ? std::uint16_t(data[10] << 8 | data[11]) : 0);
        reader.FreeScanLists();
    }
    return 0;
}
