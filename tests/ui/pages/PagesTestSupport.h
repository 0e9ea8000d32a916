#pragma once
// Helpers of the start-up page tests: a machine made of the test images
// (BK_DEVICE_MAP), stand-ins for the results window and the other pages the
// drive-selection page hands over to, and a catcher of message boxes.

#include <QApplication>
#include <QDialog>
#include <QMutexLocker>
#include <QPointer>
#include <QTextDocument>
#include <QTimer>
#include <cstdlib>

#include "devices/BlockSource.h"
#include "devices/DriveIdMap.h"
#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/OpticalInfo.h"
#include "preferences/widgets/QPreferencesMainWindow.h"
#include "scanstate/widgets/ResumeRecovery.h"
#include "tests/ui/kit/KitTestSupport.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/kit/PageWindowFrame.h"
#include "ui/pages/PageServices.h"

namespace pagetest {

inline QString Media(const char* name)
{
    return qEnvironmentVariable("BK_TEST_MEDIA") + QLatin1Char('/') + QLatin1String(name);
}

// Makes the listed images the machine's disks ("disk0=a.img,disk1=b.img:removable")
// and builds the drive list from them; no optical drive.
inline void UseMachine(const QString& map)
{
    qputenv("BK_DEVICE_MAP", map.toLocal8Bit());
    RefreshDevices();
    SourceTable::Clear();
    CCreateDiskDriveList builder;
    builder.BuildDriveList();
    ReplaceOpticalInfo();
}

inline void ForgetMachine()
{
    {
        QMutexLocker lock(&DriveListLock());
        App().CurrentDrive = nullptr;
    }
    InstallDriveList(nullptr, 0);
    qunsetenv("BK_DEVICE_MAP");
    RefreshDevices();
    SourceTable::Clear();
}

// The first drive-list node of a kind with this root name ("disk0p1").
inline DriveNode* NodeByRoot(const QString& root, std::uint8_t kind = NodeVolume)
{
    QMutexLocker lock(&DriveListLock());
    for (DriveNode* n = App().DriveList; n; n = n->NextNode)
        if (n->NodeType == kind && n->NodeRecord && n->NodeRecord->VolumeRoot == root) return n;
    return nullptr;
}

inline int CountNodes(std::uint8_t kind)
{
    QMutexLocker lock(&DriveListLock());
    int count = 0;
    for (const DriveNode* n = App().DriveList; n; n = n->NextNode) count += n->NodeType == kind;
    return count;
}

// The settings window in its Resume Recovery mode, shown as the home page's
// Resume Recovery shows it; its page.
inline ResumeRecovery& ShowResumeRecovery(QPreferencesMainWindow& host)
{
    host.ShowSettings();
    host.OnResumeRecoveryOptions();
    host.SetResumeRecoveryMode();
    host.show();
    return *host.ResumeRecoveryPage;
}

// An optical drive of the stand-in optical description.
struct FakeDisc {
    QString devicePath;
    QString mediaType = QStringLiteral("DVD");
    QString label;
    std::uint64_t bytes = 0;
    bool ready = true;
    bool blank = false;
};

// Installs an optical description holding these drives as App().OpticalInfo.
inline void UseOpticalDrives(const QList<FakeDisc>& discs)
{
    auto* info = new CCDInfo;
    for (const FakeDisc& disc : discs) {
        auto* drive = new CdDriveInfo;
        drive->Index = info->DriveCount++;
        drive->DevicePath = disc.devicePath;
        drive->DriveMediaType = disc.mediaType;
        drive->VolumeLabel = disc.label;
        drive->DiscBytes = disc.bytes;
        drive->Ready = disc.ready ? 1 : 0;
        drive->NoDisc = disc.ready ? 0 : 1;
        drive->DiscStatus = disc.blank ? 0 : 2;
        if (disc.ready) ++info->ReadyCount;
        if (info->DrivesTail)
            info->DrivesTail->Next = drive;
        else
            info->Drives = drive;
        info->DrivesTail = drive;
    }
    CCDInfo* old = nullptr;
    {
        QMutexLocker lock(&DriveListLock());
        old = App().OpticalInfo;
        App().OpticalInfo = info;
    }
    delete old;
}

// Answers every small and medium message box at once and keeps its text
// (a medium box's heading and message on one line each), so that a test
// never waits on a box it did not expect.
class MessageCatcher : public QObject {
public:
    MessageCatcher()
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start();
    }
    QStringList Texts() const { return texts_; }
    QString Last() const { return texts_.isEmpty() ? QString() : texts_.last(); }
    void Clear() { texts_.clear(); }

private:
    void Poll()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible()) continue;
            if (auto* box = qobject_cast<ExtendedSmallMessageDlg*>(w)) {
                texts_ << box->textEdit->toPlainText().trimmed();
                box->OkButton->click();
            } else if (auto* medium = qobject_cast<ExtendedMediumMessageDlg*>(w)) {
                texts_ << medium->textEdit->toPlainText().trimmed();
                medium->OkButton->click();
            }
        }
    }
    QTimer timer_;
    QStringList texts_;
};

// The parent of every small or medium message box as it shows (a box with
// a parent window is kept above it).
class MessageParents : public QObject {
public:
    MessageParents() { qApp->installEventFilter(this); }
    ~MessageParents() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Show &&
            (qobject_cast<ExtendedSmallMessageDlg*>(object) || qobject_cast<ExtendedMediumMessageDlg*>(object)))
            parents << static_cast<QWidget*>(object)->parentWidget();
        return false;
    }
    QList<QWidget*> parents;
};

// A dialog that records that it ran and closes at once.
class FakeDialog : public QDialog {
public:
    explicit FakeDialog(QWidget* parent = nullptr) : QDialog(parent) { ++made; }
    int exec() override
    {
        ++runs;
        return QDialog::Rejected;
    }
    static inline int made = 0;
    static inline int runs = 0;
};

// The image chooser, answering as the test says.
class FakeImageChoice : public QDialog, public ImageChoiceService {
public:
    explicit FakeImageChoice(QWidget* parent) : QDialog(parent) {}
    void OnCreateImageButtonSelect() override
    {
        createImage = true;
        next = false;
        ++selects;
    }
    bool IsNextChecked() const override { return next; }
    bool IsCreateImageChecked() const override { return createImage; }
    bool IsRecoverFromImageChecked() const override { return !createImage; }
    int exec() override
    {
        veilShownDuringRun = veil && veil->isVisible();
        next = answerNext;
        return QDialog::Accepted;
    }
    QPointer<QWidget> veil;
    bool answerNext = false;
    bool createImage = false;
    bool next = false;
    bool veilShownDuringRun = false;
    int selects = 0;
};

}  // namespace pagetest
