#pragma once
// Learning a file signature from sample files of one type: the byte run
// that most samples share at the same place near their start.
//
// Samples are outside input: they are opened read-only, only their first
// 16 bytes take part, and a sample that cannot be read is refused rather
// than counted with another sample's bytes.

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <vector>

constexpr int kMinimumSamples = 10;
constexpr qint64 kMinimumSampleBytes = 256;
constexpr std::size_t kSampleHeadBytes = 16;

using SampleHead = std::array<std::uint8_t, kSampleHeadBytes>;

// The text after the last dot of the file name ("" without one).
QString SampleExtension(const QString& path);

// The outcome of choosing files for the sample list.
struct SampleSelection {
    QStringList accepted;          // in the order chosen
    bool extensionMismatch = false;
    bool alreadyListed = false;    // the file is a sample already, or was chosen twice
    bool tooSmall = false;         // under 256 bytes
    bool bundle = false;           // anything but a regular file
};

// Filters CHOSEN against the samples already in the list (EXISTING). The
// first sample's extension is the reference: the first accepted file of a
// selection into an empty list sets it; while the list has samples, the
// first file that is accepted must match it exactly and the others ignoring
// case. Paths are compared as canonical paths.
SampleSelection FilterSampleFiles(const QStringList& existing, const QStringList& chosen);

// The messages of the raised flags, in the order they are shown.
QStringList SampleSelectionMessages(const SampleSelection& selection);

// Reads the first 16 bytes of each sample (zero-padded). False, with the
// path in *failed, when one cannot be opened or read.
bool ReadSampleHeads(const QStringList& paths, std::vector<SampleHead>& heads, QString* failed);

struct LearnedSignature {
    bool found = false;
    std::uint32_t offset = 0;
    std::uint8_t length = 0;
    std::array<std::uint8_t, 8> bytes{};
};

// The search: the threshold is 70 % of the samples, rounded down. For each
// sample k in order, lengths 8 down to 3, offsets 0 up to 16 - length, a
// run that is not all zeros wins when at least the threshold of the samples
// k..n-1 hold it at the same offset.
LearnedSignature FindSignature(const std::vector<SampleHead>& heads);
