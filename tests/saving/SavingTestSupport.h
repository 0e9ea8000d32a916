#pragma once
// Shared pieces of the saving tests: a scanner whose items' bytes are held
// in memory (with a hook between blocks), a scripted answerer, a store
// filled by hand, and a run of the saving thread to its end.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "devices/GlobalApp.h"
#include "saving/thread/QSavingFilesThread.h"
#include "scanners/common/ScannerBase.h"
#include "store/FoundItemStore.h"

namespace savingtest {

// Items' bytes by id, delivered in blocks of 64 KiB; `onBlock` runs before
// each block (id, block index). An item may have one unreadable range
// (inside one block): reported before its block, delivered as zeros; and
// bytes guessed from an offset on (read where the volume no longer leads,
// or where the other FAT copy leads): reported there, delivered as they are.
class MemoryScanner : public ScannerBase {
public:
    MemoryScanner() : ScannerBase(KindFat) {}
    void FreeScanLists() override {}
    void ResetScanState() override {}
    void SetupFromSelectedDrive(std::uint8_t) override {}
    bool ReadItemStream(const FoundItemRecord& item, ItemStream& stream, QString* error) override
    {
        const auto it = content.find(item.Id);
        if (it == content.end()) {
            if (error) *error = QStringLiteral("no such item");
            return false;
        }
        const std::string& bytes = it->second;
        constexpr std::size_t kBlock = 64 * 1024;
        for (std::size_t at = 0, block = 0; at < bytes.size(); at += kBlock, ++block) {
            if (onBlock) onBlock(item.Id, block);
            const std::size_t n = std::min(kBlock, bytes.size() - at);
            std::string piece = bytes.substr(at, n);
            if (const auto bad = unreadable.find(item.Id); bad != unreadable.end() && bad->second.first >= at &&
                                                           bad->second.first < at + n) {
                if (!stream.Unreadable(bad->second.first, bad->second.second)) return true;
                piece.replace(bad->second.first - at, bad->second.second, bad->second.second, '\0');
            }
            std::size_t put = 0;
            if (const auto guess = guessedFrom.find(item.Id);
                guess != guessedFrom.end() && guess->second >= at && guess->second < at + n) {
                put = guess->second - at;
                if (put && !stream.Put(reinterpret_cast<const std::uint8_t*>(piece.data()), put)) return true;
                if (!stream.Inferred(bytes.size() - guess->second, guessedByCopy.count(item.Id)
                                                                       ? ItemGapReason::InferredByCopy
                                                                       : ItemGapReason::Inferred))
                    return true;
            }
            if (!stream.Put(reinterpret_cast<const std::uint8_t*>(piece.data()) + put, n - put)) return true;
        }
        return true;
    }
    // A card of 512-byte sectors around carved items: an item listed in
    // cardFirst lies there from that sector on.
    bool CarvedItemLayout(const FoundItemRecord& item, ContiguousLayout& layout) override
    {
        const auto it = cardFirst.find(item.Id);
        if (it == cardFirst.end()) return false;
        layout.first = it->second;
        layout.areaStart = 0;
        layout.areaEnd = card.size() / 512;
        layout.read = [this](std::uint64_t sector, std::uint32_t count, std::uint8_t* buffer) {
            if (sector + count > card.size() / 512) return false;
            for (std::uint32_t i = 0; i < count; ++i)
                if (badCardSectors.count(sector + i)) return false;
            std::memcpy(buffer, card.data() + sector * 512, std::size_t(count) * 512);
            return true;
        };
        return true;
    }
    std::string card;
    std::map<std::uint32_t, std::uint64_t> cardFirst;
    std::set<std::uint64_t> badCardSectors;
    std::map<std::uint32_t, std::string> content;
    std::map<std::uint32_t, std::pair<std::size_t, std::size_t>> unreadable;  // id: offset, length
    std::map<std::uint32_t, std::size_t> guessedFrom;                        // id: offset
    std::set<std::uint32_t> guessedByCopy;  // ids whose guess the other FAT copy bears out
    std::function<void(std::uint32_t id, std::size_t block)> onBlock;
};

// Answers from queues; records what was asked. An empty queue answers
// with the fallback.
class ScriptedAnswerer : public SavingAnswerer {
public:
    ClashAnswer AskNameClash(const QString&, const QString& name, const QString& proposal) override
    {
        clashQuestions.push_back({name, proposal});
        if (beforeClash) beforeClash();
        if (clashAnswers.empty()) return ClashAnswer{ClashChoice::Dismissed, QString()};
        ClashAnswer a = clashAnswers.front();
        clashAnswers.pop_front();
        return a;
    }
    int AskStop(const QString& name) override
    {
        stopQuestions.push_back(name);
        if (stopAnswers.empty()) return 0;
        const int a = stopAnswers.front();
        stopAnswers.pop_front();
        return a;
    }
    int AskReadError(const QString& message) override
    {
        readErrorQuestions.push_back(message);
        if (readErrorAnswers.empty()) return 10;
        const int a = readErrorAnswers.front();
        readErrorAnswers.pop_front();
        return a;
    }

