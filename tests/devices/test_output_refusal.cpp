// The one refusal every writer makes (RefuseOutput): an output that is the
// source (by its path, a symbolic link or a hard link), a block device of
// the source, or a file in a folder whose file system lies on the source.
// And what a RAID set's nodes protect: their member disks.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "devices/DriveIdMap.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/SourceFootprint.h"

namespace {

bool Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace

TEST(OutputRefusal, TheSourceFileByAnyOfItsNames)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.img"));
    const QString other = dir.filePath(QStringLiteral("other.img"));
    ASSERT_TRUE(Write(source, QByteArray(4096, 'S')));
    ASSERT_TRUE(Write(other, QByteArray(4096, 'O')));
    ASSERT_TRUE(QFile::link(source, dir.filePath(QStringLiteral("symlink.img"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("source.img"), dir.filePath(QStringLiteral("relative-link.img"))));
    ASSERT_EQ(::link(QFile::encodeName(source).constData(),
                     QFile::encodeName(dir.filePath(QStringLiteral("hardlink.img"))).constData()),
              0);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    ASSERT_TRUE(QFile::link(dir.path(), dir.filePath(QStringLiteral("sub/up"))));

    const DeviceTree tree;  // no devices: only the file itself is the source
    const SourceFootprint fp = FootprintOfPath(source, tree);
    ASSERT_EQ(fp.files.size(), 1u);
    const struct {
        const char* path;
        OutputRefusal expected;
    } cases[] = {
        {"source.img", OutputRefusal::IsSource},
        {"symlink.img", OutputRefusal::IsSource},
        {"relative-link.img", OutputRefusal::IsSource},
        {"hardlink.img", OutputRefusal::IsSource},
        {"sub/up/source.img", OutputRefusal::IsSource},
        {"other.img", OutputRefusal::None},
        {"new.DAT", OutputRefusal::None},
        {"sub", OutputRefusal::None},
        {"no/such/folder/x.DAT", OutputRefusal::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(RefuseOutput(dir.filePath(QString::fromUtf8(c.path)), fp, tree), c.expected);
    }
    EXPECT_FALSE(OutputRefusalText(OutputRefusal::IsSource).isEmpty());
    EXPECT_TRUE(OutputRefusalText(OutputRefusal::None).isEmpty());
}

TEST(OutputRefusal, AFolderOrADeviceOnTheSource)
{
    // sda (8:0) with sda1 (8:1, sectors 100-499) and sda2 (8:2, 500-999),
    // sdb (8:16); dm-0 (253:0) over sda2.
    const dev_t sda = makedev(8, 0), sda1 = makedev(8, 1), sda2 = makedev(8, 2), sdb = makedev(8, 16);
    const dev_t dm0 = makedev(253, 0);
    DeviceTree tree;
    tree[sda] = BlockDeviceInfo{sda, QStringLiteral("sda"), 0, 0, 1000, {}, false, 0, 0};
    tree[sda1] = BlockDeviceInfo{sda1, QStringLiteral("sda1"), sda, 100, 400, {}, false, 0, 0};
    tree[sda2] = BlockDeviceInfo{sda2, QStringLiteral("sda2"), sda, 500, 500, {}, false, 0, 0};
    tree[sdb] = BlockDeviceInfo{sdb, QStringLiteral("sdb"), 0, 0, 1000, {}, false, 0, 0};
    tree[dm0] = BlockDeviceInfo{dm0, QStringLiteral("dm-0"), 0, 0, 500, {sda2}, false, 0, 0};
    SourceFootprint volume;  // the scanned volume sda1
    AddDeviceToFootprint(volume, tree, sda1);

    // A made-up machine: folders on given devices, device nodes.
    struct Node {
        bool folder;
        dev_t dev;  // a folder's file system, or a device node's device
    };
    const QHash<QString, Node> nodes{
        {QStringLiteral("/on-sda1"), {true, sda1}},   {QStringLiteral("/on-sda2"), {true, sda2}},
        {QStringLiteral("/on-dm0"), {true, dm0}},     {QStringLiteral("/on-sdb"), {true, sdb}},
        {QStringLiteral("/dev/sda"), {false, sda}},   {QStringLiteral("/dev/sda2"), {false, sda2}},
        {QStringLiteral("/dev/sdb"), {false, sdb}},   {QStringLiteral("/dev"), {true, makedev(0, 5)}},
    };
    const FileStat stat = [&](const QString& path, struct stat& st) {
        const auto it = nodes.constFind(path);
        if (it == nodes.constEnd()) return false;
        st = {};
        st.st_mode = it->folder ? S_IFDIR | 0755 : S_IFBLK | 0660;
        (it->folder ? st.st_dev : st.st_rdev) = it->dev;
        return true;
    };
    const struct {
        const char* path;
        OutputRefusal expected;
    } cases[] = {
        {"/on-sda1/scan.DAT", OutputRefusal::OnSource},
        {"/on-sda1", OutputRefusal::OnSource},  // a folder to save into
        {"/on-sda2/scan.DAT", OutputRefusal::None},
        {"/on-dm0/scan.DAT", OutputRefusal::None},
        {"/on-sdb/scan.DAT", OutputRefusal::None},
        {"/dev/sda", OutputRefusal::IsSource},  // the disk holding the volume
        {"/dev/sda2", OutputRefusal::None},
        {"/dev/sdb", OutputRefusal::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(RefuseOutput(QString::fromUtf8(c.path), volume, tree, stat), c.expected);
    }
}

TEST(OutputRefusal, ARaidSetIsItsMemberDisks)
{
    QTemporaryDir dir;
    QStringList map;
    for (int i = 0; i < 3; ++i) {
        const QString member = dir.filePath(QStringLiteral("member%1.img").arg(i));
        ASSERT_TRUE(Write(member, QByteArray(64 * 1024, char('a' + i))));
        map << QStringLiteral("disk%1=%2").arg(i).arg(member);
    }
    setenv("BK_DEVICE_MAP", map.join(u',').toLocal8Bit().constData(), 1);
    RefreshDevices();
    GlobalApp& g = App();
    const RaidConfig saved = g.Raid.Config;
    g.Raid.Config.MemberCount = 3;
    g.Raid.Config.Members[0].Disk = 0;
    g.Raid.Config.Members[1].Disk = 2;
    g.Raid.Config.Members[2].Disk = -1;  // a missing member
    DriveNode node;
    node.NodeType = NodeRaidVolume;
    node.NodeRecord = DriveRecord::MakeVolume();
    const DeviceTree tree;
    const SourceFootprint fp = FootprintOfNode(node, tree);
    EXPECT_EQ(RefuseOutput(dir.filePath(QStringLiteral("member0.img")), fp, tree), OutputRefusal::IsSource);
    EXPECT_EQ(RefuseOutput(dir.filePath(QStringLiteral("member1.img")), fp, tree), OutputRefusal::None);
    EXPECT_EQ(RefuseOutput(dir.filePath(QStringLiteral("member2.img")), fp, tree), OutputRefusal::IsSource);
    g.Raid.Config = saved;
    unsetenv("BK_DEVICE_MAP");
    RefreshDevices();
}
