/*
 * Takes a snapshot of the chosen scan source and derives the worker kind and display texts from
 * it. ReadScanSource is the one function here that touches the application's shared state; the
 * others work on the facts passed to them, so they need no lock. Optical sources are decided first
 * throughout, before the drive node is considered.
 */
#include "results/session/ScanSource.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QStandardPaths>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/OpticalInfo.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ScanResults", text);
}

// Rule 6: the text by the kind of the chosen node.
QString NodeText(const ScanSourceFacts& s)
{
    // For volumes the backslash is dropped from the root: label "Data" and root "C:\" give "Data
    // (C:)". Kinds not listed give an empty text.
    switch (s.nodeType) {
    case NodeVolume:
    case NodeLostQuick:
    case NodeLostDeep:
    case NodeImageLostQuick:
    case NodeImageLostDeep:
    case NodeRaidVolume:
    case NodeRaidLostQuick:
    case NodeRaidLostDeep: {
        QString root = s.volumeRoot;
        root.remove(QLatin1Char('\\'));
        return s.volumeLabel + QStringLiteral(" (") + root + QLatin1Char(')');
    }
    case NodeImageDisk:
    case NodeImageVolume:
    case NodeImageRemovable:
        return s.nodePath;
    case NodeImagePartition:
        return s.nodeName;
    default:
        return QString();
    }
}

QString UserFolder(QStandardPaths::StandardLocation location)
{
    return QStandardPaths::writableLocation(location);
}

}  // namespace

ScanSourceFacts ReadScanSource()
{
    GlobalApp& g = App();
    ScanSourceFacts s;
    s.optical = g.DiscSourceFlag != 0;
    s.locationKind = g.ScanLocationKind;
    s.locationPath = g.ScanLocationPath;
    // Held until return, so the optical drive and the current node are read under the drive list's
    // lock.
    QMutexLocker lock(&DriveListLock());
    if (g.OpticalInfo && g.OpticalInfo->CurrentDrive) {
        const CdDriveInfo& d = *g.OpticalInfo->CurrentDrive;
        s.hasDiscDrive = true;
        s.deviceType = d.DriveMediaType;
        s.noReadableMedium = d.NoDisc != 0;
        s.discStatus = d.DiscStatus;
        s.discLabel = d.VolumeLabel;
    }
    if (const DriveNode* node = g.CurrentDrive) {
        s.hasNode = true;
        s.nodeType = node->NodeType;
        s.nodePath = node->NodePath;
        s.nodeName = node->NodeName;
        // Volume fields are filled only from a record of volume form; for other nodes they keep
        // their initial values.
        if (const DriveRecord* rec = node->NodeRecord.get(); rec && rec->Form == RecordForm::Volume) {
            s.volumeRecord = true;
            s.fsCode = rec->FsCode;
            s.fsSubtype = rec->FsSubtype;
            s.volumeLabel = rec->VolumeLabel;
            s.volumeRoot = rec->VolumeRoot;
        }
    }
    return s;
}

// Whole image disks and removable images are not volume kinds, though NodeText handles them.
bool IsVolumeNodeKind(std::uint8_t nodeType)
{
    switch (nodeType) {
    case NodeVolume:
    case NodeLostQuick:
    case NodeLostDeep:
    case NodeImageVolume:
    case NodeImagePartition:
    case NodeImageLostQuick:
    case NodeImageLostDeep:
    case NodeRaidVolume:
    case NodeRaidLostQuick:
    case NodeRaidLostDeep:
        return true;
    default:
        return false;
    }
}

ScanWorkerKind ChooseScanWorker(const ScanSourceFacts& s, bool deep)
{
    if (s.optical) return s.hasDiscDrive ? ScanWorkerKind::Optical : ScanWorkerKind::None;
    if (!s.hasNode) return ScanWorkerKind::None;
    if (IsVolumeNodeKind(s.nodeType) && s.volumeRecord) {
        // Raw is tested before the file system code, so a raw volume goes to the Fat worker even
        // if its code says NTFS.
        if (s.fsSubtype == FsSubRaw) return ScanWorkerKind::Fat;
        switch (s.fsCode) {
        case FsCodeFat: return ScanWorkerKind::Fat;
        case FsCodeExFat: return ScanWorkerKind::ExFat;
        case FsCodeNtfs: return ScanWorkerKind::Ntfs;
        default: return ScanWorkerKind::None;
        }
    }
    // Only nodes of other kinds can still match here, such as an image disk whose record is a raw
    // volume, and only in a quick scan. A volume kind without a volume record ends as None.
    if (!deep && s.volumeRecord && s.fsSubtype == FsSubRaw) return ScanWorkerKind::Fat;
    return ScanWorkerKind::None;
}

QString DiscRootText(const ScanSourceFacts& s)
{
    if (!s.optical || !s.hasDiscDrive) return QString();
    const QString medium =
        (s.noReadableMedium || s.discStatus == 0) ? tr("Blank Media") : s.discLabel.trimmed();
    QString text = s.deviceType + QLatin1Char(' ') + tr("Drive");
    // Type "DVD" with label " Backup " gives "DVD Drive-Backup"; a label of spaces only gives "DVD
    // Drive".
    if (!medium.isEmpty()) text += QLatin1Char('-') + medium;
    return text;
}

QString LookingInText(const ScanSourceFacts& s, bool deep)
{
    if (s.optical) {
        if (!s.hasDiscDrive) return QString();
        // On a disc a chosen folder replaces the drive text, in deep scans too.
        if (s.locationKind == 3) return s.locationPath;
        const QString medium =
            (s.noReadableMedium || s.discStatus == 0) ? tr("Blank Media") : s.discLabel.trimmed();
        QString text = s.deviceType + QLatin1Char(' ') + tr("Drive");
        if (!medium.isEmpty()) text += QLatin1Char('-') + medium;
        return text;
    }
    if (!s.hasNode) return QString();
    // A quick scan shows the chosen location; a deep scan ignores it and names the node.
    if (!deep) {
        switch (s.locationKind) {
        case 2: return UserFolder(QStandardPaths::DesktopLocation);
        case 1: return UserFolder(QStandardPaths::DocumentsLocation);
        case 3: return s.locationPath;
        default: break;
        }
    }
    return NodeText(s);
}
