#pragma once
// Helpers of the results-window tests: real scanners in the application
// context, a machine made of one test image, the start of a scan on a new
// window as the drive-selection page makes it, the wait for its end, and
// what mtools lists of a FAT image.

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>
#include <memory>

#include "results/window/ResultsServices.h"
#include "results/window/ScanResults.h"
#include "scanners/exfat/CexFAT.h"
#include "scanners/fat/CDosPartition.h"
#include "scanners/ntfs/NTFileSys.h"
#include "scanners/optical/DiscImage.h"
#include "scanners/raw/HeaderList.h"
#include "store/FoundItemStore.h"
#include "tests/ui/pages/PagesTestSupport.h"

namespace resultstest {

// The three long-lived scanners, as the home window makes them.
class RealScanners {
public:
    RealScanners()
    {
        GlobalApp& g = App();
        g.NtfsScanner = &ntfs;
        g.FatScanner = &fat;
        g.ExFatScanner = &exfat;
        ntfs.SetSwitchPauseIterations(20000);
        fat.SetSwitchPauseIterations(20000);
        exfat.SetSwitchPauseIterations(20000);
        // Deep scans carve with the signature database of this build.
        g.HeaderFilePath = QDir(qEnvironmentVariable("BK_TEST_MEDIA")).absoluteFilePath(
            QStringLiteral("../HeaderFile32.cfg"));
        g.LoadHeaderList();
    }
    ~RealScanners()
    {
        GlobalApp& g = App();
        g.NtfsScanner = g.FatScanner = g.ExFatScanner = nullptr;
        ntfs.FreeScanLists();
        fat.FreeScanLists();
        exfat.FreeScanLists();
    }
    NTFileSys ntfs;
    CDosPartition fat;
    CexFAT exfat;
};

// The first volume node of the drive list (any kind with a volume record).
inline DriveNode* FirstVolume()
{
    QMutexLocker lock(&DriveListLock());
    for (DriveNode* n = App().DriveList; n; n = n->NextNode)
        if ((n->NodeType == NodeVolume || n->NodeType == NodeRawVolume) && n->NodeRecord) return n;
    return nullptr;
}

inline void Choose(DriveNode* node)
{
    QMutexLocker lock(&DriveListLock());
    App().CurrentDrive = node;
}

// The disc image as the one optical drive of the machine, chosen as the
// source of the next scan; error says why an image is not taken.
inline bool UseDiscImage(const QString& path, QString* error)
{
    CdDrivePtr disc = DescribeDiscImage(path, error);
    if (!disc || disc->NoDisc) return false;
    auto* info = new CCDInfo;
    info->Drives = info->DrivesTail = info->CurrentDrive = disc.release();
    info->DriveCount = info->ReadyCount = 1;
    {
        QMutexLocker lock(&DriveListLock());
        delete App().OpticalInfo;
        App().OpticalInfo = info;
    }
    App().DiscSourceFlag = 1;
    return true;
}

inline void ForgetDiscImage()
{
    App().DiscSourceFlag = 0;
    QMutexLocker lock(&DriveListLock());
    delete App().OpticalInfo;
    App().OpticalInfo = nullptr;
}

// The application as a fresh results page finds it: scale 1, no disc, no
// image, one category, the results window's services registered.
inline void ResetForResults()
{
    GlobalApp& g = App();
    g.UiScale = 1.0f;
    g.DiscSourceFlag = 0;
    g.ImageMode = 0;
    g.RecoveryCategoryFlags = {1, 0, 0, 0, 0, 0, 0, 0};
    g.BuildSelectedExtensionList();
    Services() = ServiceMakers{};
    RegisterResultsServices();
}

// Tears the results window down (preview worker, player, private folder)
// and deletes it.
inline void DeleteResultsWindow()
{
    GlobalApp& g = App();
    if (auto* w = qobject_cast<ScanResults*>(g.ResultsWindow)) {
        w->TearDownPage();
        delete w;
    }
    g.ResultsWindow = nullptr;
}

// The end of a test's clean-up: the machine forgotten, the message catcher
// and the scratch settings deleted (what the test stored cleared), the
// services unregistered.
inline void ForgetTestContext(pagetest::MessageCatcher*& messages, ScratchSettings*& settings)
{
    pagetest::ForgetMachine();
    delete messages;
    messages = nullptr;
    OpenInfoSettings()->clear();
    delete settings;
    settings = nullptr;
    Services() = ServiceMakers{};
}

// Records when a window's scan has ended (ShowRootChild ran).
class EndWatch : public QObject {
public:
    explicit EndWatch(ScanResults* w)
    {
        for (ScanWorker* worker : std::initializer_list<ScanWorker*>{&w->NtfsScanThread, &w->FatScanThread,
                                                                     &w->ExFatScanThread, &w->CdScanThread})
            connect(worker, &ScanWorker::ShowRootChildItems, this, [this](bool c) {
                ended = true;
                completed = c;
            });
    }
    bool ended = false;
    bool completed = false;
};

// Waits for the end of the window's scan and for its worker to finish.
inline bool WaitForEnd(ScanResults* w, EndWatch& watch, int timeoutMs = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!(watch.ended && !w->ScanRunning())) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    for (QThread* th : std::initializer_list<QThread*>{&w->NtfsScanThread, &w->FatScanThread, &w->ExFatScanThread,
                                                       &w->CdScanThread})
        th->wait();
    QCoreApplication::processEvents();
    return true;
}

