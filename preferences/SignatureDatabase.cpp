/*
 * Keeps the user's copy of the signature database in step with the shipped one and carries out the
 * edits made to it. Each edit in HeaderEditor validates its input, changes a copy of the loaded
 * rows and hands that copy to commit, which writes the whole file before the loaded rows are
 * replaced. PrepareHeaderFile does its merge on rows read straight from the two files and leaves
 * the loaded list alone. Both paths write through WriteHeaderFile, so a failure at any point
 * leaves the previous file in place.
 */
#include "preferences/SignatureDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <map>

#include "devices/GlobalApp.h"
#include "scanners/raw/HeaderList.h"

namespace {

// False means only that the file could not be opened; the rows are moved out of a list that is
// discarded here.
bool readRows(const QString& path, std::vector<HeaderRecord>& rows)
{
    HeaderList list;
    const HeaderLoadReport report = list.Load(path);
    if (!report.opened) return false;
    rows = std::move(list.FileOrder);
    return true;
}

// Comparing the encoded forms makes a difference in any field that is written to the file count.
bool sameRecord(const HeaderRecord& a, const HeaderRecord& b)
{
    return EncodeHeaderRecord(a) == EncodeHeaderRecord(b);
}

}  // namespace

QString UserHeaderFilePath()
{
    // The folder need not exist yet; WriteHeaderFile creates it before the first write.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/HeaderFile32.cfg");
}

std::uint32_t& AddHeaderResult()
{
    // One value shared by all callers, handed out by reference, so a code stays set until somebody
    // assigns another.
    static std::uint32_t result = 0;
    return result;
}

const std::array<const char*, 8>& HeaderGroupNames()
{
    static const std::array<const char*, 8> names = {"Application Files", "Document", "Video", "Text",
                                                     "Audio",             "Photos",   "Archive", "Miscellaneous"};
    return names;
}

QString PrepareHeaderFile(const QString& shippedPath, const QString& userPath, QString* message)
{
    if (userPath.isEmpty() || !QFileInfo(userPath).isFile()) return shippedPath;
    std::vector<HeaderRecord> shipped, copy;
    // If either file cannot be opened there is nothing to compare, so the copy is kept without a
    // merge.
    if (!readRows(shippedPath, shipped) || !readRows(userPath, copy)) return userPath;

    std::vector<HeaderRecord> shippedBuiltIn, copyBuiltIn, userRows;
    for (const HeaderRecord& r : shipped)
        if (r.BuiltIn != 0) shippedBuiltIn.push_back(r);
    for (const HeaderRecord& r : copy) (r.BuiltIn != 0 ? copyBuiltIn : userRows).push_back(r);

    // Rows are compared by position, so a changed order counts as a difference too. The size test
    // comes first because the loop indexes both lists with the same i.
    bool same = shippedBuiltIn.size() == copyBuiltIn.size();
    for (std::size_t i = 0; same && i < shippedBuiltIn.size(); ++i) {
        // Ticks and sizes are the user's; everything else must match.
        HeaderRecord a = shippedBuiltIn[i];
        a.Selected = copyBuiltIn[i].Selected;
        a.SizeKb = copyBuiltIn[i].SizeKb;
        same = sameRecord(a, copyBuiltIn[i]);
    }
    if (same) return userPath;

    // The k-th row of an id in the copy gives its size and tick to the k-th
    // row of that id in the shipped file.
    std::map<std::uint8_t, std::vector<const HeaderRecord*>> byId;
    // The map holds pointers into copyBuiltIn, which must not grow or be reordered until the merge
    // below is done.
    for (const HeaderRecord& r : copyBuiltIn) byId[r.TypeId].push_back(&r);
    std::map<std::uint8_t, std::size_t> seen;
    std::vector<HeaderRecord> merged;
    merged.reserve(shippedBuiltIn.size() + userRows.size());
    for (HeaderRecord r : shippedBuiltIn) {
        const auto it = byId.find(r.TypeId);
        // A new id starts at 0 in seen. If the shipped file has three rows of an id and the copy
        // has two, the first two take the user's tick and size and the third keeps the shipped
        // values.
        const std::size_t k = seen[r.TypeId]++;
        if (it != byId.end() && k < it->second.size()) {
            r.Selected = it->second[k]->Selected;
            r.SizeKb = it->second[k]->SizeKb;
        }
        merged.push_back(r);
    }
    // Built-in rows found only in the copy are dropped, while the user's rows go in unchanged with
    // the ids they had.
    merged.insert(merged.end(), userRows.begin(), userRows.end());
    QString error;
    if (!WriteHeaderFile(userPath, merged, &error)) {
        if (message) *message = error;
        return userPath;
    }
    if (message)
        *message = QStringLiteral("The signature database %1 took the built-in signatures of this version; "
                                  "your own signatures and sizes were kept.")
                       .arg(userPath);
    return userPath;
}

