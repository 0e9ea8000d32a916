// Searches of a data track whose ISO 9660 or Joliet structures cannot be
// used: a sector-by-sector search for a root directory or path tables, and
// one for the first sectors of directories no walk has reached, each
// listed as "DIR_" and its sector with its contents.
#include <algorithm>

#include "devices/GlobalApp.h"
#include "scanners/optical/CDFilesys.h"
#include "store/FoundItemStore.h"

namespace {

// Sectors read ahead at once by the searches.
constexpr std::uint32_t kSearchWindow = 32;
// Sectors a path table found by the search may span.
constexpr std::uint32_t kMaxCandidateTableSectors = 4096;
// Enough for two pairs of tables, and the pairing below takes at most two tables.
constexpr std::size_t kMaxCandidates = 4;

}  // namespace

// Serves one sector from a read-ahead window, refilling it when s lies outside. If the whole
// window cannot be read, sector s is tried alone, so one bad sector does not hide its readable
// neighbours. windowCount_ of 0 means the window holds nothing usable; the searches set it so
// before they start.
bool CDFilesys::readSearchSector(std::uint32_t s, std::array<std::uint8_t, kUserSectorBytes>& out)
{
    if (windowCount_ == 0 || s < windowFirst_ || s - windowFirst_ >= windowCount_) {
        const std::uint32_t last = current_ ? current_->Volume.End : s + 1;
        // Cut at the track's end: with End at 110, a refill at sector 100 asks for 10 sectors
        // instead of 32. Without a current track it asks for one.
        const std::uint32_t count = std::max<std::uint32_t>(1, std::min<std::uint32_t>(kSearchWindow, last > s ? last - s : 1));
        if (ReadDataSectors(s, count, window_)) {
            windowFirst_ = s;
            windowCount_ = count;
        } else {
            windowCount_ = 0;
            std::vector<std::uint8_t> one;
            if (!ReadDataSectors(s, 1, one)) return false;
            std::copy_n(one.begin(), kUserSectorBytes, out.begin());
            return true;
        }
    }
    std::copy_n(window_.begin() + std::size_t(s - windowFirst_) * kUserSectorBytes, kUserSectorBytes, out.begin());
    return true;
}

void CDFilesys::searchSectorStatus(std::uint32_t s, std::uint32_t last, bool failed)
{
    // The counter moves only on a failure, because && skips the increment otherwise; the warning
    // then comes at every tenth bad sector.
    if (failed && ++searchBadSectors_ % 10 == 0)
        emit ProcessInfo(tr("Too many bad sectors found! Process may take time..."));
    if ((last - s) % 10 == 0) {
        emit ProcessInfo(tr("Reading sector") + QString::number(s) + tr(" of ") + u' ' + QString::number(last));
        AdvanceProgress();
    }
}

