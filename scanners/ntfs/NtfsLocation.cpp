// The two partial modes of the quick scan.
//
// Location scan: a folder of a mounted NTFS volume (the Desktop, the
// documents folder or a folder the user picked) and everything below it,
// read straight from the MFT: the folder's record number comes from the
// mount (LocationResolver), its index and the indexes of its subfolders are
// read from their records, and the chain of folders from the volume root
// down to it is shown above it. Files deleted from the walked folders are
// found by one pass over the MFT.
//
// Category scan: every MFT record is read once; files whose extension
// belongs to the chosen categories are kept with the folders, and each kept
// file is shown under the chain of folders above it ("Lost Folder(s)" and a
// numbered folder where the chain breaks).
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "devices/GlobalApp.h"
#include "scanners/ntfs/NTFileSys.h"
#include "scanners/ntfs/NtfsIndex.h"

namespace {

// Serves as the item id of the category scan's "Lost Folder(s)", as the parent id of what is put
// in it, and as its key in VisitedDirList.
constexpr std::uint32_t CategoryLostFolderId = 268435455;  // 0x0FFFFFFF
// Folder levels the location walk descends at most.
constexpr int MaxLocationDepth = 512;

// Filters of the location and category scans.
enum LocationFilter { FilterChosenIndx = 0, FilterOther = 1, FilterCategory = 2 };

// Flag 0, which takes everything, is tested separately by the callers. Flags 2 and 3 are not
// looked at, so a selection of just those counts as no type chosen.
bool anyTypeCategory(const std::array<std::uint8_t, 8>& f)
{
    return f[1] == 1 || f[4] == 1 || f[5] == 1 || f[6] == 1 || f[7] == 1;
}

QString unescapeMountField(const QByteArray& field)
{
    // /proc/self/mountinfo writes blanks, tabs, newlines and backslashes as \ooo.
    QByteArray out;
    // "\040" is octal for 32, a blank: the three digits are skipped here and the backslash by the
    // loop's own step. A backslash whose next three characters do not parse as octal, or that
    // stands too near the end, is copied unchanged.
    for (int i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int v = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(v));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QString::fromLocal8Bit(out);
}

// The file a loop device reads, or the path itself.
QString backingFile(const QString& path)
{
    // ScanLocation passes both the mount's source and the scanner's own path through here, so a
    // volume mounted through a loop device matches the image file opened directly.
    // canonicalFilePath gives an empty string for a path that does not exist, hence the fallbacks
    // to the text as given.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString name = QFileInfo(canonical.isEmpty() ? path : canonical).fileName();
    if (name.startsWith(QLatin1String("loop"))) {
        QFile f(QStringLiteral("/sys/block/%1/loop/backing_file").arg(name));
        if (f.open(QIODevice::ReadOnly)) {
            const QString backing = QString::fromLocal8Bit(f.readAll()).trimmed();
            const QString c = QFileInfo(backing).canonicalFilePath();
            return c.isEmpty() ? backing : c;
        }
    }
    return canonical.isEmpty() ? path : canonical;
}

std::u16string toU16(const QString& s)
{
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), std::size_t(s.size()));
}

}  // namespace

// ---------------------------------------------------------------- resolver

QStringList LocationResolver::SubFolders(const QString& folderPath)
{
    return QDir(folderPath).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// Folders are counted whatever their name, files only when everything is selected or their
// extension is. The result becomes LocationEntryCount, from which the progress range of the
// location scan is set.
std::uint32_t LocationResolver::CountEntries(const QString& folderPath)
{
    std::uint32_t count = 0;
    QDirIterator it(folderPath, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const bool all = App().RecoveryCategoryFlags[0] == 1;
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isDir()) {
            ++count;
        } else if (all || NTFileSys::IsSelectedFileType(reinterpret_cast<const char16_t*>(info.fileName().utf16()))) {
            ++count;
        }
        if (count == UINT32_MAX) break;
    }
    return count;
}

