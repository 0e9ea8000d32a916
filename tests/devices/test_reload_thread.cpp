/*
 * Runs the device reload on a worker thread, with two image files mapped as disks, and checks the
 * shared drive list it leaves behind. The fixture sets the map before each test and afterwards
 * empties the list, the map and the source table, so one test does not inherit another's devices.
 * The tests read the shared state under the drive list lock, because a worker may replace it
 * meanwhile. They cover signal order, deletion of a thread object just started, and two reloading
 * threads beside a reader.
 */
#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMutexLocker>
#include <QPointer>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "devices/BlockSource.h"
#include "devices/DriveIdMap.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/OpticalInfo.h"
#include "devices/ReloadThread.h"
#include "support/TestMedia.h"

namespace {

class ReloadThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("BK_DEVICE_MAP",
               QStringLiteral("disk0=%1,disk1=%2:removable")
                   .arg(testmedia::path("dl-mbr.img"), testmedia::path("dl-stick.img"))
                   .toLocal8Bit()
                   .constData(),
               1);
        // The variable must be set before this call, which picks up the devices from it.
        RefreshDevices();
    }
    void TearDown() override
    {
        {
            QMutexLocker lock(&DriveListLock());
            // CurrentDrive points at a node of the list, so it is cleared before the list is
            // replaced. The inner scope gives up the lock before InstallDriveList runs.
            App().CurrentDrive = nullptr;
        }
        InstallDriveList(nullptr, 0);
        unsetenv("BK_DEVICE_MAP");
        RefreshDevices();
        SourceTable::Clear();
    }
};

// Takes the list lock itself, so the tests call it only where they do not already hold that lock.
int liveNodeCount()
{
    QMutexLocker lock(&DriveListLock());
    int n = 0;
    for (const DriveNode* d = App().DriveList; d; d = d->NextNode) ++n;
    return n;
}

}  // namespace

TEST_F(ReloadThread, SignalsAndOneRun)
{
    QThreadLoad t;
    const QMetaObject* meta = t.metaObject();
    EXPECT_STREQ(meta->className(), "QThreadLoad");
    // methodOffset() skips the inherited methods, so exactly the two signals declared by the class
    // itself are counted.
    ASSERT_EQ(meta->methodCount() - meta->methodOffset(), 2);
    EXPECT_EQ(meta->method(meta->methodOffset()).methodSignature(), QByteArray("OnLoading()"));
    EXPECT_EQ(meta->method(meta->methodOffset() + 1).methodSignature(), QByteArray("OnRefreshing()"));
    EXPECT_EQ(meta->method(meta->methodOffset()).methodType(), QMetaMethod::Signal);

    std::mutex m;
    std::vector<std::string> events;
    // A direct connection runs the lambda in the worker at the moment of the signal. A queued one
    // would need an event loop here, and the node count would be taken too late.
    QObject::connect(&t, &QThreadLoad::OnRefreshing, &t, [&] {
        std::lock_guard<std::mutex> g(m);
        events.push_back("refreshing:" + std::to_string(liveNodeCount()));
    }, Qt::DirectConnection);
    QObject::connect(&t, &QThreadLoad::OnLoading, &t, [&] {
        std::lock_guard<std::mutex> g(m);
        events.push_back("loading:" + std::to_string(liveNodeCount()));
    }, Qt::DirectConnection);

    t.start();
    ASSERT_TRUE(t.wait(60000));
    // Two disks, six volumes, two Linux volumes.
    EXPECT_EQ(events, (std::vector<std::string>{"refreshing:0", "loading:10"}));

    // No optical drive under the device map: a new, empty description.
    CCDInfo* first = nullptr;
    {
        // The scope must end before the next start(): the slots take this lock in the worker,
        // while the test waits for that worker.
        QMutexLocker lock(&DriveListLock());
        first = App().OpticalInfo;
    }
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Drives, nullptr);
    EXPECT_EQ(first->DriveCount, 0);
    // QPointer turns null when its object is deleted. Comparing addresses would prove nothing, as
    // a new object may reuse the old address.
    QPointer<CCDInfo> watch(first);

    t.start();
    ASSERT_TRUE(t.wait(60000));
    EXPECT_TRUE(watch.isNull());  // the old description was freed
    QMutexLocker lock(&DriveListLock());
    EXPECT_NE(App().OpticalInfo, nullptr);
}

TEST_F(ReloadThread, DestroyingThePageWaitsForTheReload)
{
    std::atomic<bool> loaded{false};
    auto* t = new QThreadLoad;
    QObject::connect(t, &QThreadLoad::OnLoading, t, [&] { loaded = true; }, Qt::DirectConnection);
    t->start();
    // No wait() comes first, so the destructor itself must block until OnLoading has been emitted.
    delete t;
    EXPECT_TRUE(loaded);
    EXPECT_EQ(liveNodeCount(), 10);
}

// Two pages refresh 100 times each while another thread walks the list and
// keeps choosing a current drive. Every walk sees a whole list, and the
// current drive is always a node of the list (or none).
TEST_F(ReloadThread, TwoPagesRefreshWhileAReaderWalks)
{
    // Built once up front; otherwise the reader's first walks could find an empty list and count
    // as incomplete.
    CCreateDiskDriveList().BuildDriveList();
    const int expectedNodes = liveNodeCount();
    ASSERT_EQ(expectedNodes, 10);

    std::atomic<bool> stop{false};
    std::atomic<int> walks{0}, incomplete{0}, dangling{0};
    std::thread reader([&] {
        std::mt19937 rng(7);
        while (!stop) {
            QMutexLocker lock(&DriveListLock());
            GlobalApp& g = App();
            int n = 0;
            bool currentFound = g.CurrentDrive == nullptr;
            std::vector<DriveNode*> volumes;
            std::uint64_t sum = 0;
            for (DriveNode* d = g.DriveList; d; d = d->NextNode) {
                ++n;
                currentFound = currentFound || d == g.CurrentDrive;
                // Reading each NodeRecord makes the walk touch the records as well as the links.
                sum += d->NodeRecord->SectorCount + d->NodeRecord->DiskSectors + std::uint64_t(d->NodeRecord->VolumeRoot.size());
                if (d->NodeType == NodeVolume || d->NodeType == NodeLinuxVolume) volumes.push_back(d);
            }
            if (n != expectedNodes || sum == 0) ++incomplete;
            if (!currentFound) ++dangling;
            // Chosen under the same lock as the walk, so the pointer is still a list node when
            // stored.
            if (!volumes.empty()) g.CurrentDrive = volumes[rng() % volumes.size()];
            ++walks;
        }
    });

    auto page = [] {
        QThreadLoad reload;
        for (int i = 0; i < 100; ++i) {
            reload.start();
            // start() does nothing on a running thread, so each run must end before the next. The
            // two pages' runs can still overlap.
            reload.wait();
        }
    };
    std::thread pageA(page), pageB(page);
    pageA.join();
    pageB.join();
    // Set only after both pages have finished, so the reader keeps walking throughout the reloads.
    stop = true;
    reader.join();

    EXPECT_GT(walks.load(), 0);
    EXPECT_EQ(incomplete.load(), 0);
    EXPECT_EQ(dangling.load(), 0);
    EXPECT_EQ(liveNodeCount(), expectedNodes);
    QMutexLocker lock(&DriveListLock());
    ASSERT_NE(App().CurrentDrive, nullptr);  // re-selected after every rebuild
    bool found = false;
    for (const DriveNode* d = App().DriveList; d; d = d->NextNode) found = found || d == App().CurrentDrive;
    EXPECT_TRUE(found);
}