    std::deque<ClashAnswer> clashAnswers;
    std::deque<int> stopAnswers;
    std::deque<int> readErrorAnswers;
    std::vector<QString> readErrorQuestions;
    std::vector<std::pair<QString, QString>> clashQuestions;
    std::vector<QString> stopQuestions;
    std::function<void()> beforeClash;
};

// A FAT-kind result built by hand: a root (id 1) and entries under it.
class HandStore {
public:
    HandStore()
    {
        FoundItemStore& store = App().Store();
        App().EntriesFoundCount = 0;
        store.ClearResults();
        store.ResetScanSession();
        store.AddRootEntry(1, QStringLiteral("VOLUME"));
    }
    ~HandStore() { App().Store().ClearResults(); }

    // A folder under parent.
    std::uint32_t Folder(std::uint32_t parent, const QString& name, bool deleted = false)
    {
        FoundItemRecord r;
        r.Id = nextId_++;
        r.ParentId = parent;
        r.Attributes = kAttrFolder;
        r.Flags = deleted ? kFlagDeleted : 0;
        add(r, name);
        return r.Id;
    }
    // A file under parent with its bytes; a DOS modification stamp when given.
    std::uint32_t File(MemoryScanner& scanner, std::uint32_t parent, const QString& name, const std::string& bytes,
                       bool deleted = false, std::uint64_t dosModified = 0, std::uint8_t attributes = kAttrFile,
                       const std::function<void(FoundItemRecord&)>& adjust = {})
    {
        FoundItemRecord r;
        r.Id = nextId_++;
        r.ParentId = parent;
        r.Attributes = attributes;
        r.Size = bytes.size();
        r.Flags = deleted ? kFlagDeleted : 0;
        r.ModifiedTime = dosModified;
        if (adjust) adjust(r);
        scanner.content[r.Id] = bytes;
        add(r, name);
        return r.Id;
    }
    static FoundItemRef* Ref(std::uint32_t id) { return App().Store().EntriesById().value(id); }
    static std::uint8_t TreeCode(std::uint32_t id) { return Ref(id)->Record().CheckTree; }

private:
    void add(FoundItemRecord& r, const QString& name)
    {
        const std::u16string text = name.toStdU16String();
        App().Store().AddFoundEntry(r, text.c_str(), 1);
    }
    std::uint32_t nextId_ = 2;
};

inline SavingRequest Request(const QString& destination, MemoryScanner& scanner, SavingAnswerer& answerer,
                             std::uint32_t itemCount)
{
    SavingRequest r;
    r.destination = destination;
    r.view = 1;
    r.rootId = kFatRootId;
    r.itemCount = itemCount;
    r.fileSystemCode = 2;
    r.store = &App().Store();
    r.scanner = &scanner;
    r.answerer = &answerer;
    return r;
}

inline SavingSummary RunSave(const SavingRequest& request)
{
    QSavingFilesThread thread;
    QString why;
    EXPECT_TRUE(thread.StartSaving(request, &why)) << why.toStdString();
    thread.wait();
    return thread.Summary();
}

// The run to its end, or a failure when it has not ended within `seconds`:
// a thread that never ends cannot be stopped, so the test program ends
// there.
inline SavingSummary RunSaveWithin(const SavingRequest& request, int seconds)
{
    auto* thread = new QSavingFilesThread;
    QString why;
    EXPECT_TRUE(thread->StartSaving(request, &why)) << why.toStdString();
    if (!thread->wait(QDeadlineTimer(qint64(seconds) * 1000))) {
        ADD_FAILURE() << "the save has not ended after " << seconds << " s";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    const SavingSummary summary = thread->Summary();
    delete thread;
    return summary;
}

inline QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// ---- Zip archives, read back by hand and by unzip and 7-Zip

// One entry as the central directory has it.
struct ZipEntryInfo {
    std::string name;
    int method = 0;
    std::uint64_t plain = 0, stored = 0, offset = 0;
    bool zip64Sizes = false;
};

// Walks the archive's central directory and each entry's local header and
// says what does not agree: the version needed, the flags, the method, the
// CRC, the sizes, the name; a data descriptor; Zip64 fields where no size
// or offset needs them (sizes: an entry under 4 GiB - 16 MiB), or none
// where one does. Empty when all is well.
inline std::string ZipLayoutProblems(const QString& path, std::vector<ZipEntryInfo>* entries = nullptr)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "cannot open the archive";
    const auto read = [&f](std::uint64_t at, std::size_t n) {
        f.seek(qint64(at));
        return f.read(qint64(n));
    };
    const auto u16 = [](const QByteArray& b, int at) { return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8); };
    const auto u32 = [&](const QByteArray& b, int at) { return std::uint32_t(u16(b, at)) | std::uint32_t(u16(b, at + 2)) << 16; };
    const auto u64 = [&](const QByteArray& b, int at) { return std::uint64_t(u32(b, at)) | std::uint64_t(u32(b, at + 4)) << 32; };
    const std::uint64_t size = std::uint64_t(f.size());
    const QByteArray end = read(size - 22, 22);
    if (end.size() != 22 || u32(end, 0) != 0x06054b50) return "no end record at the end";
    std::uint64_t count = u16(end, 10), dirOffset = u32(end, 16);
    const bool needs64 = count == 0xFFFF || dirOffset == 0xFFFFFFFFu;
    const QByteArray locator = read(size - 42, 20);
    const bool has64 = locator.size() == 20 && u32(locator, 0) == 0x07064b50;
    if (needs64 != has64) return "Zip64 end records where none is needed, or none where one is";
    if (has64) {
        const QByteArray end64 = read(u64(locator, 8), 56);
        if (end64.size() != 56 || u32(end64, 0) != 0x06064b50) return "no Zip64 end record where the locator says";
        count = u64(end64, 32);
        dirOffset = u64(end64, 48);
    }
    std::string problems;
    std::uint64_t at = dirOffset;
    for (std::uint64_t i = 0; i < count; ++i) {
        const QByteArray c = read(at, 46);
        if (c.size() != 46 || u32(c, 0) != 0x02014b50) return problems + "a broken central record; ";
        const int nameLen = u16(c, 28), extraLen = u16(c, 30), commentLen = u16(c, 32);
        const QByteArray tail = read(at + 46, std::size_t(nameLen + extraLen));
        ZipEntryInfo e;
        e.name = tail.left(nameLen).toStdString();
        e.method = u16(c, 10);
        e.stored = u32(c, 20);
        e.plain = u32(c, 24);
        e.offset = u32(c, 42);
        const QByteArray extra = tail.mid(nameLen);
        bool zip64Offset = false;
        for (int x = 0; x + 4 <= extra.size(); x += 4 + u16(extra, x + 2)) {
            if (u16(extra, x) != 1) continue;
            int field = x + 4;
            if (e.plain == 0xFFFFFFFFu) { e.plain = u64(extra, field); field += 8; e.zip64Sizes = true; }
            if (e.stored == 0xFFFFFFFFu) { e.stored = u64(extra, field); field += 8; }
            if (e.offset == 0xFFFFFFFFu) { e.offset = u64(extra, field); zip64Offset = true; }
        }
        const std::string who = "\"" + e.name + "\": ";
        if (e.zip64Sizes && e.plain < 0xFF000000u) problems += who + "Zip64 sizes that no size needs; ";
        if (!e.zip64Sizes && (e.plain >= 0xFFFFFFFFu || e.stored >= 0xFFFFFFFFu)) problems += who + "sizes without Zip64; ";
        if (zip64Offset != (e.offset >= 0xFFFFFFFFu)) problems += who + "a Zip64 offset where none is needed; ";
        const QByteArray l = read(e.offset, 30);
        if (l.size() != 30 || u32(l, 0) != 0x04034b50) {
            problems += who + "no local header; ";
        } else {
            const int lName = u16(l, 26), lExtra = u16(l, 28);
            const QByteArray lTail = read(e.offset + 30, std::size_t(lName + lExtra));
            if (u16(l, 4) != u16(c, 6)) problems += who + "version needed differs; ";
            if (u16(l, 6) != u16(c, 8)) problems += who + "flags differ; ";
            if (u16(l, 6) & 8) problems += who + "a data descriptor; ";
            if (u16(l, 8) != u16(c, 10)) problems += who + "method differs; ";
            if (u32(l, 14) != u32(c, 16)) problems += who + "CRC differs; ";
            if (u32(l, 18) != u32(c, 20) || u32(l, 22) != u32(c, 24)) problems += who + "sizes differ; ";
            if (lTail.left(lName) != tail.left(nameLen)) problems += who + "name differs; ";
            bool local64 = false;
            const QByteArray lx = lTail.mid(lName);
            for (int x = 0; x + 4 <= lx.size(); x += 4 + u16(lx, x + 2))
                if (u16(lx, x) == 1) {
                    local64 = true;
                    if (u16(lx, x + 2) < 16 || u64(lx, x + 4) != e.plain || u64(lx, x + 12) != e.stored)
                        problems += who + "local Zip64 sizes differ; ";
                }
            if (local64 != e.zip64Sizes) problems += who + "Zip64 sizes in one header only; ";
        }
        if (entries) entries->push_back(e);
        at += 46 + std::uint64_t(nameLen + extraLen + commentLen);
    }
    return problems;
}