// Finds the mount by device number: stat gives the folder's device and inode, and the mountinfo
// line with the same major:minor pair names the file system and its source. The target keeps ok
// unset if the folder cannot be examined, is not a directory, or lies on a mount of another type.
LocationTarget MountInfoLocationResolver::Resolve(const QString& folderPath)
{
    LocationTarget t;
    struct stat st {};
    if (::stat(QFile::encodeName(folderPath).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return t;
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    if (!f.open(QIODevice::ReadOnly)) return t;
    // The third field of a mountinfo line has this form, such as 8:1 for major 8 and minor 1.
    const QByteArray want = QByteArray::number(major(st.st_dev)) + ':' + QByteArray::number(minor(st.st_dev));
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 10 || fields[2] != want) continue;
        // The number of optional fields before the lone "-" varies from line to line, so the type
        // and the source are found by their distance from it and not by a fixed index.
        const int dash = int(fields.indexOf("-"));
        if (dash < 0 || dash + 2 >= fields.size()) continue;
        const QByteArray type = fields[dash + 1];
        // ntfs-3g mounts a block device as fuseblk and an image file as fuse.
        if (type != "fuseblk" && type != "fuse" && type != "ntfs3" && type != "ntfs" && type != "fuse.ntfs-3g" &&
            type != "ntfs-3g")
            continue;
        t.volumeSource = unescapeMountField(fields[dash + 2]);
        // ntfs-3g and ntfs3 number inodes by MFT record.
        t.record = std::uint32_t(st.st_ino & 0xFFFFFFFFu);
        t.ok = true;
        break;
    }
    return t;
}

// ---------------------------------------------------------------- filters

int NTFileSys::IsSelectedFileType(const char16_t* name)
{
    // Compares what follows the last dot, in upper case, with SelectedExtensionList: "a.tar.gz" is
    // looked up as "GZ". The comparison is exact, so a list entry with lower-case letters or a
    // leading dot would not match. A name without a dot is not selected, and at most 260
    // characters are read.
    if (!name) return 0;
    std::size_t n = 0;
    while (name[n] && n < 260) ++n;
    const std::u16string_view text(name, n);
    const auto dot = text.rfind(u'.');
    if (dot == std::u16string_view::npos) return 0;
    const QString ext = QString::fromUtf16(text.data() + dot + 1, qsizetype(n - dot - 1)).toUpper();
    for (const QString& e : App().SelectedExtensionList)
        if (e == ext) return 1;
    return 0;
}

// The filters differ only when no type flag is set: FilterOther then accepts any name, while the
// other two accept none. With a type flag set, all three go by the extension.
bool NTFileSys::acceptLocationFile(const std::u16string& name, int filter) const
{
    const auto& f = App().RecoveryCategoryFlags;
    const bool all = f[0] == 1;
    const bool types = anyTypeCategory(f);
    if (all) return true;
    switch (filter) {
    case FilterChosenIndx:
        return types && IsSelectedFileType(name.c_str());
    case FilterOther:
        return !types || IsSelectedFileType(name.c_str());
    default:
        return types && IsSelectedFileType(name.c_str());
    }
}

// ---------------------------------------------------------------- location search

