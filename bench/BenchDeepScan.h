#pragma once
// What the deep-scan benchmarks share: the volume image they scan, chosen
// as the program's current drive, with the signature database written
// beside them; and what they print beside a scan's time: the bytes the
// process read through read calls (the "rchar" of /proc/self/io, page
// cache included), its read calls ("syscr") and how long each phase
// caption stood.

#include <QCoreApplication>
#include <QFile>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "devices/GlobalApp.h"
#include "scanners/common/ScannerBase.h"
#include "scanners/raw/HeaderList.h"
#include "tests/support/ImageVolumeSource.h"
#include "tests/support/ProcessIo.h"

// The image file as the volume the scanners scan (image mode, all data
// asked for), with carving by the signature database beside the
// benchmark; unselected again when it goes.
class BenchImageVolume : public ImageVolumeSource {
public:
    BenchImageVolume(const QString& path, std::uint8_t fsCode) : ImageVolumeSource(path, fsCode)
    {
        App().HeaderFilePath = QCoreApplication::applicationDirPath() + QStringLiteral("/HeaderFile32.cfg");
        App().LoadHeaderList();
    }
    std::uint64_t Sectors() const { return std::uint64_t(QFile(App().ImagePath).size()) / 512; }
};

// The phase captions a scanner sends, each with the time it began.
class BenchPhaseClock {
public:
    explicit BenchPhaseClock(ScannerBase& scanner)
    {
        QObject::connect(&scanner, &ScannerBase::PhaseChanged, [this](quint32, const QString& caption) {
            if (phases_.empty() || phases_.back().first != caption)
                phases_.emplace_back(caption, std::chrono::steady_clock::now());
        });
    }
    // "Phase 1 of 7 0.120 s, Phase 4 of 7 0.010 s, ...", up to `end`.
    QString Text(std::chrono::steady_clock::time_point end) const
    {
        QString out;
        for (std::size_t i = 0; i < phases_.size(); ++i) {
            const auto until = i + 1 < phases_.size() ? phases_[i + 1].second : end;
            if (!out.isEmpty()) out += QStringLiteral(", ");
            out += phases_[i].first + QStringLiteral(" %1 s").arg(
                std::chrono::duration<double>(until - phases_[i].second).count(), 0, 'f', 3);
        }
        return out;
    }

private:
    std::vector<std::pair<QString, std::chrono::steady_clock::time_point>> phases_;
};

// One timed deep scan: its seconds, the bytes read meanwhile and the time
// of each phase.
struct BenchDeepScanRun {
    double seconds = 0;
    std::uint64_t bytesRead = 0;
    QString phases;
};
inline BenchDeepScanRun BenchTimeDeepScan(ScannerBase& scanner)
{
    BenchPhaseClock phases(scanner);
    const std::uint64_t read0 = BytesReadSoFar();
    const auto t0 = std::chrono::steady_clock::now();
    scanner.DeepScan();
    const auto end = std::chrono::steady_clock::now();
    BenchDeepScanRun run;
    run.seconds = std::chrono::duration<double>(end - t0).count();
    run.bytesRead = BytesReadSoFar() - read0;
    run.phases = phases.Text(end);
    return run;
}
