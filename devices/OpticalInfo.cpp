/*
 * Finds the optical drives, asks each what it is and can do, and keeps the results in linked lists
 * owned by CCDInfo. EnumerateCdDevices takes its entries from an installed provider or, without
 * one, from sysfs; AddCdDevice links a drive, queries it over SCSI and passes it to GetDiscInfo.
 * ReplaceOpticalInfo builds a whole new CCDInfo before swapping it for the application's current
 * one under the drive list lock. The provider is shared state behind its own mutex.
 */
#include "devices/OpticalInfo.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <algorithm>
#include <sys/utsname.h>

#include "devices/DriveIdMap.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/ScsiTransport.h"

namespace {

QMutex& providerMutex()
{
    static QMutex m;
    return m;
}

// Hold providerMutex while using the returned reference.
CdDeviceProvider& installedProvider()
{
    static CdDeviceProvider p;
    return p;
}

// The bus an optical device hangs on, from where sysfs puts it.
std::uint8_t busTypeOf(const QString& kernelName)
{
    // The sysfs entry is a link; its resolved path names the buses on the way to the drive. The
    // order of the tests matters: a USB or ATA drive usually has a "/host" part too, so the plain
    // SCSI test comes last. A path that does not resolve is empty and gives 0. The results are
    // indexes into the names in BusTypeName.
    const QString where = QFileInfo(QStringLiteral("/sys/class/block/") + kernelName).canonicalFilePath();
    if (where.contains(QLatin1String("/usb"))) return 7;
    if (where.contains(QLatin1String("/firewire")) || where.contains(QLatin1String("/fw"))) return 4;
    if (where.contains(QLatin1String("/ata"))) return 2;
    if (where.contains(QLatin1String("/host"))) return 1;
    return 0;
}

constexpr std::uint8_t kPeripheralOptical = 5;

void freeTracks(CdTrackInfo* t)
{
    while (t) {
        CdTrackInfo* next = t->Next;
        delete t;
        t = next;
    }
}

}  // namespace

bool CdDriveInfo::SetSessionText(int index, const QString& text)
{
    if (index < 0 || std::size_t(index) >= kSessionSlots) return false;
    auto& slot = sessionTexts_[std::size_t(index)];
    // Clearing the whole slot removes the tail of a longer earlier text, which SessionText would
    // otherwise read on into. The copy below relies on the FitField limit being no larger than the
    // slot.
    slot.fill(0);
    const QString fitted = FitField(text, CdTextUnits::SessionText);
    std::copy_n(reinterpret_cast<const char16_t*>(fitted.utf16()), fitted.size(), slot.data());
    return true;
}

QString CdDriveInfo::SessionText(int index) const
{
    if (index < 0 || std::size_t(index) >= kSessionSlots) return {};
    const auto& slot = sessionTexts_[std::size_t(index)];
    // A text that fills the slot has no terminator, so the scan is bounded by the slot size as
    // well.
    std::size_t n = 0;
    while (n < slot.size() && slot[n] != 0) ++n;
    return QString::fromUtf16(slot.data(), qsizetype(n));
}

// Frees the drive with its tracks, sessions, volumes and their tracks, but not the drives after
// it: a caller walking a list must save Next first.
void FreeCdDrive(CdDriveInfo* drive)
{
    if (!drive) return;
    freeTracks(drive->Tracks);
    freeTracks(drive->Sessions);
    for (CdVolumeInfo* v = drive->Volumes; v;) {
        for (CdVolumeTrack* t = v->Tracks; t;) {
            CdVolumeTrack* next = t->Next;
            delete t;
            t = next;
        }
        CdVolumeInfo* next = v->Next;
        delete v;
        v = next;
    }
    delete drive;
}

QString MediaProfileName(std::uint16_t profile)
{
    switch (profile) {
    case 0x08: return QStringLiteral("CD-ROM");
    case 0x09: return QStringLiteral("CD-R");
    case 0x0A: return QStringLiteral("CD-RW");
    case 0x10: return QStringLiteral("DVD-ROM");
    case 0x11: return QStringLiteral("DVD-R");
    case 0x12: return QStringLiteral("DVD-RAM");
    case 0x13: return QStringLiteral("DVD-RW");
    case 0x14: return QStringLiteral("DVD RW");
    case 0x15: return QStringLiteral("DVD-R DL");
    case 0x16: return QStringLiteral("DVD-R LJ");
    case 0x1A: return QStringLiteral("DVD+RW");
    case 0x1B: return QStringLiteral("DVD+R");
    case 0x2A: return QStringLiteral("DVD+RW DL");
    case 0x2B: return QStringLiteral("DVD+R DL");
    case 0x40: case 0x41: case 0x42: return QStringLiteral("BD-R");
    case 0x43: return QStringLiteral("BD-RE");
    case 0x50: return QStringLiteral("HD DVD-ROM");
    case 0x51: return QStringLiteral("HD DVD-R");
    case 0x52: return QStringLiteral("HD DVD-RAM");
    case 0x53: return QStringLiteral("HD DVD-RW");
    case 0x58: return QStringLiteral("HD DVD-R DL");
    case 0x5A: return QStringLiteral("HD DVD-RW DL");
    default: return {};
    }
}

