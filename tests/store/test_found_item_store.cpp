/*
 * Drives the store of found entries the way a scan does and checks what comes out on the other
 * side: the arrival list, the lookup indexes, and the tree changes, expansion requests and
 * previews that reach a recording sink. A root has to be added before other entries, since entries
 * without one are dropped. Tree changes are buffered, so most tests call FlushTreeChanges before
 * they look at the sink. Counters, flags and the current view live in the shared App() object,
 * which several tests set by hand to choose a path through the store.
 */
#include <QDir>
#include <QThread>
#include <atomic>
#include <cstring>
#include <thread>

#include "devices/DriveList.h"
#include "tests/store/StoreTestSupport.h"

using V = std::vector<std::uint32_t>;

// Builds root 1 with Photos (10) below it, 2024 (11) below Photos, two files in 2024 and a picture
// in Photos. The same six entries are then looked up through each index, so a disagreement between
// indexes shows here first.
TEST_F(StoreTest, RootNestedFoldersAndTypedFilesFillEveryIndexNewestFirst)
{
    StartFatScan();
    // Parent id 0 stands for "under the root". The store writes the resolved id and the check
    // state back into the caller's record, which is why the record is a named variable and not a
    // temporary.
    FoundItemRecord a = FolderRecord(10, 0, 100);
    store.AddFoundEntry(a, u"Photos", 1);
    EXPECT_EQ(a.ParentId, 1u);  // the caller's record is completed
    EXPECT_EQ(a.CheckTree, kChecked);
    FoundItemRecord b = FolderRecord(11, 10, 101);
    store.AddFoundEntry(b, u"2024", 1);
    FoundItemRecord notes = FileRecord(12, 11, 50, 102);
    store.AddFoundEntry(notes, u"notes.txt", 1);
    FoundItemRecord readme = FileRecord(13, 11, 60, 103);
    store.AddFoundEntry(readme, u"README", 1);
    FoundItemRecord img = FileRecord(14, 10, 70, 104);
    store.AddFoundEntry(img, u"IMG_0001.JPG", 1);

    // The list in arrival order, root first.
    ASSERT_EQ(store.FoundItemListSize(), 6u);
    V listed;
    for (std::size_t i = 0; i < store.FoundItemListSize(); ++i) listed.push_back(store.FoundItemListElement(i).Id);
    EXPECT_EQ(listed, (V{1, 10, 11, 12, 13, 14}));
    EXPECT_EQ(store.FoundItemListEntry(0)->NameText(), QStringLiteral("Data (E:)"));

    // One index serves two views. Its key is either a parent id or a type id, so notes.txt is
    // found both under folder 11 and under 2147481064. Values come newest first, which puts 14
    // before 11 under Photos.
    const auto children = store.ChildrenByParentId();
    EXPECT_EQ(Ids(children.values(0)), V{1});
    EXPECT_EQ(Ids(children.values(1)), V{10});
    EXPECT_EQ(Ids(children.values(10)), (V{14, 11}));
    EXPECT_EQ(Ids(children.values(11)), (V{13, 12}));
    EXPECT_EQ(Ids(children.values(2147481064)), V{12});
    EXPECT_EQ(Ids(children.values(2147481012)), V{14});
    EXPECT_EQ(Ids(store.EntriesByTypeId().values(2147481064)), V{12});
    // This index is keyed by type alone; a folder id finds nothing in it.
    EXPECT_TRUE(store.EntriesByTypeId().values(11).isEmpty());

    // The reverse lookup mirrors the double listing: folder 11 first, then the type. README has no
    // extension, gets no type, and so has a single parent.
    EXPECT_EQ(Values(store.ParentIdById().values(12)), (V{11, 2147481064}));
    EXPECT_EQ(Values(store.ParentIdById().values(13)), V{11});
    EXPECT_FALSE(store.ParentIdById().contains(1));  // the root has no parent entry
    EXPECT_EQ(store.ParentByStart().value(102), 11u);
    EXPECT_FALSE(store.ParentByStart().contains(0));

    EXPECT_EQ(store.TypeIdList(), (QList<FileTypeId>{2147481064, 2147481012}));
    EXPECT_EQ(store.TypeIdsByCategory(kCategoryText), QList<FileTypeId>{2147481064});
    EXPECT_EQ(store.CategorySet(), (QSet<FileCategoryId>{kCategoryText, kCategoryPhotos}));

    const FoundItemRecord& typed = store.EntriesById().value(12)->Record();
    EXPECT_EQ(typed.Kind, kKindTyped);
    EXPECT_EQ(typed.FileType, 2147481064);
    EXPECT_EQ(typed.CheckTypes, kChecked);
    EXPECT_EQ(store.FoundItemListElement(3).FileType, 2147481064);  // the list element says so too
    const FoundItemRecord& untyped = store.EntriesById().value(13)->Record();
    EXPECT_EQ(untyped.Kind, 0);
    EXPECT_EQ(untyped.FileType, 0);
    // Five records were appended after the root, which itself is not counted there. The other
    // counter stands at 3, the number of files among them.
    EXPECT_EQ(App().AddedEntryCount, 3u);
    EXPECT_EQ(store.AppendedRecordCount(), 5u);

    // Folders get tree nodes under their parents' nodes; files do not.
    store.FlushTreeChanges();
    // Six entries give three changes: the root and the two folders.
    ASSERT_EQ(sink.changes.size(), 3u);
    const TreeChange* root = sink.added(1);
    const TreeChange* photos = sink.added(10);
    const TreeChange* year = sink.added(11);
    ASSERT_TRUE(root && photos && year);
    EXPECT_EQ(root->parentNode, kNoTreeNode);
    EXPECT_EQ(root->name, QStringLiteral("Data (E:)"));
    EXPECT_EQ(photos->parentNode, root->node);
    EXPECT_EQ(year->parentNode, photos->node);
    EXPECT_EQ(year->parentId, 10u);
    EXPECT_EQ(year->icon, TreeIcon::Folder);
    EXPECT_EQ(store.RootTreeItem(), root->node);
    EXPECT_EQ(store.EntriesById().value(11)->TreeNode(), year->node);
    EXPECT_EQ(store.EntriesById().value(12)->TreeNode(), kNoTreeNode);
    EXPECT_EQ(store.TreeNodeParent(year->node), photos->node);
    EXPECT_EQ(store.TreeNodeEntry(year->node)->Record().Id, 11u);
}

