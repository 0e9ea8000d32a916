// The scan of one folder of the volume (the Desktop, My Documents or a
// folder the user picked).
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <cstring>

#include "devices/GlobalApp.h"
#include "scanners/fat/CDosPartition.h"

namespace {

// Finds one folder by its path, reports it with its ancestors, and then walks its contents. A
// locator, the default one here unless another was set before the scan, turns the path into a
// first cluster and a list of named clusters. ScanLocation then climbs from that cluster through
// the ".." entries, and only when the climb reaches the root does it report the folders from the
// top down. The locator's list supplies the names, because ".." entries give nothing but cluster
// numbers.
bool sameName(const std::u16string& a, const QString& b)
{
    return QString::fromStdU16String(a).compare(b, Qt::CaseInsensitive) == 0;
}

// Looks the folder up in the volume's own directories: the path is taken
// as a path inside the volume ("/" or "\" separated, from its root).
class VolumePathLocator final : public FatFolderLocator {
public:
    bool Locate(CDosPartition& s, std::uint8_t kind, const QString& path, Folder& out) override
    {
        QString p = path;
        if (kind == 1) p = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        else if (kind == 2) p = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        if (kind != 3) return false;  // no vfat mount is known for the special folders
        const QStringList all = p.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts);
        if (all.isEmpty() || s.SectorsPerCluster == 0) return false;
        // A path on a mounted volume begins with its mount point: the
        // longest tail of the path that resolves from the root is taken.
        for (qsizetype skip = 0; skip < all.size(); ++skip) {
            // Each try starts from an empty result, since resolve appends to the path as it goes
            // and a failed try leaves its first parts behind. For "/media/disk/Photos" the tries
            // are media/disk/Photos, disk/Photos and Photos.
            out = Folder();
            if (resolve(s, all.mid(skip), out)) return true;
        }
        return false;
    }

private:
    static bool resolve(CDosPartition& s, const QStringList& parts, Folder& out)
    {
        std::uint32_t current = 0;  // 0: the root folder
        std::vector<std::uint8_t> dir;
        for (const QString& part : parts) {
            dir.clear();
            // FAT12 and FAT16 keep the root in a fixed area behind the FATs, not in clusters: with
            // 1 reserved sector and 2 FATs of 9 sectors it starts at sector 19. A FAT32 root is
            // read as a cluster chain like other folders.
            if (current == 0 && s.FatType != 2) {
                dir.assign(std::size_t(s.RootDirSectors) * 512, 0);
                if (!s.ReadSectors(s.ReservedSectors + std::uint64_t(s.FatCount) * s.FatSectors, s.RootDirSectors,
                                   dir.data()))
                    return false;
            } else {
                const std::uint32_t first = current == 0 ? (s.RootCluster >= 2 ? s.RootCluster : 2) : current;
                const std::vector<std::uint32_t> chain = s.ClusterChain(first);
                for (std::uint32_t c : chain) {
                    const std::size_t at = dir.size();
                    dir.resize(at + s.ClusterBytes());
                    if (!s.ReadCluster(c, 0, dir.data() + at, s.SectorsPerCluster)) return false;
                    if (dir.size() > (64u << 20)) break;  // no real folder is larger
                }
            }
            std::uint32_t found = 0;
            std::u16string foundName;
            std::u16string longName;
            const ByteReader r(dir.data(), dir.size());
            for (std::size_t off = 0; off + 32 <= dir.size() && dir[off] != 0 && !found; off += 32) {
                fat::ShortEntry e;
                fat::DecodeShortEntry(r, off, e);
                if (e.Deleted() || e.LongNamePart() || e.DotEntry() || !e.Folder() || e.VolumeLabel()) continue;
                std::u16string name;
                if (fat::AssembleLongName(r, off, ByteReader(), e, name) != fat::LongName::Found)
                    name = fat::ShortEntryName(e);
                // Either name may match, so both "PROGRA~1" and "Program Files" find the same
                // folder; the long name is the one kept for the report.
                if (sameName(name, part) || sameName(fat::ShortEntryName(e), part)) {
                    found = e.StartCluster();
                    foundName = name;
                }
            }
            // Clusters 0 and 1 hold no data, so such a start counts as not found.
            if (found < 2) return false;
            out.path.push_back({found, foundName});
            current = found;
        }
        out.firstCluster = current;
        return true;
    }
};

}  // namespace

void CDosPartition::SetFolderLocator(std::unique_ptr<FatFolderLocator> locator)
{
    locator_ = std::move(locator);
}

bool CDosPartition::ScanLocation(std::uint8_t kind, const QString& path)
{
    if (!locator_) locator_ = std::make_unique<VolumePathLocator>();
    FatFolderLocator::Folder folder;
    if (!locator_->Locate(*this, kind, path.left(260), folder) || folder.firstCluster < 2) return false;
    LocationEntryCount = folder.entryCount;
    const std::uint32_t maxProgress = LocationEntryCount ? LocationEntryCount : 100000;

    // Climb from the folder through the ".." entries to the root.
    struct Node {
        std::uint32_t cluster;
        std::uint32_t parent;
    };
    std::vector<Node> chain;
    std::uint32_t c = folder.firstCluster;
    std::uint8_t sector[512];
    int reads = 0;
    bool reachedRoot = false;
    // The limit on reads also ends a climb whose ".." entries lead in a circle.
    while (reads < 255) {
        ++reads;
        std::memset(sector, 0, sizeof sector);
        if (!ReadCluster(c, 0, sector, 1)) {
            ++App().ReadErrorCount;
            break;
        }
        const ByteReader r(sector, 512);
        if (!(sector[0] == '.' && sector[32] == '.' && sector[33] == '.')) continue;
        // The ".." entry is the second one, at byte 32; its cluster number has the high half at 32
        // + 20 and the low half at 32 + 26.
        const std::uint32_t parent = std::uint32_t(r.le16or(52)) << 16 | r.le16or(58);
        if (parent >= MaxCluster && MaxCluster != 0) break;
        // Inserting at the front puts the topmost folder first: climbing from 9 through 5 to the
        // root gives {5, 0}, {9, 5}.
        chain.insert(chain.begin(), {c, parent});
        if (parent == 0 || (FatType == 2 && parent == RootCluster)) {
            reachedRoot = true;
            break;
        }
        if (chain.size() > 255) break;
        c = parent;
    }
    if (!reachedRoot) return false;

    TakeResultsWindow();
    bool first = true;
    for (const Node& n : chain) {
        std::u16string name;
        for (const auto& [cluster, text] : folder.path)
            if (cluster == n.cluster) name = text;
        if (name.empty()) continue;  // an ancestor the lookup does not know
        FoundItemRecord rec;
        rec.Start = n.cluster;
        rec.Attributes = kAttrFolder;
        rec.Id = NextEntryId++;
        // Each folder reported hangs under the one before it, which holds only while nothing else
        // takes an id between two rounds.
        rec.ParentId = first ? 0 : rec.Id - 1;
        first = false;
        VisitedFolders.insert(n.cluster, rec.Id);
        ReportFoundEntry(rec, name.substr(0, 255).c_str(), maxProgress);
    }
    if (folder.firstCluster >= 2 && folder.firstCluster <= MaxCluster) {
        EnsureRootReported(maxProgress);
        WalkDirectoryChain(NextEntryId - 1, folder.firstCluster, false, true, true);
        if (!StopRequested()) resolveFolderTails();
    }
    return true;
}
