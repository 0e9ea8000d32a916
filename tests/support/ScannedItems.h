#pragma once
// What a scan reported, read back from the found-item store: each item with
// its path in the result tree (the root left out), and its bytes through the
// scanner's own reader.

#include <QByteArray>
#include <QCryptographicHash>
#include <QMap>
#include <QString>
#include <cstdint>
#include <map>
#include <vector>

#include "devices/GlobalApp.h"
#include "scanners/common/ScannerBase.h"
#include "store/FoundItemStore.h"

struct ScannedItem {
    FoundItemRecord record;
    QString name;
    QString path;
};

inline std::vector<ScannedItem> CollectScannedItems()
{
    std::vector<ScannedItem> items;
    FoundItemStore& store = App().Store();
    std::map<std::uint32_t, QString> folderPath;
    for (std::size_t i = 1; i < store.FoundItemListSize(); ++i) {
        const FoundItemRef* ref = store.FoundItemListEntry(i);
        if (!ref) continue;
        ScannedItem item{ref->Record(), ref->NameText(), QString()};
        const auto parent = folderPath.find(item.record.ParentId);
        const QString prefix = parent != folderPath.end() ? parent->second : QString();
        item.path = prefix.isEmpty() ? item.name : prefix + u'/' + item.name;
        if ((item.record.Attributes & kAttrFolder) && !folderPath.count(item.record.Id))
            folderPath[item.record.Id] = item.path;
        items.push_back(item);
    }
    return items;
}

inline const ScannedItem* FindPath(const std::vector<ScannedItem>& items, const QString& path)
{
    for (const ScannedItem& i : items)
        if (i.path == path) return &i;
    return nullptr;
}

// The scanner made ready to scan the selected volume afresh, as the scan
// thread makes it, into an emptied store.
inline void PrepareSelectedVolumeScan(ScannerBase& scanner)
{
    App().Store().ResetScanSession();
    scanner.SetSwitchPauseIterations(0);
    scanner.FreeScanLists();
    scanner.ResetScanState();
    scanner.SetupFromSelectedDrive(1);
}

// A quick or deep scan of the selected volume the way the scan thread runs
// it, and what it reported.
inline std::vector<ScannedItem> ScanSelectedVolume(ScannerBase& scanner, bool deep)
{
    GlobalApp& g = App();
    PrepareSelectedVolumeScan(scanner);
    g.SetScanRunning(!deep, deep);
    if (deep) {
        g.RawRecoveryEnabled = 1;
        scanner.DeepScan();
    } else {
        scanner.QuickScan();
    }
    return CollectScannedItems();
}

// The item's bytes; empty when the reader reports a failure.
inline QByteArray ReadBack(ScannerBase& scanner, const FoundItemRecord& record)
{
    QByteArray out;
    const int ok = scanner.ReadItemData(record, [&](const std::uint8_t* d, std::size_t n) {
        out.append(reinterpret_cast<const char*>(d), qsizetype(n));
        return true;
    });
    return ok ? out : QByteArray();
}

// Name -> SHA-1 of the bytes of every live file of the results, read
// through the scanner ("unreadable" for a file it cannot read; nothing
// without a scanner).
inline QMap<QString, QByteArray> LiveFileDigests(ScannerBase* scanner)
{
    QMap<QString, QByteArray> out;
    if (!scanner) return out;
    const FoundItemStore& store = App().Store();
    auto lock = store.ReadLock();
    for (std::uint32_t i = 0; i < store.EntryCount(); ++i) {
        const FoundItemRef* ref = store.EntryAt(i);
        const FoundItemRecord& r = ref->Record();
        if ((r.Attributes & kAttrFolder) || (r.Flags & kFlagDeleted)) continue;
        QCryptographicHash hash(QCryptographicHash::Sha1);
        const int ok = scanner->ReadItemData(r, [&](const std::uint8_t* d, std::size_t n) {
            hash.addData(QByteArrayView(reinterpret_cast<const char*>(d), qsizetype(n)));
            return true;
        });
        out.insert(ref->NameText(), ok == 1 ? hash.result() : QByteArray("unreadable"));
    }
    return out;
}