static void collectLocationEntries(NTFileSys& fs, const std::vector<ntfs::IndexEntry>& entries, int filter,
                                   bool fromRoot, bool deletedFolder, std::vector<std::uint32_t>& subfolders,
                                   const std::function<bool(const std::u16string&, int)>& accept)
{
    GlobalApp& g = App();
    for (const ntfs::IndexEntry& e : entries) {
        if (g.AbortFlag()) return;
        // A DOS name is the short alias of a file that has a long-name entry as well, so taking
        // both would list the file twice. Namespaces above 3 do not exist in NTFS and mark a bad
        // entry. The root is left out because its index names itself.
        if (e.nameSpace == ntfs::NamespaceDos || e.nameSpace > 3 || e.record == ntfs::RecordRoot) continue;
        if (e.record == 0) continue;
        std::u16string name = e.name.substr(0, 260);
        // The first usable entry tells which folder is being walked, and LocationQuickScan later
        // climbs from there. This comes before the extension filter, so a file that is then
        // rejected still supplies the number.
        if (fs.LocationRecord == 0) fs.LocationRecord = e.parent;
        if (e.Folder()) {
            bool known = false;
            // A folder can turn up more than once, for example in both the root entries and an
            // INDX block. Only its first entry is kept and handed on for walking.
            for (const auto& n : fs.FolderChainList)
                if (n.record == e.record) {
                    known = true;
                    break;
                }
            if (known) continue;
            NTFileSys::FolderChainNode node;
            node.parent = e.parent;
            node.record = e.record;
            node.name = std::move(name);
            node.modified = e.modified;
            node.created = e.created;
            if (fromRoot && deletedFolder) {
                node.flags |= kFlagDeleted;
                ++g.ScannedEntryCount;
            }
            fs.FolderChainList.push_back(std::move(node));
            subfolders.push_back(e.record);
            continue;
        }
        if (!accept(name, filter)) continue;
        NTFileSys::LocationFileNode file;
        // A negative size becomes 0, and ReportLocationRecords then leaves the file out.
        file.size = e.size < 0 ? 0 : std::uint64_t(e.size);
        file.parent = e.parent;
        file.record = e.record;
        file.name = std::move(name);
        file.modified = e.modified;
        file.created = e.created;
        if (e.ProtectionByte() == 0x08) file.flags |= kFlagCompressedOrChained;
        if (e.ProtectionByte() == 0x40) file.flags |= kFlagEncrypted;
        fs.LocationFileList.push_back(std::move(file));
    }
}

// Walks one folder and, through recursion, what lies below it, filling FolderChainList and
// LocationFileList without reporting anything. The folder itself is not added, only its entries;
// LocationQuickScan adds the starting folder when it climbs to the root. The result is 1 on every
// path, so it does not tell whether the folder could be read.
int NTFileSys::ScanLocationFolder(std::uint32_t record)
{
    // Each folder is walked once: a damaged index that names an ancestor
    // cannot send the walk round in circles.
    if (locationWalked_.contains(record) || locationDepth_ >= MaxLocationDepth) return 1;
    locationWalked_.insert(record);
    // The number may come from an index entry and exceed the MFT, hence the range test before
    // marking.
    if (record < recordCount_) MarkRecordVisited(record);

    std::vector<std::uint8_t> buffer;
    if (ReadMftRecord(record, buffer) != RecordRead::Ok) return 1;
    const ntfs::FileRecord rec(buffer.data(), buffer.size());
    ntfs::MftClassification c;
    if (!ClassifyDirectoryRecord(rec, c) || !(c.kind & ntfs::KindIndex)) return 1;
    const bool deleted = rec.FlagsByte() == 2;
    // The depth is 0 only in the call made by ScanLocation, so this is true for the folder the
    // user chose and false for its subfolders.
    const bool chosen = locationDepth_ == 0;

    auto root = rec.FindNamed(ntfs::AttrIndexRoot, u"$I30");
    // Without an attribute named $I30, the index root that the classifier located is used instead.
    if (!root && c.rootOffset) root = rec.AttributeAt(c.rootOffset);
    std::vector<ntfs::IndexEntry> rootEntries, blockEntries;
    std::uint32_t blockBytes = 0;
    // The result is not checked on purpose of the walk: entries decoded before a damaged one are
    // still in rootEntries and are used.
    if (root) ntfs::ParseIndexRoot(*root, rootEntries, blockBytes);
    if (!c.resident) {
        // Covers a damaged size as well as the 0 left when there is no index root or its value is
        // too short.
        if (blockBytes != 2048 && blockBytes != 4096) blockBytes = IndexBlockBytes;
        readIndexBlocks(record, rec, blockBytes, blockEntries);
    }
    const auto accept = [this](const std::u16string& n, int f) { return acceptLocationFile(n, f); };
    // Depth first: each subfolder is walked before the next entry's folder.
    const auto walk = [&](const std::vector<ntfs::IndexEntry>& entries, int filter, bool fromRoot) {
        for (const ntfs::IndexEntry& e : entries) {
            if (StopRequested()) return;
            std::vector<std::uint32_t> sub;
            // Passing one entry at a time yields at most one subfolder per call, which is what
            // makes the walk depth first. Passing the whole list would collect all the subfolders
            // before the first was entered.
            collectLocationEntries(*this, {e}, filter, fromRoot, deleted, sub, accept);
            for (std::uint32_t s : sub) {
                // Raised only around the call, so siblings are walked at the same depth and the
                // MaxLocationDepth test measures nesting, not the number of folders.
                ++locationDepth_;
                ScanLocationFolder(s);
                --locationDepth_;
            }
        }
    };
    // INDX entries go first, so they come first in the lists and in the report, and they win over
    // a repeated folder in the index root. The chosen folder's blocks use the stricter
    // FilterChosenIndx.
    walk(blockEntries, chosen ? FilterChosenIndx : FilterOther, false);
    walk(rootEntries, FilterOther, true);
    return 1;
}