// The names of the files (not folders) the store holds, deleted ones
// excluded when asked.
inline QSet<QString> FoundFileNames(bool liveOnly)
{
    QSet<QString> names;
    const FoundItemStore& store = App().Store();
    auto lock = store.ReadLock();
    for (std::uint32_t i = 0; i < store.EntryCount(); ++i) {
        const FoundItemRef* ref = store.EntryAt(i);
        const FoundItemRecord& r = ref->Record();
        if (r.Attributes & kAttrFolder) continue;
        if (liveOnly && (r.Flags & kFlagDeleted)) continue;
        names.insert(ref->NameText());
    }
    return names;
}

struct Listed {
    bool folder = false;
    qint64 size = 0;
    QDateTime modified;
    qint64 inode = 0;
};
using Listing = QMap<QString, QMap<QString, Listed>>;  // folder path -> name -> item

// What `mdir -/ -a` lists of the image, folder by folder ("" is the root).
inline Listing MtoolsListing(const QString& image)
{
    QProcess mdir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MTOOLS_SKIP_CHECK"), QStringLiteral("1"));
    mdir.setProcessEnvironment(env);
    mdir.start(QStringLiteral("mdir"), {QStringLiteral("-/"), QStringLiteral("-a"), QStringLiteral("-i"), image,
                                        QStringLiteral("::")});
    mdir.waitForFinished(30000);
    Listing out;
    QString folder;
    static const QRegularExpression entry(
        QStringLiteral("^(.{8}) (.{3})\\s+(<DIR>|[\\d ]+?)\\s+(\\d{4}-\\d\\d-\\d\\d)\\s+(\\d+:\\d\\d)\\s?(.*)$"));
    for (const QString& line : QString::fromUtf8(mdir.readAllStandardOutput()).split(u'\n')) {
        if (line.startsWith(QStringLiteral("Directory for ::/"))) {
            folder = line.mid(17).trimmed();
            out[folder];
            continue;
        }
        const auto m = entry.match(line);
        if (!m.hasMatch()) continue;
        QString name = m.captured(6).trimmed();
        if (name.isEmpty()) {
            name = m.captured(1).trimmed();
            if (!m.captured(2).trimmed().isEmpty()) name += u'.' + m.captured(2).trimmed();
        }
        if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
        Listed item;
        item.folder = m.captured(3) == QLatin1String("<DIR>");
        item.size = item.folder ? 0 : QString(m.captured(3)).remove(u' ').toLongLong();
        item.modified = QDateTime(QDate::fromString(m.captured(4), QStringLiteral("yyyy-MM-dd")),
                                  QTime::fromString(m.captured(5).rightJustified(5, u'0'), QStringLiteral("hh:mm")));
        out[folder][name] = item;
    }
    return out;
}

// The results window once it has come (within comeMs) and its scan has
// ended with Back enabled (within endMs); null when either does not happen.
inline ScanResults* WaitForResultsWindow(int comeMs, int endMs)
{
    if (!QTest::qWaitFor([] { return qobject_cast<ScanResults*>(App().ResultsWindow) != nullptr; }, comeMs))
        return nullptr;
    auto* w = qobject_cast<ScanResults*>(App().ResultsWindow);
    if (!QTest::qWaitFor([w] { return !w->ScanRunning() && w->BackButton->isEnabled(); }, endMs)) return nullptr;
    QCoreApplication::processEvents();
    return w;
}

// Relative path -> bytes of every file under root.
inline QMap<QString, QByteArray> FilesUnder(const QString& root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) files.insert(QDir(root).relativeFilePath(path), f.readAll());
    }
    return files;
}

}  // namespace resultstest
