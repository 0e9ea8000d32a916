/*
 * Identifies one disk through an ATA transport and decodes the answers into a DiskInfoBlock.
 * GetDriveIdentity gets the transport from the installed factory or, without one, from the current
 * device snapshot, and passes it to ReadSmartData, which issues the commands in order.
 * ApplyIdentifyData and BuildSmartAttributeList then decode the 512-byte sectors. When the
 * transport refuses commands, identifyFromSystem fills in what the system already knows. The
 * installed factory is the one piece of shared state here, and factoryMutex guards it.
 */
#include "devices/DiskIdentity.h"

#include <QMutex>
#include <QMutexLocker>
#include <algorithm>
#include <array>

#include "devices/ByteReader.h"
#include "devices/DriveIdMap.h"
#include "devices/SectorAccess.h"

namespace {

constexpr std::uint8_t kSmartCommand = 0xB0;
constexpr std::uint8_t kSmartReadData = 0xD0;
constexpr std::uint8_t kSmartReadThresholds = 0xD1;
constexpr std::uint8_t kSmartEnable = 0xD8;
constexpr std::uint8_t kIdentifyDevice = 0xEC;
constexpr std::uint8_t kIdentifyPacketDevice = 0xA1;
// Drive/head byte of the one device behind a Linux disk handle (master).
constexpr std::uint8_t kDriveHead = 0xA0;

constexpr std::size_t kSlots = 30;
constexpr std::size_t kSlotSize = 12;
constexpr std::uint8_t kTemperatureId = 194;

// Byte offsets and lengths of the IDENTIFY texts.
constexpr std::size_t kSerialOffset = 20, kSerialLength = 20;
constexpr std::size_t kFirmwareOffset = 46, kFirmwareLength = 8;
constexpr std::size_t kModelOffset = 54, kModelLength = 40;

// SMART commands carry the signature 0x4F, 0xC2 that the ATA standard demands; a device rejects
// the command without it. The feature code alone tells enable, read data and read thresholds
// apart.
AtaCommand smartCommand(std::uint8_t feature)
{
    return AtaCommand{feature, 1, 1, 0x4F, 0xC2, kDriveHead, kSmartCommand};
}

template <std::size_t N>
void putText(std::array<char, N>& field, const QByteArray& text)
{
    // Clearing first and copying at most N - 1 bytes keeps a NUL at the end whatever the text
    // length. A full 40-character model fits the 41-byte field exactly; a longer text is cut.
    field.fill(0);
    const std::size_t n = std::min<std::size_t>(std::size_t(text.size()), N - 1);
    std::copy_n(text.constData(), n, field.data());
}

QMutex& factoryMutex()
{
    static QMutex m;
    return m;
}

// Hands out a reference to shared state, so callers hold factoryMutex while they use it. The
// static inside the function exists from the first call on, whatever the start-up order of other
// globals.
AtaTransportFactory& installedFactory()
{
    static AtaTransportFactory f;
    return f;
}

// A disk of the device map that carries ":model=" or ":serial=": it answers
// IDENTIFY DEVICE as a real disk would (model, serial number, its sector
// count in the 28- and 48-bit words) and has no SMART feature set.
class MappedDiskTransport final : public AtaTransport {
public:
    MappedDiskTransport(const QString& model, const QString& serial, std::uint64_t sectors)
    {
        putIdentifyText(kModelOffset, kModelLength, model.toLatin1());
        putIdentifyText(kSerialOffset, kSerialLength, serial.toLatin1());
        const auto putWord = [&](std::size_t word, std::uint16_t v) {
            identify_[2 * word] = std::uint8_t(v);
            identify_[2 * word + 1] = std::uint8_t(v >> 8);
        };
        // The 28-bit words saturate instead of wrapping. With 0x12345678 sectors, words 60 and 61
        // hold 0x0FFFFFFF, while words 100 and 101 hold 0x5678 and 0x1234.
        const std::uint64_t lba28 = std::min<std::uint64_t>(sectors, 0x0FFFFFFF);
        putWord(60, std::uint16_t(lba28));
        putWord(61, std::uint16_t(lba28 >> 16));
        // Both bits are needed: ApplyIdentifyData looks at words 100 to 103 only when word 83 is
        // marked valid and reports the 48-bit feature set.
        putWord(83, 0x4000 | 0x0400);
        for (std::size_t i = 0; i < 4; ++i) putWord(100 + i, std::uint16_t(sectors >> (16 * i)));
    }
    AtaStatus Execute(const AtaCommand& command, std::span<std::uint8_t> dataIn) override
    {
        // Other commands answer Failed, not Refused. ReadSmartData then leaves SMART off but still
        // goes on to IDENTIFY; Refused would make it skip that command and ask for the system
        // identity.
        if (command.Command != kIdentifyDevice || dataIn.size() < identify_.size()) return AtaStatus::Failed;
        std::copy(identify_.begin(), identify_.end(), dataIn.begin());
        return AtaStatus::Done;
    }
    bool IsPacketDevice() const override { return false; }

private:
    // IDENTIFY texts are space-padded with the bytes of each word swapped.
    void putIdentifyText(std::size_t offset, std::size_t length, const QByteArray& text)
    {
        for (std::size_t i = 0; i < length; ++i)
            identify_[offset + i] = i < std::size_t(text.size()) ? std::uint8_t(text[qsizetype(i)]) : ' ';
        SwapBytePairs(identify_.data() + offset, length);
    }
    std::array<std::uint8_t, 512> identify_{};
};

std::unique_ptr<AtaTransport> defaultTransport(DriveId id)
{
    // The snapshot pointer has to stay in scope as long as disk is used, because disk points into
    // the snapshot's own list.
    const auto devices = CurrentDevices();
    const PhysicalDisk* disk = devices ? devices->disk(id) : nullptr;
    if (!disk) return nullptr;
    if (devices->fromDeviceMap) {
        // An image file has no ATA interface; the map may name what it stands for.
        if (disk->model.isEmpty() && disk->serial.isEmpty()) return nullptr;
        std::uint64_t sectors = 0;
        GetDiskSectorCount(id, sectors);
        return std::make_unique<MappedDiskTransport>(disk->model, disk->serial, sectors);
    }
    return OpenAtaTransport(disk->path);
}

// Identification from what the system knows, when commands are refused.
int identifyFromSystem(AtaTransport& ata, DiskInfoBlock& block)
{
    const SystemDiskIdentity sys = ata.SystemIdentity();
    // Raw IDENTIFY data is preferred because it also yields sector count and geometry; the
    // separate system texts below fill just the three names.
    if (sys.IdentifyData) {
        ApplyIdentifyData(*sys.IdentifyData, ata.IsPacketDevice(), block);
        return 1;
    }
    if (sys.Empty()) return 0;
    putText(block.ModelNumber, sys.Model.toLatin1().trimmed());
    putText(block.SerialNumber, sys.Serial.toLatin1().trimmed());
    putText(block.FirmwareRevision, sys.Firmware.toLatin1().trimmed());
    return 1;
}

}  // namespace

