/*
 * Checks how CCDInfo turns the answers of an optical drive into a description of its medium,
 * sessions, tracks and volumes. A test fills a SectorMap with the sectors that matter, wraps it
 * with a track list in an EmulatedDisc, and lets describe run the query on an EmulatedCdDrive.
 * CountingScsi sits between the two, so tests can also check which commands were sent. The map's
 * provider works on a copy, so after a change to the sectors the disc needs a new one. The device
 * enumeration tests go through a device provider instead, installed for the length of the test by
 * ProviderGuard.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "devices/EmulatedCdDrive.h"
#include "devices/OpticalInfo.h"
#include "devices/ScsiTransport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Raw = std::array<std::uint8_t, 2352>;

// Writes the lowest byte first, so 256 becomes 00 01 00 00. There is no bounds check: off + 4 must
// lie within b.
void putLe32(Bytes& b, std::size_t off, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[off + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// Fills exactly width bytes: a shorter text is padded and a longer one is cut. ISO 9660 names are
// padded with spaces, while the boot record and the partition types below use zeros.
void putText(Bytes& b, std::size_t off, const std::string& t, std::size_t width, char pad = ' ')
{
    for (std::size_t i = 0; i < width; ++i) b[off + i] = std::uint8_t(i < t.size() ? t[i] : pad);
}

// ISO 9660 volume descriptors.
Bytes isoDescriptor(std::uint8_t type)
{
    // One sector with the header shared by these descriptors: the type in byte 0, "CD001" in bytes
    // 1 to 5 and the version in byte 6. The types used here are 0 for a boot record, 1 for
    // primary, 2 for supplementary and 255 for the terminator.
    Bytes d(2048, 0);
    d[0] = type;
    std::memcpy(d.data() + 1, "CD001", 5);
    d[6] = 1;
    return d;
}

Bytes primary(const std::string& name, std::uint32_t rootExtent)
{
    // The volume name is a 32-byte field at offset 40. The root directory record starts at 156 and
    // holds the root's sector number 2 bytes in, hence 158.
    Bytes d = isoDescriptor(1);
    putText(d, 40, name, 32);
    putLe32(d, 158, rootExtent);
    return d;
}

Bytes bootRecord()
{
    // The 32-byte field at offset 7 is what makes a type 0 descriptor an El Torito boot record;
    // without that text it does not count as one.
    Bytes d = isoDescriptor(0);
    putText(d, 7, "EL TORITO SPECIFICATION", 32, '\0');
    return d;
}

// A disc of Mode 1 sectors: the user data of the sectors given, zeros
// elsewhere. Every sector read is counted by its number.
struct SectorMap {
    // Maps a sector number to its 2048 bytes of user data. An entry in raw, a full 2352-byte
    // sector with headers, takes precedence over one here.
    std::map<std::uint32_t, Bytes> user;
    std::map<std::uint32_t, Raw> raw;
    // Held by shared pointer so that the test sees the counts made inside the provider. A copied
    // SectorMap therefore counts into the same map until it is given its own.
    std::shared_ptr<std::map<std::uint32_t, int>> reads = std::make_shared<std::map<std::uint32_t, int>>();

    // Returns the function that the emulated disc calls for its sectors. The maps are copied at
    // this moment, so later changes to user or raw stay unseen until provider() is called again;
    // just the counters are shared.
    std::function<bool(std::uint32_t, std::span<std::uint8_t, 2352>)> provider() const
    {
        auto u = user;
        auto r = raw;
        auto counts = reads;
        return [u, r, counts](std::uint32_t lba, std::span<std::uint8_t, 2352> out) {
            // Counted before the lookup, so reads of sectors that are not in the maps are
            // included.
            ++(*counts)[lba];
            if (auto it = r.find(lba); it != r.end()) {
                std::copy(it->second.begin(), it->second.end(), out.begin());
                return true;
            }
            Bytes data(2048, 0);
            if (auto it = u.find(lba); it != u.end()) data = it->second;
            // Wraps the user data in a Mode 1 sector, so a test only has to supply 2048 bytes even
            // when the drive is read raw.
            EmulatedCdDrive::MakeMode1Sector(lba, data, out);
            return true;
        };
    }
};

EmulatedTrack dataTrack(std::uint8_t session, std::uint32_t start, std::uint32_t size, std::uint8_t mode = 1)
{
    EmulatedTrack t;
    t.Session = session;
    t.Start = start;
    t.Size = size;
    t.DataModeNibble = mode;
    return t;
}

EmulatedTrack audioTrack(std::uint32_t start, std::uint32_t size)
{
    EmulatedTrack t;
    t.Start = start;
    t.Size = size;
    t.Audio = true;
    // Audio tracks carry 15 in place of a data mode; the volume of an audio disc reports the same
    // value.
    t.DataModeNibble = 15;
    return t;
}

// Counts the commands that reach a transport by operation code; can
// stand for a device that never answers.
class CountingScsi : public ScsiTransport {
public:
    // The inner transport is borrowed and must outlive this object. A null one makes each command
    // time out after it has been counted.
    explicit CountingScsi(ScsiTransport* inner) : inner_(inner) {}
    ScsiReply Execute(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> dataIn, std::uint32_t timeoutMs) override
    {
        // An empty command has no operation code to read and is counted under 0.
        ++count[cdb.empty() ? 0 : cdb[0]];
        ++total;
        if (!inner_) return ScsiReply::Of(ScsiReply::Outcome::TimedOut);
        return inner_->Execute(cdb, dataIn, timeoutMs);
    }
    std::map<int, int> count;
    int total = 0;

private:
    ScsiTransport* inner_;
};

// The description of a disc in an emulated drive; counts gets the
// commands sent, by operation code.
CdDrivePtr describe(const EmulatedDisc& disc, std::map<int, int>* counts = nullptr)
{
    // The emulated drive and the counter live only for this call, so the command counts are copied
    // out before it returns. They replace what was in the caller's map rather than adding to it.
    EmulatedCdDrive drive(disc);
    CountingScsi counting(&drive);
    CdDrivePtr info(new CdDriveInfo);
    CCDInfo ccd;
    ccd.GetDiscInfo(*info, counting);
    if (counts) *counts = counting.count;
    return info;
}

// Flattens the linked list in its order, so tests can check its length and use an index. The
// pointers still belong to the drive description and are valid only as long as it is.
std::vector<const CdTrackInfo*> list(const CdTrackInfo* t)
{
    std::vector<const CdTrackInfo*> v;
    for (; t; t = t->Next) v.push_back(t);
    return v;
}

std::vector<const CdVolumeInfo*> volumes(const CdDriveInfo& d)
{
    std::vector<const CdVolumeInfo*> v;
    for (const CdVolumeInfo* x = d.Volumes; x; x = x->Next) v.push_back(x);
    return v;
}

std::vector<const CdVolumeTrack*> volumeTracks(const CdVolumeInfo& v)
{
    std::vector<const CdVolumeTrack*> out;
    for (const CdVolumeTrack* t = v.Tracks; t; t = t->Next) out.push_back(t);
    return out;
}

// The plain data CD that many tests start from: a primary descriptor in sector 16, a terminator in
// 17 and one data track over the whole disc. It changes the caller's map, and does so before
// calling provider(), which copies it.
EmulatedDisc isoCd(SectorMap& sectors, std::uint32_t size = 400)
{
    sectors.user[16] = primary("DATAVOL", 20);
    sectors.user[17] = isoDescriptor(255);
    EmulatedDisc disc;
    disc.CapacitySectors = size;
    disc.Tracks = {dataTrack(1, 0, size)};
    disc.RawSector = sectors.provider();
    return disc;
}

// Installs a device provider and removes it in the destructor, so a test that leaves early through
// a failed ASSERT does not hand its devices to the next one.
class ProviderGuard {
public:
    explicit ProviderGuard(CdDeviceProvider p) { SetCdDeviceProvider(std::move(p)); }
    ~ProviderGuard() { SetCdDeviceProvider({}); }
};

}  // namespace

TEST(OpticalInfo, DriveWithoutDisc)
{
    EmulatedDisc disc;
    disc.Present = false;
    std::map<int, int> count;
    const CdDrivePtr d = describe(disc, &count);
    EXPECT_EQ(d->NoDisc, 1u);
    EXPECT_EQ(d->Ready, 0u);
    EXPECT_EQ(d->Tracks, nullptr);
    EXPECT_EQ(d->Sessions, nullptr);
    EXPECT_EQ(d->Volumes, nullptr);
    EXPECT_EQ(d->DiscBytes, 0u);
    // 0xBE is READ CD and 0x28 is READ(10). A code that was never sent reads as 0, since the map
    // creates missing entries with that value.
    EXPECT_EQ(count[0xBE] + count[0x28], 0);  // no sector is read
}

TEST(OpticalInfo, PressedDataCd)
{
    SectorMap sectors;
    std::map<int, int> count;
    const CdDrivePtr d = describe(isoCd(sectors), &count);
    EXPECT_EQ(d->Ready, 1u);
    EXPECT_EQ(d->NoDisc, 0u);
    EXPECT_EQ(d->MediaName, QStringLiteral("CD-ROM"));
    EXPECT_EQ(d->DiscFamily, 1);
    // The capacity counts 2048 bytes of user data a sector, although the disc is read raw: 400 x
    // 2048 = 819200.
    EXPECT_EQ(d->DiscBytes, 400u * 2048);
    EXPECT_EQ(d->DiscSectors, 400u);
    EXPECT_EQ(d->SessionCount, 1);
    EXPECT_EQ(d->TrackCount, 1);
    EXPECT_EQ(d->DiscStatus, 2);
    EXPECT_EQ(d->ContentType, 2);
    EXPECT_EQ(d->DiscKindText, QStringLiteral("CD-DA/CD-ROM"));
    EXPECT_EQ(d->ModeText, QStringLiteral("Mode 1"));
    EXPECT_EQ(d->VolumeLabel, QStringLiteral("DATAVOL"));
    EXPECT_EQ(d->FileSystemName, QStringLiteral("CDFS"));
    const auto tracks = list(d->Tracks);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0]->Status, 3);
    EXPECT_EQ(tracks[0]->DataMode, 1);
    EXPECT_EQ(tracks[0]->Size, 400u);
    const auto vols = volumes(*d);
    ASSERT_EQ(vols.size(), 1u);
    EXPECT_EQ(vols[0]->FileSystemText, QStringLiteral("ISO 9660"));
    EXPECT_EQ(vols[0]->VolumeName, QStringLiteral("DATAVOL"));
    EXPECT_EQ(vols[0]->PrimaryRootExtent, 20u);
    EXPECT_EQ(vols[0]->TerminatorSector, 17u);
    // Length comes out one above the 400 sectors, as it does for the audio volume below, where End
    // is 3000 and Length 3001.
    EXPECT_EQ(vols[0]->Length, 401u);
    EXPECT_EQ(count[0x28], 0);  // a CD is read with READ CD
}

TEST(OpticalInfo, OpenTrackLargerThanTheDiscTakesItsRecordedSize)
{
    SectorMap sectors;
    EmulatedDisc disc = isoCd(sectors, 1000);
    // The track claims 5000 sectors on a disc of 1000. The drive also reports 812 as the last
    // recorded sector, and that number has to replace the size.
    disc.Tracks[0].Size = 5000;
    disc.Tracks[0].LastRecordedValid = true;
    disc.Tracks[0].LastRecorded = 812;
    const CdDrivePtr d = describe(disc);
    // The heads of both lists are checked, because the session entry must be corrected along with
    // the track entry.
    for (const CdTrackInfo* t : {d->Sessions, d->Tracks}) {
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->Status, 1);
        EXPECT_EQ(t->Size, 812u);
    }
}

TEST(OpticalInfo, ErasableMediaNames)
{
    SectorMap sectors;
    EmulatedDisc disc = isoCd(sectors);
    disc.Erasable = true;
    EXPECT_EQ(describe(disc)->MediaName, QStringLiteral("CD-RW"));  // profile 0x08 with the erasable bit

    // No configuration answer: a disc whose first 50 sectors cannot be read
    // raw counts as a DVD-R, an erasable one as a DVD-RW.
    SectorMap dvd;
    dvd.user[16] = primary("DVDVOL", 20);
    EmulatedDisc noConfig;
    noConfig.Profile = 0;
    noConfig.CapacitySectors = 400;
    noConfig.Tracks = {dataTrack(1, 0, 400)};
    auto inner = dvd.provider();
    // Reading fails for sectors 0 to 49, which include the primary descriptor in 16, and works
    // from 50 on. With no profile reported, these failures are what makes the disc count as a DVD.
    noConfig.RawSector = [inner](std::uint32_t lba, std::span<std::uint8_t, 2352> out) {
        return lba >= 50 && inner(lba, out);
    };
    const CdDrivePtr a = describe(noConfig);
    EXPECT_EQ(a->MediaName, QStringLiteral("DVD-R"));
    // The drive reported profile 0; the description holds the value filled in with the guess, the
    // same one the DVD test below sets on its disc.
    EXPECT_EQ(a->CurrentProfile, 0x10);
    EXPECT_EQ(a->DiscFamily, 2);
    noConfig.Erasable = true;
    EXPECT_EQ(describe(noConfig)->MediaName, QStringLiteral("DVD-RW"));

    // ... while one read raw with data in its first bytes is a CD-R.
    SectorMap cd;
    EmulatedDisc cdNoConfig = isoCd(cd);
    // Here the sectors can be read raw from the start, so the same missing profile leads to a CD
    // and its file system is still found.
    cdNoConfig.Profile = 0;
    const CdDrivePtr b = describe(cdNoConfig);
    EXPECT_EQ(b->MediaName, QStringLiteral("CD-R"));
    EXPECT_EQ(b->DiscFamily, 1);
    EXPECT_EQ(volumes(*b).at(0)->FileSystemText, QStringLiteral("ISO 9660"));
}

TEST(OpticalInfo, ModeTwoFormTwoAtSectorZeroTakesTheModeOfSectorSixteen)
{
    SectorMap sectors;
    Raw form2{};
    // Building a Mode 1 sector first supplies the sync pattern and the header; byte 15, the mode,
    // and byte 18, a flag byte of the sub-header, are then overwritten.
    EmulatedCdDrive::MakeMode1Sector(0, Bytes(2048, 0), form2);
    form2[15] = 2;
    form2[18] = 0x20;  // sub-header: Form 2
    sectors.raw[0] = form2;
    Raw form1 = form2;
    // 0x08 has the bit 0x20 cleared, so sector 16 is Form 1 although it is Mode 2 as well.
    form1[18] = 0x08;
    sectors.raw[16] = form1;
    EmulatedDisc disc;
    disc.CapacitySectors = 300;
    disc.Tracks = {dataTrack(1, 0, 300, 2)};
    disc.RawSector = sectors.provider();
    const CdDrivePtr d = describe(disc);
    // The mode found at sector 16 must reach the track list and the session list alike.
    EXPECT_EQ(d->Tracks->DataMode, 2);
    EXPECT_EQ(d->Sessions->DataMode, 2);
}

TEST(OpticalInfo, AudioDiscIsOneVolume)
{
    SectorMap sectors;
    EmulatedDisc disc;
    disc.CapacitySectors = 3000;
    // The three tracks lie back to back: 0 to 999, 1000 to 2199 and 2200 to 2999, which fills the
    // 3000 sectors.
    disc.Tracks = {audioTrack(0, 1000), audioTrack(1000, 1200), audioTrack(2200, 800)};
    disc.RawSector = sectors.provider();
    std::map<int, int> count;
    const CdDrivePtr d = describe(disc, &count);
    EXPECT_EQ(d->ContentType, 1);
    EXPECT_EQ(d->ModeText, QStringLiteral("Audio Mode"));
    EXPECT_EQ(d->DiscKindText, QStringLiteral("CD-DA/CD-ROM"));
    const auto vols = volumes(*d);
    // The three audio tracks become a single volume that lists them as its tracks, not three
    // volumes.
    ASSERT_EQ(vols.size(), 1u);
    EXPECT_EQ(vols[0]->VolumeName, QStringLiteral("Audio CD"));
    EXPECT_EQ(vols[0]->FileSystemText, QStringLiteral("CDDA"));
    EXPECT_EQ(vols[0]->DataMode, 15);
    EXPECT_EQ(vols[0]->TrackCount, 3);
    EXPECT_EQ(vols[0]->End, 3000u);
    EXPECT_EQ(vols[0]->Length, 3001u);
    EXPECT_EQ(vols[0]->Status, 3);
    const auto vt = volumeTracks(*vols[0]);
    ASSERT_EQ(vt.size(), 3u);
    EXPECT_EQ(vt[1]->TrackNumber, 2);
    EXPECT_EQ(vt[1]->Start, 1000u);
    // End is the sector after the track's last one: 1000 + 1200 = 2200, where track 3 begins.
    EXPECT_EQ(vt[1]->End, 2200u);
    // On a disc with audio alone the track list shows 255, while the volume above shows 15. On the
    // mixed disc below, the audio tracks have 15 in the track list too.
    for (const CdTrackInfo* t : list(d->Tracks)) EXPECT_EQ(t->DataMode, 255);
    EXPECT_EQ(count[0xBE], 0);  // audio has no sector header to read a mode from
    EXPECT_TRUE(d->VolumeLabel.isEmpty());
}

TEST(OpticalInfo, MixedDiscFindsTheDataTrackFileSystem)
{
    SectorMap sectors;
    EmulatedDisc disc = isoCd(sectors, 500);
    // isoCd made a disc of 500 sectors; the capacity has to grow to 500 + 1000 + 1000 for the two
    // audio tracks added behind it.
    disc.CapacitySectors = 2500;
    disc.Tracks.push_back(audioTrack(500, 1000));
    disc.Tracks.push_back(audioTrack(1500, 1000));
    const CdDrivePtr d = describe(disc);
    // ContentType is 1 for audio, 2 for data and 3 for a disc with both.
    EXPECT_EQ(d->ContentType, 3);
    const auto tracks = list(d->Tracks);
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[0]->DataMode, 1);
    EXPECT_EQ(tracks[1]->DataMode, 15);
    EXPECT_EQ(tracks[2]->DataMode, 15);
    const auto vols = volumes(*d);
    ASSERT_EQ(vols.size(), 1u);
    // The audio tracks do not form a volume of their own. The data volume names them as a range
    // instead, here tracks 2 to 3.
    EXPECT_EQ(vols[0]->FirstOtherTrack, 2);
    EXPECT_EQ(vols[0]->LastOtherTrack, 3);
    EXPECT_EQ(vols[0]->VolumeStart, 0u);
    EXPECT_EQ(vols[0]->FileSystemText, QStringLiteral("ISO 9660"));
}

TEST(OpticalInfo, EverySessionIsSearchedAtItsOwnStart)
{
    SectorMap sectors;
    // Descriptors lie 16 sectors into their session, so the second session, which starts at 1000,
    // has its own at 1016. The root positions inside them count from the start of the disc.
    sectors.user[16] = primary("FIRST", 20);
    sectors.user[1016] = primary("SECOND", 1020);
    sectors.user[1017] = isoDescriptor(2);
    // The supplementary root 1030 differs from the primary root 1020, which makes the volume "ISO
    // 9660+Joliet". With equal roots it would be "ISO 9660:1999", as in the next test.
    putLe32(sectors.user[1017], 158, 1030);
    EmulatedDisc disc;
    disc.CapacitySectors = 1300;
    disc.Tracks = {dataTrack(1, 0, 300), dataTrack(2, 1000, 300)};
    disc.RawSector = sectors.provider();
    const CdDrivePtr d = describe(disc);
    EXPECT_EQ(d->SessionCount, 2);
    EXPECT_EQ(d->TrackCount, 2);
    ASSERT_EQ(list(d->Sessions).size(), 2u);
    const auto vols = volumes(*d);
    ASSERT_EQ(vols.size(), 2u);
    EXPECT_EQ(vols[0]->VolumeStart, 0u);
    EXPECT_EQ(vols[0]->VolumeName, QStringLiteral("FIRST"));
    EXPECT_EQ(vols[0]->FileSystemText, QStringLiteral("ISO 9660"));
    EXPECT_EQ(vols[1]->SessionNumber, 2);
    EXPECT_EQ(vols[1]->VolumeStart, 1000u);
    EXPECT_EQ(vols[1]->VolumeName, QStringLiteral("SECOND"));
    EXPECT_EQ(vols[1]->FileSystemText, QStringLiteral("ISO 9660+Joliet"));
    EXPECT_EQ(d->VolumeLabel, QStringLiteral("SECOND"));  // the session the system would mount
}

TEST(OpticalInfo, ElToritoAndJolietDescriptors)
{
    SectorMap sectors;
    sectors.user[16] = primary("BOOTDISC", 22);
    sectors.user[17] = bootRecord();
    Bytes joliet = isoDescriptor(2);
    const char16_t name[] = u"Bööt";
    // Joliet names are stored with the high byte first, so "ö" becomes 00 F6. The rest of the
    // field stays zero and the name ends after four characters.
    for (std::size_t i = 0; i < 4; ++i) {
        joliet[40 + 2 * i] = std::uint8_t(name[i] >> 8);
        joliet[41 + 2 * i] = std::uint8_t(name[i]);
    }
    // Root 22 is the same as in the primary descriptor, and that equality decides the file system
    // text below.
    putLe32(joliet, 158, 22);
    sectors.user[18] = joliet;
    sectors.user[19] = isoDescriptor(255);
    EmulatedDisc disc;
    disc.CapacitySectors = 300;
    disc.Tracks = {dataTrack(1, 0, 300)};
    disc.RawSector = sectors.provider();
    const CdDrivePtr d = describe(disc);
    EXPECT_EQ(d->ElTorito, 1u);
    const CdVolumeInfo& v = *d->Volumes;
    EXPECT_EQ(v.BootRecordSector, 17u);
    EXPECT_EQ(v.SupplementarySectors[0], 18u);
    EXPECT_EQ(v.FileSystemText, QStringLiteral("ISO 9660:1999"));  // both descriptors share the root

    // A supplementary descriptor alone names the volume, in UCS-2.
    sectors.user.erase(16);
    // The provider made earlier still has its own copy of sector 16; without a new one the erased
    // descriptor would still be read.
    disc.RawSector = sectors.provider();
    const CdDrivePtr j = describe(disc);
    EXPECT_EQ(j->Volumes->FileSystemText, QStringLiteral("Joliet"));
    EXPECT_EQ(j->Volumes->VolumeName, QStringLiteral("Bööt"));

    // A boot record without the El Torito name.
    sectors.user[16] = primary("BOOTDISC", 22);
    // The type is still that of a boot record but the identifying text is missing, so it must not
    // be reported as El Torito.
    sectors.user[17] = isoDescriptor(0);
    disc.RawSector = sectors.provider();
    EXPECT_EQ(describe(disc)->ElTorito, 0u);
}

TEST(OpticalInfo, DvdIsReadWithReadTenAndTreatedAsModeOne)
{
    SectorMap sectors;
    EmulatedDisc disc = isoCd(sectors);
    // The sectors are those of the CD test; the profile alone changes the read command, the names
    // and the disc family.
    disc.Profile = 0x10;
    std::map<int, int> count;
    const CdDrivePtr d = describe(disc, &count);
    EXPECT_EQ(d->MediaName, QStringLiteral("DVD-ROM"));
    EXPECT_EQ(d->DiscFamily, 2);
    EXPECT_EQ(d->DiscKindText, QStringLiteral("DVD"));
    EXPECT_EQ(d->ModeText, QStringLiteral("DVD Mode"));
    // A DVD is read as plain 2048-byte sectors that carry no mode byte, so the mode is set to 1
    // without reading one.
    EXPECT_EQ(d->Tracks->DataMode, 1);
    EXPECT_EQ(d->Volumes->FileSystemText, QStringLiteral("ISO 9660"));
    EXPECT_EQ(d->Volumes->VolumeName, QStringLiteral("DATAVOL"));
    EXPECT_EQ(count[0xBE], 0);
    EXPECT_GT(count[0x28], 0);
}

TEST(OpticalInfo, UdfAnchorAndVolumeIdentifier)
{
    SectorMap sectors;
    // These identifiers sit in bytes 1 to 5, the same place as "CD001" in an ISO 9660 descriptor,
    // so one pass from sector 16 can tell both kinds.
    for (auto [lba, id] : {std::pair{16u, "BEA01"}, {17u, "NSR03"}, {18u, "TEA01"}}) {
        Bytes d(2048, 0);
        std::memcpy(d.data() + 1, id, 5);
        sectors.user[lba] = d;
    }
    // The anchor, tag 2, lies in sector 256. It holds its own sector number at offset 12 and at
    // offset 20 the sector where the volume descriptors begin, here 32.
    Bytes anchor(2048, 0);
    anchor[0] = 2;
    putLe32(anchor, 12, 256);
    putLe32(anchor, 20, 32);
    sectors.user[256] = anchor;
    // Tag 1 is the primary volume descriptor, which holds the volume name in a 32-byte field at
    // offset 24.
    Bytes pvd(2048, 0);
    pvd[0] = 1;
    putLe32(pvd, 12, 32);
    pvd[24] = 16;  // UTF-16 identifier
    const char16_t name[] = u"Fotos";
    // The 16-bit characters are stored high byte first, although the numbers in the same
    // descriptor are stored low byte first.
    for (std::size_t i = 0; i < 5; ++i) {
        pvd[25 + 2 * i] = std::uint8_t(name[i] >> 8);
        pvd[26 + 2 * i] = std::uint8_t(name[i]);
    }
    // The last byte of the name field holds the used length: 1 byte for the encoding and 5 x 2 for
    // "Fotos" make 11.
    pvd[24 + 31] = 11;
    sectors.user[32] = pvd;
    EmulatedDisc disc;
    disc.CapacitySectors = 600;
    disc.Tracks = {dataTrack(1, 0, 600)};
    disc.RawSector = sectors.provider();
    const CdDrivePtr d = describe(disc);
    const CdVolumeInfo& v = *d->Volumes;
    EXPECT_EQ(v.FileSystemText, QStringLiteral("UDF"));
    EXPECT_EQ(v.VolumeName, QStringLiteral("Fotos"));
    EXPECT_EQ(v.BeaSector, 16u);
    EXPECT_EQ(v.NsrSector, 17u);
    EXPECT_EQ(v.NsrVersion, 3);
    EXPECT_EQ(v.TeaSector, 18u);
    EXPECT_EQ(d->FileSystemName, QStringLiteral("UDF"));
}

// Descriptors that point at sectors are hostile input: chains that point
// back at themselves end, and every sector is read a bounded number of times.
TEST(OpticalInfo, SelfReferencingDescriptorsEnd)
{
    SectorMap sectors;
    Bytes anchorAtStart(2048, 0);
    anchorAtStart[0] = 2;
    putLe32(anchorAtStart, 12, 0);
    putLe32(anchorAtStart, 20, 0);  // the descriptor sequence "starts" at the anchor itself
    sectors.user[0] = anchorAtStart;
    Bytes anchor256(2048, 0);
    anchor256[0] = 2;
    // This anchor also names its own sector as the start of the descriptors, so a reader that
    // follows it without a limit would never finish.
    putLe32(anchor256, 12, 256);
    putLe32(anchor256, 20, 256);
    sectors.user[256] = anchor256;
    // Sector 15 is recognised by "MS" in bytes 3 and 4; the numbers at offsets 32 and 36 come back
    // as Sector15Value1 and Sector15Value2. The first one here is 15, the number of the sector
    // itself.
    Bytes ms(2048, 0);
    ms[3] = 'M';
    ms[4] = 'S';
    putLe32(ms, 32, 15);
    putLe32(ms, 36, 40);
    sectors.user[15] = ms;
    EmulatedDisc disc;
    disc.Profile = 0x1A;  // DVD+RW: sector 15 is looked at
    disc.CapacitySectors = 600;
    disc.Tracks = {dataTrack(1, 0, 600)};
    disc.RawSector = sectors.provider();
    const CdDrivePtr d = describe(disc);
    EXPECT_EQ(d->Sector15Value1, 15u);
    EXPECT_EQ(d->Sector15Value2, 40u);
    EXPECT_EQ(d->MarkerFlag, 0u);
    // The provider counted into the map that sectors still shares, so the reads of the whole
    // description can be checked here. A loop would push one sector far above 10.
    for (auto [lba, n] : *sectors.reads) EXPECT_LE(n, 10) << "sector " << lba;
}

TEST(OpticalInfo, SessionChainMarker)
{
    SectorMap sectors;
    Bytes ms(2048, 0);
    ms[3] = 'M';
    ms[4] = 'S';
    putLe32(ms, 32, 0);
    putLe32(ms, 36, 50);
    sectors.user[15] = ms;
    Bytes marker(2048, 0);
    // This text in sector 0 is what the two marker results depend on; the test above has a
    // different sector 0 and expects a MarkerFlag of 0.
    std::memcpy(marker.data(), "CSMVPSMV", 8);
    sectors.user[0] = marker;
    EmulatedDisc disc;
    disc.Profile = 0x13;  // DVD-RW
    disc.CapacitySectors = 600;
    disc.Tracks = {dataTrack(1, 0, 600)};
    disc.RawSector = sectors.provider();
    const CdDrivePtr d = describe(disc);
    EXPECT_EQ(d->MarkerFlag, 1u);
    EXPECT_EQ(d->MarkerFound, 1u);
    EXPECT_EQ(d->Sector15Value2, 50u);
}

TEST(OpticalInfo, ApplePartitionMapIsWalkedEntryByEntry)
{
    // Entry k of the map lies in 512-byte block k: blocks 0-3 in sector 0,
    // 4-7 in sector 1. The HFS partition is entry 5.
    const auto mapEntry = [](std::uint32_t count, std::uint32_t start, std::uint32_t blocks, const std::string& type) {
        Bytes e(512, 0);
        e[0] = 'P';
        e[1] = 'M';
        for (int i = 0; i < 4; ++i) {
            e[4 + std::size_t(i)] = std::uint8_t(count >> (24 - 8 * i));
            e[8 + std::size_t(i)] = std::uint8_t(start >> (24 - 8 * i));
            e[12 + std::size_t(i)] = std::uint8_t(blocks >> (24 - 8 * i));
        }
        putText(e, 48, type, 32, '\0');
        return e;
    };
    Bytes s0(2048, 0), s1(2048, 0);
    // Block 0 holds the "ER" driver descriptor, so the map's entries begin at block 1.
    s0[0] = 'E';
    s0[1] = 'R';
    const Bytes entries[] = {mapEntry(5, 1, 63, "Apple_partition_map"), mapEntry(5, 64, 8, "Apple_Driver43"),
                             mapEntry(5, 72, 8, "Apple_Free"), mapEntry(5, 80, 8, "Apple_Free"),
                             mapEntry(5, 88, 4000, "Apple_HFS")};
    for (int k = 1; k <= 3; ++k) std::copy(entries[k - 1].begin(), entries[k - 1].end(), s0.begin() + 512 * k);
    // Entry 5 lands at offset 512 x (5 - 4) = 512 of sector 1. Finding it means going past the
    // first sector and past four entries of other types.
    for (int k = 4; k <= 5; ++k) std::copy(entries[k - 1].begin(), entries[k - 1].end(), s1.begin() + 512 * (k - 4));
    SectorMap sectors;
    sectors.user[0] = s0;
    sectors.user[1] = s1;
    EmulatedDisc disc;
    disc.CapacitySectors = 1200;
    disc.Tracks = {dataTrack(1, 0, 1200)};
    disc.RawSector = sectors.provider();
    const CdDrivePtr d = describe(disc);
    const CdVolumeInfo& v = *d->Volumes;
    EXPECT_EQ(v.HfsFound, 1u);
    // Start and length are given in 512-byte blocks, as they stand in the map entry, and are not
    // converted to disc sectors.
    EXPECT_EQ(v.HfsPartitionStart, 88u);
    EXPECT_EQ(v.HfsBlockCount, 4000u);
    EXPECT_EQ(v.VolumeName, QStringLiteral("HFS Disc"));
    EXPECT_EQ(v.FileSystemText, QStringLiteral("HFS"));

    // The map's own entry lost (zeros in its place, as around a sector
    // that cannot be read): the other entries still give the map.
    SectorMap noOwnEntry = sectors;
    // The copied map still points to the counters of the original, so it gets its own. Otherwise
    // the reads of this disc would add to the totals checked at the end of the test.
    noOwnEntry.reads = std::make_shared<std::map<std::uint32_t, int>>();
    // Clears block 1, the entry that describes the map itself; entries 2 to 5 keep their count of
    // 5.
    std::fill_n(noOwnEntry.user[0].begin() + 512, 512, std::uint8_t(0));
    EmulatedDisc withoutOwnEntry = disc;
    withoutOwnEntry.RawSector = noOwnEntry.provider();
    const CdDrivePtr n = describe(withoutOwnEntry);
    EXPECT_EQ(n->Volumes->HfsFound, 1u);
    EXPECT_EQ(n->Volumes->HfsPartitionStart, 88u);
    EXPECT_EQ(n->Volumes->HfsBlockCount, 4000u);

    // A map that claims 2^32 - 1 entries but ends after its fourth.
    Bytes broken = s0;
    for (int k = 1; k <= 3; ++k) {
        // The entries start at blocks 10, 20 and 30. Sector 1 is erased below and reads as zeros,
        // so the walk has to stop at the missing signature and not run on to the claimed count.
        const Bytes e = mapEntry(0xFFFFFFFF, 10u * std::uint32_t(k), 5, "Apple_Free");
        std::copy(e.begin(), e.end(), broken.begin() + 512 * k);
    }
    sectors.user[0] = broken;
    sectors.user.erase(1);
    disc.RawSector = sectors.provider();
    const CdDrivePtr b = describe(disc);
    EXPECT_EQ(b->Volumes->HfsFound, 0u);
    EXPECT_EQ(b->Volumes->HfsPartitionStart, 20u);  // entry 2, as no entry is HFS
    // These counters cover the first disc and the broken one together, since both providers share
    // them; the limit of 10 holds for the sum.
    for (auto [lba, n] : *sectors.reads) EXPECT_LE(n, 10) << "sector " << lba;
}

TEST(OpticalInfo, SessionTextsHaveRoomForEverySession)
{
    CdDriveInfo d;
    // Indexes 0 to 255 are accepted; 256 and -1 are refused with false and store nothing.
    EXPECT_TRUE(d.SetSessionText(0, QStringLiteral("2.50")));
    EXPECT_TRUE(d.SetSessionText(23, QStringLiteral("1.02")));
    EXPECT_TRUE(d.SetSessionText(255, QStringLiteral("2.01")));
    EXPECT_FALSE(d.SetSessionText(256, QStringLiteral("2.01")));
    EXPECT_FALSE(d.SetSessionText(-1, QStringLiteral("2.01")));
    // A text that is too long is still accepted but cut, so true does not mean that it was stored
    // whole.
    EXPECT_TRUE(d.SetSessionText(5, QStringLiteral("123456789")));
    EXPECT_EQ(d.SessionText(0), QStringLiteral("2.50"));
    EXPECT_EQ(d.SessionText(23), QStringLiteral("1.02"));
    EXPECT_EQ(d.SessionText(5), QStringLiteral("12345"));  // 6 units with the terminator
    EXPECT_EQ(d.SessionText(4), QString());
    // Reading is as tolerant as writing: an index out of range gives an empty text, just like the
    // unused index 4.
    EXPECT_EQ(d.SessionText(300), QString());
}

TEST(OpticalInfo, DriveIdentityAndCapabilities)
{
    SectorMap sectors;
    EmulatedDisc disc = isoCd(sectors);
    disc.Profile = 0x1B;
    // These are the profiles the drive can handle, apart from the one of the disc inside. 0x2B is
    // the one for dual-layer DVD+R, which the two capability bytes below do not name.
    disc.Profiles = {0x13, 0x1B, 0x2B, 0x10, 0x08};
    disc.Vendor = "HL-DT-ST";
    disc.Product = "DVDRAM GH24NSD1";
    disc.Revision = "LG00";
    // 0x3B has bits 0, 1, 3, 4 and 5 set, in the order of the types named here. 0x33 in the next
    // line lacks bit 3, because DVD-ROM cannot be written.
    disc.ReadCapabilityByte = 0x3B;   // CD-R, CD-RW, DVD-ROM, DVD-R, DVD-RAM
    disc.WriteCapabilityByte = 0x33;  // CD-R, CD-RW, DVD-R, DVD-RAM
    ProviderGuard guard([&] {
        CdDeviceEntry e;
        e.DevicePath = QStringLiteral("/dev/sr7");
        e.BusType = 2;
        // The disc is captured by value and each call makes a new drive from it, so the opened
        // transport does not depend on variables of this test.
        e.Open = [disc]() -> std::unique_ptr<ScsiTransport> { return std::make_unique<EmulatedCdDrive>(disc); };
        return std::vector<CdDeviceEntry>{e};
    });
    CCDInfo info;
    info.EnumerateCdDevices();
    ASSERT_NE(info.Drives, nullptr);
    const CdDriveInfo& d = *info.Drives;
    EXPECT_EQ(d.DevicePath, QStringLiteral("/dev/sr7"));
    EXPECT_EQ(d.Vendor, QStringLiteral("HL-DT-ST"));
    EXPECT_EQ(d.Product, QStringLiteral("DVDRAM GH24NSD1"));
    EXPECT_EQ(d.Revision, QStringLiteral("LG00"));
    EXPECT_EQ(d.BusName, QStringLiteral("ATAPI"));
    EXPECT_EQ(d.DriveMediaType, QStringLiteral("DVD"));
    EXPECT_EQ(d.MediaName, QStringLiteral("DVD+R"));
    EXPECT_EQ(d.DriveLetter, 0);
    std::array<std::uint32_t, 15> rd{}, wr{};
    rd[CapCdR] = rd[CapCdRw] = rd[CapDvdRom] = rd[CapDvdRam] = 1;
    // DVD+RW is expected although its profile, 0x1A, is not in the list and no bit of the
    // capability bytes stands for it.
    rd[CapDvdMinusR] = rd[CapDvdMinusRw] = rd[CapDvdPlusR] = rd[CapDvdPlusRw] = 1;
    rd[CapDvdPlusRDl] = 1;  // from the profile list
    wr[CapCdR] = wr[CapCdRw] = wr[CapDvdMinusR] = wr[CapDvdRam] = 1;
    wr[CapDvdMinusRw] = wr[CapDvdPlusR] = wr[CapDvdPlusRw] = 1;
    wr[CapDvdPlusRDl] = 1;  // profile list, and the drive writes DVD-RAM
    // Whole arrays are compared, so a capability that is not set above must come out as 0.
    EXPECT_EQ(d.ReadCapabilities, rd);
    EXPECT_EQ(d.WriteCapabilities, wr);
}

// Every device is listed, whatever the ones before it do: one that cannot
// be opened, one without a disc, one that never answers.
TEST(OpticalInfo, EnumerationGoesOnPastDevicesWithoutDiscOrAnswer)
{
    SectorMap sectors;
    const EmulatedDisc good = isoCd(sectors);
    EmulatedDisc empty;
    empty.Present = false;
    // The transport is handed over to the enumeration and may be gone by the time of the check, so
    // its call count lives in an integer shared with the test.
    auto silent = std::make_shared<int>(0);
    ProviderGuard guard([&] {
        std::vector<CdDeviceEntry> v(4);
        v[0].DevicePath = QStringLiteral("/dev/sr0");
        // A null transport stands for a device that cannot be opened; it must still appear in the
        // list, marked as having no disc.
        v[0].Open = [] { return std::unique_ptr<ScsiTransport>(); };
        v[1].DevicePath = QStringLiteral("/dev/sr1");
        v[1].Open = [empty]() -> std::unique_ptr<ScsiTransport> { return std::make_unique<EmulatedCdDrive>(empty); };
        v[2].DevicePath = QStringLiteral("/dev/sr2");
        v[2].Open = [silent]() -> std::unique_ptr<ScsiTransport> {
            struct Silent : ScsiTransport {
                std::shared_ptr<int> calls;
                ScsiReply Execute(std::span<const std::uint8_t>, std::span<std::uint8_t>, std::uint32_t) override
                {
                    ++*calls;
                    return ScsiReply::Of(ScsiReply::Outcome::TimedOut);
                }
            };
            auto s = std::make_unique<Silent>();
            s->calls = silent;
            return s;
        };
        v[3].DevicePath = QStringLiteral("/dev/sr3");
        v[3].Open = [good]() -> std::unique_ptr<ScsiTransport> { return std::make_unique<EmulatedCdDrive>(good); };
        return v;
    });
    CCDInfo info;
    info.EnumerateCdDevices();
    std::vector<const CdDriveInfo*> drives;
    for (const CdDriveInfo* d = info.Drives; d; d = d->Next) drives.push_back(d);
    ASSERT_EQ(drives.size(), 4u);
    EXPECT_EQ(info.DriveCount, 4);
    EXPECT_EQ(info.ReadyCount, 1);
    // Index follows the order of the provider and counts the failed devices too, so later drives
    // keep their place.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(drives[i]->Index, i);
    EXPECT_EQ(drives[0]->NoDisc, 1u);
    EXPECT_EQ(drives[1]->NoDisc, 1u);
    EXPECT_EQ(drives[1]->Ready, 0u);
    // A drive that times out is reported like an empty one, and the drive behind it is still
    // described in full.
    EXPECT_EQ(drives[2]->NoDisc, 1u);
    EXPECT_EQ(*silent, 1);  // one time-out, then the drive is asked nothing more
    EXPECT_EQ(drives[3]->Ready, 1u);
    EXPECT_EQ(drives[3]->Volumes->VolumeName, QStringLiteral("DATAVOL"));
    EXPECT_EQ(info.DrivesTail, drives[3]);

    // The records are made with new and passed on without being deleted here; they belong to info
    // from then on. Appending keeps the order, so the first record stays the head of the list.
    auto* extent = new FileExtentRecord;
    extent->ExtentCount = 2;
    extent->ExtentLengths = {2048, 4096};
    extent->ExtentPositions = {100, 300};
    info.AppendFileExtent(extent);
    info.AppendFileExtent(new FileExtentRecord);
    EXPECT_EQ(info.FileExtentLists, extent);
    // Empties the drive list and the extent list and resets both tails. The pointers collected in
    // drives and in extent must not be used after this.
    info.FreeLists();
    EXPECT_EQ(info.Drives, nullptr);
    EXPECT_EQ(info.DrivesTail, nullptr);
    EXPECT_EQ(info.FileExtentLists, nullptr);
    EXPECT_EQ(info.FileExtentTail, nullptr);
}
