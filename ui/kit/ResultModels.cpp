/*
 * Feeds Qt views with scan results through two models: a flat, sortable list of found items and a
 * tree of folders. The list keeps its rows in the order they were added (rows_) and shows them
 * through a permutation (order_); once sorted, it also holds one packed key per listed row (keys_)
 * whose folded text lies in sortText_. Appended batches get their keys under the store's read
 * lock, are sorted on their own and then joined to the list, so a growing list is not sorted anew.
 * The tree owns its nodes through their parents' child vectors, finds them by store number through
 * storeNodes_, and takes their memory from slabs shared by the process. Both models must announce
 * a change to Qt before they touch their containers and confirm it afterwards.
 */
#include "ui/kit/ResultModels.h"

#include <QCoreApplication>
#include <QVarLengthArray>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <new>
#include <numeric>
#include <unordered_set>
#include <utility>

#include <sys/mman.h>

#include "devices/GlobalApp.h"
#include "store/FoundItemStore.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"

// ---- Names compared without regard to case

namespace {

using FoldBuffer = QVarLengthArray<char16_t, 512>;

// The lower-case form of S from position FROM on, code point by code
// point. Of the full lower-case mappings only U+0130 (capital I with dot)
// maps to more than one code point.
void FoldTail(QStringView s, qsizetype from, FoldBuffer& out)
{
    // A surrogate without its partner takes the single-unit path and is folded as a code point of
    // its own, so malformed names still get a definite order.
    for (qsizetype i = from; i < s.size();) {
        char32_t cp = s[i].unicode();
        if (QChar::isHighSurrogate(cp) && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(s[i], s[i + 1]);
            i += 2;
        } else {
            ++i;
        }
        if (cp == 0x130) {
            out.append(u'i');
            out.append(char16_t(0x307));
            continue;
        }
        const char32_t lower = QChar::toLower(cp);
        if (QChar::requiresSurrogates(lower)) {
            out.append(QChar::highSurrogate(lower));
            out.append(QChar::lowSurrogate(lower));
        } else {
            out.append(char16_t(lower));
        }
    }
}

}  // namespace