HeaderRecord MakeUserRecord(const UserSignature& s, std::uint8_t id)
{
    HeaderRecord r;
    const QByteArray description = s.description.left(int(kHeaderDescriptionSize - 1)).toLatin1();
    r.Description = description.toStdString();
    r.DescriptionLength = std::uint32_t(description.size());
    const QByteArray type = s.typeText.toLatin1();
    r.TypeText = type.left(int(kHeaderTypeTextSize)).toStdString();
    r.TypeTextLength = std::uint32_t(type.size());
    r.SignatureOffset = s.offset;
    // The cap also bounds the copy on the next line, so no more than eight bytes are taken from a
    // longer signature.
    r.SignatureLength = std::uint8_t(std::min<std::size_t>(s.bytes.size(), 8));
    std::copy_n(s.bytes.begin(), r.SignatureLength, r.Signature.begin());
    r.Selected = 1;
    r.Reserved313 = 1;
    r.TypeId = id;
    r.SizeKb = s.sizeKb;
    r.BuiltIn = 0;
    r.Group = s.group;
    r.OwnRow = 1;
    return r;
}

int NextUserTypeId(const std::vector<HeaderRecord>& rows)
{
    int next = kFirstUserTypeId;
    // The sum is computed as int, so 255 + 1 gives 256 rather than wrapping to 0, and the test
    // below turns it into -1. Gaps are not filled: ids 236 and 238 give 239.
    for (const HeaderRecord& r : rows)
        if (r.TypeId >= kFirstUserTypeId) next = std::max(next, r.TypeId + 1);
    return next > kLastUserTypeId ? -1 : next;
}

