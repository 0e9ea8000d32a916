// User signatures: the edits of the signature database (the shipped file
// never written, ids kept, atomic writes, ticks kept), learning from sample
// files, the manual entry's checks, and carving a FAT image with a learned
// signature while other types are switched off.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <map>

#include "devices/GlobalApp.h"
#include "preferences/ManualSignature.h"
#include "preferences/SignatureDatabase.h"
#include "preferences/SignatureLearning.h"
#include "scanners/raw/HeaderList.h"
#include "scanners/raw/RawCarveScan.h"
#include "support/TestMedia.h"
#include "tests/scanners/raw/RawTestSupport.h"

namespace {

// An unreadable file gives an empty array, just like an empty one, so a comparison with known
// contents fails instead of the helper reporting an error.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncates an existing file and returns false on a short write. It creates no folders, so the
// parent folder must already exist.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The eight signature bytes reappear in the stored record as a length byte 8 followed by the
// bytes. The offset is left at the type's default.
UserSignature zqx(std::uint32_t kb = 16, std::uint8_t group = GroupMiscellaneous)
{
    UserSignature s;
    s.description = QStringLiteral("ZQX Files");
    s.typeText = QStringLiteral("ZQX");
    s.bytes = {'Z', 'Q', 'X', 'W', 1, 2, 3, 4};
    s.sizeKb = kb;
    s.group = group;
    return s;
}

// A copy of the built database as the shipped file, and the user's copy path.
struct Databases {
    // Must stay declared before the two paths below: members are initialised in declaration order,
    // and both paths are built from this folder.
    QTemporaryDir dir;
    QString shipped = dir.filePath(QStringLiteral("app/HeaderFile32.cfg"));
    QString user = dir.filePath(QStringLiteral("data/HeaderFile32.cfg"));
    QByteArray original;
    HeaderList list;
    // Path of the database in use. It starts at the shipped file, and the first successful edit
    // moves it to the user's copy.
    QString path;
    Databases()
    {
        // Only the shipped file's folder is made. The "data" folder is missing on purpose, so the
        // first edit also has to create it.
        QDir().mkpath(dir.filePath(QStringLiteral("app")));
        original = readAll(rawtest::builtDatabase());
        writeFile(shipped, original);
        path = shipped;
        list.Load(path);
    }
    // Each call builds a new editor over the same list and path, so successive edits in a test
    // build on one another.
    HeaderEditor editor() { return HeaderEditor(list, path, user); }
};

}  // namespace

TEST(SignatureEditing, AddGoesToTheUserCopyAndKeepsEveryRow)
{
    Databases db;
    // The database is a plain run of 328-byte records, so record i starts at byte i * 328. The
    // offsets used below rely on this.
    ASSERT_EQ(db.original.size() % 328, 0);
    const int n = int(db.original.size() / 328);
    // A tick made on the File List page before the add survives it.
    std::size_t own = 1;
    while (db.list.FileOrder[own].OwnRow == 0) ++own;
    // The tick is cleared in memory only. It reaches the disk when the add writes the whole list,
    // which is why one original record is expected to differ below.
    db.list.FileOrder[own].Selected = 0;
    const HeaderEdit edit = db.editor().Add(zqx());
    ASSERT_TRUE(edit.ok) << edit.message.toStdString();
    EXPECT_EQ(edit.typeId, 236);
    EXPECT_EQ(db.path, db.user);
    EXPECT_EQ(readAll(db.shipped), db.original) << "the shipped database is never written";
    const QByteArray copy = readAll(db.user);
    ASSERT_EQ(copy.size(), (n + 1) * 328);
    for (int i = 0; i < n; ++i) {
        QByteArray expect = db.original.mid(i * 328, 328);
        // Byte 312 of a record holds its tick. Apart from this one byte, every old record must be
        // copied unchanged.
        if (i == int(own)) expect[312] = 0;
        EXPECT_EQ(copy.mid(i * 328, 328), expect) << "record " << i;
    }
    const QByteArray r = copy.mid(n * 328, 328);
    // The description starts at byte 8 and ends in a zero. Its length is stored separately at byte
    // 268 as a big-endian 16-bit number, here 9, and the type text's length, 3, sits the same way
    // at byte 288.
    EXPECT_EQ(r.mid(8, 10), QByteArray("ZQX Files\0", 10));
    EXPECT_EQ(r.mid(268, 2), QByteArray("\0\x09", 2));
    EXPECT_EQ(r.mid(288, 2), QByteArray("\0\x03", 2));
    EXPECT_EQ(r.mid(296, 9), QByteArray("\x08ZQXW\x01\x02\x03\x04", 9));
    // Byte 314 is the type id, 0xEC = 236, and bytes 315 to 318 are the size in KB, high byte
    // first: 00 00 00 10 is the default 16.
    EXPECT_EQ(r.mid(312, 13), QByteArray("\x01\x01\xEC\0\0\0\x10\0\x08\x01\0\0\0", 13));
    EXPECT_EQ(db.list.FileOrder[own].Selected, 0);
    // The add must also refresh the active list, or the new signature would be stored but not
    // matched.
    EXPECT_EQ(db.list.ActiveHeaderList.back().TypeId, 236);
}

