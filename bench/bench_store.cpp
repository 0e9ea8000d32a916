// Fills the found-item store the way a large NTFS scan does and prints the
// memory it takes per found item and how many adds it makes per second.
//
//   bench_store [items] [fat]     (default 5,000,000 items, NTFS-like)
//
// One entry in twenty is a folder, placed under an earlier folder; the
// files go into the newest folder with names of a few common kinds. With
// "fat" the entries are reported as a FAT scan does, and every folder is
// renamed once through its start cluster (which keeps ParentByStart).

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "devices/GlobalApp.h"
#include "store/FoundItemStore.h"

namespace {

// A field of /proc/self/status, in bytes.
std::size_t statusBytes(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::size_t(std::strtoull(line.c_str() + n + 1, nullptr, 10)) * 1024;
    return 0;
}

// Writes prefix, number and suffix as a NUL-terminated UTF-16 name.
void makeName(char16_t* out, const char* prefix, std::uint32_t number, const char* suffix)
{
    std::size_t n = 0;
    for (const char* p = prefix; *p; ++p) out[n++] = char16_t(*p);
    char digits[12];
    int d = 0;
    do {
        digits[d++] = char('0' + number % 10);
        number /= 10;
    } while (number);
    while (d) out[n++] = char16_t(digits[--d]);
    for (const char* p = suffix; *p; ++p) out[n++] = char16_t(*p);
    out[n] = 0;
}

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::uint32_t items = argc > 1 ? std::uint32_t(std::strtoul(argv[1], nullptr, 10)) : 5'000'000u;
    const bool fat = argc > 2 && std::strcmp(argv[2], "fat") == 0;
    const int kind = fat ? 1 : 2;
    const std::uint32_t rootId = fat ? kFatRootId : kNtfsRootId;
    struct Kind {
        const char* prefix;
        const char* suffix;
    };
    const Kind kinds[] = {{"IMG_", ".JPG"},       {"Document ", ".docx"}, {"track", ".mp3"},
                          {"data", ".bin"},       {"README", ""},         {"clip", ".mp4"},
                          {"notes-", ".txt"},     {"archive_", ".zip"}};

    FoundItemStore store;
    App().EntriesFoundCount = 1;
    store.AddRootEntry(kind, QStringLiteral("Bench (B:)"));
    App().EntriesFoundCount = 2;

    const std::size_t rssBefore = statusBytes("VmRSS:");
    std::uint32_t folders = 0;
    std::uint32_t newestFolder = rootId;
    std::uint64_t rng = 88172645463325252ull;
    char16_t name[64];

    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (std::uint32_t i = 0; i < items; ++i) {
        rng ^= rng << 13;
        rng ^= rng >> 7;
        rng ^= rng << 17;
        const std::uint32_t id = 64 + i;
        FoundItemRecord r;
        r.Id = id;
        r.Start = 1000 + std::uint64_t(i) * 8;
        r.ModifiedTime = 0x01D5C1194AC40080ull + i;
        r.CreatedTime = r.ModifiedTime;
        if (i % 20 == 0) {
            r.Attributes = kAttrFolder;
            r.ParentId = folders ? 64 + 20 * std::uint32_t(rng % folders) : rootId;
            makeName(name, "Folder ", i, "");
            newestFolder = id;
            ++folders;
        } else {
            r.Attributes = kAttrFile;
            r.ParentId = newestFolder;
            r.Size = rng % 5'000'000;
            const Kind& k = kinds[rng % std::size(kinds)];
            makeName(name, k.prefix, i, k.suffix);
        }
        store.AddFoundEntry(r, name, kind);
        if (fat && r.Attributes == kAttrFolder) {
            makeName(name, "Long folder name ", i, "");
            store.UpdateEntryName(&r, name);
        }
    }
    store.FlushTreeChanges();
    const auto t1 = std::chrono::steady_clock::now();
    const double cpu = cpuSeconds() - cpu0;

    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    const std::size_t rssAfter = statusBytes("VmRSS:");
    const double perItemRss = double(rssAfter - rssBefore) / items;
    const double perItemHeld = double(store.MemoryBytes()) / items;

    std::printf("items                 %u (%u folders), %s\n", items, folders, fat ? "FAT" : "NTFS");
    std::printf("time                  %.3f s wall, %.3f s CPU\n", seconds, cpu);
    std::printf("adds per second       %.0f (wall), %.0f (CPU)\n", items / seconds, items / cpu);
    std::printf("bytes per item (RSS)  %.1f\n", perItemRss);
    std::printf("bytes per item (held) %.1f\n", perItemHeld);
    std::printf("peak RSS              %.1f MiB\n", double(statusBytes("VmHWM:")) / (1024 * 1024));

    // A lookup pass over every index, so the numbers above are of a store
    // that answers.
    std::uint64_t check = 0;
    const auto t2 = std::chrono::steady_clock::now();
    for (std::uint32_t i = 0; i < items; ++i) {
        const std::uint32_t id = 64 + i;
        check += store.ParentIdOf(id, kAttrFile | kAttrFolder, 1);
    }
    const auto t3 = std::chrono::steady_clock::now();
    std::printf("ParentIdOf per second %.0f (check %llu)\n",
                items / std::chrono::duration<double>(t3 - t2).count(), (unsigned long long)check);
    return 0;
}