// Kind 1 takes the documents folder, kind 2 the desktop, and any other kind the given path. Fills
// the location lists and returns the entry count used for progress; 0 is also returned when the
// folder cannot be resolved, its record lies outside the MFT, or it is on another volume.
std::uint32_t NTFileSys::ScanLocation(std::uint8_t kind, const QString& path)
{
    QString folder = path;
    if (kind == 1) folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (kind == 2) folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    folder = folder.left(260);
    // A resolver set beforehand is kept; the mountinfo one is only the default.
    if (!locationResolver_) locationResolver_ = std::make_shared<MountInfoLocationResolver>();
    const LocationTarget target = locationResolver_->Resolve(folder);
    LocationEntryCount = 0;
    if (!target.ok || target.record == 0 || target.record >= recordCount_) return 0;
    // The folder must lie on the volume this scanner reads.
    if (!SourcePath.isEmpty() && !target.volumeSource.isEmpty() &&
        backingFile(target.volumeSource) != backingFile(SourcePath))
        return 0;

    // For the volume root the record count stands in, which spares a walk over the whole mounted
    // volume.
    LocationEntryCount = target.record == ntfs::RecordRoot ? recordCount_ : locationResolver_->CountEntries(folder);
    locationWalked_.clear();
    locationDepth_ = 0;
    // 0 means not known yet. The walk replaces it at the first usable entry, and if there was none
    // the resolved record is used below.
    LocationRecord = 0;
    ScanLocationFolder(target.record);
    if (LocationRecord == 0) LocationRecord = target.record;
    return LocationEntryCount;
}

