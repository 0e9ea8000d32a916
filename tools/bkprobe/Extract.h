#pragma once
// How bkprobe writes what it extracts (scan, scan-disc and scanstate load
// --extract, carve --extract): the way the saving engine writes a saved
// file. Each file is written through a FileSink into a file of its folder
// that has no name of its own (TemporaryFiles: an anonymous file, or a
// hidden temporary name where the folder has none), and takes its final
// name only when its read went to its end: complete, or partial with the
// ranges it could not read as zeros (or ending where its source or its
// allocation ends). A file that could not be read at all, or whose write
// failed, is removed and never named. While a file is written a stop
// signal (SIGTERM, SIGINT, SIGHUP: StopSignals.h) waits until it is
// removed; the files already named are whole, and they stay.

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "devices/WrittenFile.h"
#include "scanners/common/ItemStream.h"
#include "store/FoundItemRecord.h"

class ScannerBase;

namespace probe {

class ExtractWriter {
public:
    ExtractWriter();
    ExtractWriter(const ExtractWriter&) = delete;
    ExtractWriter& operator=(const ExtractWriter&) = delete;

    // Fills a file through the sink it is given and returns what the read
    // came to (kItemReadComplete, kItemReadPartial, kItemReadFailed), error
    // saying why it is not complete.
    using Fill = std::function<int(const ItemDataSink& sink, QString& error)>;

    // Writes the file `name` in the existing folder `folder` by fill,
    // replacing a file of that name. The result of fill, kItemReadFailed
    // when the file could not be made, written or named, or when a stop
    // signal cut its read short (nothing of it is left then); error says
    // why.
    int Write(const QString& folder, const QString& name, const Fill& fill, QString& error);

    // A stop signal came: no more files are to be written.
    static bool Stopped();

private:
    TemporaryFiles temps_;
};

// Writes the data of every file (once per id) to DIR/<id>, read back
// through the scanner, as ExtractWriter writes; a disc's audio track
// (fileSystemCode 5) as a WAVE file. Files not extracted and files
// extracted in part are named on standard error, with their counts. True
// when every file was extracted whole.
bool ExtractFiles(ScannerBase& scanner, const std::vector<FoundItemRecord>& files, const QString& dir,
                  std::uint8_t fileSystemCode = 0);

}  // namespace probe