// Kinds 1 and 3 use root id 1, kind 2 uses root id 5. The parent id 0 in the caller's record is
// replaced by that root's id, and the children index already uses the new value.
TEST_F(StoreTest, ParentIdZeroGoesUnderTheRootOfTheScanKind)
{
    struct Case {
        int kind;
        std::uint32_t rootId;
    };
    for (const Case c : {Case{1, 1}, Case{2, 5}, Case{3, 1}}) {
        SCOPED_TRACE(c.kind);
        // Both calls are needed between cases. ClearResults drops the entries and indexes of the
        // previous case, while ResetScanSession returns the counters to zero so that the next root
        // starts a new scan.
        store.ClearResults();
        store.ResetScanSession();
        App().EntriesFoundCount = 1;
        store.AddRootEntry(c.kind, QStringLiteral("r"));
        // A count of 2 says that the scan is past its first entry, the point at which a
        // placeholder folder could still be made.
        App().EntriesFoundCount = 2;
        FoundItemRecord f = FileRecord(40, 0);
        store.AddFoundEntry(f, u"a.bin", c.kind);
        EXPECT_EQ(f.ParentId, c.rootId);
        EXPECT_EQ(Ids(store.ChildrenByParentId().values(c.rootId)), V{40});
        EXPECT_EQ(store.EntriesById().value(c.rootId)->Record().ParentId, 0u);
    }
    // Another kind leaves the parent id as it is.
    FoundItemRecord other = FileRecord(41, 0);
    store.AddFoundEntry(other, u"b.bin", 4);
    EXPECT_EQ(other.ParentId, 0u);
}

// The limit is 255 units and the NUL is not part of it. A name of 255 units survives whole, a
// 300-unit one loses its tail and with it the closing 't', and an empty one is replaced by the
// decimal id, here "105" for the fifth case.
TEST_F(StoreTest, NameLengthRules)
{
    StartFatScan();
    struct Case {
        std::size_t units;  // before the NUL
        std::size_t kept;   // units of the name kept; 0: the entry is named by its id
    };
    // Every name a file system allows (up to 255 units) is kept whole, the
    // last unit a different one so that a cut shows; 300: no NUL among the
    // first 255 units, cut there.
    const Case cases[] = {{253, 253}, {254, 254}, {255, 255}, {300, 255}, {0, 0}, {1, 1}};
    std::uint32_t id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units);
        // Changing the last unit makes a name that is one unit short differ in content as well as
        // in length.
        std::u16string name(c.units, u'n');
        if (!name.empty()) name.back() = u't';
        FoundItemRecord r = FileRecord(++id, 1);
        store.AddFoundEntry(r, name.c_str(), 1);
        const FoundItemRef* ref = store.EntriesById().value(id);
        ASSERT_NE(ref, nullptr);
        const QString expected = c.kept ? QString::fromStdU16String(name.substr(0, c.kept)) : QString::number(id);
        EXPECT_EQ(ref->NameText(), expected);
        EXPECT_EQ(ref->NameLength(), std::size_t(expected.size()));
        // Whatever was cut or replaced, the stored name ends with a NUL right after its counted
        // length.
        EXPECT_EQ(ref->Name()[ref->NameLength()], 0);
    }
}

// A scan of a FAT volume may begin inside a folder whose own entry was never seen. The store then
// invents "Folder 4823" under the root, so that the first file and whatever follows with the same
// parent have a place in the tree.
TEST_F(StoreTest, PlaceholderFolderForAnUnknownFirstParent)
{
    App().EntriesFoundCount = 1;
    store.AddRootEntry(1, QStringLiteral("Data (E:)"));
    // Still the first entry of the scan: its parent 4823 is not known.
    FoundItemRecord f = FileRecord(5000, 4823, 10, 900);
    // The count is still 1 here, and that is what permits the placeholder. Raising it before this
    // call would leave 4823 unknown, as happens with 777 further down.
    store.AddFoundEntry(f, u"lost.doc", 1);
    App().EntriesFoundCount = 2;
    FoundItemRecord sub = FolderRecord(5001, 4823, 901);
    store.AddFoundEntry(sub, u"sub", 1);

    const FoundItemRef* ph = store.EntriesById().value(4823);
    ASSERT_NE(ph, nullptr);
    EXPECT_EQ(ph->NameText(), QStringLiteral("Folder 4823"));
    EXPECT_EQ(ph->Record().ParentId, 1u);
    // The placeholder carries Start 1 and is entered in the start index like a real folder, with
    // the root as its parent.
    EXPECT_EQ(std::uint64_t(ph->Record().Start), 1u);
    EXPECT_EQ(ph->Record().Attributes, kAttrFolder);
    EXPECT_EQ(Values(store.ParentIdById().values(4823)), V{1});
    EXPECT_EQ(Ids(store.ChildrenByParentId().values(1)), V{4823});
    EXPECT_EQ(store.ParentByStart().value(1), 1u);
    EXPECT_EQ(Ids(store.ChildrenByParentId().values(4823)), (V{5001, 5000}));
    EXPECT_EQ(f.ParentId, 4823u);
    // The placeholder counts as an appended record too: itself, the file and the sub folder make
    // 3.
    EXPECT_EQ(store.AppendedRecordCount(), 3u);

    // The file's copy points at the placeholder's node; the folder found it.
    store.FlushTreeChanges();
    const TreeChange* phItem = sink.added(4823);
    const TreeChange* subItem = sink.added(5001);
    ASSERT_TRUE(phItem && subItem);
    EXPECT_EQ(phItem->parentNode, store.RootTreeItem());
    EXPECT_EQ(phItem->parentId, 1u);
    EXPECT_EQ(subItem->parentNode, phItem->node);
    EXPECT_EQ(store.EntriesById().value(5000)->TreeNode(), phItem->node);

    // Later entries make no placeholder; a folder under an unknown parent
    // is recorded without a node.
    FoundItemRecord orphan = FolderRecord(6001, 777);
    store.AddFoundEntry(orphan, u"orphan", 1);
    EXPECT_FALSE(store.EntriesById().contains(777));
    ASSERT_NE(store.EntriesById().value(6001), nullptr);
    EXPECT_EQ(store.EntriesById().value(6001)->TreeNode(), kNoTreeNode);
}

// Two conditions that look like the previous test but make no folder: kind 2 with the same unknown
// parent 4823, and kind 1 with parent 1, which is the root itself.
TEST_F(StoreTest, NoPlaceholderForNtfsOrForParentOne)
{
    App().EntriesFoundCount = 1;
    store.AddRootEntry(2, QStringLiteral("r"));
    FoundItemRecord n = FileRecord(50, 4823);
    store.AddFoundEntry(n, u"a.doc", 2);
    EXPECT_FALSE(store.EntriesById().contains(4823));

    // The session reset empties the arrival list, so the size of 2 at the end counts just the
    // second root and its file.
    store.ResetScanSession();
    App().EntriesFoundCount = 1;
    store.AddRootEntry(1, QStringLiteral("r"));
    FoundItemRecord f = FileRecord(51, 1);
    store.AddFoundEntry(f, u"a.doc", 1);
    EXPECT_EQ(store.FoundItemListSize(), 2u);
}

