// The record section of scan-state files: one entry per handle of each
// list element that is a file or an untyped folder, in list order:
//   1 byte      n, the number of UTF-16 units of the name (0 to 255)
//   106 bytes   the list element's record (link slots 0)
//   2n bytes    the handle's current name, UTF-16 little-endian, no NUL

#include <QFileDevice>
#include <QIODevice>
#include <algorithm>

#include "devices/ByteReader.h"
#include "devices/GlobalApp.h"
#include "devices/TimeConvert.h"
#include "store/FoundItemStore.h"

namespace {

// Reads exactly n bytes unless the device ends first.
QByteArray readFully(QIODevice& file, qint64 n)
{
    QByteArray out;
    out.reserve(n);
    while (out.size() < n) {
        const QByteArray part = file.read(n - out.size());
        if (part.isEmpty()) {
            if (file.isSequential() && file.waitForReadyRead(0)) continue;
            break;
        }
        out.append(part);
    }
    return out;
}

}  // namespace

bool FoundItemStore::WriteScanInfoRecords(QIODevice& file)
{
    std::shared_lock l(lock_);
    if (scanRecordCursor_ < 0) scanRecordCursor_ = 0;
    const auto position = std::size_t(scanRecordCursor_);
    const std::size_t listSize = FoundItemListSize();
    if (position >= listSize) {
        scanRecordCursor_ = -1;
        return true;
    }
    scanRecordCursor_ = position + 1 < listSize ? std::int64_t(position + 1) : -1;

    const FoundItemRecord element = FoundItemListElement(position);
    const bool untypedFolder = (element.Attributes & kAttrFolder) && element.FileType == 0;
    if (!untypedFolder && !(element.Attributes & kAttrFile)) return true;

    const auto body = SerializeFoundItemRecord(element);
    QByteArray out;
    EntriesById().forEachValue(element.Id, [&](FoundItemRef* ref) {
        if (!(ref->Record().Attributes & element.Attributes)) return true;
        const std::size_t n = std::min<std::size_t>(WideNameLength(ref->Name()), 255);
        out.append(char(n));
        out.append(reinterpret_cast<const char*>(body.data()), qsizetype(body.size()));
        for (std::size_t i = 0; i < n; ++i) {
            const char16_t u = ref->Name()[i];
            out.append(char(u & 0xFF));
            out.append(char(u >> 8));
        }
        return true;
    });
    if (out.isEmpty()) return true;
    // Written where the device stands: the file is written in order. (A
    // seek to size() would flush first, and a flush that fails there, on a
    // full disk, reports size 0 and sends the entries over the file's head.)
    return file.write(out) == out.size();
}

bool FoundItemStore::WriteAllScanInfoRecords(QIODevice& file)
{
    SetScanRecordCursor(-1);
    do {
        if (!WriteScanInfoRecords(file)) return false;
    } while (ScanRecordCursor() != -1);
    if (auto* device = qobject_cast<QFileDevice*>(&file)) return device->flush();
    return true;
}

ScanInfoRead FoundItemStore::ReadScanInfoEntry(QIODevice& file, ScanInfoEntry& entry)
{
    const QByteArray head = readFully(file, 1);
    if (head.isEmpty()) return ScanInfoRead::End;
    const int n = std::uint8_t(head[0]);
    const QByteArray body = readFully(file, qint64(kFoundItemRecordSize) + 2 * n);
    const ByteReader in(body.constData(), std::size_t(body.size()));
    if (!in.has(0, kFoundItemRecordSize + 2 * std::size_t(n))) return ScanInfoRead::Truncated;
    ParseFoundItemRecord(in, entry.record);
    entry.name.resize(n);
    for (int i = 0; i < n; ++i) entry.name[i] = QChar(in.le16or(kFoundItemRecordSize + 2 * std::size_t(i)));
    return ScanInfoRead::Entry;
}

std::size_t FoundItemStore::LoadScanInfoRecords(QIODevice& file, int kind, bool* truncated)
{
    if (truncated) *truncated = false;
    std::size_t count = 0;
    ScanInfoEntry entry;
    for (;;) {
        const ScanInfoRead r = ReadScanInfoEntry(file, entry);
        if (r == ScanInfoRead::End) break;
        if (r == ScanInfoRead::Truncated) {
            if (truncated) *truncated = true;
            break;
        }
        if (count++ == 0) {
            // The root of the saved scan is made afresh for the current source.
            App().EntriesFoundCount = 1;
            AddRootEntry(kind);
            continue;
        }
        if (entry.record.Attributes == 0) continue;
        char16_t name[260] = {};
        std::copy_n(reinterpret_cast<const char16_t*>(entry.name.utf16()), entry.name.size(), name);
        AddFoundEntry(entry.record, name, kind);
        ++App().EntriesFoundCount;
    }
    return count;
}
