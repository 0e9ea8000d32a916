/*
 * Checks the application-wide object: its starting values, what Init takes from the program
 * settings, the worker and scan flags, and the release of the file data buffer. The tests share
 * one instance through App(), so those that change it put it back. The defaults hold only while
 * nothing run earlier in the same process has left those fields changed.
 */
#include <gtest/gtest.h>

#include <QStandardPaths>

#include "devices/GlobalApp.h"
#include "devices/Settings.h"

TEST(GlobalApp, DefaultsAfterConstruction)
{
    // Test mode makes QStandardPaths return separate test directories instead of the user's own,
    // so it is switched on before the object is first used here.
    QStandardPaths::setTestModeEnabled(true);
    GlobalApp& g = App();
    EXPECT_EQ(g.CurrentPhase, 2u);
    EXPECT_EQ(g.SaveRecoveryOption, 1);
    EXPECT_FLOAT_EQ(g.UiScale, 1.0f);
    EXPECT_FLOAT_EQ(g.MenuSlideStep, 0.04f);
    EXPECT_FLOAT_EQ(g.HomeMenuSlideStep, 0.05f);
    EXPECT_EQ(g.MenuTimerInterval, 15u);
    EXPECT_EQ(g.HomeWindow, nullptr);
    EXPECT_EQ(g.ResultsWindow, nullptr);
    EXPECT_EQ(g.NtfsScanner, nullptr);
    EXPECT_EQ(g.DriveList, nullptr);
    EXPECT_EQ(g.CurrentDrive, nullptr);
    EXPECT_EQ(g.FileDataBuffer, nullptr);
    EXPECT_EQ(g.LostPartitionSelectedDisk, -1);
    EXPECT_EQ(g.ShowMediaPreviewNotice, 1);
    EXPECT_FALSE(g.WorkerBusy());
    EXPECT_FALSE(g.AbortFlag());
    // Width and height of -1 make an invalid rectangle, which tells "no geometry stored" from a
    // real one.
    EXPECT_EQ(g.ResultsRestoreGeometry, QRect(0, 0, -1, -1));
    EXPECT_STREQ(g.metaObject()->className(), "GlobalApp");
    EXPECT_FALSE(g.ScrollBarStyleSheet.isEmpty());
    EXPECT_EQ(&App(), &g);
}

TEST(GlobalApp, SettingsAbsentAndPresent)
{
    QStandardPaths::setTestModeEnabled(true);
    OpenProgramSettings()->clear();
    GlobalApp& g = App();
    g.Init();
    EXPECT_TRUE(g.InstallPath.isEmpty());
    EXPECT_EQ(g.LabService, 0);
    EXPECT_EQ(g.CompanyLogo, 0);

    {
        // The block drops s before the next Init, so the values are read back through a newly
        // opened settings object.
        auto s = OpenProgramSettings();
        s->setValue("Path", "/opt/bk");
        s->setValue("LabService", true);
        s->setValue("CompanyLogo", true);
    }
    g.Init();
    EXPECT_EQ(g.InstallPath, QStringLiteral("/opt/bk"));
    EXPECT_EQ(g.LabService, 1);
    EXPECT_EQ(g.CompanyLogo, 1);
    OpenProgramSettings()->clear();
    // Init on the emptied settings puts the shared object back to an empty path and zero flags for
    // the tests that follow.
    g.Init();
}

TEST(GlobalApp, WorkerFlagsAreWrittenTogether)
{
    GlobalApp& g = App();
    g.SetWorkerStarted();
    EXPECT_TRUE(g.WorkerBusy());
    EXPECT_FALSE(g.AbortFlag());
    g.SetStopRequested();
    // A stop request clears the busy flag and raises the abort flag in one call; SetWorkerEnded
    // then lowers the abort flag too.
    EXPECT_FALSE(g.WorkerBusy());
    EXPECT_TRUE(g.AbortFlag());
    g.SetWorkerEnded();
    EXPECT_FALSE(g.WorkerBusy());
    EXPECT_FALSE(g.AbortFlag());

    g.SetScanRunning(true, false);
    EXPECT_TRUE(g.QuickScanRunning());
    EXPECT_FALSE(g.DeepScanRunning());
    g.SetScanRunning(false, false);
}

TEST(GlobalApp, FreeFileDataBuffer)
{
    GlobalApp& g = App();
    g.FreeFileDataBuffer();  // null: nothing happens
    EXPECT_EQ(g.FileDataBuffer, nullptr);
    // The buffer comes from new and is not deleted here: FreeFileDataBuffer releases it and resets
    // the pointer to null.
    g.FileDataBuffer = new QByteArray(4096, 'x');
    g.FreeFileDataBuffer();
    EXPECT_EQ(g.FileDataBuffer, nullptr);
}
