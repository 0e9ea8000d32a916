#pragma once
// Stand-ins for an imaging run's source and image file: a source whose
// sectors hold their own number (some of them unreadable), an image file
// that only records where bytes went (and keeps the tail), and an observer
// that keeps every report.

#include <QString>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "devices/DriveList.h"
#include "imaging/ImageCopy.h"
#include "imaging/ImageFile.h"

namespace imagingtest {

// Sector n reads as 512 bytes of (n mod 251), the first 8 the number itself.
inline void FillSector(std::uint64_t n, std::uint8_t* out)
{
    std::memset(out, int(n % 251), 512);
    std::memcpy(out, &n, sizeof n);
}

struct FakeSource {
    std::set<std::uint64_t> bad;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> reads;  // sector, sectors
    std::function<void()> afterRead;                            // e.g. raise a stop

    bool Read(std::uint64_t sector, void* buffer, std::uint32_t bytes)
    {
        const std::uint32_t n = bytes / 512;
        reads.push_back({sector, n});
        auto* out = static_cast<std::uint8_t*>(buffer);
        bool ok = true;
        for (std::uint32_t i = 0; i < n; ++i) {
            if (bad.count(sector + i)) {
                // Like a device: the bytes from the failing sector on are zeros.
                std::memset(out + std::size_t(i) * 512, 0, std::size_t(n - i) * 512);
                ok = false;
                break;
            }
            FillSector(sector + i, out + std::size_t(i) * 512);
        }
        if (afterRead) afterRead();
        return ok;
    }
};

// Keeps the data of writes below keepBytes and every write at or past
// tailFrom; records every write's place.
class FakeOutput : public ImageOutput {
public:
    struct State {
        std::vector<std::pair<std::uint64_t, std::size_t>> writes;
        std::vector<std::uint8_t> data;  // offsets below keepBytes
        std::map<std::uint64_t, std::vector<std::uint8_t>> tails;
        std::uint64_t reserved = 0;
        std::uint64_t finalBytes = 0;
        bool finished = false;
        bool abandoned = false;
        int failWriteNumber = -1;  // 0-based write that fails
        bool failReserve = false;
    };
    FakeOutput(std::shared_ptr<State> s, std::uint64_t keepBytes) : s_(std::move(s)), keep_(keepBytes) {}
    bool Reserve(std::uint64_t bytes) override
    {
        s_->reserved = bytes;
        if (s_->failReserve) error_ = QStringLiteral("Not enough space for the image: No space left on device");
        return !s_->failReserve;
    }
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t n) override
    {
        if (int(s_->writes.size()) == s_->failWriteNumber) {
            s_->writes.push_back({offset, 0});
            error_ = QStringLiteral("Cannot write the image file: No space left on device");
            return false;
        }
        s_->writes.push_back({offset, n});
        const auto* p = static_cast<const std::uint8_t*>(data);
        if (offset < keep_) {
            const std::size_t k = std::size_t(std::min<std::uint64_t>(n, keep_ - offset));
            if (s_->data.size() < offset + k) s_->data.resize(std::size_t(offset + k));
            std::memcpy(s_->data.data() + offset, p, k);
        }
        if (n < 4096) s_->tails[offset] = std::vector<std::uint8_t>(p, p + n);
        return true;
    }
    bool Finish(std::uint64_t finalBytes) override
    {
        s_->finalBytes = finalBytes;
        s_->finished = true;
        return true;
    }
    void Abandon() override { s_->abandoned = true; }
    QString Error() const override { return error_; }

private:
    std::shared_ptr<State> s_;
    std::uint64_t keep_;
    QString error_;
};

struct Recorder : ImagingObserver {
    std::vector<std::uint64_t> progress;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> sectorTexts;
    std::vector<std::uint64_t> badSectors;
    std::uint64_t stepSectors = 0;
    int begins = 0;
    void OnBegin() override { ++begins; }
    void OnStarted(const QString&, std::uint64_t, std::uint64_t, std::uint64_t step) override { stepSectors = step; }
    void OnProgress(std::uint64_t v) override { progress.push_back(v); }
    void OnSectorRead(std::uint64_t c, std::uint64_t e) override { sectorTexts.push_back({c, e}); }
    void OnBadSector(std::uint64_t s) override { badSectors.push_back(s); }
};

// A fixed disk node of `sectors` sectors with model and serial.
inline std::unique_ptr<DriveNode> DiskNode(std::uint64_t sectors, const char* name = "TESTDISK (SN1)")
{
    auto node = std::make_unique<DriveNode>();
    node->NodeType = NodeFixedDisk;
    node->NodeName = QString::fromLatin1(name);
    auto rec = DriveRecord::MakeDisk();
    rec->DiskDriveId = 0x80;
    rec->DiskSectors = sectors;
    rec->DiskInfo = std::make_unique<DiskInfoBlock>();
    node->NodeRecord = std::move(rec);
    return node;
}

// One run over the fake source into the fake output.
struct FakeRun {
    FakeSource source;
    std::shared_ptr<FakeOutput::State> file = std::make_shared<FakeOutput::State>();
    Recorder recorder;
    std::function<bool()> stop = [] { return false; };
    std::uint64_t keepBytes = 64u << 20;

    ImagingOutcome Go(std::uint64_t start, std::uint64_t end, const DriveNode& node)
    {
        ImagingRequest request;
        QString error;
        if (!DescribeImagingSource(node, request.Source, &error)) request.Source.NodeType = node.NodeType;
        request.Path = QStringLiteral("/nonexistent/fake.img");
        request.Start = start;
        request.End = end;
        ImagingHooks hooks;
        hooks.Read = [this](std::uint64_t s, void* b, std::uint32_t n) { return source.Read(s, b, n); };
        hooks.OpenOutput = [this](const QString&, bool, QString*) -> std::unique_ptr<ImageOutput> {
            return std::make_unique<FakeOutput>(file, keepBytes);
        };
        hooks.StopRequested = [this] { return stop(); };
        hooks.WriteMap = false;
        hooks.Observer = &recorder;
        return RunImaging(request, hooks);
    }

    // The footer: the last write of the run.
    ImageFooter Footer() const
    {
        const auto& tail = file->tails.rbegin()->second;
        return ParseImageFooter(tail.data() + tail.size() - kImageFooterSize);
    }
};

}  // namespace imagingtest
