// bench_signature_noise [--db FILE] [--gib N] [--budget SECONDS] [--max-trials N] [--only TYPEID]
//                       [--cap SECONDS]:
// how often each signature row carves a file out of random bytes.
//
// N GiB (default 1) of bytes from the kernel's random source stand in for a
// disk full of noise (compressed or encrypted data). A row can only hit
// where its signature bytes happen to occur, which in random bytes happens
// at one cluster start in 256^length; what its parser then does with the
// random bytes around the signature is measured: for each row, the
// signature is planted at cluster starts drawn at random from the noise
// and the row's parser is run there (a time budget per row bounds the
// trials; a row runs at least 100 trials, unless --cap ends a slow row's
// trials after that many seconds). Hits per GiB = cluster starts per GiB x 256^-length x the
// fraction the parser accepted; printed for 4096-byte and 512-byte
// clusters, with the mean size of the accepted files and the bytes a carve
// with extraction would write per GiB (4096-byte clusters).
//
// The output is a Markdown table, one line per row of the database in
// file order; a row whose parser accepted nothing shows the bound that its
// trials allow ("<" and three trials' worth).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <sys/random.h>
#include <vector>

#include "devices/GlobalApp.h"
#include "scanners/raw/HeaderList.h"
#include "scanners/raw/RawFileSys.h"

namespace {

bool fillRandom(std::vector<std::uint8_t>& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = getrandom(data.data() + done, std::min<std::size_t>(data.size() - done, 32 << 20), 0);
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

QString signatureText(const HeaderRecord& h)
{
    QString out;
    bool inText = false;
    for (std::uint8_t i = 0; i < h.SignatureLength; ++i) {
        const std::uint8_t b = h.Signature[i];
        const bool printable = b >= 0x20 && b < 0x7F && b != '"' && b != '|' && b != '`';
        if (printable) {
            if (!inText) out += (out.isEmpty() ? QString() : QStringLiteral(" ")) + QLatin1Char('"');
            out += QLatin1Char(char(b));
            inText = true;
        } else {
            if (inText) out += QLatin1Char('"');
            inText = false;
            out += (out.isEmpty() ? QString() : QStringLiteral(" ")) +
                   QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
        }
    }
    if (inText) out += QLatin1Char('"');
    return out;
}

QString rate(double v)
{
    if (v == 0) return QStringLiteral("0");
    if (v >= 100) return QString::number(v, 'f', 0);
    if (v >= 0.01) return QString::number(v, 'f', 2);
    return QString::number(v, 'e', 1);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();
    QString db = QCoreApplication::applicationDirPath() + QStringLiteral("/HeaderFile32.cfg");
    double gib = 1, budget = 1.0, cap = 0;
    std::uint64_t maxTrials = 200000;
    int only = -1;
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--db")) db = args[i + 1];
        else if (args[i] == QLatin1String("--gib")) gib = args[i + 1].toDouble();
        else if (args[i] == QLatin1String("--budget")) budget = args[i + 1].toDouble();
        else if (args[i] == QLatin1String("--max-trials")) maxTrials = args[i + 1].toULongLong();
        else if (args[i] == QLatin1String("--only")) only = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--cap")) cap = args[i + 1].toDouble();
        else {
            std::fprintf(stderr, "usage: bench_signature_noise [--db FILE] [--gib N] [--budget SECONDS] "
                                 "[--max-trials N] [--only TYPEID] [--cap SECONDS]\n");
            return 2;
        }
    }
    if (gib <= 0 || gib > 64) gib = 1;

    HeaderList list;
    const HeaderLoadReport report = list.Load(db);
    if (!report.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(report.Summary(db)));
        if (list.ActiveHeaderList.empty()) return 1;
    }

