/*
 * Sends SCSI commands through the Linux SG_IO ioctl and reduces the kernel's separate device, host
 * and driver codes to one ScsiReply outcome. SgScsiTransport does the sending, while
 * BoundedScsiTransport wraps another transport and remembers its first time-out. The sense
 * accessors work on the reply alone, so they serve real answers and those made by Check() alike.
 */
#include "devices/ScsiTransport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <scsi/sg.h>
#include <sys/ioctl.h>

#include "devices/BlockSource.h"

namespace {

// Linux host and driver status codes of a timed-out command.
constexpr unsigned short kHostTimeOut = 0x03;
constexpr unsigned short kDriverTimeOut = 0x06;
constexpr std::uint8_t kStatusCheckCondition = 0x02;

}  // namespace

// The low seven bits of byte 0 select the layout: 0x72 and 0x73 are descriptor format with the key
// in byte 1, and anything else is read as fixed format with the key in byte 2.
std::uint8_t ScsiReply::SenseKey() const
{
    if (SenseLength < 3) return 0;
    const std::uint8_t code = Sense[0] & 0x7F;
    if (code == 0x72 || code == 0x73) return Sense[1] & 0x0F;
    return Sense[2] & 0x0F;
}

std::uint8_t ScsiReply::Asc() const
{
    const std::uint8_t code = Sense[0] & 0x7F;
    // Descriptor sense keeps the code in byte 2, fixed sense in byte 12. The length test gives 0
    // for a short reply instead of a byte the device never wrote.
    if (code == 0x72 || code == 0x73) return SenseLength > 2 ? Sense[2] : 0;
    return SenseLength > 12 ? Sense[12] : 0;
}

std::uint8_t ScsiReply::Ascq() const
{
    const std::uint8_t code = Sense[0] & 0x7F;
    if (code == 0x72 || code == 0x73) return SenseLength > 3 ? Sense[3] : 0;
    return SenseLength > 13 ? Sense[13] : 0;
}

ScsiReply ScsiReply::Check(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq)
{
    ScsiReply r;
    r.Result = Outcome::CheckCondition;
    r.Status = kStatusCheckCondition;
    r.Sense[0] = 0x70;
    r.Sense[2] = key & 0x0F;
    // The additional length counts the bytes after byte 7, so 8 + 10 gives the 18 valid bytes set
    // below, enough for Asc() and Ascq() to reach bytes 12 and 13.
    r.Sense[7] = 10;
    r.Sense[12] = asc;
    r.Sense[13] = ascq;
    r.SenseLength = 18;
    return r;
}

ScsiReply BoundedScsiTransport::Execute(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> dataIn,
                                        std::uint32_t timeoutMs)
{
    if (gaveUp_) {
        if (!dataIn.empty()) std::memset(dataIn.data(), 0, dataIn.size());
        return ScsiReply::Of(ScsiReply::Outcome::TimedOut);
    }
    ScsiReply r = inner_.Execute(cdb, dataIn, timeoutMs);
    if (r.Result == ScsiReply::Outcome::TimedOut) gaveUp_ = true;
    return r;
}

std::unique_ptr<SgScsiTransport> SgScsiTransport::Open(const QString& devicePath, QString* error)
{
    auto device = CommandDevice::Open(devicePath, error);
    if (!device) return nullptr;
    return std::make_unique<SgScsiTransport>(std::move(device));
}

SgScsiTransport::SgScsiTransport(std::unique_ptr<CommandDevice> device) : device_(std::move(device)) {}

SgScsiTransport::~SgScsiTransport() = default;

int SgScsiTransport::Descriptor() const
{
    return device_->Descriptor();
}

ScsiReply SgScsiTransport::Execute(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> dataIn,
                                   std::uint32_t timeoutMs)
{
    // Cleared before the size checks, so a refused or failed command also leaves no old bytes
    // behind.
    if (!dataIn.empty()) std::memset(dataIn.data(), 0, dataIn.size());
    if (cdb.size() < 6 || cdb.size() > 16 || dataIn.size() > 0x7FFFFFFF)
        return ScsiReply::Of(ScsiReply::Outcome::Refused);

    std::uint8_t cdbCopy[16] = {};
    std::memcpy(cdbCopy, cdb.data(), cdb.size());
    ScsiReply reply;
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.cmd_len = static_cast<unsigned char>(cdb.size());
    io.cmdp = cdbCopy;
    io.mx_sb_len = static_cast<unsigned char>(reply.Sense.size());
    io.sbp = reply.Sense.data();
    io.dxfer_direction = dataIn.empty() ? SG_DXFER_NONE : SG_DXFER_FROM_DEV;
    io.dxfer_len = static_cast<unsigned int>(dataIn.size());
    io.dxferp = dataIn.empty() ? nullptr : dataIn.data();
    io.timeout = timeoutMs;

    int rc;
    do {
        rc = ::ioctl(device_->Descriptor(), SG_IO, &io);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        // EPERM/EACCES: no right to send it; ENOTTY/EINVAL/ENOSYS: the device
        // takes no SCSI commands. Anything else is a failed transfer.
        const int e = errno;
        reply.Result = (e == EPERM || e == EACCES || e == ENOTTY || e == EINVAL || e == ENOSYS)
                           ? ScsiReply::Outcome::Refused
                           : ScsiReply::Outcome::TransportError;
        return reply;
    }

    reply.Status = io.status;
    reply.SenseLength = std::min<std::uint8_t>(io.sb_len_wr, std::uint8_t(reply.Sense.size()));
    // The residue is what was asked for but not delivered: 4096 bytes requested with 4000 left
    // over means 96 transferred.
    const int resid = io.resid < 0 ? 0 : io.resid;
    reply.Transferred = dataIn.size() > std::size_t(resid) ? dataIn.size() - std::size_t(resid) : 0;
    // The order matters. A time-out can come with a zero SCSI status, and a check condition can
    // come with a driver code that merely announces sense data, so both are tested before the
    // general transport error.
    if (io.host_status == kHostTimeOut || (io.driver_status & 0x0F) == kDriverTimeOut)
        reply.Result = ScsiReply::Outcome::TimedOut;
    else if (io.status == kStatusCheckCondition)
        reply.Result = ScsiReply::Outcome::CheckCondition;
    else if (io.status != 0)
        reply.Result = ScsiReply::Outcome::OtherStatus;
    else if (io.host_status != 0 || (io.driver_status & 0x0F) != 0)
        reply.Result = ScsiReply::Outcome::TransportError;
    else
        reply.Result = ScsiReply::Outcome::Good;
    return reply;
}