// Goes down from the root with its own stack, reporting a folder before what it holds and a
// folder's files before its subfolders. An entry is reached only through an unbroken run of
// parents from the root, so LocationQuickScan must have added the folders above the chosen one
// first.
void NTFileSys::ReportLocationRecords()
{
    GlobalApp& g = App();
    TakeResultsWindow();
    // Children by parent, in list order.
    QHash<std::uint32_t, std::vector<std::size_t>> files, folders;
    for (std::size_t i = 0; i < LocationFileList.size(); ++i) files[LocationFileList[i].parent].push_back(i);
    for (std::size_t i = 0; i < FolderChainList.size(); ++i) folders[FolderChainList[i].parent].push_back(i);
    const std::uint64_t volumeBytes = VolumeSectors * 512;
    const std::uint32_t maxProgress = LocationEntryCount + 100;

    // One open folder. The next field keeps the place in its child list, so that after a subfolder
    // is finished the loop resumes with the following one.
    struct Frame {
        std::uint32_t record;
        std::size_t next = 0;
        bool filesDone = false;
    };
    std::vector<Frame> stack{{ntfs::RecordRoot}};
    while (!stack.empty() && !g.AbortFlag()) {
        const std::size_t top = stack.size() - 1;
        const std::uint32_t record = stack[top].record;
        if (!stack[top].filesDone) {
            stack[top].filesDone = true;
            for (std::size_t i : files.value(record)) {
                if (g.AbortFlag()) break;
                const LocationFileNode& n = LocationFileList[i];
                // Empty files, and sizes no file on this volume could have, are not shown.
                if (n.size == 0 || n.size >= volumeBytes) continue;
                FoundItemRecord r;
                r.Attributes = kAttrFile;
                r.Size = n.size;
                r.Start = r.Id = n.record;
                r.ParentId = record;
                r.Flags = n.flags;
                r.ModifiedTime = n.modified;
                r.CreatedTime = n.created;
                r.Origin = kOriginNtfsRecord;
                ReportFoundEntry(r, n.name.c_str(), maxProgress);
            }
        }
        const auto list = folders.constFind(record);
        FolderChainNode* child = nullptr;
        if (list != folders.constEnd()) {
            while (stack[top].next < list.value().size()) {
                FolderChainNode& n = FolderChainList[list.value()[stack[top].next++]];
                if (!n.done) {
                    child = &n;
                    break;
                }
            }
        }
        if (!child) {
            stack.pop_back();
            continue;
        }
        // Marked before going down, so folders that name each other as parents are shown once and
        // the loop ends.
        child->done = 1;
        FoundItemRecord r;
        r.Attributes = kAttrFolder;
        r.Start = r.Id = child->record;
        r.ParentId = record;
        r.Flags = child->flags;
        r.ModifiedTime = child->modified;
        r.CreatedTime = child->created;
        r.Origin = kOriginNtfsRecord;
        ReportFoundEntry(r, child->name.c_str(), maxProgress);
        // ReportLocationDeletedRecords accepts a record only if its parent is entered here, so
        // this must cover the folders shown.
        VisitedDirList.insert(child->record, child->record);
        stack.push_back({child->record});
    }
}

// Phase 1 collects the walk's entries and then the folders above it; phase 2 reports both and
// searches for deleted records. The MFT run list must be loaded first, because the walk and the
// climb both read records through it.
void NTFileSys::LocationQuickScan()
{
    GlobalApp& g = App();
    BeginPhase(tr("Phase 1 of 2"), PhaseFirst);
    if (!LoadMftRunList()) return;
    const std::uint32_t count = ScanLocation(g.ScanLocationKind, g.ScanLocationPath);
    if (count == 0) {
        FolderChainList.clear();
        LocationFileList.clear();
        return;
    }
    // The chain of folders from the chosen one up to the root.
    std::vector<std::uint8_t> buffer;
    QSet<std::uint32_t> climbed;
    // Stops at the root, at record 0, at a folder already climbed, and at a record that cannot be
    // read or has no name. If folder 120 lies in 80 and 80 in the root, 120 is added with parent
    // 80, then 80 with the root as parent, and the climb ends.
    for (std::uint32_t r = LocationRecord; r != ntfs::RecordRoot && r != 0 && !climbed.contains(r);) {
        climbed.insert(r);
        if (ReadMftRecord(r, buffer) != RecordRead::Ok) break;
        const ntfs::FileRecord rec(buffer.data(), buffer.size());
        const std::uint32_t parent = ntfs::ParentRecordNumber(rec);
        std::u16string name = ntfs::RecordLongFileName(rec);
        if (name.empty()) break;
        FolderChainNode node;
        node.parent = parent;
        node.record = r;
        node.name = name.substr(0, 260);
        ntfs::GetMftRecordTimes(rec, node.created, node.modified);
        // Flags of 2 mean a directory whose in-use bit is off, that is, a deleted folder.
        if (rec.FlagsByte() == 2) node.flags |= kFlagDeleted;
        FolderChainList.push_back(std::move(node));
        if (parent == ntfs::RecordRoot || parent == 0) break;
        r = parent;
    }

    // Collecting may already have raised ScannedEntryCount, so the counters start afresh before
    // the first item is reported.
    g.ScannedEntryCount = 0;
    g.FoundFileCount = 0;
    g.EntriesFoundCount = 0;
    EnsureRootReported(count + 100);
    BeginPhase(tr("Phase 2 of 2"), PhaseLast);
    ReportLocationRecords();
    // Swapping with an empty vector gives the memory back, which clear() need not do. The pass
    // over deleted records needs only VisitedDirList, so that is cleared last.
    std::vector<LocationFileNode>().swap(LocationFileList);
    std::vector<FolderChainNode>().swap(FolderChainList);
    ReportLocationDeletedRecords();
    VisitedDirList.clear();
}