TEST(SignatureEditing, UserIdsEndAt255AndRemovalRenumbersOnlyUserRows)
{
    Databases db;
    // User ids run from 236 to 255, so 20 rows fit. The same signature is added each time, which
    // shows that the editor itself does not refuse duplicates.
    for (int id = 236; id <= 255; ++id) ASSERT_EQ(db.editor().Add(zqx()).typeId, id);
    const HeaderEdit full = db.editor().Add(zqx());
    EXPECT_FALSE(full.ok);
    EXPECT_TRUE(full.message.contains(QStringLiteral("No more file types"))) << full.message.toStdString();

    // Removing 238 closes the gap: 239 becomes 238 and so on, leaving 19 user rows numbered 236 to
    // 254.
    ASSERT_TRUE(db.editor().Remove(238).ok);
    std::vector<int> user;
    for (const HeaderRecord& r : db.list.FileOrder)
        if (r.BuiltIn == 0) user.push_back(r.TypeId);
    ASSERT_EQ(user.size(), 19u);
    for (std::size_t i = 0; i < user.size(); ++i) EXPECT_EQ(user[i], 236 + int(i));
    EXPECT_FALSE(db.editor().Remove(70).ok) << "built-in rows are never removed";
    // Removes from the highest id down, so renumbering never shifts a row still to be removed.
    // Going upwards, removing 236 would turn 237 into 236 and the next step would miss it.
    for (int id = 254; id >= 236; --id) ASSERT_TRUE(db.editor().Remove(std::uint8_t(id)).ok);
    // With the last user row gone the copy equals the shipped bytes again, so neither adding nor
    // removing altered a built-in record.
    EXPECT_EQ(readAll(db.user), db.original);
}

TEST(SignatureEditing, SizeChangeFindsTheRowByIdAndRangeIsCheckedIn64Bits)
{
    Databases db;
    // The limit is 2048 MB = 2097152 KB. The entry 4194305 MB is 4294968320 KB, which is 2^32 +
    // 1024: in 32 bits it would wrap to 1024 KB and pass as valid, so the range must be checked in
    // 64 bits.
    struct Case {
        const char* text;
        bool mb;
        bool ok;
        std::uint32_t kb;
    } cases[] = {
        {"3", true, true, 3072},          {"2048", true, true, 2097152}, {"2049", true, false, 0},
        {"0", true, false, 0},            {"4194305", true, false, 0},   {"x", false, false, 0},
        {"2097152", false, true, 2097152}, {"1", false, true, 1},
    };
    for (const Case& c : cases) {
        const QByteArray before = readAll(db.path);
        // Rejected texts go through ChangeSize too, so the test covers the conversion and the
        // editor's refusal together.
        const HeaderEdit e = db.editor().ChangeSize(70, SizeTextToKb(QString::fromLatin1(c.text), c.mb));
        EXPECT_EQ(e.ok, c.ok) << c.text;
        // In the first case the path moves from the shipped file to the user's copy during the
        // call, so "before" and "after" come from different files. Only refused cases compare the
        // two.
        const QByteArray after = readAll(db.path);
        // Finds the first record whose id byte is 70. The position is looked up because rows are
        // not stored at an index equal to their id.
        std::size_t pos = 0;
        while (std::uint8_t(db.original[int(pos * 328 + 314)]) != 70) ++pos;
        // Compares with the original, not with the previous round, so a change that leaked into
        // another record in an earlier case is caught as well.
        for (std::size_t i = 0; i < std::size_t(db.original.size() / 328); ++i) {
            if (i == pos) continue;
            ASSERT_EQ(after.mid(int(i * 328), 328), db.original.mid(int(i * 328), 328)) << c.text << " record " << i;
        }
        // The size is stored high byte first: 3072 KB is 0x0C00, so the bytes are 00 00 0c 00. The
        // temporary array lives to the end of the full expression, and toHex copies it before
        // then.
        if (c.ok)
            EXPECT_EQ(after.mid(int(pos * 328 + 315), 4).toHex(),
                      QByteArray::fromRawData(reinterpret_cast<const char*>(std::array<std::uint8_t, 4>{
                          std::uint8_t(c.kb >> 24), std::uint8_t(c.kb >> 16), std::uint8_t(c.kb >> 8), std::uint8_t(c.kb)}.data()), 4).toHex());
        else
            EXPECT_EQ(after, before) << c.text;
    }
    // The busy state is global, so it must be cleared again for later tests. The check in between
    // is an EXPECT, which carries on after a failure and so still reaches the reset. The size 100
    // is valid, leaving the running scan as the reason for refusal.
    App().MarkWorkerBusy();
    EXPECT_FALSE(db.editor().ChangeSize(70, 100).ok) << "no size change during a scan";
    App().SetWorkerEnded();
}

