#pragma once
// What the deep-scan benchmarks print beside a scan's time: the bytes the
// process read through read calls (the "rchar" of /proc/self/io, page
// cache included) and how long each phase caption stood.

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "scanners/common/ScannerBase.h"

inline std::uint64_t BenchBytesReadSoFar()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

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
