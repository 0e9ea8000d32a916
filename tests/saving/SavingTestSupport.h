#pragma once
// Shared pieces of the saving tests: a scanner whose items' bytes are held
// in memory (with a hook between blocks), a scripted answerer, a store
// filled by hand, and a run of the saving thread to its end.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <deque>
#include <functional>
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
// (inside one block): reported before its block, delivered as zeros.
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
            if (!stream.Put(reinterpret_cast<const std::uint8_t*>(piece.data()), n)) return true;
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
