/*
 * Carries ATA commands to a disk inside SCSI commands and gathers what the system already knows of
 * that disk. Opening a device yields a transport that owns the SCSI transport, a packet-device
 * flag read from sysfs and a function for the fallback identity. Execute packs a command into a
 * CDB, sends it through the bounded wrapper and reduces the reply and its sense data to one
 * status. The fallback tries the kernel's IDENTIFY data first, then udev's database.
 */
#include "devices/AtaTransport.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

constexpr std::uint8_t kPassThrough16 = 0x85;
constexpr std::uint8_t kProtocolNonData = 3;
constexpr std::uint8_t kProtocolPioDataIn = 4;
// T_DIR from the device, BYT_BLOK in blocks, T_LENGTH in the sector count.
constexpr std::uint8_t kDataInFlags = 0x0E;

constexpr std::uint8_t kSenseRecovered = 0x01;
constexpr std::uint8_t kSenseIllegalRequest = 0x05;

// The ATA status of an "ATA PASS-THROUGH information available" sense
// (descriptor 0x09); nullopt when there is none.
std::optional<std::uint8_t> ataStatusFromSense(const ScsiReply& r)
{
    // Only response codes 0x72 and 0x73 mark descriptor-format sense, whose descriptors start at
    // byte 8; fixed-format sense gives nullopt.
    const std::uint8_t code = r.Sense[0] & 0x7F;
    if (code != 0x72 && code != 0x73) return std::nullopt;
    std::size_t at = 8;
    const std::size_t end = std::min<std::size_t>(r.SenseLength, r.Sense.size());
    while (at + 2 <= end) {
        const std::uint8_t type = r.Sense[at];
        // The second byte counts what follows it: a stored 12 makes a 14-byte descriptor with the
        // status in its last byte. len is at least 2, so the loop advances even over a zero
        // length.
        const std::size_t len = std::size_t(r.Sense[at + 1]) + 2;
        if (type == 0x09 && len >= 14 && at + 14 <= end) return r.Sense[at + 13];
        at += len;
    }
    return std::nullopt;
}

QString readText(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(f.readAll()).trimmed();
}

// Undoes udev's \xHH escapes.
QString decodeUdev(const QByteArray& value)
{
    // Bytes are collected first and decoded as UTF-8 at the end, since one character may be spread
    // over several escapes. \x20 becomes a space; a cut or non-hex escape is copied as it stands.
    QByteArray out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 3 < value.size() && value[i + 1] == 'x') {
            bool ok = false;
            const int c = value.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(char(c));
                i += 3;
                continue;
            }
        }
        out.append(value[i]);
    }
    return QString::fromUtf8(out);
}

}  // namespace

// scsi must not be null: bounded_ binds to the object behind scsi_, which is why scsi_ has to be
// declared, and so initialised, before it.
SatAtaTransport::SatAtaTransport(std::unique_ptr<ScsiTransport> scsi, bool packetDevice,
                                 std::function<SystemDiskIdentity()> systemIdentity)
    : scsi_(std::move(scsi)), bounded_(*scsi_), packet_(packetDevice), system_(std::move(systemIdentity))
{
}

std::array<std::uint8_t, 16> SatAtaTransport::PassThroughCdb(const AtaCommand& c, bool dataIn)
{
    std::array<std::uint8_t, 16> cdb{};
    cdb[0] = kPassThrough16;
    cdb[1] = std::uint8_t((dataIn ? kProtocolPioDataIn : kProtocolNonData) << 1);
    // With these flags the transfer length comes from SectorCount, so it has to agree with the
    // caller's buffer: 1 for 512 bytes.
    cdb[2] = dataIn ? kDataInFlags : 0;
    cdb[4] = c.Feature;
    cdb[6] = c.SectorCount;
    cdb[8] = c.SectorNumber;
    cdb[10] = c.CylinderLow;
    cdb[12] = c.CylinderHigh;
    cdb[13] = c.DriveHead;
    cdb[14] = c.Command;
    return cdb;
}

