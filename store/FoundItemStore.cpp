/*
 * Keeps the entries a scan finds in append-only chunks and links them into index chains by id, by
 * parent or file type, and by start location. An adder takes the lock alone, appends an entry,
 * types it if it is a file, links it, and queues changes for the folder tree. What the results
 * window must hear is gathered meanwhile and delivered once the lock is released. A root has to be
 * added first, since the other adders record nothing until it has opened the list. The chains hold
 * entry numbers, not pointers, and run from the newest entry to the oldest.
 */
#include "store/FoundItemStore.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstring>

#include "devices/GlobalApp.h"
#include "devices/Settings.h"
#include "devices/TimeConvert.h"

using found_item_store_detail::kEnd;

namespace {

// Entry 70000 lies in chunk 1 at slot 4464 (70000 - 65536). Whole chunks are added as the store
// grows, so entries never move and pointers to them stay good.
constexpr std::uint32_t kEntriesPerChunk = 1u << 16;
constexpr std::size_t kNameChunkUnits = std::size_t(1) << 20;
constexpr std::size_t kTreeBatchSize = 512;
constexpr std::int64_t kTreeBatchMs = 100;
constexpr std::int64_t kSettingsMs = 1000;
constexpr std::uint32_t kClockCheckEvery = 64;
constexpr std::uint64_t kLargestPreviewBytes = 2097152;
// The highest index, 0x7FFFFFFD, gives the link 0xFFFFFFFB once shifted and tagged with the type
// bit, so no link of an entry can be mistaken for the end mark.
constexpr std::uint32_t kMaxEntries = 0x7FFFFFFEu;  // two links per entry share 32 bits

// Which indexes hold an entry (FoundItemRef::indexFlags_).
enum : std::uint8_t {
    kInParentIds = 0x01,      // ParentIdById holds its parent id
    kTypeInParentIds = 0x02,  // ParentIdById holds its file type
    kInChildren = 0x04,       // ChildrenByParentId under its parent id
    kInTypeChildren = 0x08,   // ChildrenByParentId and EntriesByTypeId under its file type
    kInStarts = 0x10,         // ParentByStart
    kTypedAsAdded = 0x20,     // typed when appended (kept when the type indexes are emptied)
};

QString tr(const char* text)
{
    return QCoreApplication::translate("ScanResults", text);
}

QString decimal(std::uint32_t id)
{
    return QString::number(id);
}

std::size_t nameUnits(const char16_t* name)
{
    return WideNameLength(name);
}

TreeIcon folderIcon(const FoundItemRecord& r)
{
    return (r.Flags & kFlagDeleted) ? TreeIcon::FolderDeleted : TreeIcon::Folder;
}

TreeIcon discIcon(const FoundItemRecord& r)
{
    // The id ranges follow the counters that CreateDiscRoot sets: sessions from 2, tracks from 101
    // and disc file systems from 201. Ids from 500 up are shown as ordinary contents.
    const std::uint32_t id = r.Id;
    if (id == 0) return TreeIcon::None;
    if (id < 100) return TreeIcon::Session;
    if (id < 200) return TreeIcon::Track;
    if (id < 500) {
        switch (r.DiscMode & 0x0F) {
        case 0: return TreeIcon::BootImage;
        case 1: return TreeIcon::Iso9660;
        case 2: return TreeIcon::Joliet;
        case 3: return TreeIcon::Udf;
        case 4: return TreeIcon::Hfs;
        default: return TreeIcon::None;
        }
    }
    // The audio marks are the two highest bits, so this comparison is true exactly when at least
    // one of them is set.
    if (r.Attributes >= kAttrAudioTrack) return TreeIcon::AudioTrack;
    return folderIcon(r);
}

// Takes a count off a found total without wrapping below zero.
template <typename T, typename U>
void subtractFloor(std::atomic<T>& total, U amount)
{
    // A failed exchange reloads old, so each retry subtracts from the latest total. Taking 8 from
    // a total of 5 stores 0.
    T old = total.load();
    while (!total.compare_exchange_weak(old, old >= T(amount) ? T(old - T(amount)) : T(0))) {
    }
}

// The category filter of disc entries: some categories chosen, not all data.
bool discCategoryFilterActive()
{
    // Flags 2 and 3 do not switch the filter on by themselves.
    const auto& f = App().RecoveryCategoryFlags;
    return f[0] == 0 && (f[1] == 1 || f[4] == 1 || f[5] == 1 || f[6] == 1 || f[7] == 1);
}

}  // namespace

// ---- Names

class FoundItemStore::NamePool {
public:
    // Stores the text behind its length unit and before a NUL; returns the
    // text's first unit.
    const char16_t* add(QStringView text)
    {
        // The length is kept in one 16-bit unit, so a longer text is cut at 65535 units.
        const std::size_t n = std::min<std::size_t>(std::size_t(text.size()), 0xFFFF);
        const std::size_t need = n + 2;
        // A text never spans two chunks; when it does not fit, the rest of the current chunk stays
        // unused. "abc" needs five units: the length 3, the three letters and the NUL.
        if (chunks_.empty() || used_ + need > chunkUnits_) {
            chunkUnits_ = std::max(kNameChunkUnits, need);
            chunks_.emplace_back(chunkUnits_ * sizeof(char16_t));
            used_ = 0;
            bytes_ += chunkUnits_ * sizeof(char16_t);
        }
        char16_t* p = static_cast<char16_t*>(chunks_.back().data()) + used_;
        p[0] = char16_t(n);
        if (n) std::memcpy(p + 1, text.utf16(), n * sizeof(char16_t));
        p[n + 1] = 0;
        used_ += need;
        // The caller gets the first letter, and the length is found one unit before it.
        return p + 1;
    }
    // Counts whole chunks as reserved, not the units used in them.
    std::size_t bytes() const { return bytes_; }

private:
    std::vector<LargeBlock> chunks_;
    std::size_t used_ = 0;
    std::size_t chunkUnits_ = 0;
    std::size_t bytes_ = 0;
};

// ---- Handle

