// Fills the result lists with synthetic found items and prints how long the
// file list takes to fill, sort and show, and how much memory it takes, and
// the same for the folder tree.
//
//   QT_QPA_PLATFORM=offscreen bench_result_tree [rows]    (default 500,000)
//
// The rows are found items of the store (one entry in forty is a folder),
// with names of a few common kinds in mixed case, sizes up to 8 GiB and
// dates over twenty years. The file list is shown at 1000 x 700; each step
// lets the view lay itself out and paint before the clock stops. The sorted
// fills in batches go through FileListModel::Fill, as the results window's
// fills do.

#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "devices/GlobalApp.h"
#include "store/FoundItemStore.h"
#include "ui/kit/ResultTrees.h"

namespace {

std::size_t RssBytes()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::size_t(std::strtoull(line.c_str() + 7, nullptr, 10)) * 1024;
    return 0;
}

double Mib(std::size_t bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

double CpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Lets the view lay out and paint what changed.
void Settle()
{
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// One measured step: wall-clock and CPU time, and the change of the
// resident memory.
struct Stage {
    QElapsedTimer clock;
    double cpu = 0;
    std::size_t rss = 0;
    Stage()
    {
        rss = RssBytes();
        cpu = CpuMs();
        clock.start();
    }
    void Report(const char* what)
    {
        Settle();
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        const std::size_t now = RssBytes();
        std::printf("  %-50s %8.1f ms (cpu %8.1f ms)  RSS %+7.1f MiB (now %6.1f MiB)\n", what, ms, CpuMs() - cpu,
                    Mib(now) - Mib(rss), Mib(now));
        std::fflush(stdout);
    }
};

void Name(char16_t* out, const char* prefix, std::uint32_t number, const char* suffix)
{
    char text[96];
    std::snprintf(text, sizeof text, "%s%u%s", prefix, number, suffix);
    std::size_t n = 0;
    for (const char* p = text; *p; ++p) out[n++] = char16_t(static_cast<unsigned char>(*p));
    out[n] = 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const std::uint32_t count = argc > 1 ? std::uint32_t(std::strtoul(argv[1], nullptr, 10)) : 500000u;
    std::printf("bench_result_tree: %u rows\n", count);

    // ---- Found items
    NullResultsSink sink;
    FoundItemStore& store = App().Store();
    store.SetResultsSink(&sink);
    store.SetScanSettingsReader([] { return ScanSettings(); });
    store.ResetScanSession();
    QRandomGenerator random(2024);
    {
        Stage s;
        store.AddRootEntry(2, QStringLiteral("Data (E:)"));
        static const char* const kinds[][2] = {{"IMG_", ".JPG"}, {"dsc", ".jpg"}, {"Report ", ".docx"},
                                               {"track", ".MP3"}, {"Backup_", ".zip"}, {"notes-", ".txt"}};
        char16_t name[128];
        std::vector<std::uint32_t> folders{kNtfsRootId};
        for (std::uint32_t i = 0; i < count; ++i) {
            FoundItemRecord r;
            r.Id = 100 + i;
            r.ParentId = folders.back();
            if (i % 40 == 0) {
                r.ParentId = folders[random.bounded(std::uint32_t(folders.size()))];
                r.Attributes = kAttrFolder;
                Name(name, "Folder ", i, "");
                store.AddFoundEntry(r, name, 2);
                folders.push_back(r.Id);
                continue;
            }
            r.Attributes = kAttrFile;
            r.Size = random.generate64() % (8ull << 30);
            const auto& kind = kinds[random.bounded(6)];
            Name(name, kind[0], random.bounded(100000u), kind[1]);
            store.AddFoundEntry(r, name, 2);
        }
        store.FlushTreeChanges();
        s.Report("store: found items added");
        std::printf("  (store holds %.1f MiB)\n", Mib(store.MemoryBytes()));
    }

    // ---- File list
    MyRightTreeWidget list;
    list.setHeader(new CustomHeader);
    list.resize(1000, 700);
    list.show();
    FileListModel* model = list.Model();
    for (int c : {2, 3, 5, 6, 9, 10, 11, 12, 13, 14}) list.setColumnHidden(c, true);
    Settle();

    std::vector<MyRightTreeWidgetItem> rows;
    {
        Stage s;
        rows.reserve(store.EntryCount());
        for (std::uint32_t i = 0; i < store.EntryCount(); ++i) {
            const FoundItemRef* ref = store.EntryAt(i);
            const FoundItemRecord& rec = ref->Record();
            if (rec.Id < 100) continue;  // the root
            MyRightTreeWidgetItem row;
            row.entry = ref;
            row.id = rec.Id;
            row.parentId = rec.ParentId;
            row.size = rec.Size;
            row.kind = (rec.Attributes & kAttrFolder) ? MyRightTreeWidgetItem::Kind::Folder
                                                      : MyRightTreeWidgetItem::Kind::File;
            SystemTime t;
            t.wYear = std::uint16_t(2004 + random.bounded(20));
            t.wMonth = std::uint16_t(1 + random.bounded(12));
            t.wDay = std::uint16_t(1 + random.bounded(28));
            t.wHour = std::uint16_t(random.bounded(24));
            t.wMinute = std::uint16_t(random.bounded(60));
            row.created = MyRightTreeWidgetItem::DateValue(t);
            t.wYear = std::uint16_t(t.wYear + random.bounded(2));
            row.modified = MyRightTreeWidgetItem::DateValue(t);
            rows.push_back(row);
        }
        s.Report("file list: rows made");
    }
    const std::vector<MyRightTreeWidgetItem> copy = rows;  // for the sorted fills below
    {
        Stage s;
        model->AppendRows(std::move(rows));
        s.Report("file list: filled, unsorted (one batch)");
    }
    {
        Stage s;
        list.header()->setSortIndicator(FileListModel::NameColumn, Qt::AscendingOrder);
        list.setSortingEnabled(true);
        s.Report("file list: sorting on, by name");
    }
    for (const auto& [column, what] :
         {std::pair{int(FileListModel::SizeColumn), "file list: sorted by size"},
          std::pair{int(FileListModel::CreatedColumn), "file list: sorted by creation date"},
          std::pair{int(FileListModel::ModifiedColumn), "file list: sorted by modification date (down)"},
          std::pair{int(FileListModel::NameColumn), "file list: sorted by name again"}}) {
        Stage s;
        // As a click on the header's section does.
        list.header()->setSortIndicator(column, column == FileListModel::ModifiedColumn ? Qt::DescendingOrder
                                                                                       : Qt::AscendingOrder);
        s.Report(what);
    }
    {
        Stage s;
        list.scrollToBottom();
        list.selectionModel()->select(model->index(model->RowCount() / 2, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
        s.Report("file list: scrolled to the end, one row selected");
    }
    {
        Stage s;
        model->Clear();
        s.Report("file list: cleared");
    }
    for (std::size_t batch : {std::size_t(50000), std::size_t(5000)}) {
        // As the results window fills its list: the rows sorted once, each
        // batch added at the end, the event loop turned between batches
        // when it is due.
        Stage s;
        model->Fill(copy, batch, [](std::size_t) {
            QApplication::processEvents();
            return true;
        });
        char what[80];
        std::snprintf(what, sizeof what, "file list: filled sorted by name, batches of %zu", batch);
        s.Report(what);
        model->Clear();
        Settle();
    }

    // ---- Folder tree
    {
        MyLeftTreeWidget tree;
        tree.resize(400, 700);
        tree.show();
        Settle();
        std::vector<TreeChange> changes;
        for (std::uint32_t n = 0; n < count; ++n) {
            TreeChange c;
            c.node = n;
            c.parentNode = n == 0 ? kNoTreeNode : random.bounded(n);
            c.id = 100 + n;
            c.parentId = c.parentNode == kNoTreeNode ? 0 : 100 + c.parentNode;
            c.icon = TreeIcon::Folder;
            c.name = QStringLiteral("Folder %1").arg(n);
            changes.push_back(std::move(c));
        }
        Stage s;
        const std::size_t batch = 512;
        for (std::size_t i = 0; i < changes.size(); i += batch) {
            tree.Model()->ApplyTreeChanges(std::vector<TreeChange>(
                changes.begin() + std::ptrdiff_t(i), changes.begin() + std::ptrdiff_t(std::min(changes.size(), i + batch))));
            if ((i / batch) % 64 == 0) QApplication::processEvents();
        }
        s.Report("folder tree: nodes added in batches of 512");
        Stage e;
        tree.expandAll();
        e.Report("folder tree: every folder expanded");
    }
    model->Clear();
    store.ClearResults();
    return 0;
}