// Tool tips that look like markup are drawn by Qt as rich text. A name holding a less-than sign or
// an ampersand is therefore escaped and wrapped as real rich text, which shows its characters
// literally; the pre style keeps runs of spaces and stops wrapping. Other text goes through
// unchanged.
QString PlainToolTip(const QString& text)
{
    if (!text.contains(u'<') && !text.contains(u'&')) return text;
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// Returns -1, 0 or 1 by UTF-16 unit values after lower-casing, with no locale rules and no numeric
// order. "File10" against "file2" is equal through "file", then '1' is below '2', so the result is
// -1. textKey folds in the same way, which keeps sorted keys in step with this function.
int CompareFoldedNames(QStringView a, QStringView b)
{
    // ASCII, the usual case, one unit at a time; the rest folded in full.
    const qsizetype n = std::min(a.size(), b.size());
    qsizetype i = 0;
    for (; i < n; ++i) {
        char16_t ca = a[i].unicode();
        char16_t cb = b[i].unicode();
        // One non-ASCII unit on either side sends both tails to the full folding, because an ASCII
        // letter can equal a non-ASCII one: the Kelvin sign U+212A folds to 'k'. Both tails start
        // at i, as everything before it was equal.
        if (ca >= 0x80 || cb >= 0x80) break;
        if (ca >= 'A' && ca <= 'Z') ca = char16_t(ca + 32);
        if (cb >= 'A' && cb <= 'Z') cb = char16_t(cb + 32);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // One name is a prefix of the other here, or they are equal, so length decides: "ab" comes
    // before "abc".
    if (i == n) return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
    FoldBuffer fa, fb;
    FoldTail(a, i, fa);
    FoldTail(b, i, fb);
    const qsizetype m = std::min(fa.size(), fb.size());
    for (qsizetype j = 0; j < m; ++j)
        if (fa[j] != fb[j]) return fa[j] < fb[j] ? -1 : 1;
    return fa.size() < fb.size() ? -1 : fa.size() > fb.size() ? 1 : 0;
}

// ---- MyRightTreeWidgetItem

QStringView MyRightTreeWidgetItem::NameView() const
{
    // A row's own name wins over that of its store entry. The view points into the entry or into
    // the row's string and copies nothing, so it is good only while that memory stays in place.
    if (entry && name.isEmpty()) return QStringView(entry->Name(), qsizetype(entry->NameLength()));
    return QStringView(name);
}

// A strict "less than" for one column; equal rows give false both ways. The date value columns and
// the byte column share the order of the columns they mirror.
bool MyRightTreeWidgetItem::LessThan(const MyRightTreeWidgetItem& other, int column) const
{
    switch (column) {
    case FileListModel::SizeColumn:
    case FileListModel::BytesColumn:
        return SortSize() < other.SortSize();
    case FileListModel::CreatedColumn:
    case FileListModel::CreatedValueColumn:
        return created < other.created;
    case FileListModel::ModifiedColumn:
    case FileListModel::ModifiedValueColumn:
        return modified < other.modified;
    case FileListModel::NameColumn:
        return CompareFoldedNames(NameView(), other.NameView()) < 0;
    case FileListModel::TypeColumn:
        return CompareFoldedNames(KindText(kind), KindText(other.kind)) < 0;
    // Ids are ordered as decimal text, not as numbers, so 10 comes before 9. keyOf does the same
    // for the sorted list.
    case FileListModel::IdColumn:
        return CompareFoldedNames(QString::number(id), QString::number(other.id)) < 0;
    case FileListModel::ParentIdColumn:
        return CompareFoldedNames(QString::number(parentId), QString::number(other.parentId)) < 0;
    case FileListModel::MarkColumn:
        return CompareFoldedNames(MarkText(mark), MarkText(other.mark)) < 0;
    default:
        return false;  // columns without text
    }
}

// Packs a date and time into one count of seconds from the start of Julian day 0, so that dates
// compare as plain integers. 1 January 1970 is Julian day 2440588, so its first second is 2440588
// * 86400 = 210866803200. Impossible dates or times, and years outside 1000 to 9999, give kNoDate.
std::int64_t MyRightTreeWidgetItem::DateValue(const SystemTime& time)
{
    if (time.wYear < 1000 || time.wYear > 9999) return kNoDate;
    if (!QDate::isValid(time.wYear, time.wMonth, time.wDay)) return kNoDate;
    if (!QTime::isValid(time.wHour, time.wMinute, time.wSecond)) return kNoDate;
    const qint64 day = QDate(time.wYear, time.wMonth, time.wDay).toJulianDay();
    return day * 86400 + time.wHour * 3600 + time.wMinute * 60 + time.wSecond;
}

QDateTime MyRightTreeWidgetItem::DateTimeOf(std::int64_t value)
{
    if (value == kNoDate) return QDateTime();
    // Division in C++ rounds towards zero, so negative values are shifted to round down and leave
    // the seconds within 0 to 86399. For -1 this gives (-1 - 86399) / 86400 = -1 as the day and -1
    // + 86400 = 86399 as the seconds.
    const std::int64_t day = value >= 0 ? value / 86400 : (value - 86399) / 86400;
    const int seconds = int(value - day * 86400);
    return QDateTime(QDate::fromJulianDay(day), QTime::fromMSecsSinceStartOfDay(seconds * 1000));
}

QString MyRightTreeWidgetItem::DateText(std::int64_t value)
{
    if (value == kNoDate) return QStringLiteral("--  ");
    const QDateTime when = DateTimeOf(value);
    return when.date().toString(QStringLiteral("MMM dd, yyyy")) + QLatin1Char(' ') +
           when.time().toString(QStringLiteral("hh:mm AP"));
}

// The switch has no default: File leaves it by break, and a value outside the enumeration also
// ends up with the text for a plain file.
QString MyRightTreeWidgetItem::KindText(Kind kind)
{
    switch (kind) {
    case Kind::Folder: return QCoreApplication::translate("ScanResults", "Folder");
    case Kind::DeletedFolder: return QCoreApplication::translate("ScanResults", "Deleted Folder");
    case Kind::DeletedFile: return QCoreApplication::translate("ScanResults", "Deleted File");
    case Kind::File: break;
    }
    return QCoreApplication::translate("ScanResults", "File");
}

// The digits are not the numbers of Qt's states: Checked is 2 in Qt but "1" here, and
// PartiallyChecked is 1 in Qt but "2" here. setData in FileListModel turns the digits back by the
// same table, so the two must change together.
QString MyRightTreeWidgetItem::MarkText(std::uint8_t state)
{
    if (state == Qt::Checked) return QStringLiteral("1");
    if (state == Qt::PartiallyChecked) return QStringLiteral("2");
    return QStringLiteral("0");
}

// ---- FileListModel

FileListModel::FileListModel(QObject* parent)
    : QAbstractItemModel(parent),
      icons_(1),
      rowFont_(KitFont(QStringLiteral("Segoe UI"), 10)),
      rowSizeHint_(ScaledSize(18, 18)),
      sizeText_(&GlobalApp::FormatSize)
{
}

namespace {

// A model with a store of its own reads that one; otherwise the application's store is used.
// Callers take the read lock on the result before they touch names held by entries.
const FoundItemStore& StoreOf(const FoundItemStore* store)
{
    return store ? *store : App().Store();
}

}  // namespace

// Takes no lock itself: the public Text does so before it asks for a name that lives in the store.
// A folder shows "--" as its size but "0" in the byte column, so that the latter stays numeric.
QString FileListModel::text(const MyRightTreeWidgetItem& row, int column) const
{
    switch (column) {
    case NameColumn: return row.NameView().toString();
    case TypeColumn: return MyRightTreeWidgetItem::KindText(row.kind);
    case IdColumn: return QString::number(row.id);
    case ParentIdColumn: return QString::number(row.parentId);
    case SizeColumn: return row.IsFolder() ? QStringLiteral("--") : sizeText_(row.size);
    case CreatedColumn: return MyRightTreeWidgetItem::DateText(row.created);
    case ModifiedColumn: return MyRightTreeWidgetItem::DateText(row.modified);
    case MarkColumn: return MyRightTreeWidgetItem::MarkText(row.mark);
    case CreatedValueColumn: return MyRightTreeWidgetItem::DateTimeOf(row.created).toString(Qt::ISODate);
    case ModifiedValueColumn: return MyRightTreeWidgetItem::DateTimeOf(row.modified).toString(Qt::ISODate);
    case BytesColumn: return row.IsFolder() ? QStringLiteral("0") : QString::number(row.size);
    default: return QString();
    }
}

QString FileListModel::Text(int row, int column) const
{
    if (row < 0 || row >= RowCount()) return QString();
    const MyRightTreeWidgetItem& r = Row(row);
    if (column == NameColumn && r.entry) {
        // The lock spans the copy of the name into a QString, after which the result no longer
        // depends on the entry. Other columns are read from the row alone and need no lock.
        auto lock = StoreOf(store_).ReadLock();
        return text(r, column);
    }
    return text(r, column);
}

namespace {

// Must name exactly the columns whose keys keyOf builds with textKey. For the others keyLess stops
// at the packed numbers, since their keys have no text in sortText_.
bool TextOrderedColumn(int column)
{
    return column == FileListModel::NameColumn || column == FileListModel::TypeColumn ||
           column == FileListModel::IdColumn || column == FileListModel::ParentIdColumn ||
           column == FileListModel::MarkColumn;
}

}  // namespace

// Appends the folded text to sortText_ and returns a key that refers to it by offset and length.
// An offset stays right when the vector grows and moves its memory, where a pointer would not.
// "AB" gives a length of 2, hi = 0x0061006200000000 and lo = 0.
FileListModel::SortKey FileListModel::textKey(QStringView s)
{
    SortKey key;
    key.textAt = std::uint32_t(sortText_.size());
    qsizetype i = 0;
    for (; i < s.size(); ++i) {
        char16_t c = s[i].unicode();
        if (c >= 0x80) break;
        if (c >= 'A' && c <= 'Z') c = char16_t(c + 32);
        sortText_.push_back(c);
    }
    if (i < s.size()) {
        FoldBuffer tail;
        FoldTail(s, i, tail);
        sortText_.insert(sortText_.end(), tail.begin(), tail.end());
    }
    key.textLength = std::uint32_t(sortText_.size() - key.textAt);
    // The first eight units, packed so that the numbers order as the texts
    // do (a shorter text pads with 0).
    key.hi = packedUnits(key, 0);
    // Units 4 to 7; together with hi this decides most comparisons without a visit to sortText_.
    key.lo = packedUnits(key, 4);
    return key;
}

// Turns the sort column of a row into a key with the same order as LessThan. Numbers and dates fit
// into hi alone, while text goes through textKey. Callers hold the store's read lock, as a name
// may be read from an entry.
FileListModel::SortKey FileListModel::keyOf(const MyRightTreeWidgetItem& row)
{
    // Signed date values ordered as unsigned numbers.
    auto date = [](std::int64_t v) { return SortKey{std::uint64_t(v) ^ (1ull << 63), 0, 0, 0}; };
    switch (sortColumn_) {
    case SizeColumn:
    case BytesColumn: return SortKey{row.SortSize(), 0, 0, 0};
    case CreatedColumn:
    // With its sign bit flipped, a signed value keeps its order as an unsigned number: -1 becomes
    // 0x7FFFFFFFFFFFFFFF and 0 becomes 0x8000000000000000, so dates before the zero point still
    // sort first.
    case CreatedValueColumn: return date(row.created);
    case ModifiedColumn:
    case ModifiedValueColumn: return date(row.modified);
    case NameColumn: return textKey(row.NameView());
    case TypeColumn: {
        // The translated kind is looked up once and kept, as a sort asks for it once per row. A
        // null string marks a slot not yet filled, and the mask keeps the slot within 0 to 3.
        QString& kindText = kindTexts_[std::size_t(row.kind) & 3];
        if (kindText.isNull()) kindText = MyRightTreeWidgetItem::KindText(row.kind);
        return textKey(kindText);
    }
    case IdColumn: return textKey(QString::number(row.id));
    case ParentIdColumn: return textKey(QString::number(row.parentId));
    case MarkColumn: return textKey(MyRightTreeWidgetItem::MarkText(row.mark));
    default: return SortKey{};
    }
}

bool FileListModel::keyLess(const SortKey& a, const SortKey& b) const
{
    if (a.hi != b.hi) return a.hi < b.hi;
    if (a.lo != b.lo) return a.lo < b.lo;
    // Equal packed units settle a number or a date, but not a text: it may go on past eight units,
    // or differ only in length where padding looks like a zero unit. Only then are the whole texts
    // compared.
    if (!TextOrderedColumn(sortColumn_)) return false;
    const char16_t* ta = sortText_.data() + a.textAt;
    const char16_t* tb = sortText_.data() + b.textAt;
    return std::lexicographical_compare(ta, ta + a.textLength, tb, tb + b.textLength);
}

bool FileListModel::keyBefore(const SortKey& a, const SortKey& b) const
{
    // Descending order swaps the arguments instead of negating the result. Equal keys thus give
    // false in both directions, which the sorts need to keep their rows in the order they came.
    return sortOrder_ == Qt::AscendingOrder ? keyLess(a, b) : keyLess(b, a);
}

// Rebuilds the key of one listed row after its data changed, so that later merges compare against
// current values. Nothing happens while the list is unsorted or while keys_ and order_ differ in
// length, as they do in the middle of an append. A text key is added at the end of sortText_, so
// the offsets in other keys stay good.
void FileListModel::refreshKey(int row)
{
    if (sortColumn_ < 0 || keys_.size() != order_.size() || row < 0 || row >= RowCount()) return;
    auto lock = StoreOf(store_).ReadLock();
    keys_[std::size_t(row)] = keyOf(Row(row));
}

void FileListModel::AppendRow(MyRightTreeWidgetItem row)
{
    std::vector<MyRightTreeWidgetItem> rows;
    rows.push_back(std::move(row));
    AppendRows(std::move(rows));
}

void FileListModel::AppendRows(std::vector<MyRightTreeWidgetItem> rows)
{
    if (rows.empty()) return;
    // The keys are made before the rows are moved away, and their indexes start at rows_.size(),
    // the place where the first new row will land.
    std::vector<FreshRow> fresh = sortedKeys(rows, rows_.size());
    appendBatch(std::move(rows), std::move(fresh));
}

// Gives the rows' keys in sorted order, each with the index its row will have, counted from
// firstIndex. An empty result means that the list is unsorted; Fill and appendBatch rely on that
// to keep rows in the order they came.
std::vector<FileListModel::FreshRow> FileListModel::sortedKeys(const std::vector<MyRightTreeWidgetItem>& rows,
                                                               std::size_t firstIndex)
{
    std::vector<FreshRow> keyed;
    if (sortColumn_ < 0) return keyed;
    // While sorted, every change of the list keeps a key for each row.
    Q_ASSERT(keys_.size() == order_.size());
    {
        // The store stays locked only while the keys are made. Sorting works on the keys and
        // sortText_ alone, so it runs after the lock is released.
        auto lock = StoreOf(store_).ReadLock();
        keyed.resize(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) keyed[i] = freshRow(rows[i], std::uint32_t(firstIndex + i));
    }
    sortFresh(keyed);
    return keyed;
}

// Appends the rows batch by batch and returns how many went in, which is fewer than given when
// between returns false. With 2500 rows and a batch of 1000, the batches hold 1000, 1000 and 500
// rows. No call of between follows the last batch.
std::size_t FileListModel::Fill(std::vector<MyRightTreeWidgetItem> rows, std::size_t batch,
                                const std::function<bool(std::size_t)>& between)
{
    using Clock = std::chrono::steady_clock;
    // The keys are made and sorted once; each batch then takes the next
    // rows of that order with their keys.
    std::vector<FreshRow> keyed = sortedKeys(rows, 0);
    // A batch of 0 would never advance the loop, so it counts as 1.
    batch = std::max<std::size_t>(batch, 1);
    std::size_t done = 0;
    Clock::duration lastRun{};  // none before the first run: the first batch is due
    Clock::time_point since = Clock::now();
    while (done < rows.size()) {
        const std::size_t n = std::min(batch, rows.size() - done);
        const std::size_t base = rows_.size();
        std::vector<MyRightTreeWidgetItem> slice;
        slice.reserve(n);
        std::vector<FreshRow> fresh(keyed.empty() ? 0 : n);
        for (std::size_t j = 0; j < n; ++j) {
            if (keyed.empty()) {
                slice.push_back(std::move(rows[done + j]));
                continue;
            }
            // The index first says where the row lies in the given vector. Once the row has been
            // moved out, the index is rewritten to its coming place in rows_: with base 100 and j
            // 3 it becomes 103. Each slice is therefore stored in sorted order.
            FreshRow& k = keyed[done + j];
            slice.push_back(std::move(rows[k.index]));
            k.index = std::uint32_t(base + j);
            fresh[j] = k;
        }
        appendBatch(std::move(slice), std::move(fresh));
        done += n;
        if (done == rows.size()) break;
        if (!between) continue;
        const Clock::time_point now = Clock::now();
        // between is due only when appending has taken at least twice as long as its previous run,
        // which holds it to about a third of the total time. After a run of 10 ms, the next one
        // waits for 20 ms of appending.
        if (now - since < 2 * lastRun) continue;
        const bool more = between(done);
        since = Clock::now();
        lastRun = since - now;
        if (!more) break;
    }
    return done;
}

// Sorts by key in the current direction and keeps rows with equal keys in the order they came,
// whichever way is taken below. appendBatch and sort count on that stability.
void FileListModel::sortFresh(std::vector<FreshRow>& rows) const
{
    const auto before = [this](const FreshRow& x, const FreshRow& y) { return keyBefore(x.key, y.key); };
    if (rows.size() < 4096) {
        std::stable_sort(rows.begin(), rows.end(), before);
        return;
    }
    // A comparison sort of a long list spends its time waiting for memory;
    // the packed keys are sorted instead by their bytes (a descending list
    // on the complemented keys): first by the top unit, the first letter of
    // a text, into runs small enough to stay in the processor's cache, then
    // each run byte by byte, least significant first. Every pass keeps the
    // order of rows with equal bytes, so rows with equal keys stay in the
    // order they came, as a stable sort leaves them.
    const std::uint64_t flip = sortOrder_ == Qt::AscendingOrder ? 0 : ~std::uint64_t(0);
    // Numbers the bytes of the 128-bit key from the least significant: 0 to 7 lie in lo and 8 to
    // 15 in hi. Byte 13, for instance, is hi shifted right by 40.
    const auto byte = [flip](const FreshRow& r, int b) {
        return std::size_t((((b < 8 ? r.key.lo : r.key.hi) ^ flip) >> ((b % 8) * 8)) & 0xFF);
    };
    std::vector<FreshRow> other(rows.size());
    // One slot for each value of a 16-bit unit and one more for the end. Counts go one slot too
    // high, so that the running sum leaves in starts[u] the first row of unit u and in starts[u +
    // 1] its end. Three rows with the units 97, 97 and 98 give starts[97] = 0, starts[98] = 2 and
    // starts[99] = 3.
    std::vector<std::uint32_t> starts(65537, 0);
    for (const FreshRow& r : rows) ++starts[std::size_t((r.key.hi ^ flip) >> 48) + 1];
    for (std::size_t u = 1; u < starts.size(); ++u) starts[u] += starts[u - 1];
    {
        // The offsets are used up while rows are dealt out, so a copy is advanced; starts itself
        // is still needed for the bounds of the runs.
        std::vector<std::uint32_t> at(starts.begin(), starts.end() - 1);
        for (const FreshRow& r : rows) other[at[std::size_t((r.key.hi ^ flip) >> 48)]++] = r;
    }
    // rows now holds the runs in order, and the former buffer becomes the scratch space for the
    // byte passes.
    rows.swap(other);
    for (std::size_t u = 0; u + 1 < starts.size(); ++u) {
        FreshRow* first = rows.data() + starts[u];
        FreshRow* last = rows.data() + starts[u + 1];
        FreshRow* spare = other.data() + starts[u];
        if (last - first < 2) continue;
        // Bytes 14 and 15 are the top unit, which is the same throughout a run, so fourteen passes
        // are enough.
        for (int b = 0; b < 14; ++b) {
            std::size_t count[256] = {};
            for (const FreshRow* r = first; r < last; ++r) ++count[byte(*r, b)];
            if (count[byte(*first, b)] == std::size_t(last - first)) continue;  // the same byte in every key
            std::size_t put = 0;
            // Replaces each count by the offset of its first row: exchange stores the running
            // total and hands back the count to add. Counts of 2, 0 and 3 become 0, 2 and 2.
            for (std::size_t& c : count) put += std::exchange(c, put);
            for (const FreshRow* r = first; r < last; ++r) spare[count[byte(*r, b)]++] = *r;
            // Copying back makes the run the input of the next pass again, even when that pass is
            // skipped.
            std::copy(spare, spare + (last - first), first);
        }
    }
    // Texts longer than the packed units decide between equal keys: by
    // their next eight units, packed when the keys were made, and then
    // further down their texts.
    if (!TextOrderedColumn(sortColumn_)) return;
    // One buffer serves all runs of equal keys and keeps its memory from one run to the next.
    std::vector<PackedRow> run;
    for (std::size_t i = 0; i < rows.size();) {
        std::size_t j = i + 1;
        while (j < rows.size() && rows[j].key.hi == rows[i].key.hi && rows[j].key.lo == rows[i].key.lo) ++j;
        if (j - i > 1) {
            run.resize(j - i);
            // The next eight units are placed beside each row, so the first round of comparing
            // needs no access to sortText_.
            for (std::size_t k = 0; k < run.size(); ++k) run[k] = {rows[i + k].nextHi, rows[i + k].nextLo, rows[i + k]};
            sortPackedRun(run.data(), run.data() + run.size(), 8);
            for (std::size_t k = 0; k < run.size(); ++k) rows[i + k] = run[k].row;
        }
        i = j;
    }
}

// On entry the texts in the range agree in their first units units, and hi and lo hold the eight
// that follow. The range is sorted by those eight, and each group still equal is packed anew and
// sorted one step deeper. Texts that share 20 units pass through units 8 to 15 without a decision
// and are told apart at 16 to 23.
void FileListModel::sortPackedRun(PackedRow* first, PackedRow* last, std::uint32_t units) const
{
    bool longer = false;
    // When no text reaches past the units already compared, hi and lo hold nothing but padding.
    // This also ends the recursion, since units grows by 8 at each step and passes the longest
    // text.
    for (PackedRow* p = first; p < last && !longer; ++p) longer = p->row.key.textLength > units;
    if (!longer) {
        // Texts this short and equal so far differ at most in length.
        std::stable_sort(first, last, [this](const PackedRow& x, const PackedRow& y) { return keyBefore(x.row.key, y.row.key); });
        return;
    }
    const bool ascending = sortOrder_ == Qt::AscendingOrder;
    std::stable_sort(first, last, [ascending](const PackedRow& x, const PackedRow& y) {
        // The pairs are compared hi first. As in keyBefore, descending order swaps the sides, so
        // equal pairs stay stable.
        return ascending ? std::tie(x.hi, x.lo) < std::tie(y.hi, y.lo) : std::tie(y.hi, y.lo) < std::tie(x.hi, x.lo);
    });
    for (PackedRow* i = first; i < last;) {
        PackedRow* j = i + 1;
        while (j < last && j->hi == i->hi && j->lo == i->lo) ++j;
        if (j - i > 1) {
            for (PackedRow* p = i; p < j; ++p) {
                // Units + 8 to units + 15 replace the eight just found equal, which is what the
                // next level expects in hi and lo.
                p->hi = packedUnits(p->row.key, units + 8);
                p->lo = packedUnits(p->row.key, units + 12);
            }
            sortPackedRun(i, j, units + 8);
        }
        i = j;
    }
}

// Packs four units with the first one in the top 16 bits, so that comparing the numbers compares
// the texts from their start. Places past the end count as 0: for "abcde" from 4 the result is
// 0x0065000000000000.
std::uint64_t FileListModel::packedUnits(const SortKey& key, std::uint32_t from) const
{
    std::uint64_t v = 0;
    for (std::uint32_t u = from; u < from + 4; ++u) v = (v << 16) | (u < key.textLength ? sortText_[key.textAt + u] : 0);
    return v;
}

// Joins a row's key with the index it has or will have in rows_. It may read a name from the
// store, so callers hold the read lock.
FileListModel::FreshRow FileListModel::freshRow(const MyRightTreeWidgetItem& row, std::uint32_t index)
{
    FreshRow fresh;
    fresh.key = keyOf(row);
    // The units after the packed ones, while the text is at hand.
    if (fresh.key.textLength > 8) {
        fresh.nextHi = packedUnits(fresh.key, 8);
        fresh.nextLo = packedUnits(fresh.key, 12);
    }
    fresh.index = index;
    return fresh;
}

// Adds one batch, announced to the views as an insertion at the end. The rows come in stored
// order, while fresh holds their keys in sorted order with final rows_ indexes, or is empty when
// the list is unsorted. If the batch belongs further up, mergeTail then moves it as a separate
// layout change, because Qt takes an insertion only as one block of rows.
void FileListModel::appendBatch(std::vector<MyRightTreeWidgetItem> rows, std::vector<FreshRow> fresh)
{
    // Both sizes are read before the vectors change, as base is where the batch begins in rows_.
    const std::size_t oldCount = order_.size();
    const std::size_t added = rows.size();
    const std::size_t base = rows_.size();
    // A batch that sorts after every listed row (the usual case of a fill)
    // goes in at the end, already in order.
    const bool atEnd = fresh.empty() || oldCount == 0 || !keyBefore(fresh.front().key, keys_.back());
    beginInsertRows(QModelIndex(), int(oldCount), int(oldCount + added - 1));
    if (rows_.empty())
        rows_ = std::move(rows);
    else
        rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    order_.resize(oldCount + added);
    for (std::size_t t = 0; t < added; ++t)
        order_[oldCount + t] = atEnd && !fresh.empty() ? fresh[t].index : std::uint32_t(base + t);
    if (atEnd)
        for (const FreshRow& f : fresh) keys_.push_back(f.key);
    // Views may read the new rows from here on, so rows_ and order_ must be complete. When a merge
    // follows, keys_ is still shorter than order_ at this point.
    endInsertRows();
    if (!atEnd) mergeTail(oldCount, std::move(fresh));
}

// The new rows (at the end of the list, as they came) are merged into the
// sorted list from its end backwards, in place: each goes after the listed
// rows with an equal key. The rows after the first new place move.
void FileListModel::mergeTail(std::size_t oldCount, std::vector<FreshRow> fresh)
{
    // Views store what they hold on to, such as a selection, on this signal, so it has to come
    // before order_ changes.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const std::size_t added = fresh.size();
    const std::size_t total = oldCount + added;
    keys_.resize(total);
    std::vector<std::size_t> placed(added);  // final row of each new row, by sorted place
    std::size_t old = oldCount;
    // out equals old + s throughout, so a write lands on a listed row only after that row has been
    // moved. Once the new rows are used up, the rest is already in place. Keys 10, 30, 40 with new
    // keys 20, 35 fill the list from the back as 40, 35, 30, 20, and 10 stays; placed becomes 1
    // and 3.
    for (std::size_t s = added, out = total; s > 0;) {
        --out;
        if (old > 0 && keyBefore(fresh[s - 1].key, keys_[old - 1])) {
            --old;
            order_[out] = order_[old];
            keys_[out] = keys_[old];
        } else {
            --s;
            order_[out] = fresh[s].index;
            keys_[out] = fresh[s].key;
            placed[s] = out;
        }
    }
    // Qt does not adjust persistent indexes during a layout change, so each must be given its new
    // row here, or selections would stick to the wrong items.
    const QModelIndexList persistent = persistentIndexList();
    if (!persistent.isEmpty()) {
        // Old row r moves down by the new rows placed before it; new row t
        // (as it came) is where its sorted place put it.
        std::vector<std::size_t> before(added);  // listed rows before each new row
        // Taking s from a final row removes the new rows above it. In the example before is 1 and
        // 2, so the old row 1 with key 30 has one new row ahead of it and moves to row 2, and the
        // old row 2 with key 40 moves to row 4.
        for (std::size_t s = 0; s < added; ++s) before[s] = placed[s] - s;
        const std::size_t base = rows_.size() - added;  // rows_ index of the first new row
        std::vector<std::size_t> rowOfTail(added);
        // Persistent indexes on new rows were made while these stood in the order they came, so
        // their places are looked up by that order and not by sorted place.
        for (std::size_t s = 0; s < added; ++s) rowOfTail[fresh[s].index - base] = placed[s];
        QModelIndexList to;
        to.reserve(persistent.size());
        for (const QModelIndex& index : persistent) {
            const std::size_t row = std::size_t(index.row());
            const std::size_t newRow =
                row < oldCount ? row + std::size_t(std::upper_bound(before.begin(), before.end(), row) - before.begin())
                               : rowOfTail[row - oldCount];
            to.append(createIndex(int(newRow), index.column()));
        }
        changePersistentIndexList(persistent, to);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Sorts the whole list and sets the order that later appends keep to. The keys are always rebuilt,
// even for the same column, and a column out of range leaves the list as it was.
void FileListModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= kColumnCount) return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    sortColumn_ = column;
    sortOrder_ = order;
    // The former order is kept because a persistent index knows only its old list row; this leads
    // from there to the stored row.
    const std::vector<std::uint32_t> before = order_;
    {
        // The keys are made in the order the rows were added, which is the
        // order of their entries in the store's memory.
        std::vector<char16_t>().swap(sortText_);
        std::vector<FreshRow> byRow(rows_.size());
        {
            auto lock = StoreOf(store_).ReadLock();
            for (std::size_t i = 0; i < rows_.size(); ++i) byRow[i] = freshRow(rows_[i], std::uint32_t(i));
        }
        std::vector<FreshRow> keyed(order_.size());
        // The keys are lined up in the present list order, not in storage order. The stable sort
        // then keeps that order among equals: sorting by name and then by type leaves the names
        // sorted within each type.
        for (std::size_t r = 0; r < order_.size(); ++r) keyed[r] = byRow[order_[r]];
        sortFresh(keyed);
        keys_.resize(keyed.size());
        for (std::size_t r = 0; r < keyed.size(); ++r) {
            order_[r] = keyed[r].index;
            keys_[r] = keyed[r].key;
        }
    }
    const QModelIndexList persistent = persistentIndexList();
    if (!persistent.isEmpty()) {
        // The inverse of order_: from stored row to list row. If order_ goes from 0, 1, 2 to 2, 0,
        // 1, an index on row 0 leads to stored row 0 and from there to its new row 1.
        std::vector<std::uint32_t> rowOfStored(rows_.size());
        for (std::size_t r = 0; r < order_.size(); ++r) rowOfStored[order_[r]] = std::uint32_t(r);
        QModelIndexList to;
        to.reserve(persistent.size());
        for (const QModelIndex& index : persistent)
            to.append(createIndex(int(rowOfStored[before[std::size_t(index.row())]]), index.column()));
        changePersistentIndexList(persistent, to);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Swapping with empty vectors releases their memory, which clear() would keep. The sort column and
// direction stay, so rows added later are sorted as before.
void FileListModel::Clear()
{
    beginResetModel();
    std::vector<MyRightTreeWidgetItem>().swap(rows_);
    std::vector<std::uint32_t>().swap(order_);
    std::vector<SortKey>().swap(keys_);
    std::vector<char16_t>().swap(sortText_);
    endResetModel();
}

// Changes the box from code and tells the views, but does not emit CheckToggled; that signal comes
// from setData.
void FileListModel::SetCheckState(int row, Qt::CheckState state)
{
    if (row < 0 || row >= RowCount()) return;
    MutableRow(row).check = std::uint8_t(state);
    const QModelIndex i = index(row, NameColumn);
    emit dataChanged(i, i, {Qt::CheckStateRole});
}

void FileListModel::SetMark(int row, Qt::CheckState state)
{
    if (row < 0 || row >= RowCount()) return;
    MutableRow(row).mark = std::uint8_t(state);
    // The mark may be the sort column, so the key has to follow the new value.
    refreshKey(row);
    const QModelIndex i = index(row, MarkColumn);
    emit dataChanged(i, i, {Qt::DisplayRole});
}

// For callers that changed a row's fields directly: it renews the key and reports the full width
// of the row as changed.
void FileListModel::RowChanged(int row)
{
    if (row < 0 || row >= RowCount()) return;
    refreshKey(row);
    emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
}

// Searches in list order, so with repeated ids the row shown first is found. The result is a list
// row and holds until the order changes; -1 means no such row.
int FileListModel::FindRowById(std::uint32_t id) const
{
    for (int r = 0; r < RowCount(); ++r)
        if (Row(r).id == id) return r;
    return -1;
}

// Numbers start at 1, because the constructor puts an empty icon at 0, which data treats as "no
// icon".
std::uint16_t FileListModel::AddIcon(const QIcon& icon)
{
    icons_.push_back(icon);
    return std::uint16_t(icons_.size() - 1);
}

QModelIndex FileListModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || row >= RowCount() || column < 0 || column >= kColumnCount) return QModelIndex();
    return createIndex(row, column);
}

QModelIndex FileListModel::parent(const QModelIndex&) const
{
    return QModelIndex();
}

// Rows have no children. Without the zero for a valid parent, views would take the list for a tree
// that repeats below each row.
int FileListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : RowCount();
}

int FileListModel::columnCount(const QModelIndex&) const
{
    return kColumnCount;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= RowCount()) return QVariant();
    const MyRightTreeWidgetItem& row = Row(index.row());
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        // The value columns hand out a QDateTime for display and editing, where text() gives ISO
        // text for the same columns.
        if (column == CreatedValueColumn) return MyRightTreeWidgetItem::DateTimeOf(row.created);
        if (column == ModifiedValueColumn) return MyRightTreeWidgetItem::DateTimeOf(row.modified);
        return Text(index.row(), column);
    case Qt::ToolTipRole:
        if (column == NameColumn) return PlainToolTip(Text(index.row(), column));
        break;
    case Qt::CheckStateRole:
        if (column == NameColumn) return int(row.check);
        break;
    case Qt::DecorationRole:
        if (column == NameColumn && row.icon > 0 && row.icon < icons_.size()) return icons_[row.icon];
        break;
    case Qt::FontRole:
        return rowFont_;
    case Qt::SizeHintRole:
        if (rowSizeHint_.isValid()) return rowSizeHint_;
        break;
    case Qt::TextAlignmentRole:
        if (column <= ParentIdColumn) return int(Qt::AlignLeft | Qt::AlignVCenter);
        if (column == SizeColumn || column == CreatedColumn || column == ModifiedColumn || column >= MarkColumn)
            return int(Qt::AlignVCenter);
        break;
    default:
        break;
    }
    return QVariant();
}