// Reads the records in number order and takes deleted ones whose parent has been shown. A deleted
// folder becomes a parent when its own record is reached, so from then on the loop also accepts
// its children with higher numbers.
void NTFileSys::ReportLocationDeletedRecords()
{
    GlobalApp& g = App();
    TakeResultsWindow();
    const auto& f = g.RecoveryCategoryFlags;
    // Names are checked only if some type is chosen and not everything. The check applies to
    // files; deleted folders pass without it.
    const bool filterNames = f[0] == 0 && anyTypeCategory(f);
    std::vector<std::uint8_t> buffer;
    // The walked folders; folders found here join them as they are walked.
    for (std::uint32_t n = 0; n < recordCount_; ++n) {
        if (ReadMftRecord(n, buffer, true) != RecordRead::Ok) continue;
        const ntfs::FileRecord rec(buffer.data(), buffer.size());
        const std::uint16_t usaOffset = rec.Bytes().le16or(4);
        if (usaOffset != 0x2A && usaOffset != 0x30) continue;
        const std::uint8_t flags = rec.FlagsByte();
        // Bit 1 means in use and bit 2 a directory, so 0 is a deleted file and 2 a deleted folder.
        // Records in use are left to the index walk.
        if (flags != 0 && flags != 2) continue;
        if (rec.BaseReference() != 0) continue;  // an extension record holds no file of its own
        const std::uint32_t parent = RecordParent(rec, n);
        if (!VisitedDirList.contains(parent)) continue;
        FoundItemRecord item;
        item.ParentId = parent;
        item.Id = n;
        item.Start = n;
        if (flags == 2) {
            if (StopRequested()) continue;
            // The index walk has already shown this folder.
            if (VisitedDirList.contains(n)) continue;
            // Only a folder that was really reported is entered as a parent; otherwise its
            // children would be placed under an item that is missing from the results.
            if (ReportRecordItem(rec, item)) {
                VisitedDirList.insert(n, n);
                ScanDirectoryRecord(n);
            }
            continue;
        }
        if (filterNames) {
            std::u16string name = ntfs::RecordLongFileName(rec);
            if (name.empty()) name = ntfs::RecordFileName(rec);
            // The last resort, since linkName may have to read extension records through the
            // attribute list.
            if (name.empty()) name = linkName(rec, n, parent, 0);
            if (name.empty() || name == u"." || !IsSelectedFileType(name.substr(0, 260).c_str())) continue;
        }
        ReportRecordItem(rec, item);
    }
}

// ---------------------------------------------------------------- category scan

void NTFileSys::CategoryQuickScan()
{
    if (!LoadMftRunList()) return;
    BeginPhase(tr("Phase 1 of 2"), PhaseFirst);
    // Collecting must be complete before anything is reported: a file's folder may have a higher
    // record number than the file, so its chain is known only after the whole pass.
    CollectSelectedTypeRecords();
    BeginPhase(tr("Phase 2 of 2"), PhaseLast);
    ReportSelectedTypeRecords();
    emit ResetProgress();
}

