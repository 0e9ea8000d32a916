/*
 * A test drives the store of the StoreTest fixture directly, and what the store reports comes back
 * through RecordingSink, whose lists the test then compares. The store's clock and settings reader
 * are lambdas over members of the fixture, so time moves only when a test changes nowMs. The
 * context behind App() is global and outlives a test, which is why both SetUp and TearDown reset
 * parts of it.
 */
#pragma once
// Helpers shared by the store tests: a sink that records what the adders
// ask of the results window, record builders, and a fixture that puts the
// application context and the settings into a known state.

#include <gtest/gtest.h>

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "devices/GlobalApp.h"
#include "devices/Settings.h"
#include "store/FoundItemStore.h"

struct RecordingSink : ResultsSink {
    std::vector<std::string> events;  // in the order they came
    std::vector<TreeChange> changes;
    std::vector<std::size_t> batchSizes;
    std::vector<std::uint32_t> expands;
    // Plain pointers to records the sink does not own: compare them freely, but follow one only
    // while its record still exists.
    std::vector<std::pair<const FoundItemRecord*, int>> previews;
    QString status, phaseTitle, phaseBody;

    void TreeChanged(std::vector<TreeChange> batch) override
    {
        // The changes of all batches end up in one flat list, so these sizes alone keep the
        // borders: {2, 1} means that the first two changes came together.
        batchSizes.push_back(batch.size());
        for (TreeChange& c : batch) {
            // The event text is made before the move below, which may leave c emptied.
            events.push_back((c.type == TreeChange::Type::Add ? "add:" : "rename:") + std::to_string(c.id));
            changes.push_back(std::move(c));
        }
    }
    void SetStatusText(const QString& text) override { status = text; }
    void SetPhaseMessage(const QString& title, const QString& body) override
    {
        phaseTitle = title;
        phaseBody = body;
    }
    void ExpandTreeTo(std::uint32_t id) override
    {
        expands.push_back(id);
        events.push_back("expand:" + std::to_string(id));
    }
    void StartPreview(const FoundItemRecord* record, int kind) override { previews.emplace_back(record, kind); }

    // Finds the first Add of this id, or null if none came; renames are passed over. The pointer
    // goes into changes, so a later TreeChanged can invalidate it.
    const TreeChange* added(std::uint32_t id) const
    {
        for (const TreeChange& c : changes)
            if (c.type == TreeChange::Type::Add && c.id == id) return &c;
        return nullptr;
    }
};

inline FoundItemRecord FolderRecord(std::uint32_t id, std::uint32_t parent, std::uint64_t start = 0)
{
    FoundItemRecord r;
    r.Id = id;
    r.ParentId = parent;
    r.Start = start;
    r.Attributes = kAttrFolder;
    return r;
}

inline FoundItemRecord FileRecord(std::uint32_t id, std::uint32_t parent, std::uint64_t size = 1000,
                                  std::uint64_t start = 0)
{
    FoundItemRecord r;
    r.Id = id;
    r.ParentId = parent;
    r.Size = size;
    r.Start = start;
    r.Attributes = kAttrFile;
    return r;
}

inline std::vector<std::uint32_t> Ids(const QList<FoundItemRef*>& refs)
{
    std::vector<std::uint32_t> out;
    for (const FoundItemRef* r : refs) out.push_back(r->Record().Id);
    return out;
}

inline std::vector<std::uint32_t> Values(const QList<std::uint32_t>& v)
{
    return std::vector<std::uint32_t>(v.begin(), v.end());
}

class StoreTest : public testing::Test {
protected:
    // The sink, the clock and the reader go in before ResetScanSession, so the session starts with
    // the test's own.
    void SetUp() override
    {
        GlobalApp& app = App();
        app.ImageMode = 0;
        app.ResultsFromScanFile = 0;
        app.SetScanRunning(false, false);
        app.RecoveryCategoryFlags = {};
        app.SelectedExtensionList.clear();
        store.SetResultsSink(&sink);
        store.SetClock([this] { return nowMs; });
        store.SetScanSettingsReader([this] { return settings; });
        store.ResetScanSession();
    }
    void TearDown() override
    {
        App().SetScanRunning(false, false);
        App().RecoveryCategoryFlags = {};
        App().SelectedExtensionList.clear();
    }

    void ShowPreviewDuringScanning(bool on)
    {
        settings.showPreviewDuringScanning = on;
        // The store is told to refresh only after the field has changed; in the other order it
        // would read the old value.
        store.RefreshScanSettings();
    }

    // A FAT root, then entries counted as a scanner counts them.
    void StartFatScan(const QString& rootName = QStringLiteral("Data (E:)"))
    {
        App().EntriesFoundCount = 1;
        store.AddRootEntry(1, rootName);
        App().EntriesFoundCount = 2;
    }

    // Declared before store, hence destroyed after it: the store holds this address.
    RecordingSink sink;
    FoundItemStore store;
    std::int64_t nowMs = 1'000'000;
    ScanSettings settings;
};
