// The CD scanner as the host of the UDF and HFS readers.
#include "scanners/optical/UdfHfsHost.h"

#include <QMutexLocker>
#include <cstring>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "store/FoundItemStore.h"

// Connects the UDF and HFS readers to the CD scanner: reads go out through the scanner that owns
// the track, and found items come back into the application's store. The constructor copies the
// track and drive values once, and the readers then work from that copy. File extents go to the
// scanner and, where they fit its sector-based form, to the disc's extent table too. The base
// class's byte read is built on ReadSectors, so a host that supplies only sectors still serves
// byte ranges.
bool DiscReaderHost::ReadBytes(std::uint64_t offset, std::size_t length, std::uint8_t* out)
{
    return ReadBytesOfSectors(offset, std::span<std::uint8_t>(out, length),
                              [this](std::uint32_t first, std::uint32_t count, std::uint8_t* into) {
                                  return ReadSectors(first, count, into);
                              });
}

// Without a track record or a drive, the matching fields keep the defaults of DiscTrackContext, so
// a reader sees zeros and no earlier sessions.
CdReaderHost::CdReaderHost(CDFilesys& owner) : owner_(owner)
{
    if (const TrackRecord* t = owner.CurrentTrackRecord()) {
        const CdVolumeInfo& v = t->Volume;
        track_.SessionFirst = v.VolumeStart;
        track_.SessionEnd = v.End;
        track_.AnchorSector = v.UdfAnchor;
        track_.LastTrackStatus = v.Status;
        track_.LastRecorded = v.LastRecorded;
        track_.NextWritable = v.NextWritable;
        track_.DataMode = v.DataMode;
        track_.SessionNumber = v.SessionNumber;
        track_.HfsPartitionStart = v.HfsPartitionStart;
        track_.HfsBlockCount = v.HfsBlockCount;
    }
    if (const CdDriveInfo* d = owner.Drive()) {
        track_.SessionChain = d->MarkerFound != 0;
        track_.ChainStart = d->Sector15Value1;
        track_.SingleEarlierSession = d->MarkerFlag != 0;
        track_.EarlierSessionBase = d->Sector15Value2;
    }
}

bool CdReaderHost::ReadSectors(std::uint32_t first, std::uint32_t count, std::uint8_t* out)
{
    const bool ok = owner_.ReadDataSectors(first, count, buffer_);
    const std::size_t n = std::size_t(count) * 2048;
    // Clearing first makes whatever buffer_ does not cover read as zeros; the smaller of the two
    // sizes then keeps the copy inside both buffers.
    std::memset(out, 0, n);
    std::memcpy(out, buffer_.data(), std::min(n, buffer_.size()));
    return ok;
}

bool CdReaderHost::ReadBytes(std::uint64_t offset, std::size_t length, std::uint8_t* out)
{
    return owner_.ReadDataBytes(offset, std::span<std::uint8_t>(out, length));
}

std::uint32_t CdReaderHost::AddRootItem(FoundItemRecord& record, const QString& name, const QString& nameSpace)
{
    GlobalApp& g = App();
    g.ResultsWindow = g.ResultsWindowInstance;
    const QString text = owner_.TrackRootName(name, nameSpace);
    // text must outlive this call, because utf16() points into the string's own storage.
    g.Store().AddDiscItem(record, 201, 0, reinterpret_cast<const char16_t*>(text.utf16()));
    return g.Store().LastDiscRootId();
}

void CdReaderHost::AddEntry(FoundItemRecord& record, const QString& name)
{
    GlobalApp& g = App();
    g.ResultsWindow = g.ResultsWindowInstance;
    const QString text = name.left(255);
    g.Store().AddDiscEntry(record, reinterpret_cast<const char16_t*>(text.utf16()));
}

std::uint32_t CdReaderHost::LastRootId()
{
    return App().Store().LastDiscRootId();
}

void CdReaderHost::RegisterExtents(std::uint32_t itemId, std::uint32_t firstSector, std::vector<DiscByteExtent> extents)
{
    // The disc's extent table (read by the sector lists of saving and
    // preview) takes the extents that start on sector boundaries.
    bool aligned = true;
    // One unsuitable extent keeps the whole file out of the table: offset 4096 gives position 2,
    // but 6656 leaves a remainder of 512. Only starts are tested, so lengths may end inside a
    // sector.
    for (const DiscByteExtent& e : extents)
        if (e.Zero || e.Missing || e.Offset % 2048) aligned = false;
    if (aligned && !extents.empty()) {
        QMutexLocker lock(&DriveListLock());
        if (CCDInfo* info = App().OpticalInfo) {
            auto* r = new FileExtentRecord;
            r->FileKey = firstSector;
            for (const DiscByteExtent& e : extents) {
                r->TotalLength += e.Length;
                // A single length is capped at 4294967295 to fit 32 bits.
                r->ExtentLengths.push_back(std::uint32_t(std::min<std::uint64_t>(e.Length, UINT32_MAX)));
                r->ExtentPositions.push_back(std::uint32_t(e.Offset / 2048));
            }
            r->ExtentCount = std::uint32_t(extents.size());
            info->AppendFileExtent(r);
        }
    }
    // Runs for every file, aligned or not, and comes last because the move gives the list away.
    owner_.RegisterItemExtents(itemId, std::move(extents));
}

void CdReaderHost::SetVolumeName(const QString& name)
{
    // Goes to the scanner's live record, not the copy in track_; without a current record the name
    // is dropped.
    if (TrackRecord* t = owner_.CurrentTrackRecord()) t->Volume.VolumeName = name.left(64);
}

void CdReaderHost::SetSessionText(int session, const QString& text)
{
    if (CdDriveInfo* d = owner_.Drive()) d->SetSessionText(session, text);
}