// The root is what entries hang from, so all three ways of adding one return without effect until
// it exists. No count, list element or index entry is left behind.
TEST_F(StoreTest, EntriesBeforeTheRootAreDropped)
{
    App().EntriesFoundCount = 1;
    FoundItemRecord f = FolderRecord(10, 0);
    store.AddFoundEntry(f, u"early", 1);
    EXPECT_EQ(store.EntryCount(), 0u);
    EXPECT_EQ(store.FoundItemListSize(), 0u);
    FoundItemRecord d = FolderRecord(0, 0);
    store.AddDiscEntry(d, u"early");
    store.AddDiscItem(d, 1, 1, nullptr);
    EXPECT_EQ(store.EntryCount(), 0u);
}

// An id is not a unique key. A second entry with id 20 joins the first instead of replacing it:
// values() lists the newer one first, value() returns that same one, and the count of 3 is the
// root plus both files.
TEST_F(StoreTest, DuplicateIdsAreKeptNewestFirst)
{
    StartFatScan();
    FoundItemRecord a = FileRecord(20, 1, 1);
    store.AddFoundEntry(a, u"first.bin", 1);
    FoundItemRecord b = FileRecord(20, 1, 2);
    store.AddFoundEntry(b, u"second.bin", 1);
    const QList<FoundItemRef*> both = store.EntriesById().values(20);
    ASSERT_EQ(both.size(), 2);
    EXPECT_EQ(both[0]->NameText(), QStringLiteral("second.bin"));
    EXPECT_EQ(both[1]->NameText(), QStringLiteral("first.bin"));
    EXPECT_EQ(store.EntriesById().value(20), both[0]);
    EXPECT_EQ(store.EntriesById().count(), 3u);
}

// Carved entries take their ids from the top of the 32-bit range downwards, which keeps them clear
// of the low ids used elsewhere in these tests. They arrive with an empty name and are therefore
// shown by their number, in the index as well as in the tree.
TEST_F(StoreTest, CarvedEntriesCountDownAndAreNamedByTheirIds)
{
    StartFatScan();
    FoundItemRecord folder = FolderRecord(kFirstCarvedId, 1);
    folder.Flags = kFlagContiguous;
    store.AddFoundEntry(folder, u"", 1);
    // Runs three times, for 4294967279 down to 4294967277. As the newest entry has the lowest id,
    // the newest-first order below reads upwards.
    for (std::uint32_t id = kFirstCarvedId - 1; id > kFirstCarvedId - 4; --id) {
        FoundItemRecord f = FileRecord(id, kFirstCarvedId);
        f.Flags = kFlagContiguous;
        store.AddFoundEntry(f, u"", 1);
    }
    EXPECT_EQ(store.EntriesById().value(4294967280u)->NameText(), QStringLiteral("4294967280"));
    EXPECT_EQ(Ids(store.ChildrenByParentId().values(4294967280u)), (V{4294967277u, 4294967278u, 4294967279u}));
    store.FlushTreeChanges();
    ASSERT_NE(sink.added(4294967280u), nullptr);
    EXPECT_EQ(sink.added(4294967280u)->name, QStringLiteral("4294967280"));
}

// The answer depends on the view: views 1 and 3 give the folder, view 2 gives the type id, and
// other views give 0. The mask has to match the entry's attributes, so asking for id 31 as a
// folder also gives 0, as does an unknown id.
TEST_F(StoreTest, ParentIdOfByViewAndMask)
{
    StartFatScan();
    FoundItemRecord dir = FolderRecord(30, 1);
    store.AddFoundEntry(dir, u"dir", 1);
    FoundItemRecord f = FileRecord(31, 30);
    store.AddFoundEntry(f, u"notes.txt", 1);
    struct Case {
        std::uint32_t id;
        std::uint8_t mask;
        int view;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {31, kAttrFile, 1, 30},           {31, kAttrFile, 3, 30},
        {31, kAttrFile, 2, 2147481064},   {31, kAttrFile, 0, 0},
        {31, kAttrFile, 4, 0},            {31, kAttrFolder, 1, 0},
        {30, kAttrFolder, 1, 1},          {30, kAttrFolder, 2, 0},
        {999, 0xFF, 1, 0},                {1, kAttrFolder, 1, 0},  // the root has no parent entry
    };
    for (const Case& c : cases)
        EXPECT_EQ(store.ParentIdOf(c.id, c.mask, c.view), c.expected) << c.id << " view " << c.view;
    // Without a view argument the current ResultView decides, so the same call gives the type id
    // in view 2 and the folder in view 1.
    App().ResultView = 2;
    EXPECT_EQ(store.ParentIdOf(31, kAttrFile), 2147481064u);
    App().ResultView = 1;
    EXPECT_EQ(store.ParentIdOf(31, kAttrFile), 30u);
}

// A long name can turn up after the folder itself was added. The match goes by Start and not by
// id, since the update record has id 0, and it takes a folder only: the file that shares Start 500
// is newer but keeps its name.
TEST_F(StoreTest, UpdateEntryNameRenamesTheFolderUnderTheSameStart)
{
    StartFatScan();
    FoundItemRecord dir = FolderRecord(60, 1, 500);
    dir.ModifiedTime = 111;
    dir.CreatedTime = 222;
    store.AddFoundEntry(dir, u"DIR~1", 1);
    FoundItemRecord sameStartFile = FileRecord(61, 1, 5, 500);
    store.AddFoundEntry(sameStartFile, u"x.bin", 1);

    FoundItemRecord update = FolderRecord(0, 0, 500);
    update.ModifiedTime = 333;
    update.CreatedTime = 444;
    // Name and both times are taken from the update together; the tree hears only of the new name.
    store.UpdateEntryName(&update, u"Long folder name");

    const FoundItemRef* ref = store.EntriesById().value(60);
    EXPECT_EQ(ref->NameText(), QStringLiteral("Long folder name"));
    EXPECT_EQ(std::uint64_t(ref->Record().ModifiedTime), 333u);
    EXPECT_EQ(std::uint64_t(ref->Record().CreatedTime), 444u);
    EXPECT_EQ(store.EntriesById().value(61)->NameText(), QStringLiteral("x.bin"));
    // The list element keeps the times it was added with.
    EXPECT_EQ(std::uint64_t(store.FoundItemListElement(1).ModifiedTime), 111u);
    EXPECT_EQ(std::uint64_t(store.FoundItemListElement(1).CreatedTime), 222u);
    store.FlushTreeChanges();
    ASSERT_FALSE(sink.changes.empty());
    // The rename refers to the node number handed out with the addition, so it has to reach the
    // tree after that addition.
    const TreeChange& rename = sink.changes.back();
    EXPECT_EQ(rename.type, TreeChange::Type::Rename);
    EXPECT_EQ(rename.node, sink.added(60)->node);
    EXPECT_EQ(rename.name, QStringLiteral("Long folder name"));

    // Unknown start, null record: nothing changes.
    FoundItemRecord unknown = FolderRecord(0, 0, 12345);
    store.UpdateEntryName(&unknown, u"nope");
    store.UpdateEntryName(nullptr, u"nope");
    EXPECT_EQ(store.EntriesById().value(60)->NameText(), QStringLiteral("Long folder name"));
    EXPECT_EQ(sink.changes.back().name, QStringLiteral("Long folder name"));
}