bool TypeTextExists(const std::vector<HeaderRecord>& rows, const QString& text)
{
    for (const HeaderRecord& r : rows)
        if (QString::fromLatin1(r.TypeText.data(), qsizetype(r.TypeText.size())).compare(text, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool WriteHeaderFile(const QString& path, const std::vector<HeaderRecord>& rows, QString* error)
{
    const auto fail = [&](const QString& why) {
        if (error) *error = QStringLiteral("The signature database %1 could not be written (%2); it was left unchanged.")
                                .arg(path, why);
        return false;
    };
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return fail(QStringLiteral("cannot create its folder"));
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return fail(out.errorString());
    for (const HeaderRecord& r : rows) {
        const auto bytes = EncodeHeaderRecord(r);
        if (out.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size())) {
            // The reason is fetched before cancelWriting, so that the message describes the write
            // that failed.
            const QString why = out.errorString();
            out.cancelWriting();
            return fail(why);
        }
    }
    // Until commit succeeds, the rows exist only in QSaveFile's temporary file and the old
    // database is still at the path.
    if (!out.commit()) return fail(out.errorString());
    return true;
}

HeaderEdit HeaderEditor::commit(std::vector<HeaderRecord> rows, int typeId)
{
    HeaderEdit edit;
    // The shipped file stays as it is: the first change makes the user's copy.
    const QString target = QFileInfo(path_) == QFileInfo(userPath_) ? path_ : userPath_;
    // The write has to come first: returning here leaves path_ and the loaded rows as they were,
    // still matching the file on disk.
    if (!WriteHeaderFile(target, rows, &edit.message)) return edit;
    // path_ refers to the caller's variable, so the caller sees the switch to the user's copy as
    // well.
    path_ = target;
    list_.ReplaceRows(std::move(rows));
    edit.ok = true;
    edit.typeId = typeId;
    return edit;
}

HeaderEdit HeaderEditor::Add(const UserSignature& signature)
{
    HeaderEdit edit;
    // The limits are checked here again, whatever the caller has tested, because MakeUserRecord
    // would silently cut a longer signature to eight bytes.
    if (signature.bytes.empty() || signature.bytes.size() > 8 || signature.group < 1 || signature.group > 8 ||
        !AverageSizeInRange(signature.sizeKb) || signature.offset + signature.bytes.size() > kHeaderSignatureSpan) {
        edit.message = QStringLiteral("The signature cannot be added: it needs 1 to 8 bytes within the first 512 bytes, "
                                      "a group and a size between 1 KB and 2048 MB.");
        return edit;
    }
    const int id = NextUserTypeId(list_.FileOrder);
    if (id < 0) {
        edit.message = QStringLiteral("No more file types can be added: all %1 places for your own file types are used. "
                                      "Remove one of them first.")
                           .arg(kLastUserTypeId - kFirstUserTypeId + 1);
        return edit;
    }
    std::vector<HeaderRecord> rows = list_.FileOrder;
    rows.push_back(MakeUserRecord(signature, std::uint8_t(id)));
    return commit(std::move(rows), id);
}

HeaderEdit HeaderEditor::ChangeSize(std::uint8_t id, std::uint64_t sizeKb)
{
    HeaderEdit edit;
    if (!AverageSizeInRange(sizeKb)) {
        edit.message = QStringLiteral("Please enter file size between 1 KB and 2048 MB");
        return edit;
    }
    if (App().WorkerBusy()) {
        edit.message = QStringLiteral("Sizes cannot be changed while a scan is running.");
        return edit;
    }
    std::vector<HeaderRecord> rows = list_.FileOrder;
    for (HeaderRecord& r : rows)
        if (r.TypeId == id) {
            r.SizeKb = std::uint32_t(sizeKb);
            // Returning from inside the loop matters, as rows has been moved from and must not be
            // iterated further.
            return commit(std::move(rows), id);
        }
    edit.message = QStringLiteral("No file type has the id %1.").arg(id);
    return edit;
}

HeaderEdit HeaderEditor::Remove(std::uint8_t id)
{
    HeaderEdit edit;
    if (App().WorkerBusy()) {
        edit.message = QStringLiteral("File types cannot be removed while a scan is running.");
        return edit;
    }
    std::vector<HeaderRecord> rows = list_.FileOrder;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (rows[i].TypeId != id || rows[i].BuiltIn != 0) continue;
        rows.erase(rows.begin() + std::ptrdiff_t(i));
        // Closing the gap lets NextUserTypeId hand out the freed place: with 236, 237 and 238,
        // removing 237 turns 238 into 237, and the next addition gets 238. The test against the
        // first user id keeps a row from sliding to 235, which belongs to the built-in types.
        for (std::size_t j = i; j < rows.size(); ++j)
            if (rows[j].BuiltIn == 0 && rows[j].TypeId > kFirstUserTypeId) --rows[j].TypeId;
        return commit(std::move(rows), id);
    }
    edit.message = QStringLiteral("Only file types you added can be removed.");
    return edit;
}

std::uint64_t SizeTextToKb(const QString& text, bool megabytes)
{
    bool ok = false;
    const qulonglong n = text.trimmed().toULongLong(&ok);
    // A number above 2^40 becomes 2^50 KB, which AverageSizeInRange refuses, so the multiplication
    // below cannot overflow. Text that is no number, or too large for 64 bits, gives 0 and is
    // refused as well.
    if (!ok || n > (std::uint64_t(1) << 40)) return ok ? std::uint64_t(1) << 50 : 0;
    return megabytes ? std::uint64_t(n) * 1024 : std::uint64_t(n);
}

bool AverageSizeInRange(std::uint64_t sizeKb)
{
    // Both ends are allowed: 2048 MB is 2097152 KB and passes, while 2049 MB is 2098176 KB and
    // does not.
    return sizeKb >= 1 && sizeKb <= kMaxAverageSizeKb;
}
