// The results page's three views on a large synthetic result: how long the
// first build of the deleted-files list takes, how long each switch between
// the views takes (the view buttons), how long Find Next takes on a name
// that many entries share (the search box), and how long the clearing of
// the results before a deep scan takes.
//
//   QT_QPA_PLATFORM=offscreen bench_view_switch [files] [folders] [rounds]
//     (default 500,000 files in 100,000 folders, 5 rounds of switches)
//
// Files are spread evenly over the folders; in every second folder all but
// one of its files are deleted (200,000 deleted files in 50,000 folders by
// default). Every step is timed up to the end of the event processing it
// causes, so layout and painting of the offscreen window count too.

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "devices/GlobalApp.h"
#include "results/window/ScanResults.h"
#include "store/FoundItemStore.h"
#include "ui/kit/ResultTrees.h"
#include "ui/kit/SearchBox.h"

namespace {

double RssMib()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return double(std::strtoull(line.c_str() + 7, nullptr, 10)) / 1024.0;
    return 0;
}

std::string Uptime()
{
    std::string out;
    if (FILE* p = popen("uptime", "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    const std::size_t at = out.find("load average");
    return at == std::string::npos ? out : out.substr(at);
}

void Settle()
{
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

double Ms(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

std::u16string Name(const char* prefix, std::uint32_t n, const char* suffix)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s%u%s", prefix, n, suffix);
    std::u16string out;
    for (const char* p = text; *p; ++p) out.push_back(char16_t(static_cast<unsigned char>(*p)));
    return out;
}

const char* ViewName(int view)
{
    switch (view) {
    case 1: return "folder tree";
    case 2: return "file types";
    case 3: return "deleted files";
    default: return "?";
    }
}

struct Series {
    std::vector<double> ms;
    void Add(double v) { ms.push_back(v); }
    double Mean() const
    {
        double sum = 0;
        for (double v : ms) sum += v;
        return ms.empty() ? 0 : sum / double(ms.size());
    }
    double Worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

struct Row {
    std::string what;
    std::string figure;
    std::string target;
    bool met;
};

std::vector<Row> rows;

void AddRow(const std::string& what, double ms, double targetMs, const std::string& figure = {})
{
    char text[96];
    if (figure.empty()) std::snprintf(text, sizeof text, "%.1f ms", ms);
    char target[32];
    std::snprintf(target, sizeof target, "< %.0f ms", targetMs);
    rows.push_back({what, figure.empty() ? std::string(text) : figure, target, ms < targetMs});
}

// Presses a view button and waits until the window has settled; false when
// the press did not bring the view on show.
bool Press(ScanResults& w, QPushButton* button, int view, double& ms)
{
    QElapsedTimer t;
    t.start();
    button->click();
    Settle();
    ms = Ms(t);
    return w.CurrentView() == view;
}

// A search for TEXT with the Find button, then CALLS presses of Find Next.
// Returns false when the view has too few matches for all the presses.
// The presses stop one match before the last: the finder tells of its end
// in a message box that waits for a click.
bool FindSeries(ScanResults& w, const QString& text, int calls, double& firstMs, Series& next, int& shown)
{
    shown = 0;
    CustomSearchWidget* box = w.SearchBox;
    FindFile::Items* items = box->Finder.CurrentItems();
    if (!items) return false;
    std::size_t matches = 0;
    for (std::size_t i = 0, n = items->Count(); i < n && matches < std::size_t(calls) + 2; ++i)
        if (items->Name(i).contains(text, Qt::CaseInsensitive)) ++matches;
    if (matches == 0) return false;
    const bool complete = matches >= std::size_t(calls) + 2;
    if (!complete) calls = int(matches) - 2;
    box->EditLine->setText(text);
    QElapsedTimer t;
    t.start();
    box->FindButton->click();
    Settle();
    firstMs = Ms(t);
    for (int i = 0; i < calls; ++i) {
        t.restart();
        box->FindNextButton->click();
        Settle();
        next.Add(Ms(t));
        // What was found is selected: a file's row in the list, or a folder in the tree.
        const QString row = w.FileList->currentIndex().data().toString();
        const QString folder = w.FolderTree->currentIndex().data().toString();
        if (row.contains(text, Qt::CaseInsensitive) || folder.contains(text, Qt::CaseInsensitive)) ++shown;
    }
    return complete && !box->EditLine->text().isEmpty();
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::uint32_t files = argc > 1 ? std::uint32_t(std::strtoul(argv[1], nullptr, 10)) : 500000u;
    const std::uint32_t folders = std::max<std::uint32_t>(2, argc > 2 ? std::uint32_t(std::strtoul(argv[2], nullptr, 10)) : 100000u);
    const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 5);
    const int findCalls = 50;
    const std::string loadAtStart = Uptime();

    static const char* const exts[] = {".jpg", ".JPG", ".docx", ".mp3", ".zip", ".txt", ""};
    FoundItemStore& store = App().Store();
    store.SetScanSettingsReader([] { return ScanSettings(); });

    ScanResults w;
    w.resize(1400, 900);
    w.SetupScanningPage();
    w.show();
    Settle();
    store.SetResultsSink(&w);
    store.ResetScanSession();
    store.AddRootEntry(2, QStringLiteral("Data (E:)"));

    // ---- The result: a random folder tree, files spread over it evenly.
    QElapsedTimer t;
    t.start();
    QRandomGenerator random(11);
    std::vector<std::uint32_t> ids{kNtfsRootId};
    for (std::uint32_t i = 0; i < folders; ++i) {
        FoundItemRecord f;
        f.Id = 10 + i;
        f.ParentId = ids[random.bounded(std::uint32_t(ids.size()))];
        f.Attributes = kAttrFolder;
        f.Origin = kOriginNtfsRecord;
        const std::u16string name = Name("Folder ", i, "");
        store.AddFoundEntry(f, name.c_str(), 2);
        ids.push_back(f.Id);
    }
    const std::uint32_t perFolder = (files + folders - 1) / folders;
    std::uint32_t deleted = 0;
    std::vector<bool> deletedFolder(folders, false);
    for (std::uint32_t j = 0; j < files; ++j) {
        const std::uint32_t folder = j % folders;
        FoundItemRecord r;
        r.Id = 10 + folders + 100 + j;
        r.ParentId = ids[1 + folder];
        r.Attributes = kAttrFile;
        r.Size = 1000 + (j * 7919ull) % (4ull << 20);
        r.Origin = kOriginNtfsRecord;
        r.ModifiedTime = r.CreatedTime = 132000000000000000ull + j;
        // Every second folder: all its files but the last one deleted.
        if (folder % 2 == 0 && j / folders + 1 < perFolder) {
            r.Flags = kFlagDeleted;
            ++deleted;
            deletedFolder[folder] = true;
        }
        const std::u16string name = Name("file ", j, exts[j % 7]);
        store.AddFoundEntry(r, name.c_str(), 2);
    }
    store.FlushTreeChanges();
    Settle();
    w.FlushTreeWork();
    // The end of a scan, as the worker's end signals bring it.
    w.OnHideMacFileSysWidget(QString());
    w.ShowRootChildren();
    Settle();
    const std::uint32_t deletedFolders = std::uint32_t(std::count(deletedFolder.begin(), deletedFolder.end(), true));
    std::uint32_t entries;
    {
        auto lock = store.ReadLock();
        entries = store.EntryCount();
    }
    std::printf("result: %u entries (%u files in %u folders; %u deleted files in %u folders), made in %.1f s, "
                "store %.1f MiB, process %.0f MiB\n",
                entries, files, folders, deleted, deletedFolders, Ms(t) / 1000.0,
                double(store.MemoryBytes()) / 1048576.0, RssMib());
    std::printf("load at start: %s\n", loadAtStart.c_str());

    bool allShown = true;
    double ms = 0;

    // ---- First visits: the type tree and the deleted-files list are made.
    allShown &= Press(w, w.FileTypeButton, 2, ms);
    const double firstTypes = ms;
    allShown &= Press(w, w.TreeViewButton, 1, ms);
    allShown &= Press(w, w.DeletedListButton, 3, ms);
    const double firstDeleted = ms;
    std::printf("file-type view: %u folders; deleted-files list: %u files in %u folders of the list\n",
                w.ViewFolderCounts[1], w.DeletedListFileCount, w.ViewFolderCounts[2]);
    allShown &= Press(w, w.TreeViewButton, 1, ms);

    // ---- Switches between views that stand: tree -> types -> deleted -> tree.
    Series toTypes, toDeleted, toTree;
    for (int r = 0; r < rounds; ++r) {
        allShown &= Press(w, w.FileTypeButton, 2, ms);
        toTypes.Add(ms);
        allShown &= Press(w, w.DeletedListButton, 3, ms);
        toDeleted.Add(ms);
        allShown &= Press(w, w.TreeViewButton, 1, ms);
        toTree.Add(ms);
    }
    if (!allShown) std::printf("WARNING: a view button did not bring its view on show\n");

    // ---- Find Next: a dense match in the folder tree and in the deleted
    // list, a sparse one in the folder tree.
    struct FindCase {
        int view;
        QPushButton* button;
        QString text;
        const char* label;
    };
    const FindCase cases[] = {
        {1, w.TreeViewButton, QStringLiteral(".jpg"), "\".jpg\" (2 of 7 files), folder tree"},
        {3, w.DeletedListButton, QStringLiteral(".jpg"), "\".jpg\" (2 of 7 files), deleted files"},
        {1, w.TreeViewButton, QStringLiteral("777"), "\"777\" (sparse), folder tree"},
    };
    struct FindResult {
        const FindCase* c;
        double first;
        Series next;
        bool complete;
        int shown;
    };
    std::vector<FindResult> finds;
    for (const FindCase& c : cases) {
        if (w.CurrentView() != c.view) Press(w, c.button, c.view, ms);
        FindResult f{&c, 0, {}, false, 0};
        f.complete = FindSeries(w, c.text, findCalls, f.first, f.next, f.shown);
        finds.push_back(std::move(f));
    }
    if (w.CurrentView() != 1) Press(w, w.TreeViewButton, 1, ms);
    const std::string loadBeforeClear = Uptime();

    // ---- The clearing before a deep scan (the scan itself is not started).
    t.restart();
    w.ClearResultsForDeepScan();
    Settle();
    const double clearMs = Ms(t);
    w.OnCleanListFinished();
    std::uint32_t left;
    {
        auto lock = store.ReadLock();
        left = store.EntryCount();
    }
    const std::string loadAtEnd = Uptime();

    // ---- The table
    AddRow("first deleted-files list (build + switch)", firstDeleted, 2000);
    AddRow("first file-type view (build + switch)", firstTypes, 2000);
    char text[96];
    for (auto [series, from, to] : {std::tuple{&toTypes, 1, 2}, std::tuple{&toDeleted, 2, 3}, std::tuple{&toTree, 3, 1}}) {
        std::snprintf(text, sizeof text, "mean %.1f ms, worst %.1f ms", series->Mean(), series->Worst());
        AddRow(std::string("switch ") + ViewName(from) + " -> " + ViewName(to) + " (" + std::to_string(rounds) +
                   "x)",
               series->Worst(), 200, text);
    }
    for (const FindResult& f : finds) {
        std::snprintf(text, sizeof text, "mean %.2f ms, worst %.2f ms (first %.1f ms, %d/%zu shown)%s", f.next.Mean(),
                      f.next.Worst(), f.first, f.shown, f.next.ms.size(), f.complete ? "" : " (too few matches)");
        AddRow(std::string("Find Next x") + std::to_string(f.next.ms.size()) + " " + f.c->label, f.next.Worst(), 100,
               text);
    }
    std::snprintf(text, sizeof text, "%.1f ms (%u entries left)", clearMs, left);
    AddRow("clear the results for a deep scan", clearMs, 1000, text);

    std::printf("\n%-58s | %-60s | %-10s | %s\n", "step", "time", "target", "met");
    std::printf("%s\n", std::string(142, '-').c_str());
    for (const Row& r : rows)
        std::printf("%-58s | %-60s | %-10s | %s\n", r.what.c_str(), r.figure.c_str(), r.target.c_str(),
                    r.met ? "yes" : "NO");
    std::printf("\nload: start %s | before clearing %s | end %s\n", loadAtStart.c_str(), loadBeforeClear.c_str(),
                loadAtEnd.c_str());
    std::printf("process %.0f MiB at the end\n", RssMib());

    w.TearDownPage();
    store.ReleaseResultsSink(&w);
    return allShown && left == 0 ? 0 : 1;
}
