// bkprobe disc [IMAGE | DEVICE]: the description of a disc, as the drive
// list and the optical scanners get it. An image file is described through
// the emulated drive that holds it; a device (/dev/srN) is asked itself;
// without an argument every optical drive of the machine is listed.
//
// Output, one "name \t value" line per drive field, then one line per
// session record, track record and volume:
//   session|track \t number \t session=S start=N size=N mode=M status=S
//   volume \t session \t fs=TEXT \t name=NAME \t start=N length=N iso=B udf=B hfs=B
//          primary=N supplementary=N boot=B anchor=N hfsstart=N hfsblocks=N
// A blank line separates drives.
#include <QFileInfo>
#include <cstdio>
#include <sys/stat.h>

#include "devices/OpticalImage.h"
#include "devices/OpticalInfo.h"
#include "devices/ScsiTransport.h"
#include "tools/bkprobe/Probe.h"

namespace {

void field(const char* name, const QString& value)
{
    std::printf("%s\t%s\n", name, probe::Printable(value).constData());
}

void field(const char* name, unsigned long long value)
{
    std::printf("%s\t%llu\n", name, value);
}

QString flags(const std::array<std::uint32_t, CdDriveInfo::kCapabilities>& caps)
{
    QString s;
    for (std::size_t i = 0; i < caps.size(); ++i) s += caps[i] ? QLatin1Char('1') : QLatin1Char('0');
    return s;
}

void printTracks(const char* kind, const CdTrackInfo* t)
{
    for (; t; t = t->Next)
        std::printf("%s\t%u\tsession=%u start=%u size=%u mode=%u status=%u\n", kind, unsigned(t->TrackNumber),
                    unsigned(t->SessionNumber), t->Start, t->Size, unsigned(t->DataMode), unsigned(t->Status));
}

void printDrive(const CdDriveInfo& d)
{
    field("Index", d.Index);
    field("DevicePath", d.DevicePath);
    field("ImagePath", d.ImagePath);
    field("ReadMode", d.ReadMode);
    field("Vendor", d.Vendor);
    field("Product", d.Product);
    field("Revision", d.Revision);
    field("BusName", d.BusName);
    field("DriveMediaType", d.DriveMediaType);
    field("ReadCapabilities", flags(d.ReadCapabilities));
    field("WriteCapabilities", flags(d.WriteCapabilities));
    field("Ready", d.Ready);
    field("NoDisc", d.NoDisc);
    field("MediaName", d.MediaName);
    field("CurrentProfile", d.CurrentProfile);
    field("DiscFamily", d.DiscFamily);
    field("DiscKindText", d.DiscKindText);
    field("ModeText", d.ModeText);
    field("DiscBytes", d.DiscBytes);
    field("DiscSectors", d.DiscSectors);
    field("SessionCount", d.SessionCount);
    field("TrackCount", d.TrackCount);
    field("DiscStatus", d.DiscStatus);
    field("LastSessionState", d.LastSessionState);
    field("Erasable", d.Erasable);
    field("ContentType", d.ContentType);
    field("ElTorito", d.ElTorito);
    field("VolumeLabel", d.VolumeLabel);
    field("FileSystemName", d.FileSystemName);
    printTracks("session", d.Sessions);
    printTracks("track", d.Tracks);
    for (const CdVolumeInfo* v = d.Volumes; v; v = v->Next)
        std::printf("volume\t%u\tfs=%s\tname=%s\tstart=%u length=%u iso=%u udf=%u hfs=%u primary=%u "
                    "supplementary=%u boot=%u anchor=%u hfsstart=%u hfsblocks=%u\n",
                    unsigned(v->SessionNumber), probe::Printable(v->FileSystemText).constData(),
                    probe::Printable(v->VolumeName).constData(), v->VolumeStart, v->Length, v->IsoFound, v->UdfFound,
                    v->HfsFound, v->PrimaryCount, v->SupplementaryCount, v->BootRecordSeen, v->UdfAnchor,
                    v->HfsPartitionStart, v->HfsBlockCount);
}

bool isDevice(const QString& path)
{
    struct stat st {};
    return ::stat(path.toLocal8Bit().constData(), &st) == 0 && (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode));
}

int discCommand(const QStringList& args)
{
    if (args.size() > 1) return probe::usage("disc");
    CCDInfo info;
    if (args.isEmpty()) {
        info.EnumerateCdDevices();
        for (const CdDriveInfo* d = info.Drives; d; d = d->Next) {
            if (d != info.Drives) std::printf("\n");
            printDrive(*d);
        }
        return 0;
    }
    const QString path = args.first();
    if (!QFileInfo::exists(path)) return probe::fail(QStringLiteral("no such source: %1").arg(path), 2);
    if (isDevice(path)) {
        CdDeviceEntry e;
        e.DevicePath = path;
        e.Open = [path]() -> std::unique_ptr<ScsiTransport> { return SgScsiTransport::Open(path); };
        info.AddCdDevice(e);
        printDrive(*info.Drives);
        return info.Drives->NoDisc ? 1 : 0;
    }
    const CdDrivePtr d = DescribeOpticalImage(path);
    if (!d) return probe::fail(QStringLiteral("not a disc image: %1").arg(path));
    printDrive(*d);
    return 0;
}

}  // namespace

BKPROBE_COMMAND("disc", "disc [IMAGE|DEVICE]", discCommand);
