/*
 * Checks that a QTreeExpandThread emits SetExpandTree once for an id given to StartExpand, from
 * the worker thread itself, and that a receiver living on another thread gets it through its event
 * loop. Requests are made one at a time, with wait() between them.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <memory>
#include <vector>

#include "store/TreeExpandThread.h"

TEST(TreeExpandThread, EachRequestEmitsItsIdOnceFromTheThread)
{
    QTreeExpandThread thread;
    QMutex mutex;
    std::vector<unsigned long> got;
    std::vector<bool> onThread;
    // The thread object belongs to the test's thread, so a default connection would queue the
    // call, and no event loop runs here to deliver it. A direct one runs the lambda in the
    // emitting thread.
    QObject::connect(
        &thread, &QTreeExpandThread::SetExpandTree, &thread,
        [&](unsigned long id) {
            QMutexLocker lock(&mutex);
            got.push_back(id);
            onThread.push_back(QThread::currentThread() == &thread);
        },
        Qt::DirectConnection);
    for (std::uint32_t id : {7u, 42u, 4294967280u}) {
        thread.StartExpand(id);
        ASSERT_TRUE(thread.wait(5000));
    }
    EXPECT_EQ(got, (std::vector<unsigned long>{7, 42, 4294967280ul}));
    EXPECT_EQ(onThread, (std::vector<bool>{true, true, true}));
}

TEST(TreeExpandThread, ReceiverOnTheGuiThreadGetsTheIdQueued)
{
    int argc = 0;
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, nullptr);

    QObject window;  // lives on this thread, like the results window
    std::vector<unsigned long> got;
    bool onGuiThread = false;
    auto thread = std::make_unique<QTreeExpandThread>();
    QObject::connect(thread.get(), &QTreeExpandThread::SetExpandTree, &window, [&](unsigned long id) {
        got.push_back(id);
        onGuiThread = QThread::currentThread() == window.thread();
    });
    thread->StartExpand(99);
    ASSERT_TRUE(thread->wait(5000));
    EXPECT_TRUE(got.empty());  // not before this thread's events run
    QElapsedTimer timer;
    timer.start();
    while (got.empty() && timer.elapsed() < 5000) QCoreApplication::processEvents();
    EXPECT_EQ(got, std::vector<unsigned long>{99});
    EXPECT_TRUE(onGuiThread);

    // Destroying the thread right after a request waits until it has emitted.
    thread->StartExpand(100);
    // The queued call for 100 is addressed to window, so it outlives its sender and is delivered
    // below.
    thread.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(got, (std::vector<unsigned long>{99, 100}));
}
