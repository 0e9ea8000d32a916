#pragma once
// The private folder that holds the copies of previewed files.
//
// One folder per results window, made on first use by QTemporaryDir in the
// user's temporary folder (mode 0700, a name nobody can guess) and removed
// with everything in it when the results are reset or the folder object is
// destroyed, or when a stop signal (SIGTERM, SIGINT, SIGHUP) ends the
// process. Files are made inside it through a descriptor of the folder
// with O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600: an existing name or a
// symbolic link is never followed or replaced, and nothing is ever written
// outside the folder whatever the found file's name holds.
//
// A file is named by the program: the item's id, a counter shared by every
// folder of the process (atomic), "Scanned" and a short extension made of
// the name's last extension cut down to at most 8 letters and digits
// (".jpeg" and ".tiff" shortened to ".jpg" and ".tif"). The files of one
// preview are listed and deleted at the start of the next one.
//
// Used on one thread (the results window's GUI thread): the extraction
// worker only receives the descriptor of a file made here.

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <memory>

class QTemporaryDir;

class PreviewFolder {
public:
    PreviewFolder();
    ~PreviewFolder();
    PreviewFolder(const PreviewFolder&) = delete;
    PreviewFolder& operator=(const PreviewFolder&) = delete;

    // Makes the folder when there is none; false with the reason when it
    // cannot be made.
    bool Ensure(QString* error = nullptr);
    bool Exists() const;
    // The folder's path (empty while there is none).
    QString Path() const;

    // Makes a new empty file for the item and lists it for deletion.
    // Returns a descriptor open for writing (the caller closes it) and the
    // file's path, or -1 with the reason.
    int CreateFile(std::uint32_t id, const QString& itemName, QString* path, QString* error = nullptr);

    // Lists a file that another program writes into the folder (a name
    // directly inside it) for deletion with the others.
    void TrackFile(const QString& path);
    // Deletes the listed files (the previous preview's).
    void DeleteFiles();
    // The files listed now.
    const QStringList& Files() const { return files_; }
    // Deletes the folder and everything in it; the next Ensure makes a new one.
    void Remove();

    // ".jpg" for "Holiday.JPEG", ".b-c" -> ".bc" for "a.b,c", the whole
    // name (cut) when it has no dot; at most 8 letters or digits.
    static QString SafeExtension(const QString& itemName);
    // The next value of the shared counter.
    static std::uint32_t NextCounter();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    int dirFd_ = -1;
    std::uint64_t stopTicket_ = 0;  // the folder's place on the stop-signal list
    QStringList files_;
    static std::atomic<std::uint32_t> counter_;
};