void FoundItemRef::SetCheckCode(int view, std::uint8_t code)
{
    // The view numbers are those of ResultView: 1 folder tree, 2 file types, 3 deleted files.
    // Another number changes nothing.
    switch (view) {
    case 1: record_.CheckTree = code; break;
    case 2: record_.CheckTypes = code; break;
    case 3: record_.CheckDeleted = code; break;
    default: break;
    }
}

// What an adder asks of the results window, delivered after the store's
// lock is released.
struct FoundItemStore::Effects {
    ResultsSink* sink = nullptr;
    std::vector<TreeChange> batch;
    bool hasBatch = false;
    std::uint32_t expandId = 0;
    bool expand = false;
    // Points into the store's own entry, so it is good only until ClearResults frees the chunks.
    const FoundItemRecord* preview = nullptr;
    int previewKind = 0;
    QString status;
    QString phaseTitle;
    QString phaseBody;
};

// ---- Construction

FoundItemStore::FoundItemStore() : names_(std::make_unique<NamePool>())
{
    // With a sink that does nothing as the default, sink_ is never null and adders need no test
    // for it.
    static NullResultsSink nullSink;
    sink_ = &nullSink;
}

// Defined here because NamePool is complete only in this source file, and the unique_ptr needs the
// complete type to delete it.
FoundItemStore::~FoundItemStore() = default;

void FoundItemStore::SetResultsSink(ResultsSink* sink)
{
    static NullResultsSink nullSink;
    // An adder that copied the earlier sink before this lock still delivers to it afterwards, so
    // the earlier sink must outlive a delivery under way.
    std::unique_lock l(lock_);
    sink_ = sink ? sink : &nullSink;
}

void FoundItemStore::ReleaseResultsSink(const ResultsSink* sink)
{
    static NullResultsSink nullSink;
    std::unique_lock l(lock_);
    // Lets go only of the sink named, so a window that closes late does not cut off the one that
    // has replaced it.
    if (sink_ == sink) sink_ = &nullSink;
}

void FoundItemStore::SetRootSourceProvider(std::function<RootSource()> provider)
{
    std::unique_lock l(lock_);
    rootSource_ = std::move(provider);
}

void FoundItemStore::SetClock(std::function<std::int64_t()> nowMs)
{
    std::unique_lock l(lock_);
    clock_ = std::move(nowMs);
}