// Recognizes a path table by its first two records. The first must be the root's, with a one-byte
// name of zero and itself, number 1, as parent; the second must also have parent 1. How that 1 is
// stored tells the byte order. On success the records are followed to the table's end to get its
// size, root sector and kind of names; out is written only then.
int CDFilesys::CheckPathTableSector(std::span<const std::uint8_t> data, std::uint32_t sector, PathTableCandidate& out)
{
    const ByteReader d(data);
    if (d.u8or(0) != 1 || d.u8or(8) != 0 || d.u8or(9) != 0) return 0;
    bool bigEndian;
    if (d.u8or(6) == 1 && d.u8or(7) == 0 && d.u8or(16) == 1 && d.u8or(17) == 0) bigEndian = false;
    else if (d.u8or(6) == 0 && d.u8or(7) == 1 && d.u8or(16) == 0 && d.u8or(17) == 1) bigEndian = true;
    else return 0;
    // Bytes 1 and 11 are the same field, the extended attribute length, in the first record and in
    // the second, which begins at byte 10.
    if (d.u8or(1) != d.u8or(11)) return 0;

    const std::uint32_t last = current_ ? current_->Volume.End : sector + 1;
    std::vector<std::uint8_t> bytes(data.begin(), data.end());
    std::uint32_t nextSector = sector + 1;
    std::uint32_t root = 0;
    std::uint8_t kind = kNameIso;
    std::size_t pos = 0;
    // Makes length bytes from pos available, reading further sectors of
    // the track as needed.
    const auto need = [&](std::size_t length) {
        while (pos + length > bytes.size()) {
            if (nextSector >= last || nextSector - sector >= kMaxCandidateTableSectors || StopRequested()) return false;
            std::vector<std::uint8_t> more;
            if (!ReadDataSectors(nextSector++, 1, more)) return false;
            bytes.insert(bytes.end(), more.begin(), more.end());
        }
        return true;
    };
    // The walk ends at an all-zero record, at the track's end, at a read failure or at the sector
    // limit. Each of these still gives a candidate, sized by the whole records passed so far.
    while (need(8)) {
        const ByteReader r(bytes.data(), bytes.size());
        const std::uint8_t nameLength = r.u8or(pos);
        const std::uint32_t first = bigEndian ? r.be32or(pos + 2) : r.le32or(pos + 2);
        const std::uint16_t parent = bigEndian ? r.be16or(pos + 6) : r.le16or(pos + 6);
        if (nameLength == 0 && first == 0 && parent == 0) break;
        // Records are padded to an even length: a 5-letter name takes 8 + 5 + 1 = 14 bytes, the
        // root's one-byte name 10.
        const std::size_t length = 8u + nameLength + (nameLength % 2);
        if (!need(length)) break;
        // Built from bytes again, since need may have grown the vector and moved its data; r must
        // not be used past that call.
        const ByteReader name(bytes.data() + pos + 8, nameLength);
        // Only the root's own record (a name of one zero byte) names the
        // root; a one-letter directory does not.
        if (nameLength == 1 && name.u8or(0) == 0) {
            if (first) root = first;
        } else if (nameLength) {
            // Each named directory overwrites the guess, so the last name read decides the kind.
            kind = GuessNameKind(name);
        }
        pos += length;
    }
    out = PathTableCandidate{};
    out.RootSector = root;
    out.FirstSector = sector;
    out.Size = std::uint32_t(pos);
    out.BigEndian = bigEndian ? 1 : 0;
    out.NameKind = kind;
    return 1;
}