AtaStatus SatAtaTransport::Execute(const AtaCommand& command, std::span<std::uint8_t> dataIn)
{
    const auto cdb = PassThroughCdb(command, !dataIn.empty());
    const ScsiReply r = bounded_.Execute(cdb, dataIn);
    switch (r.Result) {
    case ScsiReply::Outcome::Good:
        // A short transfer counts as failed, so Done means that the whole buffer was filled.
        return dataIn.empty() || r.Transferred == dataIn.size() ? AtaStatus::Done : AtaStatus::Failed;
    case ScsiReply::Outcome::Refused:
        return AtaStatus::Refused;
    case ScsiReply::Outcome::CheckCondition: {
        // A translator that does not know the command answers ILLEGAL
        // REQUEST; an ATA error comes back as the device's status.
        if (r.SenseKey() == kSenseIllegalRequest && (r.Asc() == 0x20 || r.Asc() == 0x24)) return AtaStatus::Refused;
        // This sense delivers the ATA registers and is no failure in itself: the command is done
        // if the error bit (0x01) of the status is clear and the data is complete.
        if (r.SenseKey() == kSenseRecovered && r.Asc() == 0x00 && r.Ascq() == 0x1D) {
            const auto status = ataStatusFromSense(r);
            if (status && !(*status & 0x01) && (dataIn.empty() || r.Transferred == dataIn.size()))
                return AtaStatus::Done;
        }
        return AtaStatus::Failed;
    }
    default:
        return AtaStatus::Failed;
    }
}

SystemDiskIdentity ParseUdevIdentity(const QByteArray& text)
{
    SystemDiskIdentity id;
    QString modelEnc;
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith("E:")) continue;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0) continue;
        // For "E:ID_MODEL=ABC" eq is 10, so the key is the 8 characters from index 2. Only the
        // first '=' splits, and a value may hold more of them.
        const QByteArray key = line.mid(2, eq - 2);
        const QByteArray value = line.mid(eq + 1);
        if (key == "ID_MODEL") id.Model = QString::fromUtf8(value).trimmed();
        else if (key == "ID_MODEL_ENC") modelEnc = decodeUdev(value).trimmed();
        else if (key == "ID_SERIAL_SHORT") id.Serial = QString::fromUtf8(value).trimmed();
        else if (key == "ID_REVISION") id.Firmware = QString::fromUtf8(value).trimmed();
    }
    // Applied after the loop so that the encoded model wins whichever line comes first.
    if (!modelEnc.isEmpty()) id.Model = modelEnc;
    return id;
}

std::unique_ptr<AtaTransport> OpenAtaTransport(const QString& devicePath)
{
    auto scsi = SgScsiTransport::Open(devicePath);
    if (!scsi) return nullptr;
    const int fd = scsi->Descriptor();
    const QString name = QFileInfo(devicePath).fileName();
    const bool packet = readText(QStringLiteral("/sys/class/block/%1/device/type").arg(name)) == QLatin1String("5");

    // The lambda holds the bare descriptor number, not its ownership, so it may run only while the
    // SCSI transport that is moved into the result below is alive.
    auto system = [fd, devicePath] {
        SystemDiskIdentity id;
        std::array<std::uint8_t, 512> data{};
        int rc;
        do {
            rc = ::ioctl(fd, HDIO_GET_IDENTITY, data.data());
        } while (rc < 0 && errno == EINTR);
        if (rc == 0) {
            id.IdentifyData = data;
            return id;
        }
        struct stat st {};
        if (::stat(devicePath.toLocal8Bit().constData(), &st) != 0 || !S_ISBLK(st.st_mode)) return id;
        // udev names the file by device number, for example b8:0 for major 8, minor 0.
        QFile db(QStringLiteral("/run/udev/data/b%1:%2").arg(major(st.st_rdev)).arg(minor(st.st_rdev)));
        if (db.open(QIODevice::ReadOnly)) id = ParseUdevIdentity(db.read(1 << 20));
        return id;
    };
    return std::make_unique<SatAtaTransport>(std::move(scsi), packet, system);
}