// Swapping twice restores the text, so the same routine serves writing and reading. With an odd
// length the last byte stays where it is.
void SwapBytePairs(std::uint8_t* text, std::size_t length)
{
    for (std::size_t i = 0; i + 1 < length; i += 2) std::swap(text[i], text[i + 1]);
}

QByteArray IdentifyText(std::span<const std::uint8_t> identify, std::size_t offset, std::size_t length)
{
    // The buffer has the size of the longest IDENTIFY text, 40 bytes, and a larger length is cut
    // to it. The caller's data is left untouched because the swap works on this copy.
    std::array<std::uint8_t, kModelLength> raw{};
    length = std::min(length, raw.size());
    if (!ByteReader(identify).copy(offset, raw.data(), length)) return {};
    SwapBytePairs(raw.data(), length);
    // The NUL cut comes before the trimming, so spaces in front of a NUL go as well. The raw bytes
    // "iDks1 " become "Disk 1"; the inner space survives.
    std::size_t end = 0;
    while (end < length && raw[end] != 0) ++end;
    std::size_t begin = 0;
    while (begin < end && raw[begin] == ' ') ++begin;
    while (end > begin && raw[end - 1] == ' ') --end;
    return QByteArray(reinterpret_cast<const char*>(raw.data() + begin), qsizetype(end - begin));
}