// Rebuilds a missing descriptor from what the data area holds. A root directory gives result 1 and
// is used at once; path tables alone give 2. A kind of 0 admits both ISO 9660 and Joliet names.
int CDFilesys::SearchRootAndPathTables(std::uint8_t kind)
{
    if (StopRequested() || !current_) return 0;
    TrackRecord& t = *current_;
    const std::uint32_t first = t.Volume.VolumeStart;
    const std::uint32_t last = t.Volume.End;
    emit ProcessInfo(tr("Searching directories..."));
    emit SetMaxProgressValue(t.Volume.Length);
    SendProgress(1);
    TakeResultsWindow();
    searchBadSectors_ = 0;
    windowCount_ = 0;

    // Resets the track's own descriptor record and returns a reference to it. No descriptor was
    // read, so the places where one normally lies, 16 and 17 sectors into the volume, are entered.
    const auto prepareInfo = [&](std::uint8_t infoKind) -> DescriptorInfo& {
        DescriptorInfo& info = infoKind == kNameJoliet ? t.Joliet : t.Iso;
        info = DescriptorInfo{};
        info.Kind = infoKind;
        if (infoKind == kNameJoliet) t.SupplementaryDescriptorSector = first + 17;
        else t.PrimaryDescriptorSector = first + 16;
        return info;
    };
    const auto listRoot = [&](std::uint8_t infoKind) {
        addRootItem(infoKind == kNameJoliet ? QStringLiteral("JOLIET") : QStringLiteral("ISO 9660"),
                    first + (infoKind == kNameJoliet ? 17 : 16), infoKind);
    };

    int result = 0;
    int roots = 0;
    std::vector<PathTableCandidate> candidates;
    std::array<std::uint8_t, kUserSectorBytes> d{};
    // Starts past the two usual descriptor sectors; the 64-bit counter keeps the sum and the
    // increment from wrapping near the top of the sector range.
    for (std::uint64_t s = std::uint64_t(first) + 18; s < last && !StopRequested(); ++s) {
        const bool read = readSearchSector(std::uint32_t(s), d);
        searchSectorStatus(std::uint32_t(s), last, !read);
        if (!read) continue;
        const ByteReader data(d.data(), d.size());
        if (const auto root = CheckRootDirSector(data, std::uint32_t(s))) {
            if (kind && root->NameKind != kind) break;
            result = 1;
            listRoot(root->NameKind);
            DescriptorInfo& info = prepareInfo(root->NameKind);
            // A directory's first record describes the directory itself, so it can stand in for
            // the root record of the lost descriptor.
            std::copy_n(d.begin(), info.RootRecord.size(), info.RootRecord.begin());
            ReadPathTable(info, false);
            if (++roots == 2) break;
        } else if (roots == 0 && candidates.size() < kMaxCandidates) {
            // Path tables usually lie ahead of the root: the search goes on
            // for the root after they are found, and they are used only
            // when no root turns up.
            PathTableCandidate c;
            if (CheckPathTableSector(d, std::uint32_t(s), c) && (!kind || c.NameKind == kind)) {
                candidates.push_back(c);
                result = 2;
            }
        }
    }
    emit ProcessInfo(QString());

    if (roots) result = 1;
    if (!candidates.empty() && roots == 0) {
        // These point into candidates, which must not grow from here on.
        std::vector<const PathTableCandidate*> taken;
        for (std::size_t i = 0; i < candidates.size() && taken.size() < 2; ++i) {
            if (candidates[i].Paired) continue;
            for (std::size_t j = 0; j < candidates.size() && taken.size() < 2; ++j) {
                if (j == i || candidates[j].Paired || candidates[j].RootSector != candidates[i].RootSector) continue;
                // A table is used only if another one names the same root, as the two byte orders
                // of one table do. The longer is preferred, since a walk cut short gives a smaller
                // size: of 240 and 180 bytes, the one of 240 is taken.
                taken.push_back(candidates[j].Size > candidates[i].Size ? &candidates[j] : &candidates[i]);
                candidates[i].Paired = candidates[j].Paired = true;
            }
        }
        for (const PathTableCandidate* c : taken) {
            if (c->FirstSector <= 18 || StopRequested()) continue;
            listRoot(c->NameKind);
            DescriptorInfo& info = prepareInfo(c->NameKind);
            info.PathTableSize = c->Size;
            // Just one table was chosen, so both locations point at it and TableIsTypeM says which
            // byte order to read it in.
            info.TypeLSector = info.TypeMSector = c->FirstSector;
            info.TableIsTypeM = c->BigEndian != 0;
            if (c->NameKind == kNameJoliet) t.SupplementaryRoot = c->RootSector;
            else t.PrimaryRoot = c->RootSector;
            ReadPathTable(info, false);
        }
    }
    emit ProcessInfo(QString());
    return result;
}

