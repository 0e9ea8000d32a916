/*
 * A reload holds the object's mutex from start to end, and the list builder is gone before the
 * optical description is replaced.
 */
#include "devices/ReloadThread.h"

#include "devices/DriveList.h"
#include "devices/OpticalInfo.h"

QThreadLoad::QThreadLoad(QObject* parent) : QThread(parent) {}

QThreadLoad::~QThreadLoad()
{
    condition_.wakeOne();
    wait();
}

void QThreadLoad::run()
{
    QMutexLocker lock(&mutex_);
    emit OnRefreshing();
    {
        CCreateDiskDriveList builder;
        builder.BuildDriveList();
    }
    ReplaceOpticalInfo();
    emit OnLoading();
}
