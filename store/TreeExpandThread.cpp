/*
 * Passes one folder id to a short-lived thread; mutex_ guards it on both sides.
 */
#include "store/TreeExpandThread.h"

QTreeExpandThread::QTreeExpandThread(QObject* parent) : QThread(parent) {}

QTreeExpandThread::~QTreeExpandThread()
{
    wake_.wakeOne();
    // Qt aborts the program when a running QThread is destroyed.
    wait();
}

void QTreeExpandThread::StartExpand(std::uint32_t id)
{
    QMutexLocker lock(&mutex_);
    id_ = id;
    if (isRunning())
        wake_.wakeOne();
    else
        start(QThread::LowPriority);
}

void QTreeExpandThread::run()
{
    QMutexLocker lock(&mutex_);
    emit SetExpandTree(static_cast<unsigned long>(id_));
}