TEST(SignatureEditing, FailedWriteKeepsTheOldDatabase)
{
    Databases db;
    QString path = db.shipped;
    // No folder can be created under /proc, so the write fails. The local path variable shows
    // whether the editor switched to the new file in spite of that.
    HeaderEditor editor(db.list, path, QStringLiteral("/proc/no-such-folder/HeaderFile32.cfg"));
    const std::size_t rows = db.list.FileOrder.size();
    const HeaderEdit e = editor.Add(zqx());
    EXPECT_FALSE(e.ok);
    EXPECT_TRUE(e.message.contains(QStringLiteral("left unchanged"))) << e.message.toStdString();
    // The row must be taken back out of memory as well, or the list would hold a type the database
    // on disk lacks.
    EXPECT_EQ(db.list.FileOrder.size(), rows);
    EXPECT_EQ(path, db.shipped);
    EXPECT_EQ(readAll(db.shipped), db.original);
}

TEST(SignatureEditing, NewerBuiltInRowsReplaceTheCopysKeepingSizesTicksAndUserRows)
{
    Databases db;
    // Set before the first edit, so the add that follows writes this tick into the user's copy.
    db.list.FileOrder[0].Selected = 0;
    ASSERT_TRUE(db.editor().Add(zqx()).ok);
    ASSERT_TRUE(db.editor().ChangeSize(70, 999).ok);
    // While the shipped table has not changed, preparing simply picks the user's copy.
    EXPECT_EQ(PrepareHeaderFile(db.shipped, db.user), db.user);
    const QByteArray unchanged = readAll(db.user);

    // The newer program's table: one more built-in row before the last one.
    QByteArray newer = db.original;
    QByteArray extra = newer.mid(newer.size() - 328, 328);
    // Byte 300 is the fourth signature byte, as the signature starts at 297 after its length byte.
    // The extra row therefore differs from the one it was copied from.
    extra[300] = 'Y';
    newer.insert(newer.size() - 328, extra);
    ASSERT_TRUE(writeFile(db.shipped, newer));
    QString message;
    EXPECT_EQ(PrepareHeaderFile(db.shipped, db.user, &message), db.user);
    EXPECT_FALSE(message.isEmpty());
    // A fresh list is loaded from the file, so the checks cover what the merge stored and not what
    // is still in memory.
    HeaderList merged;
    ASSERT_TRUE(merged.Load(db.user).ok());
    // Expects the newer table's rows plus the one user row, which must still be last and still be
    // 236.
    ASSERT_EQ(merged.FileOrder.size() * 328, std::size_t(newer.size() + 328));
    EXPECT_EQ(merged.FileOrder[0].Selected, 0);
    EXPECT_EQ(merged.FileOrder.back().TypeId, 236);
    for (const HeaderRecord& r : merged.FileOrder)
        if (r.TypeId == 70) {
            // Stops at the first row with id 70, the one a size change edits.
            EXPECT_EQ(r.SizeKb, 999u);
            break;
        }
    EXPECT_NE(readAll(db.user), unchanged);
}