std::int64_t FoundItemStore::nowMs() const
{
    // Takes no lock of its own, because adders call it while they hold lock_.
    if (clock_) return clock_();
    using namespace std::chrono;
    // The steady clock keeps the waiting times right when the system time is changed.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

ScanSettings ReadScanSettings()
{
    ScanSettings s;
    auto program = OpenProgramSettings();
    // A missing or unreadable value converts to 0, which the tests below treat as not set.
    const int expand = program->value(QStringLiteral("TreeExpandCount")).toInt();
    const std::uint32_t preview = program->value(QStringLiteral("PreviewCount")).toUInt();
    // A missing, zero (or negative) value means the default.
    if (expand > 0) s.treeExpandCount = expand;
    if (preview) s.previewCount = preview;
    s.showPreviewDuringScanning =
        OpenInfoSettings()->value(QStringLiteral("ShowPreviewDuringScanning"), false).toBool();
    return s;
}

void FoundItemStore::SetScanSettingsReader(std::function<ScanSettings()> reader)
{
    // An empty function brings ReadScanSettings back, as RefreshScanSettings tests for it.
    settingsReader_ = std::move(reader);
}

void FoundItemStore::RefreshScanSettings()
{
    // Both counts are used as divisors of a remainder, so a zero from a custom reader has to be
    // replaced here: by 512 for the tree and by 10 for the preview.
    const ScanSettings s = settingsReader_ ? settingsReader_() : ReadScanSettings();
    treeExpandCount_ = s.treeExpandCount > 0 ? s.treeExpandCount : 512;
    previewCount_ = s.previewCount ? s.previewCount : 10;
    showPreview_ = s.showPreviewDuringScanning;
    settingsReadMs_ = nowMs();
}

void FoundItemStore::refreshSettingsIfStale()
{
    // The clock is looked at every so many entries only.
    if (++addsSinceClockCheck_ < kClockCheckEvery) return;
    // Reached on every 64th call. Settings are then read again if the last reading is at least a
    // second old, so a change made during a scan takes effect without a settings access for each
    // entry.
    addsSinceClockCheck_ = 0;
    if (nowMs() - settingsReadMs_ >= kSettingsMs) RefreshScanSettings();
}

// ---- Storage

FoundItemRef& FoundItemStore::item(std::uint32_t index) const
{
    // There is no range check: the index must be below itemCount_. The entry comes back writable
    // even from a const store, which the index views rely on.
    return static_cast<FoundItemRef*>(chunks_[index / kEntriesPerChunk].data())[index % kEntriesPerChunk];
}

FoundItemRef* FoundItemStore::EntryAt(std::uint32_t index)
{
    // Gives null past the end. The pointer stays good while entries are added, until ClearResults.
    return index < itemCount_ ? &item(index) : nullptr;
}

const FoundItemRef* FoundItemStore::EntryAt(std::uint32_t index) const
{
    return index < itemCount_ ? &item(index) : nullptr;
}

void FoundItemStore::setName(FoundItemRef& ref, QStringView name)
{
    // The earlier text of a renamed entry stays in the pool until ClearResults, so a name pointer
    // taken before still reads the old name.
    ref.name_ = names_->add(name);
}

// A new list element and its handle, made from the record; an empty name
// becomes the id in decimal. Link slots are not carried over.
std::uint32_t FoundItemStore::newEntry(const FoundItemRecord& record, QStringView name)
{
    // True at counts 0, 65536, 131072 and so on, when the last chunk is full or there is none yet.
    // The entry is built in raw memory that is later freed without a destructor call, so
    // FoundItemRef must not own anything.
    if (itemCount_ % kEntriesPerChunk == 0) chunks_.emplace_back(kEntriesPerChunk * sizeof(FoundItemRef));
    const std::uint32_t index = itemCount_++;
    FoundItemRef& ref = *new (&item(index)) FoundItemRef;
    ref.record_ = record;
    ref.record_.NextLink = ref.record_.SpareLink = ref.record_.TreeItem = ref.record_.NameSlot = 0;
    // No index holds the entry yet. Each insertion sets its own bit, and lookups go by these bits
    // rather than by the links.
    ref.indexFlags_ = 0;
    ref.parentLink_ = ref.typeLink_ = ref.nextById_ = kEnd;
    if (name.isEmpty()) {
        const QString id = decimal(record.Id);
        setName(ref, id);
    } else {
        setName(ref, name);
    }
    return index;
}

// The root starts the list again: the list is the root and every entry
// appended after it.
void FoundItemStore::restartList(std::uint32_t rootIndex)
{
    // Entries of earlier scans stay in storage and in the indexes; they merely fall outside the
    // list.
    listStart_ = rootIndex;
    listActive_ = true;
}

// The entry is complete as appended; remember its view bytes when they are
// not the usual ones.
void FoundItemStore::finishEntry(std::uint32_t index)
{
    // Must come after recordTyped, whose mark decides which CheckTypes value is usual. Keeping
    // only the exceptions saves five bytes for each ordinary entry, and FoundItemListElement works
    // the usual values out again.
    const FoundItemRef& ref = item(index);
    const FoundItemRecord& r = ref.record_;
    const std::uint8_t typed = (ref.indexFlags_ & kTypedAsAdded) ? kChecked : 0;
    if (r.CheckTree != kChecked || r.CheckTypes != typed || r.CountedIn || r.CheckDeleted || r.DeletedListMember)
        unusualAsAdded_.insert(index, {r.CheckTree, r.CheckTypes, r.CountedIn, r.CheckDeleted, r.DeletedListMember});
}

void FoundItemStore::insertById(std::uint32_t index)
{
    // The new entry goes in front of the chain, so a lookup meets the newest holder of an id
    // first. The reference is used before anything else is added to the map, since growth would
    // move its slots.
    std::uint32_t& head = byId_.at(item(index).record_.Id);
    item(index).nextById_ = head;  // kEnd when the key is new
    head = index;
}

void FoundItemStore::insertChild(std::uint32_t key, std::uint32_t index, bool typeLink)
{
    // A typed file sits in two chains of this one map, under its parent id and under its file
    // type, so it needs two next links. The low bit of a link says which one to follow: entry 5 is
    // linked as 11 through its type and as 10 through its parent.
    FoundItemRef& ref = item(index);
    std::uint32_t& head = children_.at(key);
    (typeLink ? ref.typeLink_ : ref.parentLink_) = head;
    head = (index << 1) | (typeLink ? 1u : 0u);
    ref.indexFlags_ |= typeLink ? kInTypeChildren : kInChildren;
}

void FoundItemStore::insertByStart(std::uint32_t index)
{
    // Until the first lookup by start the mark is all that is kept, and ensureStartIndex builds
    // the chains from it. After that each new entry is linked at once.
    item(index).indexFlags_ |= kInStarts;
    if (startIndexBuilt_.load(std::memory_order_acquire)) linkByStart(index);
}

void FoundItemStore::linkByStart(std::uint32_t index)
{
    // The links run parallel to the entries. Roots have no start link, so the list can lag behind:
    // with 3 links and entry 5 it grows to 6, and the gap is filled with end marks.
    if (nextByStart_.size() == index)
        nextByStart_.push_back(kEnd);
    else if (nextByStart_.size() < index)
        nextByStart_.resize(std::size_t(index) + 1, kEnd);
    std::uint32_t& head = byStart_.at(item(index).record_.Start);
    nextByStart_[index] = head;
    head = index;
}

// Readers may race each other here (both under the shared lock), never the
// adding thread, which holds the lock alone.
void FoundItemStore::ensureStartIndex() const
{
    if (startIndexBuilt_.load(std::memory_order_acquire)) return;
    // The flag is tested again under the mutex because another reader may have built the index
    // while this one waited.
    std::lock_guard guard(startIndexMutex_);
    if (startIndexBuilt_.load(std::memory_order_relaxed)) return;
    auto* self = const_cast<FoundItemStore*>(this);
    // Sized for every entry first, so linkByStart does not have to grow it. Going through the
    // entries in rising order leaves the newest at the head, the same order as linking them one at
    // a time.
    self->nextByStart_.assign(itemCount_, kEnd);
    for (std::uint32_t i = 0; i < itemCount_; ++i)
        if (item(i).indexFlags_ & kInStarts) self->linkByStart(i);
    // Set last and with release order, so a reader that sees the flag also sees the finished
    // chains.
    startIndexBuilt_.store(true, std::memory_order_release);
}

// The insertions every adder of files and folders makes, in its order:
// a typed file under its file type first, then the entry under its id, its
// parent id under its id, the entry under its parent id, and its parent id
// under its start location.
void FoundItemStore::insertIndexes(std::uint32_t index)
{
    FoundItemRef& ref = item(index);
    // The mark comes from recordTyped, which therefore has to run before this.
    if (ref.indexFlags_ & kTypeInParentIds) insertChild(std::uint32_t(ref.record_.FileType), index, true);
    insertById(index);
    ref.indexFlags_ |= kInParentIds;
    insertChild(ref.record_.ParentId, index, false);
    insertByStart(index);
}

std::uint32_t FoundItemStore::addTreeNode(std::uint32_t itemIndex, std::uint32_t parentNode, TreeIcon icon,
                                          bool sizeFirstColumn)
{
    // A node's number is its position in tree_. Nodes are never removed singly, so numbers stay
    // good until the tree is cleared.
    const std::uint32_t node = std::uint32_t(tree_.size());
    tree_.push_back({itemIndex, parentNode});
    const FoundItemRef& ref = item(itemIndex);
    // A new key comes back holding the empty mark and must be given a value at once, or the map
    // would treat its slot as free. When several nodes share an id the first one keeps it, and
    // later children go under that node.
    std::uint32_t& first = treeNodeById_.at(ref.record_.Id);
    if (first == FlatIndex<std::uint32_t>::kEmpty) first = node;

    TreeChange c;
    c.type = TreeChange::Type::Add;
    c.icon = icon;
    c.sizeFirstColumn = sizeFirstColumn;
    c.node = node;
    c.parentNode = parentNode;
    c.id = ref.record_.Id;
    c.parentId = ref.record_.ParentId;
    c.name = ref.NameText();
    c.entry = &ref;
    // Only queued here; maybeFlush decides when the window receives it.
    pendingTree_.push_back(std::move(c));
    return node;
}

std::uint32_t FoundItemStore::TreeNodeParent(std::uint32_t node) const
{
    // The root's parent is kNoTreeNode as well, so a walk up the tree ends there by itself.
    return node < tree_.size() ? tree_[node].parentNode : kNoTreeNode;
}

const FoundItemRef* FoundItemStore::TreeNodeEntry(std::uint32_t node) const
{
    return node < tree_.size() ? &item(tree_[node].item) : nullptr;
}

std::uint32_t FoundItemStore::TreeNodeOfId(std::uint32_t id) const
{
    const std::uint32_t node = treeNodeById_.find(id);
    // Translates the map's empty mark into the store's own value for no node.
    return node == FlatIndex<std::uint32_t>::kEmpty ? kNoTreeNode : node;
}

void FoundItemStore::maybeFlush(Effects& fx, bool force)
{
    // Called with the lock held. 512 waiting changes go out at once; fewer go out when a 64th
    // check finds that 100 ms have passed since the last batch. Batching spares the window a call
    // for each folder.
    if (pendingTree_.empty()) return;
    if (!force && pendingTree_.size() < kTreeBatchSize) {
        // Items that wait too long go out anyway; the clock is looked at
        // every so many calls only.
        if (++flushChecks_ < kClockCheckEvery) return;
        flushChecks_ = 0;
        if (nowMs() - lastFlushMs_ < kTreeBatchMs) return;
    }
    // The batch in fx is still empty, so the swap leaves an empty queue without copying any
    // change.
    fx.batch.swap(pendingTree_);
    fx.hasBatch = true;
    lastFlushMs_ = nowMs();
}

void FoundItemStore::deliver(Effects& fx)
{
    // Must run without lock_, so that the sink may call back into the store. Tree changes go
    // first, because a folder can be expanded only once the window knows it.
    ResultsSink* sink = fx.sink;
    if (!sink) return;
    if (fx.hasBatch) sink->TreeChanged(std::move(fx.batch));
    // A null string means no text was set, which is different from an empty one.
    if (!fx.status.isNull()) sink->SetStatusText(fx.status);
    if (!fx.phaseTitle.isNull()) sink->SetPhaseMessage(fx.phaseTitle, fx.phaseBody);
    if (fx.expand) sink->ExpandTreeTo(fx.expandId);
    if (fx.preview) sink->StartPreview(fx.preview, fx.previewKind);
}

void FoundItemStore::FlushTreeChanges()
{
    Effects fx;
    {
        std::unique_lock l(lock_);
        // Adders send a short batch only while they keep being called, so the last changes of a
        // scan wait until this is called.
        fx.sink = sink_;
        maybeFlush(fx, true);
    }
    deliver(fx);
}

// ---- Roots

QString RootEntryName(const RootSource& s)
{
    switch (s.nodeType) {
    case 1: case 2: case 3: case 13: case 14: case 17: case 18: case 19: {
        // Label "Data" and root "C:\" give "Data (C:)".
        QString root = s.volumeRoot;
        root.remove(u'\\');
        return s.volumeLabel + QStringLiteral(" (") + root + u')';
    }
    case 6: case 7: case 8: case 9: case 10:
        return s.displayName;
    case 0:
        // Without a model and a serial the name is "(Untitled Disk)"; with both it is the model
        // followed by the serial in brackets. A disk without disk information falls through to the
        // general name.
        if (s.hasDiskInfo)
            return s.model + (s.model.isEmpty() ? QStringLiteral("(") : QStringLiteral(" (")) +
                   (s.serial.isEmpty() ? tr("Untitled Disk") : s.serial) + u')';
        break;
    default:
        break;
    }
    return tr("Root");
}

void FoundItemStore::AddRootEntry(int kind)
{
    std::function<RootSource()> provider;
    {
        // The provider is copied under the lock but called after it, so it may use the store
        // itself.
        std::shared_lock l(lock_);
        provider = rootSource_;
    }
    AddRootEntry(kind, RootEntryName(provider ? provider() : CurrentRootSource()));
}

void FoundItemStore::AddRootEntry(int kind, const QString& name)
{
    // Read before the lock is taken, so readers do not wait for the settings.
    RefreshScanSettings();
    Effects fx;
    {
        std::unique_lock l(lock_);
        fx.sink = sink_;
        FoundItemRecord r;
        // The id has to match what AddFoundEntry puts in for a parent id of 0: 5 for kind 2,
        // otherwise 1. The first folders find their tree node through it.
        r.Id = kind == 2 ? kNtfsRootId : kFatRootId;
        r.Attributes = kAttrFolder;
        r.CheckTree = kChecked;
        const std::uint32_t index = newEntry(r, name);
        restartList(index);
        const std::uint32_t node = addTreeNode(index, kNoTreeNode, TreeIcon::Folder, true);
        // Node numbers start at 0, so the slot holds the number plus one and 0 can mean no node.
        item(index).record_.TreeItem = node + 1;
        rootTreeItem_ = node;
        // The root is filed under key 0 and under its id only. It gets no start link and no parent
        // id in the index, so UpdateEntryName finds it through key 0 instead.
        insertChild(0, index, false);
        insertById(index);
        finishEntry(index);
        // Sent at once, so the window shows the root before the first batch has filled.
        maybeFlush(fx, true);
    }
    if (App().DeepScanRunning()) {
        App().TreeBuildStarted = 1;
        fx.status = tr("Creating Tree");
        fx.phaseTitle = tr("Brisnel Kelvarinthos Windows is listing all recoverable data for your preview.");
        fx.phaseBody = tr("Please wait.");
    }
    deliver(fx);
}

void FoundItemStore::CreateDiscRoot(const QString& name)
{
    RefreshScanSettings();
    Effects fx;
    {
        std::unique_lock l(lock_);
        fx.sink = sink_;
        // Each counter holds the last id given out, so the first session gets 2, the first track
        // 101 and the first disc file system 201. These starts must stay in line with the ranges
        // in discIcon.
        lastSessionId_ = 1;
        lastTrackId_ = 100;
        lastDiscRootId_ = 200;
        FoundItemRecord r;
        r.Id = kDiscRootId;
        r.Attributes = kAttrFolder;
        r.Flags = kFlagContiguous;
        r.CheckTree = kChecked;
        const std::uint32_t index = newEntry(r, name);
        restartList(index);
        // The icon is given directly, because discIcon would take id 1 for a session.
        const std::uint32_t node = addTreeNode(index, kNoTreeNode, TreeIcon::None, true);
        item(index).record_.TreeItem = node + 1;
        rootTreeItem_ = node;
        insertChild(0, index, false);
        insertById(index);
        finishEntry(index);
        maybeFlush(fx, true);
    }
    deliver(fx);
}

// ---- File-system entries

std::uint32_t FoundItemStore::makePlaceholder(std::uint32_t parentId)
{
    // Without a root there is no node 0 to hang the folder from.
    if (tree_.empty()) return kNoTreeNode;
    FoundItemRecord r;
    r.ParentId = 1;
    r.Start = 1;
    r.Id = parentId;
    r.Attributes = kAttrFolder;
    r.CheckTree = kChecked;
    const QString name = tr("Folder") + u' ' + decimal(parentId);
    const std::uint32_t index = newEntry(r, name);
    ++appendedRecordCount_;
    const std::uint32_t node = addTreeNode(index, 0, TreeIcon::Folder, true);
    item(index).record_.TreeItem = node + 1;
    insertIndexes(index);
    finishEntry(index);
    return node;
}

void FoundItemStore::countFileAdded()
{
    // The first file of a scan starts the clock that paces the running preview.
    if (++App().AddedEntryCount == 1) {
        previewClockRunning_ = true;
        previewClockStartMs_ = nowMs();
    }
}

// Category and file type of a file; a file with both is typed: the list
// element and its copy say so, and the type is filed under its category.
void FoundItemStore::recordTyped(FoundItemRef& ref, QStringView name, FileCategoryId& category)
{
    FileTypeId type = 0;
    fileTypes_.Classify(name, category, type);
    // A name without a dot has category 0, so such a file stays untyped and appears under its
    // parent only.
    if (category == 0 || type == 0) return;
    ref.record_.Kind = kKindTyped;
    ref.record_.FileType = type;
    ref.record_.CheckTypes = kChecked;
    ref.indexFlags_ |= kTypedAsAdded;
    // Each type is listed once, in the order of first appearance.
    if (!typeIdSeen_.contains(type)) {
        typeIdSeen_.insert(type);
        typeIdList_.append(type);
        typeIdsByCategory_[category].append(type);
    }
    categorySet_.insert(category);
    // Tells insertIndexes to file the entry under its type as well.
    ref.indexFlags_ |= kTypeInParentIds;
}

void FoundItemStore::runningPreview(const FoundItemRef& ref, FileCategoryId category, int kind, Effects& fx)
{
    // The cheap tests come first, since this runs for each file added.
    if (!showPreview_ || (ref.record_.Attributes & kAttrFolder) || category == 0) return;
    if (IsImageFileName(QStringView(ref.name_, qsizetype(ref.NameLength()))) != kCategoryPhotos) return;
    // A picture of exactly 2097152 bytes is still shown.
    if (ref.record_.Size > kLargestPreviewBytes || !previewClockRunning_) return;
    const std::int64_t s = (nowMs() - previewClockStartMs_) / 1000;
    if (s <= 0) return;
    const std::int64_t m = s % 3600;
    // With a count of 10, a picture added at second 80 starts a preview (80 % 60 = 20) and one at
    // second 75 does not. Nothing starts during the first second.
    if ((m % 60) % previewCount_ == 0) {
        fx.preview = &ref.record_;
        fx.previewKind = kind;
    }
    // A picture that gets this far in the 30th minute starts the clock again.
    if (m / 60 == 30) previewClockStartMs_ = nowMs();
}

void FoundItemStore::AddFoundEntry(FoundItemRecord& record, const char16_t* name, int kind)
{
    refreshSettingsIfStale();
    Effects fx;
    {
        std::unique_lock l(lock_);
        fx.sink = sink_;
        // The caller's record is changed too: its check code here, and below a parent id of 0
        // becomes the root's id.
        record.CheckTree = kChecked;

        std::uint32_t placeholderNode = kNoTreeNode;
        if (kind == 2) {
            if (record.ParentId == 0) record.ParentId = kNtfsRootId;
        } else if (kind == 1 || kind == 3) {
            if (record.ParentId == 0)
                record.ParentId = kFatRootId;
            else if (App().EntriesFoundCount == 1 && record.ParentId != 1)
                placeholderNode = makePlaceholder(record.ParentId);
        }

        const std::size_t units = nameUnits(name);
        QString idName;
        QStringView entryName;
        // Every name a file system allows is kept, to its 255th unit; only
        // an entry without a name is shown by its id.
        if (units == 0) {
            // idName is declared outside this block because entryName only views its text and is
            // used until the entry is typed.
            idName = decimal(record.Id);
            entryName = idName;
        } else {
            entryName = QStringView(name, qsizetype(units));
        }

        // Nothing is recorded before the root.
        if (!listActive_ || itemCount_ >= kMaxEntries) return;

        const bool folder = (record.Attributes & kAttrFolder) != 0;
        std::uint32_t parentNode = kNoTreeNode;
        if (folder) {
            // Only folders get nodes of their own. A folder whose parent has no node is still
            // stored and indexed, but the tree does not show it.
            parentNode = TreeNodeOfId(record.ParentId);
            // With the default of 512 the window is asked to open the parent when a folder arrives
            // after 0, 512 or 1024 appended records; a file at that count lets the turn pass.
            if (parentNode != kNoTreeNode && appendedRecordCount_ % std::uint32_t(treeExpandCount_) == 0 &&
                App().ImageMode == 0 && App().ResultsFromScanFile == 0 && showPreview_) {
                fx.expand = true;
                fx.expandId = record.ParentId;
            }
        }

        const bool earlyItem = appendedRecordCount_ < 10;
        const std::uint32_t index = newEntry(record, entryName);
        ++appendedRecordCount_;
        FoundItemRef& ref = item(index);

        std::uint32_t ownNode = kNoTreeNode;
        if (parentNode != kNoTreeNode) ownNode = addTreeNode(index, parentNode, folderIcon(record), earlyItem);

        FileCategoryId category = 0;
        if (!folder) {
            countFileAdded();
            // Has to come before insertIndexes and finishEntry, which both read the marks it sets.
            recordTyped(ref, entryName, category);
        }
        const std::uint32_t node = ownNode != kNoTreeNode ? ownNode : placeholderNode;
        ref.record_.TreeItem = node != kNoTreeNode ? node + 1 : 0;
        insertIndexes(index);
        finishEntry(index);
        runningPreview(ref, category, kind, fx);
        // The folder must be in the tree before it is asked to open.
        maybeFlush(fx, fx.expand);
    }
    deliver(fx);
}

void FoundItemStore::UpdateEntryName(const FoundItemRecord* record, const char16_t* name)
{
    if (!record) return;
    Effects fx;
    {
        std::unique_lock l(lock_);
        fx.sink = sink_;
        const QStringView newName(name, qsizetype(nameUnits(name)));
        const std::uint64_t start = record->Start;
        // The loop below reads the start chains directly, so they must exist by now.
        ensureStartIndex();
        // This is the parent of the newest entry with the start, whether file or folder. 0 means
        // that no entry answers, and the search goes to the roots under key 0.
        const std::uint32_t parent = ParentByStart().value(start);

        std::uint32_t matchIndex = kEnd;
        if (parent != 0) {
            // The entries under the parent with this start are the ones of
            // the start chain whose parent it is (typed files, the only ones
            // under a file-type key, are never folders).
            for (std::uint32_t i = byStart_.find(start); i != kEnd; i = nextByStart_[i]) {
                const FoundItemRef& ref = item(i);
                // The mark is tested because ResetSessionIndexes takes entries out of the parent
                // index while their start links remain.
                if ((ref.indexFlags_ & kInChildren) && ref.record_.ParentId == parent &&
                    (ref.record_.Attributes & kAttrFolder)) {
                    matchIndex = i;
                    break;
                }
            }
        } else {
            for (std::uint32_t link = children_.find(0); link != kEnd;) {
                const FoundItemRef& ref = item(link >> 1);
                if (ref.record_.Start == start && (ref.record_.Attributes & kAttrFolder)) {
                    matchIndex = link >> 1;
                    break;
                }
                // The low bit says through which of its two links the entry was reached, and the
                // walk has to go on along the same one.
                link = (link & 1) ? ref.typeLink_ : ref.parentLink_;
            }
        }
        if (matchIndex == kEnd) return;

        FoundItemRef* match = &item(matchIndex);
        // Only the times before the first update are saved, so further updates cannot replace
        // them. FoundItemListElement hands them out again.
        if (!timesAsAdded_.contains(matchIndex)) {
            const std::uint64_t modified = match->record_.ModifiedTime;
            const std::uint64_t created = match->record_.CreatedTime;
            timesAsAdded_.insert(matchIndex, {modified, created});
        }
        match->record_.ModifiedTime = record->ModifiedTime;
        match->record_.CreatedTime = record->CreatedTime;
        setName(*match, newName);

        if (match->record_.Id != 0) {
            // The first node with the id is renamed. It may belong to another entry of the same
            // id, so the parent id is taken from the node's own entry.
            const std::uint32_t node = TreeNodeOfId(match->record_.Id);
            if (node != kNoTreeNode) {
                TreeChange c;
                c.type = TreeChange::Type::Rename;
                c.node = node;
                c.id = match->record_.Id;
                c.parentId = item(tree_[node].item).record_.ParentId;
                c.name = newName.toString();
                c.entry = match;
                pendingTree_.push_back(std::move(c));
            }
        }
        maybeFlush(fx, false);
    }
    deliver(fx);
}

// ---- Disc entries

void FoundItemStore::AddDiscItem(FoundItemRecord& record, std::uint8_t kind, std::uint8_t number,
                                 const char16_t* name)
{
    Effects fx;
    {
        std::unique_lock l(lock_);
        fx.sink = sink_;
        record.CheckTree = kChecked;
        QString itemName;
        switch (kind) {
        case 1:
            itemName = QStringLiteral("Session %1").arg(number);
            // Items must arrive in disc order, because a track goes under the latest session and a
            // file system under the latest track. After CreateDiscRoot the first three get ids 2,
            // 101 and 201 with parents 1, 2 and 101. The ids are written into the caller's record,
            // where its contents can take their parent id from.
            record.Id = ++lastSessionId_;
            record.ParentId = 1;
            break;
        case 101:
            itemName = QStringLiteral("Track %1").arg(number);
            record.Id = ++lastTrackId_;
            record.ParentId = lastSessionId_;
            break;
        case 201:
            itemName = QString(reinterpret_cast<const QChar*>(name), qsizetype(nameUnits(name)));
            record.Id = ++lastDiscRootId_;
            record.ParentId = lastTrackId_;
            break;
        default:
            // Another kind keeps the ids of the record, and its empty name makes newEntry use the
            // id.
            break;
        }
        // Nothing is recorded before the disc's root.
        if (!listActive_ || itemCount_ >= kMaxEntries) return;

        std::uint32_t parentNode = kNoTreeNode;
        if (record.Attributes & kAttrFolder) parentNode = TreeNodeOfId(record.ParentId);
        const std::uint32_t index = newEntry(record, itemName);
        FoundItemRef& ref = item(index);
        if (parentNode != kNoTreeNode)
            ref.record_.TreeItem = addTreeNode(index, parentNode, discIcon(record), true) + 1;
        insertIndexes(index);
        finishEntry(index);
        maybeFlush(fx, false);
    }
    deliver(fx);
}

void FoundItemStore::AddDiscEntry(FoundItemRecord& record, const char16_t* name)
{
    refreshSettingsIfStale();
    const bool folder = (record.Attributes & kAttrFolder) != 0;
    if (!folder && discCategoryFilterActive() && !IsSelectedFileType(name)) {
        // The file must already be in the totals when this is called, as it is taken out of them
        // again here.
        subtractFloor(App().FoundBytesTotal, record.Size);
        subtractFloor(App().FoundFileCount, 1u);
        return;
    }
    Effects fx;
    {
        std::unique_lock l(lock_);
        fx.sink = sink_;
        record.CheckTree = kChecked;
        std::uint32_t parentNode = kNoTreeNode;
        // Audio tracks look up their parent too, although they are files: they get no node and
        // point to the parent's instead.
        if (record.Attributes & (kAttrFolder | kAttrAudioTrack | kAttrAudioTrack2))
            parentNode = TreeNodeOfId(record.ParentId);
        const QStringView entryName(name, qsizetype(nameUnits(name)));

        if (!listActive_ || itemCount_ >= kMaxEntries) return;

        const std::uint32_t index = newEntry(record, entryName);
        FoundItemRef& ref = item(index);
        std::uint32_t node = kNoTreeNode;
        if (folder && parentNode != kNoTreeNode)
            node = addTreeNode(index, parentNode, discIcon(record), true);
        else if (!folder && (record.Attributes & (kAttrAudioTrack | kAttrAudioTrack2)))
            node = parentNode;

        FileCategoryId category = 0;
        if (!folder) {
            countFileAdded();
            // Uses the stored name, so a nameless file is classified by its id in decimal, which
            // has no dot and leaves it untyped.
            recordTyped(ref, QStringView(ref.name_, qsizetype(ref.NameLength())), category);
        }
        ref.record_.TreeItem = node != kNoTreeNode ? node + 1 : 0;
        insertIndexes(index);
        finishEntry(index);
        runningPreview(ref, category, 4, fx);
        maybeFlush(fx, false);
    }
    deliver(fx);
}

// ---- Session

void FoundItemStore::ResetScanSession()
{
    {
        std::unique_lock l(lock_);
        // Closes the list and empties the tree, but keeps entries and indexes. Until a new root
        // opens the list, the adders record nothing.
        listActive_ = false;
        scanRecordCursor_ = -1;
        rootTreeItem_ = kNoTreeNode;
        tree_.clear();
        // Node numbers start at 0 again, so ids must not lead to nodes of the emptied tree.
        treeNodeById_.clear();
        pendingTree_.clear();
        previewClockRunning_ = false;
        fileTypes_.ResetForNewScan();
    }
    GlobalApp& app = App();
    app.FoundBytesTotal = 0;
    app.FoundFileCount = 0;
    app.ScannedEntryCount = 0;
    app.EntriesFoundCount = 0;
    app.AddedEntryCount = 0;
    app.SetWorkerEnded();
    app.TreeBuildStarted = 0;
    app.ResultView = 1;
}

void FoundItemStore::ClearResults()
{
    std::unique_lock l(lock_);
    // Every pointer to an entry or its name ends here. All indexes have to be emptied under the
    // same lock, because they hold entry numbers that would lead into freed chunks.
    chunks_.clear();
    chunks_.shrink_to_fit();
    itemCount_ = 0;
    names_ = std::make_unique<NamePool>();
    listActive_ = false;
    listStart_ = 0;
    unusualAsAdded_.clear();
    timesAsAdded_.clear();
    scanRecordCursor_ = -1;
    byId_.clear();
    children_.clear();
    byStart_.clear();
    // Swapping with an empty vector gives the memory back, which clear alone would not do.
    std::vector<std::uint32_t>().swap(nextByStart_);
    // The next lookup by start builds the index again from the entries present then.
    startIndexBuilt_ = false;
    typeIdsByCategory_.clear();
    categorySet_.clear();
    typeIdList_.clear();
    typeIdSeen_.clear();
    extensionIconCache_.clear();
    std::vector<TreeNodeInfo>().swap(tree_);
    treeNodeById_.clear();
    std::vector<TreeChange>().swap(pendingTree_);
    rootTreeItem_ = kNoTreeNode;
}

void FoundItemStore::ResetSessionIndexes()
{
    std::unique_lock l(lock_);
    fileTypes_.Clear();
    // The marks are taken off together with the chains, because the id lookups test the marks
    // alone. Entries stay reachable by id and by start, and kTypedAsAdded stays so that list
    // copies keep their CheckTypes value.
    children_.clear();
    for (std::uint32_t i = 0; i < itemCount_; ++i)
        item(i).indexFlags_ &= std::uint8_t(~(kInParentIds | kTypeInParentIds | kInChildren | kInTypeChildren));
    typeIdList_.clear();
    typeIdSeen_.clear();
    typeIdsByCategory_.clear();
}

// ---- Lookups

std::uint32_t FoundItemStore::ParentIdOf(std::uint32_t id, std::uint8_t mask) const
{
    return ParentIdOf(id, mask, App().ResultView);
}

std::uint32_t FoundItemStore::ParentIdOf(std::uint32_t id, std::uint8_t mask, int view) const
{
    if (view != 1 && view != 2 && view != 3) return 0;
    // The candidates are the values of ParentIdById under the id (newest
    // first); for each, the answer is the newest handle under that key of
    // ChildrenByParentId with this id and a shared attribute bit. Both
    // sides are exactly the entries of the EntriesById chain of the id, so
    // the walk never leaves that chain.
    const auto answer = [&](std::uint32_t candidate, std::uint32_t& out) {
        for (std::uint32_t j = byId_.find(id); j != kEnd; j = item(j).nextById_) {
            const FoundItemRef& h = item(j);
            if (!(h.record_.Attributes & mask)) continue;
            const bool underParent = (h.indexFlags_ & kInChildren) && h.record_.ParentId == candidate;
            const bool underType =
                (h.indexFlags_ & kInTypeChildren) && std::uint32_t(h.record_.FileType) == candidate;
            if (underParent || underType) {
                // For a file of id 40 with parent 7 and mask 0x20, views 1 and 3 give 7, while
                // view 2 gives its file type.
                out = view == 2 ? std::uint32_t(h.record_.FileType) : h.record_.ParentId;
                return true;
            }
        }
        return false;
    };
    std::uint32_t out = 0;
    for (std::uint32_t i = byId_.find(id); i != kEnd; i = item(i).nextById_) {
        const FoundItemRef& e = item(i);
        // The parent id goes first because insertIndexes files it after the type, which makes it
        // the newer value.
        if ((e.indexFlags_ & kInParentIds) && answer(e.record_.ParentId, out)) return out;
        if ((e.indexFlags_ & kTypeInParentIds) && answer(std::uint32_t(e.record_.FileType), out)) return out;
    }
    // Also the answer for a root, whose parent id is not in the index.
    return 0;
}

FoundItemRecord FoundItemStore::FoundItemListElement(std::size_t position) const
{
    // A position past the end gives a default record, not an error.
    if (position >= FoundItemListSize()) return {};
    const auto index = std::uint32_t(listStart_ + position);
    const FoundItemRef& ref = item(index);
    // A copy as the entry was appended: check codes and times changed since then are put back
    // below, and the stored entry keeps its present values.
    FoundItemRecord r = ref.record_;
    r.TreeItem = 0;
    std::array<std::uint8_t, 5> asAdded = {kChecked, (ref.indexFlags_ & kTypedAsAdded) ? kChecked : std::uint8_t(0),
                                           0, 0, 0};
    auto odd = unusualAsAdded_.constFind(index);
    if (odd != unusualAsAdded_.cend()) asAdded = *odd;
    r.CheckTree = asAdded[0];
    r.CheckTypes = asAdded[1];
    r.CountedIn = asAdded[2];
    r.CheckDeleted = asAdded[3];
    r.DeletedListMember = asAdded[4];
    auto it = timesAsAdded_.constFind(index);
    if (it != timesAsAdded_.cend()) {
        r.ModifiedTime = it->first;
        r.CreatedTime = it->second;
    }
    return r;
}

const FoundItemRef* FoundItemStore::FoundItemListEntry(std::size_t position) const
{
    // Unlike FoundItemListElement this gives the live entry, with its present check codes, times
    // and name.
    return position < FoundItemListSize() ? &item(std::uint32_t(listStart_ + position)) : nullptr;
}

QList<FileTypeId> FoundItemStore::TypeIdsByCategory(FileCategoryId category) const
{
    // Types are stored oldest first and handed out newest first; only the copy is reversed.
    QList<FileTypeId> out = typeIdsByCategory_.value(category);
    std::reverse(out.begin(), out.end());
    return out;
}

std::size_t FoundItemStore::MemoryBytes() const
{
    // Counts entries, names, index maps and tree, but not the small hash tables for unusual
    // entries and types.
    return itemCount_ * sizeof(FoundItemRef) + names_->bytes() +
           byId_.memoryBytes() + children_.memoryBytes() + byStart_.memoryBytes() +
           nextByStart_.capacity() * sizeof(std::uint32_t) + tree_.capacity() * sizeof(TreeNodeInfo) + treeNodeById_.memoryBytes();
}

// ---- Index views

QList<FoundItemRef*> FoundItemStore::EntriesByIdView::values(std::uint32_t id) const
{
    QList<FoundItemRef*> out;
    // Returning true carries the walk on to the next older entry; false would end it.
    forEachValue(id, [&](FoundItemRef* r) { out.append(r); return true; });
    return out;
}

FoundItemRef* FoundItemStore::EntriesByIdView::value(std::uint32_t id) const
{
    const std::uint32_t i = s_->byId_.find(id);
    return i == kEnd ? nullptr : &s_->item(i);
}

bool FoundItemStore::EntriesByIdView::contains(std::uint32_t id) const
{
    return s_->byId_.find(id) != kEnd;
}

std::size_t FoundItemStore::EntriesByIdView::count() const
{
    // Every adder puts its entry under its id exactly once, so the number of entries is also the
    // size of this index.
    return s_->itemCount_;
}

QList<FoundItemRef*> FoundItemStore::ChildrenView::values(std::uint32_t key) const
{
    QList<FoundItemRef*> out;
    forEachValue(key, [&](FoundItemRef* r) { out.append(r); return true; });
    return out;
}

bool FoundItemStore::ChildrenView::contains(std::uint32_t key) const
{
    bool found = false;
    // Stops at the first entry, so the cost does not grow with the number of children.
    forEachValue(key, [&](FoundItemRef*) { found = true; return false; });
    return found;
}

QList<std::uint32_t> FoundItemStore::ParentIdsView::values(std::uint32_t id) const
{
    // Per entry the parent id was inserted after the file type, so it is
    // the newer of the two.
    QList<std::uint32_t> out;
    for (std::uint32_t i = s_->byId_.find(id); i != kEnd; i = s_->item(i).nextById_) {
        const FoundItemRef& e = s_->item(i);
        if (e.indexFlags_ & kInParentIds) out.append(e.record_.ParentId);
        if (e.indexFlags_ & kTypeInParentIds) out.append(std::uint32_t(e.record_.FileType));
    }
    return out;
}

QList<std::uint32_t> FoundItemStore::ParentByStartView::values(std::uint64_t start) const
{
    // The first lookup pays for building the index over all entries; later ones only test a flag.
    s_->ensureStartIndex();
    QList<std::uint32_t> out;
    for (std::uint32_t i = s_->byStart_.find(start); i != kEnd; i = s_->nextByStart_[i])
        out.append(s_->item(i).record_.ParentId);
    return out;
}

std::uint32_t FoundItemStore::ParentByStartView::value(std::uint64_t start) const
{
    s_->ensureStartIndex();
    const std::uint32_t i = s_->byStart_.find(start);
    // 0 stands for no entry with this start, which UpdateEntryName takes as the sign to search the
    // roots.
    return i == kEnd ? 0 : s_->item(i).record_.ParentId;
}

bool FoundItemStore::ParentByStartView::contains(std::uint64_t start) const
{
    s_->ensureStartIndex();
    return s_->byStart_.find(start) != kEnd;
}

// The application's store, alive as long as the process.
FoundItemStore& GlobalApp::Store()
{
    // Built on the first call, and the language makes sure that threads calling at the same time
    // get one finished store.
    static FoundItemStore store;
    return store;
}
