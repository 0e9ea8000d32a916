// bench_carve IMAGE [SAMPLES_DIR] [--gib N] [--files N]: carving throughput on a raw image.
//
// When IMAGE does not exist it is made first: N GiB (default 1) of
// pseudo-random bytes with the files of SAMPLES_DIR embedded again and
// again (N files, default 100 per GiB, in name order, one every size/N
// bytes) at 4 KiB boundaries; IMAGE.manifest lists each embedded file
// (byte offset, size, sample name) and the total is printed. The image is
// then carved twice with the signature database next to this program; the
// second pass reads from the page cache. Prints the time, throughput, the
// number of carved files and the bytes a carve with extraction would write.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "devices/GlobalApp.h"
#include "scanners/raw/HeaderList.h"
#include "scanners/raw/RawCarveScan.h"
#include "scanners/raw/SignatureIndex.h"

namespace {

struct Sample {
    QString name;
    QByteArray bytes;
};

bool makeImage(const QString& path, const QString& samplesDir, qint64 size, qint64 files)
{
    std::vector<Sample> samples;
    if (!samplesDir.isEmpty()) {
        for (const QFileInfo& fi : QDir(samplesDir).entryInfoList(QDir::Files, QDir::Name)) {
            QFile f(fi.filePath());
            if (f.open(QIODevice::ReadOnly) && f.size() > 0) samples.push_back({fi.fileName(), f.readAll()});
        }
    }
    constexpr qint64 kCluster = 4096;
    const qint64 gap = files > 0 ? std::max<qint64>(kCluster, size / files / kCluster * kCluster) : size;
    // Where each embedded file goes: one every gap bytes, after a free cluster.
    struct Placed {
        qint64 offset;
        const Sample* sample;
    };
    std::vector<Placed> placed;
    std::size_t next = 0;
    for (qint64 at = kCluster; !samples.empty() && qint64(placed.size()) < files && at + gap <= size; at += gap) {
        // Samples longer than the gap are passed over.
        for (std::size_t tries = 0; tries < samples.size(); ++tries) {
            const Sample& s = samples[next++ % samples.size()];
            if (s.bytes.size() <= gap - kCluster) {
                placed.push_back({at, &s});
                break;
            }
        }
    }
    QFile out(path);
    QFile manifest(path + QStringLiteral(".manifest"));
    if (!out.open(QIODevice::WriteOnly) || !manifest.open(QIODevice::WriteOnly)) return false;
    QTextStream m(&manifest);
    qint64 embeddedBytes = 0;
    for (const Placed& p : placed) {
        m << p.offset << '\t' << p.sample->bytes.size() << '\t' << p.sample->name << '\n';
        embeddedBytes += p.sample->bytes.size();
    }
    constexpr qint64 kChunk = 16 * 1024 * 1024;
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    QByteArray chunk(kChunk, '\0');
    std::size_t first = 0;
    for (qint64 at = 0; at < size; at += kChunk) {
        const qint64 n = std::min(kChunk, size - at);
        auto* w = reinterpret_cast<std::uint64_t*>(chunk.data());
        for (qint64 i = 0; i < n / 8; ++i) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            w[i] = x;
        }
        while (first < placed.size() && placed[first].offset + placed[first].sample->bytes.size() <= at) ++first;
        for (std::size_t i = first; i < placed.size() && placed[i].offset < at + n; ++i) {
            const QByteArray& b = placed[i].sample->bytes;
            const qint64 from = std::max(at, placed[i].offset);
            const qint64 to = std::min(at + n, placed[i].offset + b.size());
            if (from < to) std::memcpy(chunk.data() + (from - at), b.constData() + (from - placed[i].offset), std::size_t(to - from));
        }
        if (out.write(chunk.constData(), n) != n) return false;
    }
    std::printf("made %s: %.2f GiB, %zu embedded files, %.1f MB embedded\n", qPrintable(path),
                double(size) / (1 << 30), placed.size(), double(embeddedBytes) / 1e6);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();
    double gib = 1;
    qint64 files = -1;
    for (int i = 0; i + 1 < args.size();) {
        if (args[i] == QLatin1String("--gib")) gib = args[i + 1].toDouble();
        else if (args[i] == QLatin1String("--files")) files = args[i + 1].toLongLong();
        else {
            ++i;
            continue;
        }
        args.remove(i, 2);
    }
    if (args.isEmpty() || gib <= 0) {
        std::fprintf(stderr, "usage: bench_carve IMAGE [SAMPLES_DIR] [--gib N] [--files N]\n");
        return 2;
    }
    const QString image = args[0];
    if (!QFileInfo::exists(image)) {
        const qint64 size = qint64(gib * 1024 * 1024 * 1024) / 4096 * 4096;
        if (!makeImage(image, args.size() > 1 ? args[1] : QString(), size, files < 0 ? qint64(gib * 100) : files)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(image));
            return 1;
        }
    }
    GlobalApp& g = App();
    g.HeaderFilePath = QCoreApplication::applicationDirPath() + QStringLiteral("/HeaderFile32.cfg");
    g.LoadHeaderList();
    const SignatureIndex index(g.Headers().ActiveHeaderList);
    if (index.empty()) {
        std::fprintf(stderr, "no signature database at %s\n", qPrintable(g.HeaderFilePath));
        return 1;
    }
    g.ImagePath = image;
    g.ImageMode = 1;
    const std::uint64_t sectors = std::uint64_t(QFileInfo(image).size()) / 512;
    for (int pass = 1; pass <= 2; ++pass) {
        QElapsedTimer t;
        t.start();
        std::uint64_t written = 0;
        std::map<QString, std::pair<int, std::uint64_t>> byType;
        RawCarveScan scan(kImageOrRaidDriveId, 0, sectors, 4096, index);
        const RawCarveStats s = scan.Run([&](const CarvedFile& f) {
            written += f.record.Size;
            auto& e = byType[f.typeName];
            ++e.first;
            e.second += f.record.Size;
        });
        const double secs = double(t.nsecsElapsed()) / 1e9;
        std::printf("pass %d: %.3f s, %.2f GB/s, %llu files carved (%.1f MB), %llu clusters\n", pass, secs,
                    double(s.bytesScanned) / secs / 1e9, static_cast<unsigned long long>(s.files), double(written) / 1e6,
                    static_cast<unsigned long long>(s.clusters));
        if (pass == 2) {
            for (const auto& [type, e] : byType)
                std::printf("  %-8s %5d files %10.1f MB\n", qPrintable(type), e.first, double(e.second) / 1e6);
        }
    }
    return 0;
}