TEST(SignatureLearning, SearchOrderAndThreshold)
{
    // Builds n heads whose first "sharing" members start with the same eight bytes. Elsewhere byte
    // b of head i is i * 37 + b * 11 + 1 modulo 256. As 37 is odd, two heads never agree at the
    // same offset past the shared bytes, so no accidental signature can appear there.
    const auto heads = [](int n, int sharing, SampleHead shared) {
        auto h = std::vector<SampleHead>(std::size_t(n));
        for (int i = 0; i < n; ++i) {
            for (std::size_t b = 0; b < kSampleHeadBytes; ++b) h[std::size_t(i)][b] = std::uint8_t(i * 37 + b * 11 + 1);
            if (i == 0 || i <= sharing - 1) std::copy_n(shared.begin(), 8, h[std::size_t(i)].begin());
        }
        return h;
    };
    const SampleHead png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    LearnedSignature s = FindSignature(heads(10, 7, png));
    ASSERT_TRUE(s.found);
    EXPECT_EQ(s.offset, 0u);
    EXPECT_EQ(s.length, 8);
    EXPECT_TRUE(std::equal(s.bytes.begin(), s.bytes.end(), png.begin()));
    EXPECT_FALSE(FindSignature(heads(10, 6, png)).found) << "six of ten is under 70 %";
    // The threshold is 70 % rounded down: 11 samples give 7.7, so 7 suffice, while 20 samples need
    // the full 14.
    EXPECT_TRUE(FindSignature(heads(11, 7, png)).found) << "eleven samples: threshold 7";
    EXPECT_FALSE(FindSignature(heads(20, 13, png)).found) << "twenty samples: threshold 14";
    // Shared zeros are never a signature; a later shared run is.
    std::vector<SampleHead> zeros(10);
    // All ten heads are zero except for QRS at 12 to 14. The first eight-byte run that is not all
    // zero covers offsets 5 to 12, with Q as its last byte, hence index 7 below.
    for (SampleHead& h : zeros) h[12] = 'Q', h[13] = 'R', h[14] = 'S';
    s = FindSignature(zeros);
    ASSERT_TRUE(s.found);
    EXPECT_EQ(s.length, 8);
    EXPECT_EQ(s.offset, 5u) << "the all-zero runs at offsets 0 to 4 are passed over";
    EXPECT_EQ(s.bytes[7], 'Q');
}

TEST(SignatureLearning, SampleSelectionFlagsAndUnreadableSamples)
{
    QTemporaryDir dir;
    const auto make = [&](const QString& name, int bytes) {
        const QString p = dir.filePath(name);
        writeFile(p, QByteArray(bytes, 'a'));
        return p;
    };
    // 256 bytes is the smallest sample accepted, so b passes and the 255-byte file is refused.
    const QString a = make(QStringLiteral("a.JPG"), 300), b = make(QStringLiteral("b.jpg"), 256),
                  small = make(QStringLiteral("c.jpg"), 255), other = make(QStringLiteral("d.png"), 400);
    QDir(dir.path()).mkdir(QStringLiteral("folder.jpg"));
    const QString folder = dir.filePath(QStringLiteral("folder.jpg"));

    // With an empty list the first file sets the extension, and b.jpg passes beside a.JPG. The
    // other four entries are each refused for a different reason, which gives four messages.
    SampleSelection s = FilterSampleFiles({}, {a, b, small, other, folder, a});
    EXPECT_EQ(s.accepted, QStringList({a, b}));
    EXPECT_TRUE(s.extensionMismatch && s.tooSmall && s.bundle && s.alreadyListed);
    EXPECT_EQ(SampleSelectionMessages(s).size(), 4);

    s = FilterSampleFiles({b}, {a});
    EXPECT_TRUE(s.accepted.isEmpty()) << "JPG against the list's jpg: the first file must match exactly";
    EXPECT_TRUE(s.extensionMismatch);
    // The same file written with "./" must still be recognised, so comparing the raw path strings
    // would not be enough.
    s = FilterSampleFiles({a}, {dir.filePath(QStringLiteral("./a.JPG"))});
    EXPECT_TRUE(s.accepted.isEmpty() && s.alreadyListed);

    std::vector<SampleHead> heads;
    QString failed;
    EXPECT_TRUE(ReadSampleHeads({a, b}, heads, &failed));
    EXPECT_EQ(heads.size(), 2u);
    QFile::remove(b);
    EXPECT_FALSE(ReadSampleHeads({a, b}, heads, &failed));
    EXPECT_EQ(failed, b);
    // One missing sample discards the heads already read, so a caller cannot learn from an
    // incomplete set.
    EXPECT_TRUE(heads.empty());
}

