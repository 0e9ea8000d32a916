// The engine side of fifty scans in a row, each replacing the last one's
// results as a new results window does: the scan, a preview copy in a
// private folder, now and then a save of the scan state, then the clearing.
// Every round must find the same items; nothing of an earlier round may be
// left (run under the sanitizers as well).
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <unistd.h>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "preview/PreviewFolder.h"
#include "scanners/fat/CDosPartition.h"
#include "scanstate/ScanStateApp.h"
#include "store/FoundItemStore.h"
#include "tests/support/TestMedia.h"

namespace {

TEST(ScanRounds, FiftyScansReplacingTheResults)
{
    const QString image = testmedia::path(QStringLiteral("preview-fat.img"));
    ASSERT_TRUE(QFileInfo::exists(image));
    QTemporaryDir saves;
    GlobalApp& g = App();
    DriveNode node;
    node.NodeType = NodeImageVolume;
    node.NodePath = image;
    auto rec = DriveRecord::MakeVolume();
    rec->SectorCount = QFileInfo(image).size() / 512;
    rec->EndSector = rec->SectorCount;
    rec->HostDriveId = kImageOrRaidDriveId;
    rec->FsCode = FsCodeFat;
    node.NodeRecord = std::move(rec);
    {
        QMutexLocker lock(&DriveListLock());
        g.CurrentDrive = &node;
    }
    g.ImageMode = 1;
    g.ImagePath = image;
    g.RecoveryCategoryFlags = {1, 0, 0, 0, 0, 0, 0, 0};
    g.ScanLocationKind = 0;
    g.ResultsWindow = g.ResultsWindowInstance = nullptr;

    std::uint32_t firstEntries = 0;
    std::uint64_t firstBytes = 0;
    QStringList folders;
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        g.Store().ClearResults();
        g.Store().ResetScanSession();
        auto* fat = new CDosPartition;
        fat->SetSwitchPauseIterations(0);
        fat->ResetScanState();
        fat->SetupFromSelectedDrive(1);
        g.SetWorkerStarted();
        fat->QuickScan();
        g.SetWorkerEnded();
        delete g.FatScanner;
        g.FatScanner = fat;
        if (round == 0) {
            firstEntries = g.Store().EntryCount();
            firstBytes = g.FoundBytesTotal;
            ASSERT_GT(firstEntries, 5u);
        }
        ASSERT_EQ(g.Store().EntryCount(), firstEntries);
        ASSERT_EQ(g.FoundBytesTotal, firstBytes);

        // A preview copy of the first file found, in the round's own folder.
        PreviewFolder preview;
        FoundItemRecord fileRecord;
        const FoundItemRecord* file = nullptr;
        {
            auto lock = g.Store().ReadLock();
            for (std::uint32_t i = 0; i < g.Store().EntryCount() && !file; ++i) {
                const FoundItemRecord& r = g.Store().EntryAt(i)->Record();
                if (!(r.Attributes & kAttrFolder) && r.Size > 0) {
                    fileRecord = r;
                    file = &fileRecord;
                }
            }
        }
        ASSERT_TRUE(file);
        QString copyPath, error;
        const int fd = preview.CreateFile(file->Id, QStringLiteral("x.png"), &copyPath, &error);
        ASSERT_GE(fd, 0) << qPrintable(error);
        std::uint64_t copied = 0;
        const int read = fat->ReadItemData(*file, [&](const std::uint8_t* d, std::size_t n) {
            copied += n;
            return ::write(fd, d, n) == ssize_t(n);
        });
        ::close(fd);
        EXPECT_EQ(read, 1);
        EXPECT_EQ(QFileInfo(copyPath).size(), qint64(copied));
        folders << preview.Path();

        if (round % 10 == 5) {
            const QString path = saves.filePath(QStringLiteral("round %1.DAT").arg(round));
            QString saveError;
            ASSERT_TRUE(SaveScanState(path, FsCodeFat, {}, saveError)) << qPrintable(saveError);
            EXPECT_GT(QFileInfo(path).size(), 0);
        }
        // The window goes: the preview first, then the results.
        preview.Remove();
        g.Store().ClearResults();
        fat->FreeScanLists();
    }
    for (const QString& folder : folders) EXPECT_FALSE(QFileInfo::exists(folder)) << qPrintable(folder);
    {
        QMutexLocker lock(&DriveListLock());
        g.CurrentDrive = nullptr;
    }
    delete g.FatScanner;
    g.FatScanner = nullptr;
    g.ImageMode = 0;
    g.Store().ResetScanSession();
}

}  // namespace