// Looks at the sectors no earlier walk has visited and lists each directory start as a folder with
// its contents. UDF volumes are left out.
int CDFilesys::SearchLostDirectories(std::uint8_t kind)
{
    if (StopRequested() || !current_ || current_->Volume.UdfFound) return 0;
    GlobalApp& g = App();
    TrackRecord& t = *current_;
    const std::uint32_t first = t.Volume.VolumeStart;
    const std::uint32_t last = t.Volume.End;
    currentDescriptor_ = nullptr;
    emit ProcessInfo(tr("Searching broken directories..."));
    emit SetMaxProgressValue(t.Volume.Length);
    SendProgress(1);
    TakeResultsWindow();
    searchBadSectors_ = 0;
    windowCount_ = 0;

    const auto listRoot = [&](const QString& name, std::uint8_t infoKind, std::uint8_t nameKind) {
        addRootItem(name, first + (infoKind == kNameJoliet ? 17 : 16), nameKind);
    };

    int result = 0;
    std::array<std::uint8_t, kUserSectorBytes> d{};
    std::vector<std::uint8_t> data;
    for (std::uint64_t s = std::uint64_t(first) + 19; s < last && !StopRequested(); ++s) {
        const std::uint32_t sector = std::uint32_t(s);
        if (visitedSectors_.count(sector)) continue;
        const bool read = readSearchSector(sector, d);
        searchSectorStatus(sector, last, !read);
        if (!read) continue;
        const auto check = CheckDirSector(ByteReader(d.data(), d.size()), sector);
        if (!check) continue;
        const std::uint8_t guess = check->NameKind;
        (guess == kNameJoliet ? jolietLookingDirs_ : isoLookingDirs_)++;
        if (kind && guess != kind) break;
        result = 1;

        // The counters are members and outlive one call, so the plain root is opened at the first
        // directory of its kind, and only where the volume had no descriptor of that kind.
        if ((isoLookingDirs_ == 1 && guess == kNameIso && t.Volume.PrimaryCount == 0) ||
            (jolietLookingDirs_ == 1 && guess == kNameJoliet && t.Volume.SupplementaryCount == 0))
            listRoot(guess == kNameJoliet ? QStringLiteral("JOLIET") : QStringLiteral("ISO 9660"), guess, guess);
        if (failedDirReads_) {
            // Cleared so that the lost folder root is opened once for the failures so far, not for
            // each directory found after them.
            failedDirReads_ = 0;
            if (guess == kNameJoliet) listRoot(QStringLiteral("JOLIET Lost Folder"), guess, kNameJolietLostRoot);
            else listRoot(QStringLiteral("ISO 9660 Lost Folder"), guess, kNameRockRidgeRoot);
        }
        DescriptorInfo& info = guess == kNameJoliet ? t.Joliet : t.Iso;
        info = DescriptorInfo{};
        info.Kind = guess;
        std::copy_n(d.begin(), info.RootRecord.size(), info.RootRecord.begin());
        if (guess == kNameJoliet) t.SupplementaryDescriptorSector = first + 17;
        else t.PrimaryDescriptorSector = first + 16;
        currentDescriptor_ = &info;

        FoundItemRecord r = discRecord(kAttrFolder, sector, check->DataLength);
        // The parent is the root listed last, which is why the roots above have to be added before
        // this record.
        r.ParentId = g.Store().LastDiscRootId();
        // Two ids are used up per directory: with nextEntryId_ at 100 the folder gets 101 and the
        // counter moves to 102.
        r.Id = nextEntryId_ + 1;
        nextEntryId_ += 2;
        r.DiscMode = guess;
        reportEntry(r, QStringLiteral("DIR_") + QString::number(sector));

        // Rounds the length up to sectors, so 5000 bytes need 3; a length of 0 still reads one,
        // and directoryReadLimit caps a damaged length.
        const std::uint32_t sectors =
            std::min(std::max<std::uint32_t>((check->DataLength + kUserSectorBytes - 1) / kUserSectorBytes, 1),
                     directoryReadLimit());
        if (!ReadDataSectors(sector, sectors, data)) {
            readErrorText(QStringLiteral("Directory "), sector);
            continue;
        }
        // Marks the directory's later sectors too, so the outer loop does not take them for
        // further directories. The bound on i keeps sector + i from wrapping.
        for (std::uint32_t i = 0; i < sectors && sector <= UINT32_MAX - i; ++i) visitedSectors_.insert(sector + i);
        walkVisited_.clear();
        walkVisited_.insert(sector);
        std::vector<PendingDir> stack;
        listRecords(data, sector, r.Id, guess, false, stack);
        // Puts the first subdirectory found at the back of the vector before it is handed on.
        std::reverse(stack.begin(), stack.end());
        descendAll(stack, guess, false);
        windowCount_ = 0;
    }
    emit ProcessInfo(QString());
    return result;
}