// Takes check boxes from the views and text for the name and the mark; other columns are refused.
// Writing the check state a row already has succeeds without a signal, which keeps handlers that
// set it again from going round in circles.
bool FileListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() >= RowCount()) return false;
    MyRightTreeWidgetItem& row = MutableRow(index.row());
    if (index.column() == NameColumn && role == Qt::CheckStateRole) {
        const auto state = std::uint8_t(value.toInt());
        if (state == row.check) return true;
        row.check = state;
        emit dataChanged(index, index, {Qt::CheckStateRole});
        emit CheckToggled(index.row());
        return true;
    }
    if (role != Qt::EditRole && role != Qt::DisplayRole) return false;
    if (index.column() == NameColumn) {
        // The given name now hides the one in the store entry; see NameView.
        row.name = value.toString();
    } else if (index.column() == MarkColumn) {
        const QString mark = value.toString();
        // The inverse of MarkText; text other than "1" or "2" counts as unchecked.
        row.mark = std::uint8_t(mark == QLatin1String("1")   ? Qt::Checked
                                : mark == QLatin1String("2") ? Qt::PartiallyChecked
                                                             : Qt::Unchecked);
    } else {
        return false;
    }
    refreshKey(index.row());
    emit dataChanged(index, index);
    return true;
}

// Items are not marked editable, so views open no editor on them; text reaches setData through
// code.
Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return QVariant();
    if (role == Qt::DisplayRole || role == Qt::EditRole) return headers_[section];
    return QVariant();
}