// The search takes two steps: Start gives the newest parent recorded for it, then that parent's
// children are searched, newest first. Start 700 was last seen under parent 1, so 73 is renamed
// and the two folders under 70 are never reached.
TEST_F(StoreTest, UpdateEntryNameFindsTheNewestMatchUnderTheNewestParent)
{
    StartFatScan();
    FoundItemRecord p1 = FolderRecord(70, 1, 10);
    store.AddFoundEntry(p1, u"p1", 1);
    FoundItemRecord older = FolderRecord(71, 70, 700);
    store.AddFoundEntry(older, u"older", 1);
    FoundItemRecord newer = FolderRecord(72, 70, 700);
    store.AddFoundEntry(newer, u"newer", 1);
    FoundItemRecord elsewhere = FolderRecord(73, 1, 700);  // newest parent under 700 is now 1
    store.AddFoundEntry(elsewhere, u"elsewhere", 1);

    FoundItemRecord update = FolderRecord(0, 0, 700);
    store.UpdateEntryName(&update, u"renamed");
    EXPECT_EQ(store.EntriesById().value(73)->NameText(), QStringLiteral("renamed"));
    EXPECT_EQ(store.EntriesById().value(72)->NameText(), QStringLiteral("newer"));
    EXPECT_EQ(store.EntriesById().value(71)->NameText(), QStringLiteral("older"));
}

// While a scan runs, the tree opens itself now and then to show progress. A request goes out when
// a folder is added and the number of records appended before it is a multiple of the expand
// count, and it names the folder's parent, not the folder.
TEST_F(StoreTest, ExpansionRequestsFollowTheSettings)
{
    ShowPreviewDuringScanning(true);
    StartFatScan();
    store.RefreshScanSettings();
    // The first element of the run: AppendedRecordCount is 0.
    FoundItemRecord a = FolderRecord(10, 1);
    store.AddFoundEntry(a, u"a", 1);
    ASSERT_EQ(sink.expands, V{1});
    // The folder is in the tree before it is asked to open.
    EXPECT_EQ(sink.events.back(), "expand:1");
    EXPECT_NE(std::find(sink.events.begin(), sink.events.end(), "add:10"), sink.events.end());

    // The first folder brought the count to 1. These 511 are added at counts 1 to 511, none of
    // them a multiple of 512, so the list of requests does not grow.
    for (std::uint32_t i = 0; i < 511; ++i) {
        FoundItemRecord f = FolderRecord(1000 + i, 10);
        store.AddFoundEntry(f, u"f", 1);
    }
    EXPECT_EQ(sink.expands, V{1});
    EXPECT_EQ(store.AppendedRecordCount(), 512u);
    FoundItemRecord next = FolderRecord(2000, 10);
    store.AddFoundEntry(next, u"g", 1);
    // Folder 2000 is added at count 512 and asks for its parent, 10.
    EXPECT_EQ(sink.expands, (V{1, 10}));

    // A file never asks; nor does anything in image mode or without the setting.
    sink.expands.clear();
    struct Case {
        bool show;
        int imageMode;
        int fromFile;
    };
    for (const Case c : {Case{false, 0, 0}, Case{true, 1, 0}, Case{true, 0, 1}}) {
        // A new store for each case starts at count 0, where a request would normally go out at
        // once. Its absence is then due to the setting or flag under test.
        FoundItemStore fresh;
        fresh.SetResultsSink(&sink);
        settings.showPreviewDuringScanning = c.show;
        fresh.SetScanSettingsReader([this] { return settings; });
        App().ImageMode = std::uint8_t(c.imageMode);
        App().ResultsFromScanFile = std::uint8_t(c.fromFile);
        App().EntriesFoundCount = 1;
        fresh.AddRootEntry(1, QStringLiteral("r"));
        App().EntriesFoundCount = 2;
        FoundItemRecord f = FolderRecord(10, 1);
        fresh.AddFoundEntry(f, u"a", 1);
        EXPECT_TRUE(sink.expands.empty());
    }
    // These flags belong to App() and outlive the local stores, so they are put back by hand.
    App().ImageMode = 0;
    App().ResultsFromScanFile = 0;
}

TEST_F(StoreTest, TreeExpandCountSettingChangesTheRhythm)
{
    settings.treeExpandCount = 3;
    ShowPreviewDuringScanning(true);
    StartFatScan();
    // The folders all sit under the root, so the three requests name id 1 each time.
    for (std::uint32_t i = 0; i < 7; ++i) {
        FoundItemRecord f = FolderRecord(10 + i, 1);
        store.AddFoundEntry(f, u"f", 1);
    }
    EXPECT_EQ(sink.expands, (V{1, 1, 1}));  // at counts 0, 3 and 6
}