// Sorts the MFT into two lists, folders and accepted files, and reports no items. Names, times and
// sizes are taken here, so ReportSelectedTypeRecords can work from the lists without reading the
// records again.
void NTFileSys::CollectSelectedTypeRecords()
{
    GlobalApp& g = App();
    emit ProcessInfo(tr("Searching Critical Information"));
    emit SetMaxProgressValue(recordCount_);
    SendProgress(1);
    UncancellableStep bracket(*this, 1);
    const auto& f = g.RecoveryCategoryFlags;
    const bool all = f[0] == 1;
    const bool types = anyTypeCategory(f);
    std::vector<std::uint8_t> buffer;
    for (std::uint32_t n = 0; n < recordCount_; ++n) {
        if ((n & 1023) == 0) SendProgress(n + 1);
        // The MFT, its mirror and the root are not listed from here; EnsureRootReported deals with
        // the root.
        if (n == 0 || n == 1 || n == ntfs::RecordRoot) continue;
        if (ReadMftRecord(n, buffer, true) != RecordRead::Ok) continue;
        const ntfs::FileRecord rec(buffer.data(), buffer.size());
        if (rec.BaseReference() != 0) continue;  // an extension record holds no file of its own
        const std::uint32_t parent = RecordParent(rec, n);
        if (parent == 0) continue;
        std::u16string name = ntfs::RecordLongFileName(rec);
        if (name.empty()) name = linkName(rec, n, parent, 0);
        if (name.empty()) continue;
        if (name.size() > 260) name.resize(260);
        std::uint64_t created = 0, modified = 0;
        ntfs::GetMftRecordTimes(rec, created, modified);
        const std::uint8_t flags = rec.FlagsByte();
        // Folders are kept whether deleted (2) or in use (3) and without a name filter, since the
        // chain of an accepted file may pass through any of them.
        if (flags == 2 || flags == 3) {
            FolderChainNode node;
            node.parent = parent;
            node.record = n;
            node.name = std::move(name);
            node.created = created;
            node.modified = modified;
            if (flags == 2) {
                node.flags |= kFlagDeleted;
                ++g.ScannedEntryCount;
            }
            FolderChainList.push_back(std::move(node));
            continue;
        }
        // With everything selected each file passes, with type flags the extension decides, and
        // with neither a file passes if it is not directly in the root folder.
        bool accepted = false;
        if (all)
            accepted = true;
        else if (types)
            accepted = IsSelectedFileType(name.c_str());
        else
            accepted = parent != ntfs::RecordRoot;
        if (!accepted) continue;
        ntfs::MftClassification c;
        if (!ClassifyMftRecord(rec, c)) continue;
        std::uint64_t size = 0;
        // Resident data lies inside the record, so the length of its value is the file size.
        if (c.resident) {
            const auto attr = rec.AttributeAt(c.offset);
            size = attr ? attr->valueLength : 0;
        } else {
            // If the direct lookup gives 0, the size is taken through the attribute list when the
            // record has one, else from the run list at the offset the classifier found.
            size = FindDataAttribute(rec, false);
            if (size == 0) size = c.attributeListSeen ? GetAttributeListDataSize(rec, n)
                                                      : (c.offset ? GetRunListSize(rec, c.offset) : 0);
        }
        LocationFileNode file;
        file.size = size;
        file.parent = parent;
        file.record = n;
        file.name = std::move(name);
        file.modified = modified;
        file.created = created;
        if (c.protection == ntfs::ProtectionCompressed) file.flags |= kFlagCompressedOrChained;
        if (c.protection == ntfs::ProtectionEncrypted) file.flags |= kFlagEncrypted;
        if (flags == 0) file.flags |= kFlagDeleted;
        LocationFileList.push_back(std::move(file));
        ++g.FoundFileCount;
    }
}