TEST(ManualSignature, EntriesAreCheckedInOrder)
{
    // An empty message marks an accepted entry, and only then are the parsed bytes compared.
    // Header bytes need spaces between them: "4d5a" is refused. In the 511 row the offset is in
    // range, but 511 + 2 = 513 passes the 512-byte limit.
    struct Case {
        const char *name, *ext, *size;
        bool mb;
        const char *header, *offset, *message;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"Cam", "jpg", "512", false, "01 ff 0c d1 f4 00 03 05", "0", "", {1, 0xff, 0x0c, 0xd1, 0xf4, 0, 3, 5}},
        {"Exe", "exe", "5", true, "4d5a", "0", "Invalid format of header.\nFollow instructions in left pane.", {}},
        {"Exe", "exe", "5", true, "4d 5a", "0", "", {0x4d, 0x5a}},
        {"Exe", "exe", "5", true, "4d 5", "0", "", {0x4d, 0xd5}},
        {"Exe", "exe", "5", true, "4d ", "0", "", {0x4d}},
        {"Exe", "exe", "5", true, "4d 5a", "", "Please fill all the entries", {}},
        {"Exe", "exe", "2049", true, "4d 5a", "0", "Please enter file size between 1 KB and 2048 MB", {}},
        {"Exe", "exe", "4194305", true, "4d 5a", "0", "Please enter file size between 1 KB and 2048 MB", {}},
        {"Exe", "exe", "0", false, "4d 5a", "0", "Please enter file size between 1 KB and 2048 MB", {}},
        {"Exe", "exe", "1", false, "4d 5a", "511", "The header must end within the first 512 bytes of the file (offset between 0 and 511).", {}},
    };
    for (const Case& c : cases) {
        ManualEntry e{QString::fromLatin1(c.name), QString::fromLatin1(c.ext), QString::fromLatin1(c.size),
                      QString::fromLatin1(c.header), QString::fromLatin1(c.offset), c.mb, GroupPhotos};
        UserSignature s;
        EXPECT_EQ(CheckManualEntry(e, &s).toStdString(), c.message) << c.header << " / " << c.size;
        if (!*c.message) {
            EXPECT_EQ(s.bytes, c.bytes) << c.header;
            EXPECT_EQ(s.group, GroupPhotos);
        }
    }
    UserSignature s;
    ManualEntry padded{QStringLiteral("Jpg"), QStringLiteral(" JPG "), QStringLiteral("512"), QStringLiteral("ff d8"),
                       QStringLiteral("0"), false, GroupPhotos};
    ASSERT_TRUE(CheckManualEntry(padded, &s).isEmpty());
    const HeaderRecord r = MakeUserRecord(s, 240);
    // The record keeps the extension as typed, spaces included, so its length is 5. The duplicate
    // check is therefore given the trimmed text.
    EXPECT_EQ(r.TypeText, " JPG ");
    EXPECT_EQ(r.TypeTextLength, 5u);
    EXPECT_EQ(r.SizeKb, 512u);
    std::vector<HeaderRecord> rows(2);
    rows[0].TypeText = "JPEG, JPG";
    rows[1].TypeText = "Jpg";
    EXPECT_TRUE(TypeTextExists(rows, padded.extension.trimmed()));
    // Leaves only "JPEG, JPG", which contains the extension but is not equal to it. The match
    // before came from "Jpg", ignoring case.
    rows.pop_back();
    EXPECT_FALSE(TypeTextExists(rows, QStringLiteral("jpg"))) << "whole strings only";
}