// During a scan a small picture is previewed every ten seconds at the most. The time since the
// clock started is cut to whole seconds and must be a non-zero multiple of ten: 70 s and 80 s
// pass, 71 s does not.
TEST_F(StoreTest, RunningPreviewOfSmallPictures)
{
    ShowPreviewDuringScanning(true);
    StartFatScan();
    FoundItemRecord first = FileRecord(10, 1);
    store.AddFoundEntry(first, u"README", 1);  // starts the preview clock
    // nowMs is the clock the test controls; later times are set relative to this start.
    const std::int64_t started = nowMs;
    struct Case {
        std::int64_t ms;
        std::uint64_t size;
        const char16_t* name;
        bool previewed;
    };
    // The size limit is inclusive: 2,097,152 bytes passes. The row at 70,500 ms still counts as 70
    // s, so its one extra byte is the sole reason for refusal.
    const Case cases[] = {
        {70'000, 2'097'152, u"a.jpg", true},    // 70 s: 10 s into the minute
        {71'000, 2'097'152, u"a.jpg", false},
        {70'500, 2'097'153, u"a.jpg", false},   // over 2 MiB
        {80'000, 100, u"a.doc", false},         // not a picture
        {80'000, 100, u"a.tiff", true},
        {0, 100, u"a.png", false},              // no whole second yet
    };
    std::uint32_t id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        sink.previews.clear();
        nowMs = started + c.ms;
        FoundItemRecord r = FileRecord(++id, 1, c.size);
        store.AddFoundEntry(r, c.name, 1);
        ASSERT_EQ(sink.previews.size(), c.previewed ? 1u : 0u);
        if (c.previewed) {
            // The sink receives the address of the store's own copy of the record, not of the
            // caller's local one, which is gone after the loop turn.
            EXPECT_EQ(sink.previews[0].first, &store.EntriesById().value(id)->Record());
            EXPECT_EQ(sink.previews[0].second, 1);
        }
    }
    // Minute 30 of the hour restarts the clock.
    sink.previews.clear();
    // 1,810 s is 30 minutes and 10 seconds. The picture is still previewed, since the seconds are
    // a multiple of ten, and the clock then starts afresh.
    nowMs = started + 1'810'000;
    FoundItemRecord r = FileRecord(200, 1, 100);
    // The scan kind is handed on to the preview, hence the 2 checked below.
    store.AddFoundEntry(r, u"b.gif", 2);
    ASSERT_EQ(sink.previews.size(), 1u);
    EXPECT_EQ(sink.previews[0].second, 2);
    FoundItemRecord again = FileRecord(201, 1, 100);
    store.AddFoundEntry(again, u"c.gif", 1);  // 0 s on the restarted clock
    EXPECT_EQ(sink.previews.size(), 1u);

    // Switched off: nothing.
    ShowPreviewDuringScanning(false);
    // Ten seconds on the restarted clock would earn a preview, which leaves the setting as the
    // reason for none.
    nowMs += 10'000;
    FoundItemRecord off = FileRecord(202, 1, 100);
    store.AddFoundEntry(off, u"d.gif", 1);
    EXPECT_EQ(sink.previews.size(), 1u);
}

// When the root arrives during a deep scan, the program moves from searching to listing: the flag
// goes from 0 to 1, and the status and the phase texts change with it.
TEST_F(StoreTest, RootOfADeepScanStartsTheTreePhase)
{
    App().SetScanRunning(false, true);
    App().TreeBuildStarted = 0;
    App().EntriesFoundCount = 1;
    store.AddRootEntry(2, QStringLiteral("r"));
    EXPECT_EQ(App().TreeBuildStarted.load(), 1);
    EXPECT_EQ(sink.status, QStringLiteral("Creating Tree"));
    EXPECT_EQ(sink.phaseTitle,
              QStringLiteral("Brisnel Kelvarinthos Windows is listing all recoverable data for your preview."));
    EXPECT_EQ(sink.phaseBody, QStringLiteral("Please wait."));
    EXPECT_EQ(store.EntriesById().value(5)->Record().Attributes, kAttrFolder);
    // The root is handed to the tree at once.
    ASSERT_NE(sink.added(5), nullptr);
}

// A volume is named by label and drive with the trailing backslash removed, "E:\\" becoming
// "(E:)"; without a label the leading space stays. A disk uses model and serial: a missing serial
// reads "Untitled Disk", a missing model leaves the serial in brackets. Whatever has neither kind
// of data is "Root".
TEST_F(StoreTest, RootNamesFromTheCurrentSource)
{
    struct Case {
        RootSource source;
        const char* name;
    };
    RootSource volume;
    volume.nodeType = 1;
    volume.volumeLabel = QStringLiteral("Data");
    volume.volumeRoot = QStringLiteral("E:\\");
    RootSource unlabelled = volume;
    unlabelled.volumeLabel.clear();
    unlabelled.nodeType = 18;
    RootSource image;
    image.nodeType = 7;
    image.displayName = QStringLiteral("disk.img");
    RootSource disk;
    disk.nodeType = 0;
    disk.hasDiskInfo = true;
    disk.model = QStringLiteral("ST500");
    RootSource serialOnly = disk;
    serialOnly.model.clear();
    serialOnly.serial = QStringLiteral("5XW0");
    RootSource bareDisk;
    bareDisk.nodeType = 0;
    RootSource removable;
    removable.nodeType = 4;
    const Case cases[] = {
        {volume, "Data (E:)"},       {unlabelled, " (E:)"},   {image, "disk.img"},
        {disk, "ST500 (Untitled Disk)"}, {serialOnly, "(5XW0)"}, {bareDisk, "Root"},
        {removable, "Root"},         {RootSource{}, "Root"},
    };
    for (const Case& c : cases) EXPECT_EQ(RootEntryName(c.source), QString::fromLatin1(c.name)) << c.name;

    // With no name passed, AddRootEntry asks this provider. The lambda refers to the local volume,
    // so it must not be called after the test body ends.
    store.SetRootSourceProvider([&] { return volume; });
    App().EntriesFoundCount = 1;
    store.AddRootEntry(3);
    EXPECT_EQ(store.EntriesById().value(1)->NameText(), QStringLiteral("Data (E:)"));
}

// Follows the same naming rules from real drive nodes: first a disk handed over directly, then a
// volume picked up through App().CurrentDrive.
TEST_F(StoreTest, RootNamedAfterTheCurrentDriveNode)
{
    DriveNode disk;
    disk.NodeType = NodeFixedDisk;
    disk.NodeRecord = DriveRecord::MakeDisk();
    disk.NodeRecord->DiskInfo = std::make_unique<DiskInfoBlock>();
    std::memcpy(disk.NodeRecord->DiskInfo->ModelNumber.data(), "ST500", 5);
    std::memcpy(disk.NodeRecord->DiskInfo->SerialNumber.data(), "Z1X2", 4);
    EXPECT_EQ(RootEntryName(RootSourceOf(&disk)), QStringLiteral("ST500 (Z1X2)"));

    DriveNode volume;
    volume.NodeType = NodeVolume;
    volume.NodeRecord = DriveRecord::MakeVolume();
    volume.NodeRecord->VolumeLabel = QStringLiteral("Data");
    volume.NodeRecord->VolumeRoot = QStringLiteral("E:\\");
    {
        // CurrentDrive is changed only with the drive list locked. The block ends before
        // AddRootEntry runs, so the lock is not held across that call.
        QMutexLocker lock(&DriveListLock());
        App().CurrentDrive = &volume;
    }
    App().EntriesFoundCount = 1;
    store.AddRootEntry(1);
    {
        QMutexLocker lock(&DriveListLock());
        // The node is a local variable; the pointer has to be cleared before it goes out of scope.
        // With no current drive the name falls back to "Root", as the last line checks.
        App().CurrentDrive = nullptr;
    }
    EXPECT_EQ(store.EntriesById().value(1)->NameText(), QStringLiteral("Data (E:)"));
    EXPECT_EQ(RootEntryName(CurrentRootSource()), QStringLiteral("Root"));
}

// Disc items find their parents from the order of the calls: a track goes under the latest
// session, a file system root under the latest track. Session 1 gets id 2, tracks get 101 and 102,
// and the roots get 201 and 202, counted up although their number is passed as 0.
TEST_F(StoreTest, DiscSessionsTracksAndRoots)
{
    store.CreateDiscRoot(QStringLiteral("Drive D: - HOLIDAY"));
    // Returns the record after the store has filled in id, parent and check state, so that the
    // table below can compare them.
    const auto item = [&](std::uint8_t kind, std::uint8_t number, const char16_t* name, std::uint8_t mode = 1) {
        FoundItemRecord r;
        r.Attributes = kAttrFolder;
        r.DiscMode = mode;
        store.AddDiscItem(r, kind, number, name);
        return r;
    };
    // A null name lets the store build one from kind and number, such as "Session 1" or "Track 2".
    // The file system roots bring their own names.
    const FoundItemRecord s1 = item(1, 1, nullptr);
    const FoundItemRecord t1 = item(101, 1, nullptr);
    const FoundItemRecord r1 = item(201, 0, u"HOLIDAY");
    const FoundItemRecord t2 = item(101, 2, nullptr);
    const FoundItemRecord r2 = item(201, 0, u"UDFVOL", 3);
    struct Expect {
        const FoundItemRecord& r;
        std::uint32_t id, parent;
        const char* name;
        TreeIcon icon;
    };
    const Expect expected[] = {
        {s1, 2, 1, "Session 1", TreeIcon::Session}, {t1, 101, 2, "Track 1", TreeIcon::Track},
        {r1, 201, 101, "HOLIDAY", TreeIcon::Iso9660}, {t2, 102, 2, "Track 2", TreeIcon::Track},
        {r2, 202, 102, "UDFVOL", TreeIcon::Udf},
    };
    store.FlushTreeChanges();
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.r.Id, e.id);
        EXPECT_EQ(e.r.ParentId, e.parent);
        EXPECT_EQ(e.r.CheckTree, kChecked);
        EXPECT_EQ(store.EntriesById().value(e.id)->NameText(), QString::fromLatin1(e.name));
        EXPECT_EQ(Values(store.ParentIdById().values(e.id)), V{e.parent});
        const TreeChange* c = sink.added(e.id);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->icon, e.icon);
        // The parent's node must already be known when the child is added, so this also checks
        // that the tree order follows the call order.
        EXPECT_EQ(c->parentNode, sink.added(e.parent)->node);
    }
    const FoundItemRef* root = store.EntriesById().value(1);
    EXPECT_EQ(root->NameText(), QStringLiteral("Drive D: - HOLIDAY"));
    EXPECT_EQ(root->Record().Flags, kFlagContiguous);
    EXPECT_EQ(Ids(store.ChildrenByParentId().values(0)), V{1});
    EXPECT_EQ(store.LastDiscRootId(), 202u);

    // A new disc starts the counters again; a track before any session goes under the disc root.
    store.CreateDiscRoot(QStringLiteral("Blank Media"));
    // Had the session of the first disc been remembered, this track would land under id 2.
    EXPECT_EQ(item(101, 1, nullptr).ParentId, 1u);
    EXPECT_EQ(store.LastTrackId(), 101u);
}

// For id 201 the icon follows DiscMode, while the ids from 600 on look at attributes and flags.
// Mode 0 shows the split: it means a boot image for 201 and a plain folder for 600.
TEST_F(StoreTest, DiscIconsByIdAndRecord)
{
    store.CreateDiscRoot(QStringLiteral("d"));
    struct Case {
        std::uint32_t id;
        std::uint8_t attributes, flags, mode;
        TreeIcon icon;
    };
    const Case cases[] = {
        {201, 0x10, 0, 0, TreeIcon::BootImage}, {201, 0x10, 0, 2, TreeIcon::Joliet},
        {201, 0x10, 0, 4, TreeIcon::Hfs},       {201, 0x10, 0, 5, TreeIcon::None},
        {600, 0x10, 0, 0, TreeIcon::Folder},    {601, 0x10, kFlagDeleted, 0, TreeIcon::FolderDeleted},
        {602, 0x50, 0, 0, TreeIcon::AudioTrack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        FoundItemRecord r;
        r.Id = c.id;
        r.ParentId = 1;
        r.Attributes = c.attributes;
        r.Flags = c.flags;
        r.DiscMode = c.mode;
        // Emptied for each case, the sink holds exactly the one change made by the entry just
        // added.
        sink.changes.clear();
        store.AddDiscEntry(r, u"x");
        store.FlushTreeChanges();
        ASSERT_EQ(sink.changes.size(), 1u);
        EXPECT_EQ(sink.changes[0].icon, c.icon);
    }
}

// On discs the choice of file categories is applied while entries are added. A file outside it is
// not stored, and its size and count are taken back out of the totals: 5000 - 1200 = 3800 bytes
// and 3 - 1 = 2 files.
TEST_F(StoreTest, DiscEntriesFilteredByTheChosenCategories)
{
    store.CreateDiscRoot(QStringLiteral("d"));
    App().RecoveryCategoryFlags = {0, 0, 0, 0, 0, 1, 0, 0};  // photos only
    App().SelectedExtensionList = {QStringLiteral("JPG"), QStringLiteral("PNG")};
    App().FoundBytesTotal = 5000;
    App().FoundFileCount = 3;

    FoundItemRecord doc = FileRecord(600, 1, 1200);
    store.AddDiscEntry(doc, u"report.doc");
    EXPECT_FALSE(store.EntriesById().contains(600));
    EXPECT_EQ(App().FoundBytesTotal.load(), 3800u);
    EXPECT_EQ(App().FoundFileCount.load(), 2u);

    FoundItemRecord dir = FolderRecord(601, 1);
    // Folders pass whatever categories are chosen; without them the accepted picture would have no
    // parent.
    store.AddDiscEntry(dir, u"DOCS");
    FoundItemRecord jpg = FileRecord(602, 601, 10);
    store.AddDiscEntry(jpg, u"p.jpg");
    EXPECT_TRUE(store.EntriesById().contains(601));
    EXPECT_TRUE(store.EntriesById().contains(602));
    EXPECT_EQ(Ids(store.EntriesByTypeId().values(2147481012)), V{602});
    EXPECT_EQ(store.EntriesById().value(602)->Record().Kind, kKindTyped);

    // A total never wraps below zero.
    App().FoundBytesTotal = 100;
    App().FoundFileCount = 0;
    // Taking 1000 from 100 in an unsigned total would give a huge number, so both totals stop at
    // 0.
    FoundItemRecord big = FileRecord(603, 1, 1000);
    store.AddDiscEntry(big, u"big.doc");
    EXPECT_EQ(App().FoundBytesTotal.load(), 0u);
    EXPECT_EQ(App().FoundFileCount.load(), 0u);

    // All data: nothing is filtered; an empty name becomes the id.
    App().RecoveryCategoryFlags = {1, 0, 0, 0, 0, 1, 0, 0};
    FoundItemRecord doc2 = FileRecord(604, 1, 1200);
    store.AddDiscEntry(doc2, u"");
    ASSERT_TRUE(store.EntriesById().contains(604));
    EXPECT_EQ(store.EntriesById().value(604)->NameText(), QStringLiteral("604"));
}

// An audio track has no tree node of its own and no addition is sent for it. Its entry instead
// refers to the node of the track folder that holds it, while an ordinary file in the same folder
// has no node at all.
TEST_F(StoreTest, DiscAudioTrackPointsAtItsParentsNode)
{
    store.CreateDiscRoot(QStringLiteral("d"));
    FoundItemRecord track;
    track.Attributes = kAttrFolder;
    store.AddDiscItem(track, 101, 1, nullptr);
    FoundItemRecord audio = FileRecord(700, track.Id, 44100);
    audio.Attributes = kAttrAudioTrack;
    store.AddDiscEntry(audio, u"Track01.cda");
    FoundItemRecord plain = FileRecord(701, track.Id, 10);
    store.AddDiscEntry(plain, u"a.txt");
    store.FlushTreeChanges();
    EXPECT_EQ(store.EntriesById().value(700)->TreeNode(), sink.added(track.Id)->node);
    EXPECT_EQ(store.EntriesById().value(701)->TreeNode(), kNoTreeNode);
    EXPECT_EQ(sink.added(700), nullptr);
}

// Entries, list, indexes and tree nodes go, but two things stay: the ids given to extensions met
// during a scan, and the set of parents of the deleted list. The extension has to keep its id so
// that "XYZ" means the same type in the next scan.
TEST_F(StoreTest, ClearingFreesEverythingButTheDynamicTypes)
{
    StartFatScan();
    FoundItemRecord f = FileRecord(10, 1);
    store.AddFoundEntry(f, u"a.xyz", 1);
    // The folder is there to put something into the tree and Start 77 into the start index, which
    // makes the empty results below meaningful.
    FoundItemRecord d = FolderRecord(11, 1, 77);
    store.AddFoundEntry(d, u"dir", 1);
    store.DeletedListParents().insert(1);
    store.ExtensionIconCache().insert(QStringLiteral("XYZ"), 1);
    const FileTypeId xyz = store.EntriesById().value(10)->Record().FileType;

    store.ClearResults();
    EXPECT_EQ(store.EntryCount(), 0u);
    EXPECT_EQ(store.FoundItemListSize(), 0u);
    EXPECT_FALSE(store.EntriesById().contains(10));
    EXPECT_FALSE(store.ChildrenByParentId().contains(1));
    EXPECT_FALSE(store.ParentIdById().contains(10));
    EXPECT_FALSE(store.ParentByStart().contains(77));
    EXPECT_TRUE(store.TypeIdList().isEmpty());
    EXPECT_TRUE(store.CategorySet().isEmpty());
    EXPECT_TRUE(store.TypeIdsByCategory(kCategoryMiscellaneous).isEmpty());
    EXPECT_TRUE(store.ExtensionIconCache().isEmpty());
    EXPECT_EQ(store.TreeNodeCount(), 0u);
    EXPECT_EQ(store.RootTreeItem(), kNoTreeNode);
    EXPECT_EQ(store.DynamicTypeIds().value(QStringLiteral("XYZ")), xyz);
    EXPECT_TRUE(store.DeletedListParents().contains(1));

    // The store works again after clearing.
    store.ResetScanSession();
    StartFatScan();
    FoundItemRecord again = FileRecord(10, 1);
    store.AddFoundEntry(again, u"b.xyz", 1);
    EXPECT_EQ(store.EntriesById().value(10)->Record().FileType, xyz);
    EXPECT_EQ(store.EntryCount(), 2u);
}

// A narrower reset than ClearResults: the links between entries, parents and types go, while the
// entries, the start index and the categories stay.
TEST_F(StoreTest, SessionResetEmptiesSixIndexesAndKeepsEntries)
{
    StartFatScan();
    FoundItemRecord f = FileRecord(10, 1, 5, 90);
    store.AddFoundEntry(f, u"a.xyz", 1);
    const FileTypeId xyz = store.EntriesById().value(10)->Record().FileType;
    ASSERT_TRUE(store.EntriesByTypeId().contains(xyz));
    store.ResetSessionIndexes();
    EXPECT_TRUE(store.DynamicTypeIds().isEmpty());
    EXPECT_FALSE(store.ParentIdById().contains(10));
    EXPECT_FALSE(store.ChildrenByParentId().contains(1));
    EXPECT_FALSE(store.EntriesByTypeId().contains(xyz));
    EXPECT_TRUE(store.TypeIdList().isEmpty());
    EXPECT_TRUE(store.EntriesById().contains(10));
    EXPECT_EQ(store.ParentByStart().value(90), 1u);
    EXPECT_FALSE(store.CategorySet().isEmpty());
    // Entry 10 still exists, but its parent link is gone, so the answer is 0, the same as for an
    // unknown id.
    EXPECT_EQ(store.ParentIdOf(10, kAttrFile, 1), 0u);
}

// Dirties the counters, flags and view first, so that a value left alone by the reset is noticed.
// The reset also clears a stop request, without which the next scan would see itself as stopped,
// and returns to view 1.
TEST_F(StoreTest, ScanSessionResetRestartsCountersAndList)
{
    StartFatScan();
    FoundItemRecord f = FileRecord(10, 1);
    store.AddFoundEntry(f, u"a.qqq", 1);
    App().FoundBytesTotal = 9;
    App().FoundFileCount = 9;
    App().ScannedEntryCount = 9;
    App().SetStopRequested();
    App().TreeBuildStarted = 1;
    App().ResultView = 3;
    store.ResetScanSession();
    EXPECT_EQ(App().FoundBytesTotal.load(), 0u);
    EXPECT_EQ(App().FoundFileCount.load(), 0u);
    EXPECT_EQ(App().ScannedEntryCount.load(), 0u);
    EXPECT_EQ(App().EntriesFoundCount.load(), 0u);
    EXPECT_EQ(App().AddedEntryCount, 0u);
    EXPECT_FALSE(App().AbortFlag());
    EXPECT_FALSE(App().WorkerBusy());
    EXPECT_EQ(App().TreeBuildStarted.load(), 0);
    EXPECT_EQ(App().ResultView, 1);
    EXPECT_EQ(store.FoundItemListSize(), 0u);
    EXPECT_EQ(store.RootTreeItem(), kNoTreeNode);
    // The handles stay until the results are cleared.
    EXPECT_TRUE(store.EntriesById().contains(10));
    // The dynamic id of the first scan is not handed out again.
    StartFatScan();
    FoundItemRecord g = FileRecord(11, 1);
    store.AddFoundEntry(g, u"b.rrr", 1);
    // Entry 10 is still held with its type. If the second scan handed out the same number again,
    // .qqq and .rrr files would fall under one type.
    EXPECT_NE(store.EntriesById().value(11)->Record().FileType, store.EntriesById().value(10)->Record().FileType);
}

// A receiver that applies the batches in order must never meet a child before its parent. Each
// folder here lies inside the one before it, so a single swap would break the chain.
TEST_F(StoreTest, TreeChangesComeInOrderedBatches)
{
    StartFatScan();
    std::uint32_t parent = 1;
    for (std::uint32_t id = 10; id < 1500; ++id) {
        FoundItemRecord f = FolderRecord(id, parent);
        store.AddFoundEntry(f, u"d", 1);
        parent = id;  // a deep chain: every node's parent comes before it
    }
    store.FlushTreeChanges();
    // Ids 10 to 1499 are 1490 folders, and the root makes 1491. At no more than 512 changes a
    // batch, they need at least three batches.
    ASSERT_EQ(sink.changes.size(), 1491u);
    for (std::size_t b : sink.batchSizes) EXPECT_LE(b, 512u);
    for (std::size_t i = 0; i < sink.changes.size(); ++i) {
        EXPECT_EQ(sink.changes[i].node, i);
        // The root at index 0 has no parent node; every later node points at the one just before
        // it.
        if (i) {
            EXPECT_EQ(sink.changes[i].parentNode, i - 1);
        }
        EXPECT_EQ(sink.changes[i].sizeFirstColumn, i < 11);  // the root and the first ten
    }
}

// The store keeps two records for an entry: the list element as it was added, and the copy behind
// the reference, which carries check marks and counts. Views 1, 2 and 3 write to separate check
// fields of the copy, and none of these writes may reach the list element.
TEST_F(StoreTest, ViewStateChangesOnlyTheCopy)
{
    StartFatScan();
    FoundItemRecord f = FileRecord(10, 1);
    store.AddFoundEntry(f, u"a.jpg", 1);
    FoundItemRef* ref = store.EntriesById().value(10);
    ref->SetCheckCode(1, kUnchecked);
    ref->SetCheckCode(2, kPartlyChecked);
    ref->SetCheckCode(3, kChecked);
    ref->SetCountedIn(2);
    ref->SetDeletedListMember(1);
    EXPECT_EQ(ref->Record().CheckTree, kUnchecked);
    EXPECT_EQ(ref->Record().CheckTypes, kPartlyChecked);
    EXPECT_EQ(ref->Record().CheckDeleted, kChecked);
    const FoundItemRecord element = store.FoundItemListElement(1);
    EXPECT_EQ(element.CheckTree, kChecked);
    EXPECT_EQ(element.CheckTypes, kChecked);
    EXPECT_EQ(element.CheckDeleted, 0);
    EXPECT_EQ(element.CountedIn, 0);
    EXPECT_EQ(element.DeletedListMember, 0);
}

// One thread adds entries while another reads. Under one read lock the count, the children index
// and the id index must describe the same moment, which fails if an addition becomes visible in
// parts.
TEST_F(StoreTest, ReadersUnderTheReadLockSeeAConsistentStore)
{
    StartFatScan();
    std::atomic<bool> done{false};
    std::atomic<int> checks{0};
    std::thread reader([&] {
        while (!done) {
            // Held until the end of the loop turn, so all checks of one turn see the same state,
            // and released in between so that the writer can go on.
            auto lock = store.ReadLock();
            const std::uint32_t n = store.EntryCount();
            std::size_t children = 0;
            store.ChildrenByParentId().forEachValue(1, [&](FoundItemRef* r) {
                children += r->Record().ParentId == 1;
                // Returning true carries the walk on to the next child.
                return true;
            });
            // Every entry but the root is a child of the root, and each one's
            // id finds it.
            EXPECT_EQ(children + 1, n);
            // With n entries the newest file has id 10 + (n - 2) = n + 8; for n = 2 that is id 10.
            // With the root alone there is no such file.
            if (n > 1) {
                EXPECT_NE(store.EntriesById().value(n + 8), nullptr);
            }
            ++checks;
        }
    });
    // The writer takes no lock here; the test relies on AddFoundEntry doing its own locking.
    for (std::uint32_t i = 0; i < 100000; ++i) {
        FoundItemRecord f = FileRecord(10 + i, 1);
        store.AddFoundEntry(f, u"f.jpg", 1);
    }
    while (checks < 5) QThread::msleep(1);
    // Set only after the reader has finished at least five rounds, so a fast writer cannot end the
    // test before anything was checked. The join comes before the last count and before the locals
    // used by the reader disappear.
    done = true;
    reader.join();
    EXPECT_EQ(store.EntryCount(), 100001u);
}

// Icons exist in three sizes, for scales 1.0, 1.25 and 1.5. A scale in between takes the next
// larger set, anything above stays at 144, and a tiny excess such as 1.2500001 still counts as
// 1.25. Scale 0 and the None icon give an empty path.
TEST(TreeIcons, PathsBySetAndScale)
{
    struct Case {
        TreeIcon icon;
        float scale;
        const char* path;
    };
    const Case cases[] = {
        {TreeIcon::Folder, 1.0f, ":/images/Resources/96-DPI/img_Folder.png"},
        {TreeIcon::FolderDeleted, 1.25f, ":/images/Resources/120-DPI/img_FolderDeleted.png"},
        {TreeIcon::Session, 1.0f, ":/images/CDDVD/96-DPI/session.png"},
        {TreeIcon::Hfs, 1.5f, ":/images/CDDVD/144-DPI/hfs.png"},
        {TreeIcon::AudioTrack, 2.0f, ":/images/CDDVD/144-DPI/audiotrack.png"},
        {TreeIcon::Udf, 1.2500001f, ":/images/CDDVD/120-DPI/udf.png"},
        {TreeIcon::Folder, 1.1f, ":/images/Resources/120-DPI/img_Folder.png"},     // between sets: the next larger
        {TreeIcon::Folder, 1.3541666f, ":/images/Resources/144-DPI/img_Folder.png"},
        {TreeIcon::Folder, 0.0f, ""},
        {TreeIcon::None, 1.0f, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(TreeIconPath(c.icon, c.scale), QString::fromLatin1(c.path)) << c.path;
}

TEST(ScanSettingsTest, ReadFromTheProgramAndInfoStores)
{
    // A settings folder of this process alone, so parallel test programs
    // cannot change the values under it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The usual folder is noted down before the redirection, because it has to be put back for
    // tests that run later in the same process.
    const QString shared = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    // Settings are read at three moments and compared only after the paths are restored: with
    // nothing stored, with an expand count of 0, and with real values.
    const ScanSettings defaults = ReadScanSettings();
    OpenProgramSettings()->setValue(QStringLiteral("TreeExpandCount"), 0);
    const ScanSettings zero = ReadScanSettings();
    OpenProgramSettings()->setValue(QStringLiteral("TreeExpandCount"), 64);
    OpenProgramSettings()->setValue(QStringLiteral("PreviewCount"), 5);
    OpenInfoSettings()->setValue(QStringLiteral("ShowPreviewDuringScanning"), true);
    const ScanSettings set = ReadScanSettings();
    // Checks that the values landed in the temporary folder. If the redirection had no effect, the
    // defaults read above could have come from the user's own settings.
    const bool wroteHere = !QDir(dir.filePath(QStringLiteral("Varko Brisnel"))).isEmpty(QDir::Files);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, shared);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, shared);

    EXPECT_TRUE(wroteHere);
    EXPECT_EQ(defaults.treeExpandCount, 512);
    EXPECT_EQ(defaults.previewCount, 10u);
    EXPECT_FALSE(defaults.showPreviewDuringScanning);
    // A stored 0 is treated like a missing value and gives 512; used as it stands, it could not
    // serve as an interval between expansions.
    EXPECT_EQ(zero.treeExpandCount, 512);
    EXPECT_EQ(set.treeExpandCount, 64);
    EXPECT_EQ(set.previewCount, 5u);
    EXPECT_TRUE(set.showPreviewDuringScanning);
}