bool FileListModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role)
{
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return false;
    if (role != Qt::DisplayRole && role != Qt::EditRole) return false;
    headers_[section] = value.toString();
    emit headerDataChanged(orientation, section, section);
    return true;
}

// ---- FolderTreeNode

namespace {

// A tree of half a million folders is as many nodes, made while everything
// else the scan does is allocated too: from the common heap they leave its
// pages pinned by the few blocks that outlive them, and the process stays
// large after the results are gone. They are cut from slabs mapped for them
// alone instead; the slabs go back to the system when no node is left.
class NodeSlabs {
public:
    // Hands out one slot, from the slab last put on open_ or from a newly mapped one. Another
    // size, as for a derived type, goes to the common heap, and give tells the two apart by
    // address. Slots given back are used before new ones are cut.
    void* take(std::size_t bytes)
    {
        if (bytes != sizeof(FolderTreeNode)) return ::operator new(bytes);
        std::lock_guard lock(mutex_);
        Slab* slab = open_.empty() ? nullptr : find(open_.back());
        if (!slab) {
            void* base = mmap(nullptr, kSlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (base == MAP_FAILED) throw std::bad_alloc();
            const auto at = std::upper_bound(slabs_.begin(), slabs_.end(), base,
                                             [](void* b, const Slab& s) { return b < s.base; });
            // Inserting may move the elements of slabs_, so the pointer is taken from the result.
            // For the same reason open_ stores base addresses rather than pointers to Slab.
            slab = &*slabs_.insert(at, Slab{static_cast<char*>(base)});
            open_.push_back(slab->base);
        }
        ++slab->live;
        void* p = nullptr;
        if (slab->free) {
            p = slab->free;
            // A free slot stores the address of the next free one in its first word, so the list
            // needs no memory of its own.
            slab->free = *static_cast<void**>(p);
        } else {
            // Slots are cut one at a time, so pages of a slab that were not reached yet are not
            // touched.
            p = slab->base + kSlot * slab->cut++;
        }
        if (!slab->free && slab->cut == kSlotsPerSlab) open_.pop_back();  // full now
        return p;
    }

    // Finds the slab by address: the last one that begins at or before p. A pointer outside its
    // range came from the common heap and goes back there.
    void give(void* p) noexcept
    {
        std::lock_guard lock(mutex_);
        const auto at = std::upper_bound(slabs_.begin(), slabs_.end(), p,
                                         [](void* b, const Slab& s) { return b < s.base; });
        if (at == slabs_.begin() || static_cast<char*>(p) >= std::prev(at)->base + kSlabBytes) {
            ::operator delete(p);
            return;
        }
        Slab& slab = *std::prev(at);
        // This has to be read before p joins the free list, since afterwards the slab no longer
        // looks full.
        const bool wasFull = !slab.free && slab.cut == kSlotsPerSlab;
        *static_cast<void**>(p) = slab.free;
        slab.free = p;
        // The last node of a slab takes the mapping with it. The base leaves open_ first, so take
        // cannot pick a slab that is gone, and the record is erased last because slab refers to
        // it.
        if (--slab.live == 0) {
            open_.erase(std::remove(open_.begin(), open_.end(), slab.base), open_.end());
            munmap(slab.base, kSlabBytes);
            slabs_.erase(std::prev(at));
        } else if (wasFull) {
            // A full slab had been dropped from open_; with one slot free it can serve again.
            open_.push_back(slab.base);
        }
    }

private:
    struct Slab {
        char* base = nullptr;
        void* free = nullptr;  // slots given back, linked through their first word
        std::size_t cut = 0;   // slots cut so far
        // Slots in use now; the slab is unmapped when this falls to 0.
        std::size_t live = 0;
    };
    // The node size rounded up to the strictest normal alignment, so that each slot starts
    // aligned. With an alignment of 16, a node of 100 bytes would take (100 + 15) / 16 * 16 = 112.
    static constexpr std::size_t kSlot = (sizeof(FolderTreeNode) + alignof(std::max_align_t) - 1) /
                                         alignof(std::max_align_t) * alignof(std::max_align_t);
    static constexpr std::size_t kSlabBytes = 256 * 1024;
    // The division rounds down, so a remainder at the end of a slab stays unused. Slots of 128
    // bytes, for example, would give 262144 / 128 = 2048.
    static constexpr std::size_t kSlotsPerSlab = kSlabBytes / kSlot;
    Slab* find(char* base)
    {
        const auto at = std::lower_bound(slabs_.begin(), slabs_.end(), base,
                                         [](const Slab& s, char* b) { return s.base < b; });
        return at != slabs_.end() && at->base == base ? &*at : nullptr;
    }

    // Guards both vectors and the slabs' free lists, so nodes may be made and freed on different
    // threads.
    std::mutex mutex_;
    std::vector<Slab> slabs_;  // by address
    std::vector<char*> open_;  // slabs with a slot to spare
};

NodeSlabs& nodeSlabs()
{
    // Never destroyed: trees torn down late in the program's exit still
    // give their nodes back here.
    static NodeSlabs* slabs = new NodeSlabs;
    return *slabs;
}

}  // namespace

void* FolderTreeNode::operator new(std::size_t bytes)
{
    return nodeSlabs().take(bytes);
}

void FolderTreeNode::operator delete(void* p) noexcept
{
    if (p) nodeSlabs().give(p);
}

FolderTreeNode::~FolderTreeNode()
{
    // A deep tree would overflow the stack if each node freed its children
    // itself; the subtree is flattened first.
    std::vector<std::unique_ptr<FolderTreeNode>> pending = std::move(children);
    while (!pending.empty()) {
        std::unique_ptr<FolderTreeNode> node = std::move(pending.back());
        pending.pop_back();
        // The children leave before node is destroyed at the end of the round. Its own destructor
        // then finds none, and the calls go no deeper than one level.
        for (auto& child : node->children) pending.push_back(std::move(child));
        node->children.clear();
    }
}

// ---- FolderTreeModel

FolderTreeModel::FolderTreeModel(QObject* parent)
    : QAbstractItemModel(parent), root_(std::make_unique<FolderTreeNode>()), icons_(1)
{
    // 0xFFFF marks an icon not looked up yet, as distinct from 0, which means that there is none.
    std::fill(std::begin(treeIcons_), std::end(treeIcons_), std::uint16_t(0xFFFF));
}

FolderTreeModel::~FolderTreeModel() = default;

// An invalid index stands for the hidden root, as Qt names the top level that way. Valid ones
// carry their node pointer.
FolderTreeNode* FolderTreeModel::NodeOf(const QModelIndex& index) const
{
    if (!index.isValid()) return root_.get();
    return static_cast<FolderTreeNode*>(index.internalPointer());
}

// Builds an index from node->row without a search. That holds only while row equals the node's
// position among its siblings, which AppendNodes and RemoveNode maintain. The root gets an invalid
// index.
QModelIndex FolderTreeModel::IndexOf(const FolderTreeNode* node, int column) const
{
    if (!node || node == root_.get() || !node->parent) return QModelIndex();
    return createIndex(node->row, column, const_cast<FolderTreeNode*>(node));
}

FolderTreeNode* FolderTreeModel::AppendNode(FolderTreeNode* parent, std::unique_ptr<FolderTreeNode> node)
{
    // The pointer is taken before ownership moves on. It stays good because the node itself does
    // not move, only the unique_ptr that owns it.
    FolderTreeNode* added = node.get();
    std::vector<std::unique_ptr<FolderTreeNode>> nodes;
    nodes.push_back(std::move(node));
    AppendNodes(parent, std::move(nodes));
    return added;
}

// Adds the nodes behind the present children of parent, or at the top level when it is null, and
// sets their parent and row. Callers need to fill in neither.
void FolderTreeModel::AppendNodes(FolderTreeNode* parent, std::vector<std::unique_ptr<FolderTreeNode>> nodes)
{
    if (nodes.empty()) return;
    if (!parent) parent = root_.get();
    const int first = int(parent->children.size());
    // Qt wants the last row inclusive: two nodes behind three children are rows 3 to 4.
    beginInsertRows(IndexOf(parent), first, first + int(nodes.size()) - 1);
    parent->children.reserve(parent->children.size() + nodes.size());
    for (auto& node : nodes) {
        node->parent = parent;
        node->row = int(parent->children.size());
        parent->children.push_back(std::move(node));
    }
    endInsertRows();
}

std::uint16_t FolderTreeModel::AddIcon(const QIcon& icon)
{
    icons_.push_back(icon);
    return std::uint16_t(icons_.size() - 1);
}

// Loads an icon at its first use and remembers its number, so the nodes of one kind share one
// QIcon. A value out of range or an empty path gives 0, no icon.
std::uint16_t FolderTreeModel::IconOf(TreeIcon icon)
{
    const auto slot = std::size_t(icon);
    if (slot >= std::size(treeIcons_)) return 0;
    if (treeIcons_[slot] == 0xFFFF) {
        const QString path = TreeIconPath(icon, App().UiScale);
        treeIcons_[slot] = path.isEmpty() ? 0 : AddIcon(QIcon(path));
    }
    return treeIcons_[slot];
}

// Gives null both for numbers not seen yet and for nodes that have been removed.
FolderTreeNode* FolderTreeModel::NodeOfStoreNode(std::uint32_t storeNode) const
{
    return storeNode < storeNodes_.size() ? storeNodes_[storeNode] : nullptr;
}

// Applies the changes in batch order. A folder must come after its parent, in this batch or an
// earlier one, because an unknown parent puts it at the top level. A rename of an unknown node is
// passed over.
void FolderTreeModel::ApplyTreeChanges(const std::vector<TreeChange>& batch)
{
    std::size_t i = 0;
    while (i < batch.size()) {
        const TreeChange& change = batch[i];
        if (change.type == TreeChange::Type::Rename) {
            if (FolderTreeNode* node = NodeOfStoreNode(change.node)) {
                node->name = change.name;
                const QModelIndex index = IndexOf(node);
                emit dataChanged(index, index, {Qt::DisplayRole});
            }
            ++i;
            continue;
        }
        // A run of new folders under one parent goes in as one insertion.
        FolderTreeNode* parent = change.parentNode == kNoTreeNode ? root_.get() : NodeOfStoreNode(change.parentNode);
        if (!parent) parent = root_.get();
        std::vector<std::unique_ptr<FolderTreeNode>> run;
        // A run ends at a rename or at another parent. Adds under 5, 5 and 7 make two insertions.
        // A child of a folder just added names another parent, so its run begins when that folder
        // is already in the tree.
        for (; i < batch.size() && batch[i].type == TreeChange::Type::Add && batch[i].parentNode == change.parentNode;
             ++i) {
            const TreeChange& add = batch[i];
            auto node = std::make_unique<FolderTreeNode>();
            node->entry = add.entry;
            node->name = add.name;
            node->id = add.id;
            node->parentId = add.parentId;
            node->check = Qt::Checked;
            node->mark = 1;
            node->icon = IconOf(add.icon);
            if (add.node != kNoTreeNode) {
                // The table grows to the highest number seen, with null in the gaps.
                if (add.node >= storeNodes_.size()) storeNodes_.resize(std::size_t(add.node) + 1, nullptr);
                storeNodes_[add.node] = node.get();
            }
            run.push_back(std::move(node));
        }
        AppendNodes(parent, std::move(run));
    }
}

// Clears the table entries for removed and everything below it, which must still be alive for the
// walk. The subtree is gathered into a set first, so one pass over the table is enough however
// many nodes go.
void FolderTreeModel::forgetStoreNodes(const FolderTreeNode* removed)
{
    std::unordered_set<const FolderTreeNode*> gone;
    std::vector<const FolderTreeNode*> pending{removed};
    while (!pending.empty()) {
        const FolderTreeNode* node = pending.back();
        pending.pop_back();
        gone.insert(node);
        for (const auto& child : node->children) pending.push_back(child.get());
    }
    for (FolderTreeNode*& slot : storeNodes_)
        if (slot && gone.count(slot)) slot = nullptr;
}

void FolderTreeModel::RemoveNode(FolderTreeNode* node)
{
    if (!node || node == root_.get() || !node->parent) return;
    FolderTreeNode* parent = node->parent;
    const int row = node->row;
    beginRemoveRows(IndexOf(parent), row, row);
    // The node leaves the tree but lives until the end of the function, as forgetStoreNodes still
    // has to walk it after the views have been told.
    std::unique_ptr<FolderTreeNode> taken = std::move(parent->children[std::size_t(row)]);
    parent->children.erase(parent->children.begin() + row);
    // Later siblings move up by one: after row 1 of four is removed, the former rows 2 and 3
    // become 1 and 2. IndexOf depends on these numbers.
    for (std::size_t r = std::size_t(row); r < parent->children.size(); ++r) parent->children[r]->row = int(r);
    endRemoveRows();
    forgetStoreNodes(taken.get());
}

// Empties a folder but keeps the folder itself; null means the whole top level. The children stay
// alive in taken until their table entries are cleared.
void FolderTreeModel::RemoveChildren(FolderTreeNode* node)
{
    if (!node) node = root_.get();
    if (node->children.empty()) return;
    beginRemoveRows(IndexOf(node), 0, int(node->children.size()) - 1);
    std::vector<std::unique_ptr<FolderTreeNode>> taken = std::move(node->children);
    node->children.clear();
    endRemoveRows();
    for (const auto& child : taken) forgetStoreNodes(child.get());
}

void FolderTreeModel::Clear()
{
    beginResetModel();
    root_ = std::make_unique<FolderTreeNode>();
    // The table points into the old tree, so both go within the same reset.
    std::vector<FolderTreeNode*>().swap(storeNodes_);
    endResetModel();
}

// Moves the tree and its table out together and leaves an empty model. The nodes stay where they
// are in memory, so the pointers in the table and between nodes remain good. The icons stay in the
// model, and the nodes' icon numbers refer to them.
FolderTreeContent FolderTreeModel::TakeContent()
{
    beginResetModel();
    FolderTreeContent content{std::move(root_), std::move(storeNodes_)};
    root_ = std::make_unique<FolderTreeNode>();
    storeNodes_.clear();
    endResetModel();
    return content;
}

// Replaces the present tree with one handed in. A missing root becomes an empty one, since the
// other methods expect root_ to be set.
void FolderTreeModel::RestoreContent(FolderTreeContent content)
{
    beginResetModel();
    root_ = content.root ? std::move(content.root) : std::make_unique<FolderTreeNode>();
    storeNodes_ = std::move(content.storeNodes);
    endResetModel();
}

FolderTreeNode* FolderTreeModel::FindFirstById(std::uint32_t id) const
{
    std::vector<FolderTreeNode*> pending;
    // Children go onto the stack in reverse, so the first is taken off first. The search thus runs
    // from top to bottom as the tree is shown and needs no recursion; the hidden root is not
    // tested.
    for (auto it = root_->children.rbegin(); it != root_->children.rend(); ++it) pending.push_back(it->get());
    while (!pending.empty()) {
        FolderTreeNode* node = pending.back();
        pending.pop_back();
        if (node->id == id) return node;
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) pending.push_back(it->get());
    }
    return nullptr;
}