    std::vector<std::uint8_t> noise(std::size_t(gib * 1024 * 1024 * 1024) / 4096 * 4096);
    if (!fillRandom(noise)) {
        std::fprintf(stderr, "cannot read random bytes\n");
        return 1;
    }
    const std::uint64_t clusters = noise.size() / 4096;
    std::mt19937_64 pick(12345);

    RawFileSys fs;
    fs.SetSourceEnd(noise.size() / 512);
    fs.SetReadBlock(0, noise.data(), noise.size());

    std::printf("Noise: %.2f GiB of random bytes; up to %.1f s or %llu trials per row", double(noise.size()) / (1 << 30),
                budget, static_cast<unsigned long long>(maxTrials));
    if (cap > 0) std::printf(" (at least 100 trials, or %.0f s of them)", cap);
    std::printf(".\n\n");
    std::printf("| # | id | type | offset | signature | trials | accepted | hits/GiB (4 KiB) | hits/GiB (512 B) | mean size MB | MB written/GiB |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    int rowNumber = 0;
    for (const HeaderRecord& h : list.ActiveHeaderList) {
        ++rowNumber;
        if (only >= 0 && h.TypeId != only) continue;
        std::uint64_t trials = 0, accepted = 0;
        double sizeSum = 0;
        QElapsedTimer t;
        t.start();
        std::vector<std::uint8_t> saved(h.SignatureLength);
        // Cluster starts whose signature bytes lie inside the noise.
        const std::uint64_t span = (std::uint64_t(h.SignatureOffset) + h.SignatureLength + 4095) / 4096;
        if (span >= clusters) continue;
        while (trials < maxTrials) {
            const double elapsed = double(t.nsecsElapsed()) / 1e9;
            if (trials >= 100 ? elapsed >= budget : cap > 0 && trials > 0 && elapsed >= cap) break;
            const std::uint64_t c = pick() % (clusters - span);
            std::uint8_t* at = noise.data() + c * 4096 + h.SignatureOffset;
            std::memcpy(saved.data(), at, h.SignatureLength);
            std::memcpy(at, h.Signature.data(), h.SignatureLength);
            FoundItemRecord rec;
            std::uint8_t exact = 0;
            int ok = 0;
            if (h.TypeId <= kLastBuiltInTypeId)
                ok = fs.ParseByTypeId(h.TypeId, &rec, kImageOrRaidDriveId, c * 8, h.SizeKb, &exact);
            std::memcpy(at, saved.data(), h.SignatureLength);
            ++trials;
            if (ok != 1 || rec.Size == 0) continue;
            ++accepted;
            // As the matcher does: nothing past the end of the source.
            sizeSum += double(std::min<std::uint64_t>(rec.Size, noise.size() - c * 4096));
        }
        const double signatureOdds = std::pow(256.0, -double(h.SignatureLength));
        const double perGib4k = double(1 << 18) * signatureOdds;
        const double fraction = double(accepted) / double(trials);
        const double meanMb = accepted ? sizeSum / double(accepted) / 1e6 : 0;
        // With no acceptance, the bound that three trials' worth would give.
        const QString hits4k = accepted ? rate(perGib4k * fraction) : QStringLiteral("< ") + rate(perGib4k * 3 / double(trials));
        const QString hits512 = accepted ? rate(8 * perGib4k * fraction) : QStringLiteral("< ") + rate(8 * perGib4k * 3 / double(trials));
        std::printf("| %d | %d | %s | %u | `%s` | %llu | %llu | %s | %s | %s | %s |\n", rowNumber, h.TypeId,
                    h.TypeText.c_str(), h.SignatureOffset, qPrintable(signatureText(h)),
                    static_cast<unsigned long long>(trials), static_cast<unsigned long long>(accepted),
                    qPrintable(hits4k), qPrintable(hits512), accepted ? qPrintable(rate(meanMb)) : "-",
                    accepted ? qPrintable(rate(perGib4k * fraction * meanMb)) : "0");
        std::fflush(stdout);
    }
    fs.ClearReadBlock();
    return 0;
}
