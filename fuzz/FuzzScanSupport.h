#pragma once
// What the whole-volume fuzz targets share: patching a healthy volume image
// with bytes from the input (and undoing it for the next run), making a
// scanner ready to scan a drive node, and reading back the data of the
// first files it found.
#include <QMutexLocker>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "scanners/common/ScannerBase.h"
#include "store/FoundItemStore.h"

namespace fuzzsupport {

// The bytes a patch replaced, to put back after the run.
using Undo = std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>>;

// Applies up to 64 patches from the input: each is a 32-bit place, a length
// byte (1 to 64) and the bytes. place() turns the 32-bit value into a byte
// offset in the image; patches that do not fit are skipped.
inline Undo ApplyPatches(std::vector<std::uint8_t>& bytes, const std::uint8_t* data, std::size_t size,
                         const std::function<std::uint64_t(std::uint32_t)>& place)
{
    Undo undo;
    std::size_t p = 0;
    while (p + 5 <= size && undo.size() < 64) {
        const std::uint32_t where = std::uint32_t(data[p]) | std::uint32_t(data[p + 1]) << 8 |
                                    std::uint32_t(data[p + 2]) << 16 | std::uint32_t(data[p + 3]) << 24;
        const std::size_t n = std::min<std::size_t>(data[p + 4] % 64 + 1, size - p - 5);
        p += 5;
        const std::uint64_t at = place(where);
        if (n == 0 || at + n > bytes.size()) {
            p += n;
            continue;
        }
        undo.emplace_back(at, std::vector<std::uint8_t>(bytes.begin() + at, bytes.begin() + at + n));
        std::memcpy(bytes.data() + at, data + p, n);
        p += n;
    }
    return undo;
}

inline void UndoPatches(std::vector<std::uint8_t>& bytes, const Undo& undo)
{
    for (auto it = undo.rbegin(); it != undo.rend(); ++it)
        std::memcpy(bytes.data() + it->first, it->second.data(), it->second.size());
}

// Selects the node, resets the store and sets the scanner up for a scan of
// all data through the RAID reader hook.
inline void PrepareScan(DriveNode* node, ScannerBase& scanner)
{
    GlobalApp& g = App();
    {
        QMutexLocker lock(&DriveListLock());
        g.CurrentDrive = node;
    }
    g.RaidMode = 1;
    g.ImageMode = 0;
    g.RecoveryCategoryFlags = {1, 0, 0, 0, 0, 0, 0, 0};
    g.ScanLocationKind = 0;
    g.SetWorkerEnded();
    g.Store().ClearResults();
    g.Store().ResetScanSession();
    scanner.FreeScanLists();
    scanner.ResetScanState();
    scanner.SetupFromSelectedDrive(0);
}

// Reads up to 64 KiB of each of the first maxFiles files found; calls
// extra(record) for each of them too.
inline void ReadFoundFiles(ScannerBase& scanner, std::size_t maxFiles,
                           const std::function<void(const FoundItemRecord&)>& extra = {})
{
    FoundItemStore& store = App().Store();
    for (std::size_t i = 1, files = 0; i < store.FoundItemListSize() && files < maxFiles; ++i) {
        FoundItemRecord r = store.FoundItemListElement(i);
        if (r.Attributes & kAttrFolder) continue;
        ++files;
        std::uint64_t got = 0;
        scanner.ReadItemData(r, [&](const std::uint8_t*, std::size_t n) {
            got += n;
            return got < (64u << 10);
        });
        if (extra) extra(r);
    }
}

}  // namespace fuzzsupport