void FolderTreeModel::NodeChanged(FolderTreeNode* node)
{
    if (!node || node == root_.get()) return;
    emit dataChanged(IndexOf(node, 0), IndexOf(node, kColumnCount - 1));
}

// A negative mark, view or level stands for "not set" and shows as empty text. setData turns empty
// text back into -1.
QString FolderTreeModel::Text(const FolderTreeNode* node, int column) const
{
    if (!node) return QString();
    switch (column) {
    case 0: return node->name;
    case 1: return QString::number(node->id);
    case 2: return QString::number(node->parentId);
    case 5: return node->mark < 0 ? QString() : QString::number(node->mark);
    case 6: return node->view < 0 ? QString() : QString::number(node->view);
    case 7: return node->level < 0 ? QString() : QString::number(node->level);
    default: return QString();
    }
}

QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    // Only cells in column 0 have children, which rowCount mirrors. The bounds are checked before
    // the pointer is taken, so a bad row gives an invalid index.
    if (column < 0 || column >= kColumnCount || (parent.isValid() && parent.column() != 0)) return QModelIndex();
    const FolderTreeNode* node = NodeOf(parent);
    if (row < 0 || std::size_t(row) >= node->children.size()) return QModelIndex();
    return createIndex(row, column, node->children[std::size_t(row)].get());
}

