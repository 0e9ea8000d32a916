#pragma once
// Copies a found file for its preview, off the GUI thread.
//
// The bytes come from ReadItemData of the scanner that found the item (the
// one byte source of saving, preview and bkprobe): a picture's whole data
// into a file of the window's private folder (PreviewFolder), a camera-RAW
// file's embedded JPEG, through the item's byte window, into memory. Each
// copy runs on the extractor's own thread; the GUI thread asks and gets the
// answer as a queued signal. A newer request stops an older one through its
// sink (the cancel flag is tested at every piece the reader hands over), so
// the thread is never busy with a preview nobody waits for.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "store/FoundItemRecord.h"

class ScannerBase;

// Which scanner reads the current source's found items: 5 optical (a disc
// source), else the file-system code of the chosen volume (2 FAT, also for
// a RAW volume, 3 exFAT, 4 NTFS); 0 when none does.
int PreviewSourceKind();
// The application's scanner of that kind, or null.
ScannerBase* PreviewSourceScanner(int kind);

// The embedded JPEG of a camera-RAW file: the first recorded preview when
// its offset and length are both set, else the second. For a ".DCR" file
// the first one is passed over (it holds no picture a viewer can show). The
// record is taken by value and never written back. Nothing above
// kMaxEmbeddedPreviewBytes is read.
struct EmbeddedPreviewRange {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
};
constexpr std::uint32_t kMaxEmbeddedPreviewBytes = 64u << 20;
std::optional<EmbeddedPreviewRange> ChooseEmbeddedPreview(FoundItemRecord record, const QString& name);
// Mends the start of an embedded JPEG: ERF files store 0xEE for its first
// 0xFF; MRW files keep one byte before 0xD8 0xFF, which becomes 0xFF 0xD8.
void RepairEmbeddedJpeg(QByteArray& jpeg, const QString& name);

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Copies the first `count` bytes of the item into the descriptor (taken
// over and closed); a camera movie on a removable source is copied rebuilt
// and whole, whatever the count. Returns the ReadItemData result (kItemReadComplete,
// Partial, Failed); a write error or a cancel is Failed.
int ExtractItemToFile(ScannerBase& scanner, const FoundItemRecord& item, std::uint64_t count, int fd,
                      const std::atomic<bool>* cancel, QString* error = nullptr);
// Reads the embedded JPEG into `jpeg`, repaired; kItemReadFailed when the
// record has none.
int ReadEmbeddedPreview(ScannerBase& scanner, const FoundItemRecord& item, const QString& name, QByteArray* jpeg,
                        const std::atomic<bool>* cancel, QString* error = nullptr);

struct PreviewJob {
    std::uint64_t serial = 0;
    ScannerBase* scanner = nullptr;
    FoundItemRecord record;
    QString name;
    // Picture: the descriptor of the file to fill (taken over). -1: the
    // embedded JPEG of a camera-RAW file is read into memory instead.
    int fd = -1;
    QString path;
    std::uint64_t count = 0;
    CancelFlag cancel;
};

struct PreviewJobResult {
    std::uint64_t serial = 0;
    int status = 0;  // kItemRead*
    QString path;    // the file written (pictures)
    QByteArray data; // the embedded JPEG (camera RAW)
    QString error;
    bool cancelled = false;
};
Q_DECLARE_METATYPE(PreviewJobResult)

class PreviewExtractor : public QObject {
    Q_OBJECT
public:
    explicit PreviewExtractor(QObject* parent = nullptr);
    // Cancels what runs and waits for the thread (a cancelled read ends at
    // its next piece).
    ~PreviewExtractor() override;

    // Queues the job; the answer comes as Finished on the receiver's thread.
    void Run(PreviewJob job);
    // Jobs handed over and not yet answered.
    int Pending() const { return pending_.load(); }
    // Returns when no job is left (the caller has cancelled them: a
    // cancelled read ends at its next piece).
    void WaitIdle() const;

signals:
    void Finished(PreviewJobResult result);

private:
    QThread thread_;
    QObject* worker_ = nullptr;  // lives on thread_
    std::atomic<int> pending_{0};
};