// What `unzip -t` and `7z t` say against the archive; empty when both pass
// without an error or a warning.
inline std::string ZipToolProblems(const QString& path)
{
    std::string problems;
    QProcess unzip;
    unzip.setProcessChannelMode(QProcess::MergedChannels);
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), path});
    if (!unzip.waitForFinished(600000) || unzip.exitCode() != 0)
        problems += "unzip -t: " + unzip.readAll().toStdString();
    QProcess seven;
    seven.setProcessChannelMode(QProcess::MergedChannels);
    seven.start(QStringLiteral("7z"), {QStringLiteral("t"), path});
    const bool finished = seven.waitForFinished(600000);
    const QByteArray out = seven.readAll();
    if (!finished || seven.exitCode() != 0 || !out.contains("Everything is Ok") || out.contains("Warning") ||
        out.contains("WARNING") || out.contains("Error") || out.contains("ERROR"))
        problems += "7z t: " + out.toStdString();
    return problems;
}

// The regular files below a folder: path below it -> bytes.
inline std::map<QString, QByteArray> TreeFiles(const QString& dir)
{
    std::map<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        files[QDir(dir).relativeFilePath(path)] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    return files;
}

// Extracts an archive into a folder with unzip; true when unzip says so.
inline bool Unzip(const QString& archive, const QString& into)
{
    QDir().mkpath(into);
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-q"), QStringLiteral("-o"), archive, QStringLiteral("-d"), into});
    return unzip.waitForFinished(600000) && unzip.exitCode() == 0;
}

// Resets the worker flags after each test.
class SavingTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dest.isValid());
        App().SetWorkerEnded();
    }
    void TearDown() override { App().SetWorkerEnded(); }
    QString Root() const { return dest.path() + QStringLiteral("/#Root"); }
    QTemporaryDir dest;
};

}  // namespace savingtest
