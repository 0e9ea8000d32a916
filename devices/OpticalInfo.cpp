#include "devices/OpticalInfo.h"

#include <QDir>
#include <QMutexLocker>
#include <QRegularExpression>
#include <algorithm>

#include "devices/DriveIdMap.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"

CCDInfo::CCDInfo(QObject* parent) : QObject(parent) {}

CCDInfo::~CCDInfo()
{
    FreeLists();
}

void CCDInfo::EnumerateCdDevices()
{
    if (!qgetenv("BK_DEVICE_MAP").isNull()) return;
    static const QRegularExpression optical(QStringLiteral("^sr\\d+$"));
    QStringList names;
    for (const QString& n : QDir(QStringLiteral("/sys/block")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (optical.match(n).hasMatch()) names.append(n);
    std::sort(names.begin(), names.end(), KernelNameLess);
    for (const QString& n : names) {
        if (DriveCount == 255) break;
        auto* d = new CdDriveInfo;
        d->Index = DriveCount++;
        d->DevicePath = QStringLiteral("/dev/") + n;
        if (DrivesTail) DrivesTail->Next = d;
        else Drives = d;
        DrivesTail = d;
    }
}

void CCDInfo::FreeLists()
{
    while (Drives) {
        CdDriveInfo* next = Drives->Next;
        delete Drives;
        Drives = next;
    }
    DrivesTail = nullptr;
}

void ReplaceOpticalInfo()
{
    auto* fresh = new CCDInfo;
    fresh->EnumerateCdDevices();
    fresh->moveToThread(App().thread());
    CCDInfo* old = nullptr;
    {
        QMutexLocker lock(&DriveListLock());
        old = App().OpticalInfo;
        App().OpticalInfo = fresh;
    }
    if (old) {
        old->FreeLists();
        delete old;
    }
}
