/*
 * Builds one record per volume of a device snapshot from the snapshot itself, a libblkid probe,
 * sysfs and /proc/self/mountinfo. QueryLinuxVolumes drives the rest: it probes the file system,
 * chooses between a spanned layout and a single extent, and for a real block device looks up the
 * mount point and then the free space there. A lookup that fails leaves its fields at their
 * defaults, so the volume is still listed. The mount table is read again for each block device.
 */
#include "devices/LinuxVolumes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <blkid/blkid.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include "devices/BlockSource.h"

namespace {

// Undoes the octal escapes (\040 and the like) of a mountinfo field.
QString unescapeMountField(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        // The last digit at i + 3 must lie inside the field: in "a\040" (size 5, backslash at 1) 4
        // < 5 holds and a space comes out. A shorter tail is copied as it stands.
        if (c == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = true;
            for (char d : digits) ok = ok && d >= '0' && d <= '7';
            if (ok) {
                out.append(char(digits.toInt(nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    // Decoded only now, so that a UTF-8 character whose bytes came from separate escapes is whole
    // again.
    return QString::fromUtf8(out);
}

QString lookupValue(blkid_probe pr, const char* name)
{
    const char* data = nullptr;
    std::size_t len = 0;
    // The data belongs to the probe; it must be copied out before blkid_free_probe.
    if (blkid_probe_lookup_value(pr, name, &data, &len) != 0 || !data) return {};
    // libblkid counts the terminating zero in len.
    while (len > 0 && data[len - 1] == '\0') --len;
    return QString::fromUtf8(data, qsizetype(len));
}

bool isBlockDevicePath(const QString& path, dev_t& rdev)
{
    struct stat st {};
    // stat follows symbolic links, so a link is judged by its target. rdev is written only on
    // success.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    rdev = st.st_rdev;
    return true;
}

}  // namespace

std::vector<MountInfoEntry> ParseMountInfo(const QByteArray& text)
{
    std::vector<MountInfoEntry> out;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        // Splitting comes before unescaping, because a space inside a path is still written as
        // \040 here.
        if (f.size() < 5) continue;
        const QList<QByteArray> dev = f[2].split(':');
        if (dev.size() != 2) continue;
        bool okMajor = false, okMinor = false;
        MountInfoEntry e;
        e.major = dev[0].toUInt(&okMajor);
        e.minor = dev[1].toUInt(&okMinor);
        if (!okMajor || !okMinor) continue;
        e.root = unescapeMountField(f[3]);
        e.mountPoint = unescapeMountField(f[4]);
        if (e.mountPoint.isEmpty()) continue;
        out.push_back(e);
    }
    return out;
}

std::optional<QString> MountPointOfDevice(unsigned major, unsigned minor)
{
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    std::optional<QString> any;
    for (const MountInfoEntry& e : ParseMountInfo(f.readAll())) {
        if (e.major != major || e.minor != minor) continue;
        // A bind mount shows a root such as "/home"; the first one of these is only the fallback.
        if (e.root == QLatin1String("/")) return e.mountPoint;
        if (!any) any = e.mountPoint;
    }
    return any;
}

std::optional<std::uint64_t> FreeBytesAt(const QString& mountPoint)
{
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(mountPoint).constData(), &st) != 0) return std::nullopt;
    // f_bfree is counted in units of f_frsize, not f_bsize, and includes blocks reserved for root.
    return std::uint64_t(st.f_bfree) * std::uint64_t(st.f_frsize);
}

bool IsSpannedDevice(const QString& kernelName)
{
    const QString base = QStringLiteral("/sys/class/block/") + kernelName;
    if (QFileInfo::exists(base + QStringLiteral("/dm")) || QFileInfo::exists(base + QStringLiteral("/md")))
        return true;
    // A missing slaves folder lists as empty, so a plain partition gives false.
    return QDir(base + QStringLiteral("/slaves")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size() > 1;
}

FsProbeResult ProbeFileSystem(const QString& path, std::uint64_t offset, std::uint64_t length)
{
    FsProbeResult r;
    const std::shared_ptr<BlockSource> src = SourceTable::Get(path);
    const auto* file = dynamic_cast<const FileBlockSource*>(src.get());
    // A null source fails the cast too. Zero length is refused because libblkid takes it as the
    // whole device, and blkid_loff_t is signed, hence the upper limits.
    if (!file || length == 0 || offset > std::uint64_t(INT64_MAX) || length > std::uint64_t(INT64_MAX))
        return r;
    r.opened = true;

    blkid_probe pr = blkid_new_probe();
    if (!pr) return r;
    if (blkid_probe_set_device(pr, file->Descriptor(), blkid_loff_t(offset), blkid_loff_t(length)) == 0) {
        blkid_probe_enable_superblocks(pr, 1);
        blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION);
        blkid_probe_enable_partitions(pr, 0);
        int rc = blkid_do_safeprobe(pr);
        if (rc == -2) {
            // More than one signature: take the first that a prober accepts.
            blkid_reset_probe(pr);
            rc = blkid_do_probe(pr);
        }
        // A result of 1 means nothing was recognised: probed is set but the texts stay empty.
        // Negative results leave probed false.
        if (rc >= 0) {
            r.probed = true;
            if (rc == 0) {
                r.type = lookupValue(pr, "TYPE");
                r.version = lookupValue(pr, "VERSION");
                r.label = lookupValue(pr, "LABEL");
            }
        }
    }
    blkid_free_probe(pr);
    return r;
}

std::vector<LinuxVolumeInfo> QueryLinuxVolumes(const DeviceSnapshot& devices)
{
    std::vector<LinuxVolumeInfo> out;
    out.reserve(devices.volumes.size());
    for (const VolumeLocation& v : devices.volumes) {
        LinuxVolumeInfo info;
        info.Letter = v.id;
        info.Name = v.name;
        const PhysicalDisk* disk = devices.disk(v.hostDisk);
        info.Removable = disk && disk->removable;
        info.SizeBytes = v.lengthBytes;

        const FsProbeResult probe = ProbeFileSystem(v.path, v.offsetBytes, v.lengthBytes);
        info.Opened = probe.opened;
        info.Probed = probe.probed;
        info.FsType = probe.type;
        info.FsVersion = probe.version;
        info.Label = probe.label;

        info.Layout.Letter = v.id;
        // Under the device map the names are no kernel names, so sysfs is not asked.
        if (!devices.fromDeviceMap && IsSpannedDevice(v.name)) {
            info.Layout.Spanned = true;
        } else if (IsPhysicalDiskId(v.hostDisk)) {
            // Sector 2048 with 1000 sectors gives the extent 2048 to 3048.
            info.Layout.Extents.push_back(
                {std::uint32_t(v.hostDisk - kFirstPhysicalDiskId), v.startSector, v.startSector + v.sectorCount});
        }

        dev_t rdev = 0;
        if (!devices.fromDeviceMap && isBlockDevicePath(v.path, rdev)) {
            if (const auto mp = MountPointOfDevice(::major(rdev), ::minor(rdev))) {
                info.MountPoint = *mp;
                // A failing statvfs keeps the mount point and leaves FreeBytes unknown, so 0 still
                // means a full volume.
                if (const auto free = FreeBytesAt(*mp)) info.FreeBytes = *free;
            }
        }
        out.push_back(std::move(info));
    }
    return out;
}
