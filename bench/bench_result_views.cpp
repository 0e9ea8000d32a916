// The results page on synthetic found items: how long the file list takes
// to list a folder of half a million files (and the memory it adds above
// the store), how long checking the top item of 100,000 folders and
// 500,000 files takes (boxes, totals and summary), and how long revealing
// a folder by its id among 100,000 takes.
//
//   QT_QPA_PLATFORM=offscreen bench_result_views [files]   (default 500,000)

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "devices/GlobalApp.h"
#include "results/window/ScanResults.h"
#include "store/FoundItemStore.h"
#include "ui/kit/ResultTrees.h"

namespace {

// Resident memory of this process in MiB, taken from the kernel's VmRSS line, whose figure is in
// kB: 204800 gives 200.0. The result is 0 when the status file can't be read or has no such line.
double RssMib()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return double(std::strtoull(line.c_str() + 7, nullptr, 10)) / 1024.0;
    return 0;
}

// Runs three passes because handling one round of events can queue more, such as a paint after a
// layout. It doesn't wait, so a timer that isn't due yet stays pending.
void Settle()
{
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// Widens each byte to one UTF-16 unit, so the prefix and suffix must be plain ASCII. The result is
// cut at 63 characters.
std::u16string Name(const char* prefix, std::uint32_t n, const char* suffix)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s%u%s", prefix, n, suffix);
    std::u16string out;
    for (const char* p = text; *p; ++p) out.push_back(char16_t(static_cast<unsigned char>(*p)));
    return out;
}

void AddFile(FoundItemStore& store, std::uint32_t id, std::uint32_t parent, std::uint64_t size, const char* ext)
{
    FoundItemRecord r;
    r.Id = id;
    r.ParentId = parent;
    r.Attributes = kAttrFile;
    r.Size = size;
    r.Origin = kOriginNtfsRecord;
    // Both times are equal and rise with the id, so files with different ids never tie on a date.
    r.ModifiedTime = r.CreatedTime = 132000000000000000ull + id;
    const std::u16string name = Name("file ", id, ext);
    store.AddFoundEntry(r, name.c_str(), 2);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // An argument that isn't a number parses as 0, which runs the bench with folders but no files.
    const std::uint32_t files = argc > 1 ? std::uint32_t(std::strtoul(argv[1], nullptr, 10)) : 500000u;
    static const char* const exts[] = {".jpg", ".JPG", ".docx", ".mp3", ".zip", ".txt", ""};
    FoundItemStore& store = App().Store();
    store.SetScanSettingsReader([] { return ScanSettings(); });

    ScanResults w;
    w.resize(1400, 900);
    w.SetupScanningPage();
    w.show();
    Settle();
    store.SetResultsSink(&w);

    // ---- One folder of FILES files
    store.ResetScanSession();
    store.AddRootEntry(2, QStringLiteral("Data (E:)"));
    {
        FoundItemRecord folder;
        folder.Id = 6;
        folder.ParentId = kNtfsRootId;
        folder.Attributes = kAttrFolder;
        store.AddFoundEntry(folder, u"Big", 2);
    }
    // Sizes climb in steps of 7919 bytes. With the default count the last is 499,999 * 7919 =
    // 3,959,492,081, still below the 6 GiB wrap; the 64-bit factor keeps larger counts from
    // overflowing.
    for (std::uint32_t i = 0; i < files; ++i) AddFile(store, 1000 + i, 6, (i * 7919ull) % (6ull << 30), exts[i % 7]);
    store.FlushTreeChanges();
    Settle();
    // Pending tree work is finished before the baseline is read, so that its time and memory
    // aren't charged to the file list.
    w.FlushTreeWork();
    Settle();
    const double before = RssMib();
    QElapsedTimer t;
    t.start();
    w.FillFileList(6);
    Settle();
    const double fillMs = double(t.nsecsElapsed()) / 1e6;
    std::printf("list a folder of %u files: %.0f ms, %.1f MiB above the store (store %.1f MiB), %d rows\n", files,
                fillMs, RssMib() - before, double(store.MemoryBytes()) / 1048576.0, w.FileList->Model()->RowCount());
    w.FileList->Model()->Clear();

    // ---- 100,000 folders, FILES files, checking the top item
    w.TearDownPage();
    store.ClearResults();
    store.SetResultsSink(&w);
    w.SetupScanningPage();
    store.ResetScanSession();
    store.AddRootEntry(2, QStringLiteral("Data (E:)"));
    const std::uint32_t folders = 100000;
    // The fixed seed gives the same tree and the same reveals on each run, which keeps timings
    // comparable.
    QRandomGenerator random(7);
    std::vector<std::uint32_t> ids{kNtfsRootId};
    for (std::uint32_t i = 0; i < folders; ++i) {
        FoundItemRecord f;
        f.Id = 10 + i;
        // The parent is drawn from ids already added, so it exists before its child and no cycle
        // can form. The first folder can only land under the root.
        f.ParentId = ids[random.bounded(std::uint32_t(ids.size()))];
        f.Attributes = kAttrFolder;
        const std::u16string name = Name("Folder ", i, "");
        store.AddFoundEntry(f, name.c_str(), 2);
        ids.push_back(f.Id);
    }
    // Skips the root at ids[0] and deals files out in turn: 500,000 files over 100,000 folders is
    // five each. File ids start at 200000, above the last folder id, 100009.
    for (std::uint32_t i = 0; i < files; ++i)
        AddFile(store, 200000 + i, ids[1 + i % folders], 1000 + i, exts[i % 7]);
    store.FlushTreeChanges();
    Settle();
    w.FlushTreeWork();
    w.OnHideMacFileSysWidget(QString());
    w.ShowRootChildren();
    Settle();
    FolderTreeModel* tree = w.FolderTree->Model();
    const QModelIndex top = tree->index(0, 0);
    t.restart();
    // Unchecking comes first, so the timed check below starts from an unchecked top item.
    tree->setData(top, int(Qt::Unchecked), Qt::CheckStateRole);
    Settle();
    const double uncheckMs = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    tree->setData(top, int(Qt::Checked), Qt::CheckStateRole);
    Settle();
    const double checkMs = double(t.nsecsElapsed()) / 1e6;
    std::printf("check the top item of %u folders and %u files: uncheck %.0f ms, check %.0f ms (%llu files marked)\n",
                folders, files, uncheckMs, checkMs, (unsigned long long)App().SelectedFileCount.load());

    // ---- Revealing folders by id
    const int reveals = 1000;
    double worst = 0, total = 0;
    for (int i = 0; i < reveals; ++i) {
        const std::uint32_t id = ids[1 + random.bounded(folders)];
        QElapsedTimer r;
        r.start();
        std::uint32_t node;
        {
            // The lock covers only the id lookup and is released before the model and view are
            // used.
            auto lock = store.ReadLock();
            node = store.TreeNodeOfId(id);
        }
        FolderTreeNode* n = tree->NodeOfStoreNode(node);
        const QModelIndex at = tree->IndexOf(n);
        w.FolderTree->setCurrentIndex(at);
        w.FolderTree->scrollTo(at);
        // No events are processed inside the loop, so this time leaves out any repaint the view
        // defers.
        const double ms = double(r.nsecsElapsed()) / 1e6;
        worst = std::max(worst, ms);
        total += ms;
    }
    std::printf("reveal a folder by id among %u: mean %.3f ms, worst %.3f ms (%d reveals)\n", folders,
                total / reveals, worst, reveals);
    w.TearDownPage();
    // The window is a local that dies on return, so the store has to let go of it first.
    store.ReleaseResultsSink(&w);
    return 0;
}