// Climbs from folder p to the root or to a folder already shown, then reports the collected
// folders downwards. With 90 in 70 and 70 in the root, it collects 90 and 70 and reports 70, then
// 90. If 70 were not in the index, a folder numbered 70 would be made in "Lost Folder(s)" and 90
// put under it. The caller must make sure that p itself has not been shown, as the test below
// looks only at parents.
int NTFileSys::PlaceCategoryFileChain(std::uint32_t p)
{
    TakeResultsWindow();
    // The parent is kept apart from the node so that a circular chain can be redirected without
    // changing FolderChainList.
    struct Pending {
        std::size_t node;
        std::uint32_t parent;
    };
    std::vector<Pending> pending;
    QSet<std::uint32_t> inChain;
    const QString lostName = tr("Lost Folder(s)");
    const auto makeLost = [&] {
        if (LostFolderMade) return;
        LostFolderMade = 1;
        FoundItemRecord r;
        r.Id = r.Start = CategoryLostFolderId;
        r.ParentId = RootRecord;
        r.Attributes = kAttrFolder;
        const std::u16string n = toU16(lostName);
        ReportFoundEntry(r, n.c_str(), recordCount_);
        VisitedDirList.insert(CategoryLostFolderId, CategoryLostFolderId);
    };
    while (p != RootRecord) {
        // With 40 in 41 and 41 in 40, the climb collects both and meets 40 again. The last one
        // collected, 41, is moved to "Lost Folder(s)", and 40 is then reported under 41.
        if (inChain.contains(p)) {
            // The chain runs in a circle: its top goes into "Lost Folder(s)".
            makeLost();
            if (!pending.empty()) pending.back().parent = CategoryLostFolderId;
            break;
        }
        const auto found = folderChainIndex_.constFind(p);
        if (found != folderChainIndex_.constEnd()) {
            inChain.insert(p);
            const std::uint32_t parent = FolderChainList[found.value()].parent;
            pending.push_back({found.value(), parent});
            p = parent;
            // The rest of the chain is already in the results, so the climb can end here.
            if (VisitedDirList.contains(p)) break;
            continue;
        }
        makeLost();
        FoundItemRecord r;
        r.Id = r.Start = p;
        r.ParentId = CategoryLostFolderId;
        r.Attributes = kAttrFolder;
        const std::u16string n = toU16(tr("Folder") + u' ' + QString::number(p));
        ReportFoundEntry(r, n.c_str(), recordCount_);
        VisitedDirList.insert(p, p);
        break;
    }
    // Nearest the root first.
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        const FolderChainNode& node = FolderChainList[it->node];
        FoundItemRecord r;
        r.Attributes = kAttrFolder;
        r.Id = r.Start = node.record;
        r.ParentId = it->parent;
        r.Flags = node.flags;
        r.ModifiedTime = node.modified;
        r.CreatedTime = node.created;
        r.Origin = kOriginNtfsRecord;
        ReportFoundEntry(r, node.name.c_str(), recordCount_);
        // Lets later files from the same folder, and chains that run through it, skip this part of
        // the climb.
        VisitedDirList.insert(node.record, node.record);
    }
    return 1;
}

// Reports the files in the order collected, placing the missing folders of each one just before
// it, so that a parent precedes its children. Both lists and the index are emptied at the end.
void NTFileSys::ReportSelectedTypeRecords()
{
    GlobalApp& g = App();
    TakeResultsWindow();
    g.ScannedEntryCount = 0;
    g.FoundFileCount = 0;
    const std::uint8_t kind = g.ScanLocationKind;
    EnsureRootReported(kind >= 1 && kind <= 3 ? LocationEntryCount : recordCount_);
    // Maps a record number to its position in FolderChainList, so each step of a climb is a lookup
    // and not a search. The positions hold only while that list is unchanged, which is why the two
    // are cleared together.
    folderChainIndex_.clear();
    for (std::size_t i = 0; i < FolderChainList.size(); ++i)
        if (!folderChainIndex_.contains(FolderChainList[i].record)) folderChainIndex_.insert(FolderChainList[i].record, i);
    const std::uint64_t volumeBytes = VolumeSectors * 512;
    for (const LocationFileNode& n : LocationFileList) {
        if (g.AbortFlag()) break;
        // Done before the size test, so a folder is shown even if the file that led to it is then
        // left out.
        if (n.parent != RootRecord && !VisitedDirList.contains(n.parent)) PlaceCategoryFileChain(n.parent);
        if (n.size == 0 || n.size >= volumeBytes) continue;
        FoundItemRecord r;
        r.Attributes = kAttrFile;
        r.Flags = n.flags;
        r.ModifiedTime = n.modified;
        r.CreatedTime = n.created;
        r.Id = r.Start = n.record;
        r.ParentId = n.parent;
        r.Size = n.size;
        r.Origin = kOriginNtfsRecord;
        ReportFoundEntry(r, n.name.c_str(), recordCount_);
    }
    std::vector<LocationFileNode>().swap(LocationFileList);
    std::vector<FolderChainNode>().swap(FolderChainList);
    folderChainIndex_.clear();
    VisitedDirList.clear();
}
