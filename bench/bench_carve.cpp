// bench_carve IMAGE [SAMPLES_DIR]: carving throughput on a raw image.
//
// When IMAGE does not exist it is made first: 1 GiB of pseudo-random bytes
// with every file of SAMPLES_DIR embedded again and again (a few hundred
// files) at 4 KiB boundaries. The image is then carved twice with the
// signature database next to this program; the second pass reads from the
// page cache. Prints the time, throughput and the number of carved files.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <vector>

#include "devices/GlobalApp.h"
#include "scanners/raw/HeaderList.h"
#include "scanners/raw/RawCarveScan.h"
#include "scanners/raw/SignatureIndex.h"

namespace {

bool makeImage(const QString& path, const QString& samplesDir, int& embedded)
{
    std::vector<QByteArray> samples;
    if (!samplesDir.isEmpty()) {
        for (const QFileInfo& fi : QDir(samplesDir).entryInfoList(QDir::Files, QDir::Name)) {
            QFile f(fi.filePath());
            if (f.open(QIODevice::ReadOnly) && f.size() > 0 && f.size() < 4 * 1024 * 1024) samples.push_back(f.readAll());
        }
    }
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return false;
    constexpr qint64 kSize = 1024ll * 1024 * 1024;
    constexpr qint64 kChunk = 16 * 1024 * 1024;
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    QByteArray chunk(kChunk, '\0');
    embedded = 0;
    std::size_t next = 0;
    for (qint64 at = 0; at < kSize; at += kChunk) {
        auto* w = reinterpret_cast<std::uint64_t*>(chunk.data());
        for (qint64 i = 0; i < kChunk / 8; ++i) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            w[i] = x;
        }
        // Four samples per 16 MiB chunk: a few hundred in all.
        for (qint64 off = 1024 * 1024; !samples.empty() && off + 4 * 1024 * 1024 < kChunk; off += 3 * 1024 * 1024) {
            const QByteArray& s = samples[next++ % samples.size()];
            std::memcpy(chunk.data() + off, s.constData(), std::size_t(s.size()));
            ++embedded;
        }
        if (out.write(chunk) != kChunk) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_carve IMAGE [SAMPLES_DIR]\n");
        return 2;
    }
    const QString image = args[1];
    if (!QFileInfo::exists(image)) {
        int embedded = 0;
        if (!makeImage(image, args.size() > 2 ? args[2] : QString(), embedded)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(image));
            return 1;
        }
        std::printf("made %s with %d embedded files\n", qPrintable(image), embedded);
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
        RawCarveScan scan(kImageOrRaidDriveId, 0, sectors, 4096, index);
        const RawCarveStats s = scan.Run([](const CarvedFile&) {});
        const double secs = double(t.nsecsElapsed()) / 1e9;
        std::printf("pass %d: %.3f s, %.2f GB/s, %llu files carved, %llu clusters\n", pass, secs,
                    double(s.bytesScanned) / secs / 1e9, static_cast<unsigned long long>(s.files),
                    static_cast<unsigned long long>(s.clusters));
    }
    return 0;
}
