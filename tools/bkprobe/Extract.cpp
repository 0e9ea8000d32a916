#include "tools/bkprobe/Extract.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "devices/StopSignals.h"
#include "saving/thread/QSavingFilesThread.h"
#include "saving/writers/FileSink.h"
#include "scanners/common/ScannerBase.h"
#include "scanners/optical/OpticalSectors.h"

namespace probe {

ExtractWriter::ExtractWriter() : temps_(".bkextract-" + QByteArray::number(qint64(::getpid())) + '-') {}

bool ExtractWriter::Stopped()
{
    return StopSignalReceived() != 0;
}

int ExtractWriter::Write(const QString& folder, const QString& name, const Fill& fill, QString& error)
{
    const QString path = QDir(folder).filePath(name);
    // A stop signal that comes from here on waits until the file is named
    // or gone; one that came before ends the process without waiting.
    const StopSignalGuard stopSignalGuard;
    if (Stopped()) {
        error = QStringLiteral("stopped before %1 was written").arg(path);
        return kItemReadFailed;
    }
    const OwnedFd dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        error = QStringLiteral("cannot open %1: %2").arg(folder, ErrnoText(errno));
        return kItemReadFailed;
    }
    TemporaryFile temp = temps_.Create(dir.get(), 0644);
    // The sink closes its own descriptor (and checks the close); the
    // file keeps the other one until it has its name.
    const int writerFd = temp.fd < 0 ? -1 : ::dup(temp.fd);
    if (writerFd < 0) {
        error = QStringLiteral("cannot create %1: %2").arg(path, ErrnoText(errno));
        temps_.Drop(temp);
        return kItemReadFailed;
    }
    FileSink sink(writerFd);
    bool cut = false;
    const ItemDataSink write = [&](const std::uint8_t* data, std::size_t n) {
        if (Stopped()) {
            cut = true;
            return false;
        }
        return sink.Write(data, n);
    };
    const int result = fill(write, error);
    if (cut || result == kItemReadFailed || sink.Failed()) {
        if (sink.Failed()) error = QStringLiteral("cannot write %1: %2").arg(path, sink.ErrorText());
        else if (cut) error = QStringLiteral("stopped while %1 was written").arg(path);
        sink.Abort();
        temps_.Drop(temp);
        return kItemReadFailed;
    }
    if (!sink.Finish()) {
        error = QStringLiteral("cannot write %1: %2").arg(path, sink.ErrorText());
        temps_.Drop(temp);
        return kItemReadFailed;
    }
    // A file under a temporary name is closed before it takes its name:
    // what the close finds wrong is found first. An anonymous one stays
    // open until it has its name (it lives as long as it is open).
    if (!temp.name.isEmpty()) {
        const int fd = temp.fd;
        temp.fd = -1;
        if (::close(fd) != 0) {
            error = QStringLiteral("cannot write %1: %2").arg(path, ErrnoText(errno));
            temps_.Drop(temp);
            return kItemReadFailed;
        }
    }
    if (temps_.Name(temp, QFile::encodeName(name), true) != 0) {
        error = QStringLiteral("cannot give %1 its name: %2").arg(path, ErrnoText(errno));
        temps_.Drop(temp);
        return kItemReadFailed;
    }
    if (temp.fd >= 0) ::close(temp.fd);
    temp.fd = -1;
    return result;
}

bool ExtractFiles(ScannerBase& scanner, const std::vector<FoundItemRecord>& files, const QString& dir,
                  std::uint8_t fileSystemCode)
{
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "bkprobe: cannot create %s\n", qPrintable(dir));
        return false;
    }
    ExtractWriter writer;
    int failed = 0, partial = 0, guessed = 0;
    QSet<std::uint32_t> written;
    for (const FoundItemRecord& r : files) {
        if (ExtractWriter::Stopped()) break;
        if (written.contains(+r.Id)) continue;  // a second name of the same record
        written.insert(+r.Id);
        QString error;
        // Whether bytes are missing, as against only guessed (written,
        // read where the volume no longer leads).
        bool missing = false, guessedBytes = false;
        ItemReadRequest request;
        request.gaps = [&](const ItemGap& gap) {
            (IsGuessedGap(gap.reason) ? guessedBytes : missing) = true;
            return true;
        };
        const int result = writer.Write(dir, QString::number(r.Id), [&](const ItemDataSink& sink, QString& why) {
            // An audio track of a disc is a WAVE file: its header first.
            if (IsAudioTrackItem(r, fileSystemCode)) {
                const WaveHeader h = CdAudioWaveHeader(r.Size);
                if (!sink(h.bytes.data(), h.bytes.size())) return kItemReadFailed;
            }
            missing = guessedBytes = false;
            return scanner.ReadItemData(r, sink, &why, &request);
        }, error);
        if (result == kItemReadFailed) {
            std::fprintf(stderr, "bkprobe: item %u not extracted: %s\n", r.Id, qPrintable(error));
            ++failed;
        } else if (result == kItemReadPartial && (missing || !guessedBytes)) {
            std::fprintf(stderr, "bkprobe: item %u extracted in part: %s\n", r.Id, qPrintable(error));
            ++partial;
        } else if (result == kItemReadPartial) {
            std::fprintf(stderr, "bkprobe: item %u extracted with guessed bytes: %s\n", r.Id, qPrintable(error));
            ++guessed;
        }
    }
    const int total = int(written.size());
    if (failed) std::fprintf(stderr, "bkprobe: %d of %d files not extracted\n", failed, total);
    if (partial) std::fprintf(stderr, "bkprobe: %d of %d files extracted in part\n", partial, total);
    if (guessed) std::fprintf(stderr, "bkprobe: %d of %d files extracted with guessed bytes\n", guessed, total);
    return failed == 0 && partial == 0 && guessed == 0;
}

}  // namespace probe