QModelIndex FolderTreeModel::parent(const QModelIndex& child) const
{
    if (!child.isValid()) return QModelIndex();
    const FolderTreeNode* node = NodeOf(child);
    // A top-level node has the hidden root as its parent, and IndexOf turns that into the invalid
    // index Qt expects.
    return IndexOf(node->parent);
}

int FolderTreeModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() && parent.column() != 0) return 0;
    return int(NodeOf(parent)->children.size());
}

int FolderTreeModel::columnCount(const QModelIndex&) const
{
    return kColumnCount;
}

bool FolderTreeModel::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0;
}

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return QVariant();
    const FolderTreeNode* node = NodeOf(index);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return Text(node, index.column());
    case Qt::CheckStateRole:
        if (index.column() == 0) return int(node->check);
        break;
    case Qt::DecorationRole:
        if (index.column() == 0 && node->icon > 0 && node->icon < icons_.size()) return icons_[node->icon];
        break;
    default:
        break;
    }
    return QVariant();
}

bool FolderTreeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid()) return false;
    FolderTreeNode* node = NodeOf(index);
    if (index.column() == 0 && role == Qt::CheckStateRole) {
        const auto state = std::uint8_t(value.toInt());
        if (state == node->check) return true;
        node->check = state;
        emit dataChanged(index, index, {Qt::CheckStateRole});
        // Sent after dataChanged, so views already know the new state when handlers of the toggle
        // run. Here the signal carries the index, as a row number alone does not identify a node.
        emit CheckToggled(index);
        return true;
    }
    if (role != Qt::EditRole && role != Qt::DisplayRole) return false;
    const QString text = value.toString();
    switch (index.column()) {
    case 0: node->name = text; break;
    // Text that is not a number gives 0, for this id and for the parent's below.
    case 1: node->id = text.toUInt(); break;
    case 2: node->parentId = text.toUInt(); break;
    case 5: node->mark = text.isEmpty() ? std::int8_t(-1) : std::int8_t(text.toInt()); break;
    case 6: node->view = text.isEmpty() ? std::int8_t(-1) : std::int8_t(text.toInt()); break;
    case 7: node->level = text.isEmpty() ? -1 : text.toInt(); break;
    default: return false;
    }
    emit dataChanged(index, index);
    return true;
}

Qt::ItemFlags FolderTreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
}
