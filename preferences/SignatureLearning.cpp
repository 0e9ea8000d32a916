/*
 * Derives a signature from sample files that the user supplies. FilterSampleFiles decides which of
 * the chosen files may join the list and records in flags why others were turned away, and
 * SampleSelectionMessages words those flags. ReadSampleHeads then loads the start of each file
 * into a block of fixed size, and FindSignature looks for a run of bytes that enough of the blocks
 * share at the same offset.
 */
#include "preferences/SignatureLearning.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cstring>

namespace {

QString canonical(const QString& path)
{
    // canonicalFilePath resolves links, so two routes to one file compare equal; it is empty for a
    // file that does not exist, hence the fallback.
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? QFileInfo(path).absoluteFilePath() : c;
}

}  // namespace

QString SampleExtension(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the part after the last dot counts, so "a.tar.gz" gives "gz"; a name without a dot and
    // one ending in a dot both give an empty text.
    return dot < 0 ? QString() : name.mid(dot + 1);
}

SampleSelection FilterSampleFiles(const QStringList& existing, const QStringList& chosen)
{
    SampleSelection s;
    QSet<QString> listed;
    for (const QString& p : existing) listed.insert(canonical(p));
    bool haveReference = !existing.isEmpty();
    QString reference = haveReference ? SampleExtension(existing.first()) : QString();

    // Size, kind and repetition; true when the file may be a sample.
    const auto usable = [&](const QString& path) {
        const QFileInfo info(path);
        // Missing paths and plain folders fail this test too and set the same flag as a bundle.
        const bool regular = info.exists() && info.isFile() && !info.isBundle();
        if (!regular) {
            s.bundle = true;
            return false;
        }
        if (info.size() < kMinimumSampleBytes) {
            s.tooSmall = true;
            return false;
        }
        if (listed.contains(canonical(path))) {
            s.alreadyListed = true;
            return false;
        }
        return true;
    };
    const auto accept = [&](const QString& path) {
        // Recording the file at once makes a second mention of it in the same choice count as
        // already listed.
        listed.insert(canonical(path));
        s.accepted << path;
    };

    // This loop runs until one file is accepted. With an empty list, that file's extension becomes
    // the reference for the rest.
    qsizetype i = 0;
    for (; i < chosen.size(); ++i) {
        const QString& path = chosen[i];
        if (haveReference && SampleExtension(path) != reference) s.extensionMismatch = true;
        const bool ok = usable(path);
        if (ok && !s.extensionMismatch) {
            accept(path);
            if (!haveReference) reference = SampleExtension(path);
            haveReference = true;
            // Step past the accepted file before leaving, or the next loop would meet it again and
            // report it as already listed.
            ++i;
            break;
        }
    }
    if (!s.accepted.isEmpty()) {
        for (; i < chosen.size(); ++i) {
            const QString& path = chosen[i];
            const bool match = SampleExtension(path).compare(reference, Qt::CaseInsensitive) == 0;
            if (!match) s.extensionMismatch = true;
            // usable is called first so that its flags are set even for a file whose extension
            // does not match.
            if (usable(path) && match) accept(path);
        }
    }
    return s;
}

QStringList SampleSelectionMessages(const SampleSelection& s)
{
    QStringList m;
    if (s.extensionMismatch) m << QStringLiteral("Some files can't be processed because of file extension mismatch.");
    if (s.alreadyListed) m << QStringLiteral("Some files can't be processed because they already exist in the list.");
    if (s.tooSmall) m << QStringLiteral("Some files can't be processed because their size is less than 256 bytes.");
    if (s.bundle)
        m << QStringLiteral("The item you are trying to add is a bundle (folder that seems like a file) and can't be added");
    return m;
}

bool ReadSampleHeads(const QStringList& paths, std::vector<SampleHead>& heads, QString* failed)
{
    heads.clear();
    heads.reserve(std::size_t(paths.size()));
    for (const QString& path : paths) {
        QFile f(path);
        // The block starts zeroed, so a file shorter than it leaves zeros at the end.
        SampleHead head{};
        qint64 got = -1;
        if (f.open(QIODevice::ReadOnly)) got = f.read(reinterpret_cast<char*>(head.data()), qint64(head.size()));
        if (got < 0) {
            if (failed) *failed = path;
            // One unreadable file voids the whole set, so the caller never gets heads that do not
            // line up with the paths.
            heads.clear();
            return false;
        }
        heads.push_back(head);
    }
    return true;
}

LearnedSignature FindSignature(const std::vector<SampleHead>& heads)
{
    LearnedSignature out;
    const std::size_t n = heads.size();
    // Integer division rounds down: 10 samples need 7 matches and 3 need 2, while a single sample
    // gives 0 and ends the search at once.
    const std::size_t threshold = n * 70 / 100;
    if (n == 0 || threshold == 0) return out;
    for (std::size_t k = 0; k < n; ++k) {
        // Longer runs are tried first, so within one sample eight shared bytes win over three at
        // an earlier offset. Every run of sample k is tried before sample k + 1 supplies
        // candidates.
        for (std::size_t len = 8; len >= 3; --len) {
            for (std::size_t j = 0; j + len <= kSampleHeadBytes; ++j) {
                const std::uint8_t* candidate = heads[k].data() + j;
                // Runs of zeros are passed over, since they would also match the padding of short
                // files.
                if (std::all_of(candidate, candidate + len, [](std::uint8_t b) { return b == 0; })) continue;
                std::size_t count = 0;
                // Counting from k loses nothing: a run that an earlier sample also holds at this
                // offset was already counted from there and fell short.
                for (std::size_t i = k; i < n; ++i)
                    if (std::memcmp(heads[i].data() + j, candidate, len) == 0) ++count;
                if (count >= threshold) {
                    out.found = true;
                    out.offset = std::uint32_t(j);
                    out.length = std::uint8_t(len);
                    std::memcpy(out.bytes.data(), candidate, len);
                    return out;
                }
            }
        }
    }
    return out;
}