// A FAT image made by mkfs.fat and mcopy holding a file of the learned type
// and a JPEG: with Photos switched off only the learned type is carved.
TEST(SignatureLearning, LearnedTypeIsCarvedFromAFatImageAndUntickedTypesAreNot)
{
    QTemporaryDir dir;
    QByteArray body(6000, 0);
    // Values run from 1 to 251, so the body holds no zero bytes.
    for (int i = 0; i < body.size(); ++i) body[i] = char((i * 131 + 7) % 251 + 1);
    QStringList samples;
    for (int i = 0; i < 10; ++i) {
        const QString p = dir.filePath(QStringLiteral("s%1.zqx").arg(i));
        // The digit after the eight shared bytes differs in each sample, so the common run at
        // offset 0 ends at eight bytes although the bodies are equal.
        ASSERT_TRUE(writeFile(p, QByteArray("ZQXW\x01\x02\x03\x04", 8) + QByteArray::number(i) + body));
        samples << p;
    }
    const SampleSelection selection = FilterSampleFiles({}, samples);
    ASSERT_EQ(selection.accepted.size(), 10);
    std::vector<SampleHead> heads;
    ASSERT_TRUE(ReadSampleHeads(selection.accepted, heads, nullptr));
    const LearnedSignature learned = FindSignature(heads);
    ASSERT_TRUE(learned.found);
    EXPECT_EQ(learned.offset, 0u);
    EXPECT_EQ(learned.length, 8);

    const QString image = dir.filePath(QStringLiteral("fat.img"));
    const QString jpeg = testmedia::path(QStringLiteral("carve-samples/a.jpg"));
    ASSERT_TRUE(QFile::exists(jpeg));
    // mkfs.fat -C creates the image with 4096 blocks of 1 KB, and mcopy's "::" stands for the
    // image's root folder. If either tool is missing, the process never finishes and the test
    // fails.
    for (const QStringList& cmd : {QStringList{"mkfs.fat", "-C", image, "4096"},
                                   QStringList{"mcopy", "-i", image, samples[4], "::/KEEP.ZQX"},
                                   QStringList{"mcopy", "-i", image, jpeg, "::/PIC.JPG"}}) {
        QProcess p;
        p.start(cmd[0], cmd.mid(1));
        ASSERT_TRUE(p.waitForFinished(20000) && p.exitCode() == 0) << cmd.join(' ').toStdString();
    }
    const QByteArray disk = readAll(image);
    // The directory entry holds the extension but not the full eight bytes, so the first match is
    // the start of the file's data.
    const qsizetype zqxAt = disk.indexOf(QByteArray("ZQXW\x01\x02\x03\x04", 8));
    ASSERT_GT(zqxAt, 0);

    Databases db;
    UserSignature s;
    s.description = QStringLiteral("zqx Files");
    s.typeText = SampleExtension(selection.accepted.first());
    s.offset = learned.offset;
    // Copies only the learned length, since the result's byte array may be longer than the
    // signature.
    s.bytes.assign(learned.bytes.begin(), learned.bytes.begin() + learned.length);
    s.sizeKb = 8;
    s.group = GroupMiscellaneous;
    ASSERT_TRUE(db.editor().Add(s).ok);

    // Takes a new copy of the active rows for each scan, so every call sees the ticks as last
    // rebuilt. Sector numbers are turned into byte offsets to compare with the position found in
    // the raw image.
    const auto carve = [&](std::map<QString, std::vector<std::uint64_t>>& byType) {
        GlobalApp& g = App();
        g.RaidMode = 0;
        g.ImagePath = image;
        g.ImageMode = 1;
        const SignatureIndex index(db.list.ActiveCopy());
        RawCarveScan scan(kImageOrRaidDriveId, 0, std::uint64_t(disk.size()) / 512, 512, index);
        scan.Run([&](const CarvedFile& f) { byType[f.typeName.toUpper()].push_back(f.startSector * 512); });
        // Image mode is global state and is switched off again, so that other tests do not read
        // from this image.
        g.ImageMode = 0;
    };
    std::map<QString, std::vector<std::uint64_t>> all;
    carve(all);
    EXPECT_EQ(all[QStringLiteral("ZQX")], std::vector<std::uint64_t>{std::uint64_t(zqxAt)});
    EXPECT_EQ(all[QStringLiteral("JPEG")].size(), 1u) << "the JPEG is carved while Photos is ticked";

    for (HeaderRecord& r : db.list.FileOrder)
        if (r.Group == GroupPhotos || r.Group == GroupVideo || r.Group == GroupAudio) r.Selected = 0;
    // Clearing ticks alone does not affect matching. The scan's index is made from the active
    // rows, which change only with this call.
    db.list.RebuildActiveHeaderList();
    std::map<QString, std::vector<std::uint64_t>> ticked;
    carve(ticked);
    EXPECT_EQ(ticked[QStringLiteral("ZQX")], std::vector<std::uint64_t>{std::uint64_t(zqxAt)});
    // Looking up a type that was never carved creates an empty vector in the map, so a missing
    // type counts as empty.
    EXPECT_TRUE(ticked[QStringLiteral("JPEG")].empty()) << "an unticked type is not carved";
}