void ApplyIdentifyData(std::span<const std::uint8_t> identify, bool packet, DiskInfoBlock& block)
{
    const ByteReader r(identify);
    const auto word = [&](std::size_t w) { return r.le16or(2 * w); };
    // For a packet device the geometry fields of the block are left as they were.
    if (!packet) {
        block.Cylinders = word(1);
        block.Heads = word(3);
        block.SectorsPerTrack = word(6);
    }
    // Word 60 is the low half and word 61 the high half, so one little-endian 32-bit read yields
    // the 28-bit-addressing count.
    std::uint64_t sectors = r.le32or(2 * 60);
    // Word 83: bits 15-14 = 01 mark the word valid, bit 10 the 48-bit feature set.
    const std::uint16_t w83 = word(83);
    if ((w83 & 0xC000) == 0x4000 && (w83 & 0x0400)) {
        // Words 100 to 103 are read as 64 bits and masked to 48. A zero result keeps the count
        // from words 60 and 61.
        const std::uint64_t lba48 = r.le64or(2 * 100) & 0x0000FFFFFFFFFFFFull;
        if (lba48) sectors = lba48;
    }
    // Saturates instead of truncating: 0x200000000 sectors would otherwise be stored as 0.
    block.TotalSectors = std::uint32_t(std::min<std::uint64_t>(sectors, 0xFFFFFFFFu));
    putText(block.ModelNumber, IdentifyText(identify, kModelOffset, kModelLength));
    putText(block.SerialNumber, IdentifyText(identify, kSerialOffset, kSerialLength));
    putText(block.FirmwareRevision, IdentifyText(identify, kFirmwareOffset, kFirmwareLength));
}

// The two id ranges map to adjoining number ranges: 1 to 12 give 156 to 167, and 191 to 209 give
// 168 to 186. The next number, 187, serves every other id; id 194 gives 171.
std::uint16_t AttributeNameNumber(std::uint8_t id)
{
    if (id >= 1 && id <= 12) return std::uint16_t(id + 155);
    if (id >= 191 && id <= 209) return std::uint16_t(id - 23);
    return 187;
}

SmartAttributeList BuildSmartAttributeList(std::span<const std::uint8_t> data, std::span<const std::uint8_t> thresholds)
{
    const ByteReader d(data), t(thresholds);
    SmartAttributeList out;
    // Indexed directly by State, which runs from 1 to 3; element 0 stays unused.
    bool seen[4] = {};
    for (std::size_t k = 0; k < kSlots; ++k) {
        // The slots start after a 2-byte header, so slot 0 is at byte 2 and slot 1 at byte 14.
        // Within a slot the id is at 0, the current value at 3, the worst at 4 and the raw value
        // from 5.
        const std::size_t slot = 2 + k * kSlotSize;
        const std::uint8_t id = d.u8or(slot);
        if (id == 0) continue;
        SmartAttributeEntry e;
        e.AttributeId = id;
        if (id == kTemperatureId) out.Temperature = d.u8or(slot + 5);
        const QString name = QString::number(AttributeNameNumber(id));
        // The number has three digits, so the rest of the 40-unit name stays zero and ends the
        // text.
        std::copy_n(reinterpret_cast<const char16_t*>(name.utf16()), name.size(), e.Name.data());
        e.CurrentValue = d.u8or(slot + 3);
        e.WorstValue = d.u8or(slot + 4);
        e.Threshold = t.u8or(slot + 1);
        // A threshold of 0 gives State 1 for any non-zero value. With threshold 50, a value of 100
        // gives 1, 50 gives 2 and 40 gives 3.
        e.State = e.Threshold < e.CurrentValue ? 1 : e.Threshold == e.CurrentValue ? 2 : 3;
        seen[e.State] = true;
        out.Entries.push_back(e);
    }
    out.Health = seen[3] ? 3 : seen[2] ? 2 : seen[1] ? 1 : 0;
    return out;
}