QString BusTypeName(std::uint8_t busType)
{
    // The position is the bus number, so the order must agree with busTypeOf: 7 is "USB", 4 is
    // "IEEE 1394". Numbers past the end give an empty string.
    static const char* const names[] = {"UNKNOWN", "SCSI", "ATAPI", "ATA", "IEEE 1394", "SSA", "FIBRE", "USB", "RAID"};
    return busType < std::size(names) ? QString::fromLatin1(names[busType]) : QString();
}

std::vector<CdDeviceEntry> SystemCdDevices()
{
    std::vector<CdDeviceEntry> out;
    // With this variable set, no real drive is listed.
    if (!qgetenv("BK_DEVICE_MAP").isNull()) return out;
    static const QRegularExpression optical(QStringLiteral("^sr\\d+$"));
    QStringList names;
    for (const QString& n : QDir(QStringLiteral("/sys/class/block")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        if (optical.match(n).hasMatch()) names.append(n);
    // This order decides the Index each drive gets in AddCdDevice.
    std::sort(names.begin(), names.end(), KernelNameLess);
    for (const QString& n : names) {
        CdDeviceEntry e;
        e.DevicePath = QStringLiteral("/dev/") + n;
        e.BusType = busTypeOf(n);
        const QString path = e.DevicePath;
        // Listing opens no device; that waits until AddCdDevice calls Open. The path is captured
        // by value because the entry is moved into the vector.
        e.Open = [path]() -> std::unique_ptr<ScsiTransport> { return SgScsiTransport::Open(path); };
        out.push_back(std::move(e));
    }
    return out;
}

// Takes effect at the next enumeration; an empty provider brings back SystemCdDevices.
void SetCdDeviceProvider(CdDeviceProvider provider)
{
    QMutexLocker lock(&providerMutex());
    installedProvider() = std::move(provider);
}

CCDInfo::CCDInfo(QObject* parent) : QObject(parent) {}

CCDInfo::~CCDInfo()
{
    FreeLists();
}

void CCDInfo::EnumerateCdDevices()
{
    CdDeviceProvider provider;
    {
        QMutexLocker lock(&providerMutex());
        // Copied under the lock and called outside it, so a slow provider holds up nobody and may
        // itself call SetCdDeviceProvider without deadlock.
        provider = installedProvider();
    }
    const std::vector<CdDeviceEntry> devices = provider ? provider() : SystemCdDevices();
    for (const CdDeviceEntry& d : devices) {
        // The list stops at 255 drives. A drive that cannot be opened does not end it, since
        // AddCdDevice returns 1 for that too.
        if (DriveCount == 255) break;
        if (!AddCdDevice(d)) break;
    }
}

int CCDInfo::AddCdDevice(const CdDeviceEntry& device)
{
    // Linux gives the drive no letter and needs no volume to reach it: a
    // drive without a mounted disc is listed like any other.
    auto* drive = new CdDriveInfo;
    // The drive is linked before it is queried, so it stays listed whatever fails later; the list
    // owns it from here on.
    drive->Index = DriveCount++;
    drive->DevicePath = FitField(device.DevicePath, 260);
    if (DrivesTail) DrivesTail->Next = drive;
    else Drives = drive;
    DrivesTail = drive;

    std::unique_ptr<ScsiTransport> opened = device.Open ? device.Open() : nullptr;
    if (!opened) {
        drive->NoDisc = 1;
        return 1;
    }
    // dev works on *opened, which is declared earlier and so outlives it.
    BoundedScsiTransport dev(*opened);
    drive->BusName = BusTypeName(device.BusType);

    bool answeredInquiry = false;
    bool opticalDevice = false;
    {
        std::array<std::uint8_t, 192> data{};
        // INQUIRY; the length byte 0xC0 is 192, the size of data, and the two must change
        // together.
        const std::uint8_t cdb[6] = {0x12, 0x00, 0x00, 0x00, 0xC0, 0x00};
        const ScsiReply r = dev.Execute(cdb, data);
        if (r.Ok()) {
            // Only bytes the drive really sent are parsed, not the zeroed rest of the buffer.
            const ByteReader d(data.data(), std::min(r.Transferred, data.size()));
            // Stops at a zero byte or the end of the reply, then trims the space padding of these
            // fixed-width fields.
            const auto text = [&](std::size_t from, std::size_t length) {
                QByteArray raw;
                for (std::size_t i = 0; i < length; ++i) {
                    const auto c = d.u8(from + i);
                    if (!c || *c == 0) break;
                    raw.append(char(*c));
                }
                return FitField(QString::fromLatin1(raw).trimmed(), CdTextUnits::Short);
            };
            answeredInquiry = true;
            // The low five bits are the device type; the upper three are a qualifier and must be
            // masked off.
            opticalDevice = (d.u8or(0) & 0x1F) == kPeripheralOptical;
            drive->Vendor = text(8, 8);
            drive->Product = text(16, 16);
            drive->Revision = text(32, 4);
        }
    }
    {
        std::array<std::uint8_t, 192> data{};
        // MODE SENSE(6) for page 0x2A, the CD/DVD capabilities, asking for no block descriptors.
        // If it fails, the capabilities keep their initial values.
        const std::uint8_t cdb[6] = {0x1A, 0x08, 0x2A, 0x00, 0xC0, 0x00};
        const ScsiReply r = dev.Execute(cdb, data);
        if (r.Ok()) {
            const ByteReader d(data.data(), std::min(r.Transferred, data.size()));
            // The mode header is 4 bytes and its byte 3 is the descriptor length: 0 puts the page
            // at 4, 8 puts it at 12.
            const std::size_t page = 4 + std::size_t(d.u8or(3));  // past any block descriptors
            // The mask drops the flag bits above the page code, so 0xAA also matches.
            if ((d.u8or(page) & 0x3F) == 0x2A && d.has(page, 4)) {
                const std::uint8_t rc = d.u8or(page + 2), wc = d.u8or(page + 3);
                auto& rd = drive->ReadCapabilities;
                auto& wr = drive->WriteCapabilities;
                // A group with no bit set is left untouched rather than written as zeros.
                if (rc & 0x03) {
                    rd[CapCdR] = rc & 0x01;
                    rd[CapCdRw] = (rc >> 1) & 1;
                }
                if (wc & 0x03) {
                    wr[CapCdR] = wc & 0x01;
                    wr[CapCdRw] = (wc >> 1) & 1;
                }
                if (rc & 0x38) {
                    rd[CapDvdRom] = (rc >> 3) & 1;
                    rd[CapDvdRam] = (rc >> 5) & 1;
                    // The page has a single DVD-R bit, which stands in for all four recordable
                    // kinds. With rc 0x3B every read capability handled here becomes 1.
                    rd[CapDvdMinusR] = rd[CapDvdMinusRw] = rd[CapDvdPlusR] = rd[CapDvdPlusRw] = (rc >> 4) & 1;
                }
                if (wc & 0x30) {
                    wr[CapDvdMinusR] = (wc >> 4) & 1;
                    wr[CapDvdRam] = (wc >> 5) & 1;
                    wr[CapDvdMinusRw] = wr[CapDvdPlusR] = wr[CapDvdPlusRw] = (wc >> 4) & 1;
                }
            }
        }
    }
    // Must follow the mode page, since GetMediaTypeName looks at ReadCapabilities.
    drive->DriveMediaType = GetMediaTypeName(*drive, answeredInquiry && opticalDevice);
    GetDiscInfo(*drive, dev);
    return 1;
}

// The ability to read DVD-ROM outranks the device type; "Unknown" is left for a drive that showed
// neither.
QString CCDInfo::GetMediaTypeName(const CdDriveInfo& drive, bool opticalDevice)
{
    if (drive.ReadCapabilities[CapDvdRom]) return QStringLiteral("DVD");
    if (opticalDevice) return QStringLiteral("CD-ROM");
    return QStringLiteral("Unknown");
}

QString CCDInfo::GetOsName()
{
    struct utsname u {};
    if (::uname(&u) != 0) return QStringLiteral("Linux");
    return QString::fromLocal8Bit(u.sysname);
}

std::uint32_t CCDInfo::SwapBytes32(std::uint32_t v)
{
    // 0x12345678 becomes 0x78563412.
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

void CCDInfo::FreeLists()
{
    while (Drives) {
        CdDriveInfo* next = Drives->Next;
        FreeCdDrive(Drives);
        Drives = next;
    }
    // These point into the list just freed. With every pointer null, a second call does nothing,
    // as when the destructor runs after ReplaceOpticalInfo has already freed the lists.
    DrivesTail = Cursor = CurrentDrive = nullptr;
    CurrentVolume = nullptr;
    while (FileExtentLists) {
        FileExtentRecord* next = FileExtentLists->Next;
        delete FileExtentLists;
        FileExtentLists = next;
    }
    FileExtentTail = nullptr;
}

// Takes ownership of the record, which FreeLists deletes. Its Next is overwritten, so a chain must
// be added one record at a time.
void CCDInfo::AppendFileExtent(FileExtentRecord* record)
{
    if (!record) return;
    record->Next = nullptr;
    if (FileExtentTail) FileExtentTail->Next = record;
    else FileExtentLists = record;
    FileExtentTail = record;
}

void ReplaceOpticalInfo()
{
    auto* fresh = new CCDInfo;
    // Querying drives can be slow, so it is done before the lock is taken; the lock covers just
    // the pointer swap.
    fresh->EnumerateCdDevices();
    // A QObject can only be pushed to another thread from the one it lives in, so this runs here,
    // before others can see the object.
    fresh->moveToThread(App().thread());
    CCDInfo* old = nullptr;
    {
        QMutexLocker lock(&DriveListLock());
        old = App().OpticalInfo;
        App().OpticalInfo = fresh;
    }
    if (old) {
        // Pointers into the old lists are dead from here on.
        old->FreeLists();
        delete old;
    }
}