// The result speaks for the identification alone: SMART reads that fail do not turn it into 0.
// Packet devices get no SMART commands at all.
int ReadSmartData(AtaTransport& ata, DiskInfoBlock& block)
{
    const bool packet = ata.IsPacketDevice();
    bool smartOn = false;
    if (!packet) {
        const AtaStatus s = ata.Execute(smartCommand(kSmartEnable), {});
        // Refused ends the sequence at once, whereas a mere failure only leaves SMART off and lets
        // IDENTIFY run.
        if (s == AtaStatus::Refused) return identifyFromSystem(ata, block);
        smartOn = s == AtaStatus::Done;
        block.SmartEnabled = smartOn ? 1 : 0;
    }

    int identified = 0;
    std::array<std::uint8_t, 512> sector{};
    const AtaCommand identify{0, 1, 1, 0, 0, kDriveHead, packet ? kIdentifyPacketDevice : kIdentifyDevice};
    const AtaStatus s = ata.Execute(identify, sector);
    if (s == AtaStatus::Done) {
        ApplyIdentifyData(sector, packet, block);
        identified = 1;
    } else if (s == AtaStatus::Refused) {
        identified = identifyFromSystem(ata, block);
    }

    if (smartOn) {
        std::array<std::uint8_t, 512> data{}, thresholds{};
        // A failed read may have left part of a sector behind, so the buffer is zeroed again. Zero
        // thresholds still allow a list, while zero data gives no entries and health 0.
        if (ata.Execute(smartCommand(kSmartReadThresholds), thresholds) != AtaStatus::Done) thresholds.fill(0);
        if (ata.Execute(smartCommand(kSmartReadData), data) != AtaStatus::Done) data.fill(0);
        const ByteReader d(data.data(), data.size());
        block.Temperature = 0;
        // Stops at the first attribute 194, while the list builder keeps the last one, so
        // Temperature and AttributeTemperature differ if a disk reports the id twice with
        // different raw bytes.
        for (std::size_t k = 0; k < kSlots; ++k) {
            const std::size_t slot = 2 + k * kSlotSize;
            if (d.u8or(slot) == kTemperatureId) {
                block.Temperature = d.u8or(slot + 5);
                break;
            }
        }
        SmartAttributeList list = BuildSmartAttributeList(data, thresholds);
        block.AttributeList = std::move(list.Entries);
        block.AttributeCount = std::uint8_t(block.AttributeList.size());
        block.HealthState = list.Health;
        block.AttributeTemperature = list.Temperature;
    }
    return identified;
}

void SetAtaTransportFactory(AtaTransportFactory factory)
{
    QMutexLocker lock(&factoryMutex());
    installedFactory() = std::move(factory);
}

int GetDriveIdentity(DriveId id, DiskInfoBlock& block)
{
    // The factory is copied under the lock and called after its release, so slow device access
    // does not block SetAtaTransportFactory, and a factory may itself call that function without
    // deadlock.
    AtaTransportFactory factory;
    {
        QMutexLocker lock(&factoryMutex());
        factory = installedFactory();
    }
    DiskInfoBlock filled;
    int result = 0;
    // An installed factory that returns null means result 0; the default transport is not tried in
    // its place.
    if (std::unique_ptr<AtaTransport> ata = factory ? factory(id) : defaultTransport(id)) {
        result = ReadSmartData(*ata, filled);
    } else if (!factory) {
        // A disk of the device map shows the identification its entry gives.
        const auto devices = CurrentDevices();
        const PhysicalDisk* disk = devices && devices->fromDeviceMap ? devices->disk(id) : nullptr;
        if (disk && (!disk->model.isEmpty() || !disk->serial.isEmpty())) {
            putText(filled.ModelNumber, disk->model.toLatin1().trimmed());
            putText(filled.SerialNumber, disk->serial.toLatin1().trimmed());
            result = 1;
        }
    }
    block = std::move(filled);
    return result;
}
