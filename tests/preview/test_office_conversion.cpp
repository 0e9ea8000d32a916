// The office converter on its own: a stand-in "soffice" on a private PATH
// that either writes the PDF or hangs with a child; the hung one is killed
// with its whole process group when the time limit passes.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QDir>
#include <csignal>
#include <memory>
#include <unistd.h>

#include "devices/StopSignals.h"
#include "preview/OfficeConversion.h"
#include "preview/PreviewFolder.h"
#include "tests/support/ChildTest.h"

namespace {

// Runs the converter against shell scripts put first or alone on PATH, so the results depend on no
// installed office program. One converter object goes in turn through a missing program, a hang
// past the time limit and a finished conversion, with Convert turning its signal into a plain
// return value. The script leaves the pid of its own child in a file, which ReadPid waits for and
// Alive then checks, to show that the whole group died. The signal case needs a process of its
// own, because that process has to die.
bool Alive(qint64 pid)
{
    // The state letter stands two bytes after the last ')'. The search runs from the end because
    // the program name may hold ')' too: "42 (a) b) S 1" gives 'S'. 'Z' counts as dead, since a
    // killed process keeps its entry until its parent reaps it.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray s = stat.readAll();
    const qsizetype close = s.lastIndexOf(')');
    return close > 0 && close + 2 < s.size() && s[close + 2] != 'Z';
}

// The shell creates the file before echo fills it, so an empty read parses as 0 and is tried
// again. Returns 0 after five seconds without a pid.
qint64 ReadPid(const QString& path)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) {
            const qint64 pid = f.readAll().trimmed().toLongLong();
            if (pid > 0) return pid;
        }
        QThread::msleep(10);
    }
    return 0;
}

struct Answer {
    // Tells a reported Failed from the default below when no signal came.
    bool got = false;
    OfficeConverter::Result result = OfficeConverter::Result::Failed;
    QString pdf;
};

Answer Convert(OfficeConverter& c, const QString& file, const QString& dir)
{
    Answer a;
    // Connected before Start so that an early signal is not lost.
    QObject::connect(&c, &OfficeConverter::Finished, &c, [&a](quint64, OfficeConverter::Result r, const QString& pdf) {
        a = {true, r, pdf};
    });
    c.Start(file, dir, dir + QStringLiteral("/profile"));
    QElapsedTimer t;
    t.start();
    while (!a.got && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The lambda holds a reference to the local answer, so it must be gone before this returns;
    // the next call on the same converter connects afresh.
    c.disconnect(&c);
    return a;
}

}  // namespace

TEST(OfficeConverter, ConvertsTimesOutWithItsGroupOrSaysItIsMissing)
{
    int argc = 0;
    std::unique_ptr<QCoreApplication> app;
    // A process may hold just one application object, so an existing one is reused.
    if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, nullptr);
    const QByteArray path = qgetenv("PATH");
    QTemporaryDir bin, work;
    ASSERT_TRUE(bin.isValid() && work.isValid());
    const QString doc = work.filePath(QStringLiteral("7Scanned.docx"));
    {
        QFile f(doc);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not really a document");
    }
    OfficeConverter c;

    // The folder is still empty here, so no soffice can be found.
    qputenv("PATH", QFile::encodeName(bin.path()));
    Answer a = Convert(c, doc, work.path());
    EXPECT_TRUE(a.got);
    EXPECT_EQ(a.result, OfficeConverter::Result::NotInstalled);

    // "pdf" mode writes the PDF where LibreOffice would; otherwise the
    // program hangs with a child.
    QFile script(bin.filePath(QStringLiteral("soffice")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\n"
                                "if [ -e %1/pdf ]; then /bin/cp \"$9\" \"$8/7Scanned.pdf\"; exit 0; fi\n"
                                "/bin/sleep 300 &\necho $! > %1/child.pid\nwait\n")
                     .arg(work.path())
                     .toUtf8());
    // Linux refuses to execute a file that is still open for writing.
    script.close();
    ASSERT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

    c.SetTimeoutMs(500);
    a = Convert(c, doc, work.path());
    const qint64 child = ReadPid(work.filePath(QStringLiteral("child.pid")));
    EXPECT_TRUE(a.got);
    EXPECT_EQ(a.result, OfficeConverter::Result::TimedOut);
    EXPECT_GT(child, 0);
    QElapsedTimer t;
    // The kill takes effect asynchronously, so the child gets up to five seconds to vanish.
    t.start();
    while (Alive(child) && t.elapsed() < 5000) QThread::msleep(10);
    EXPECT_FALSE(Alive(child));
    // Alive is false for pid 0, so this never becomes kill(0), which would signal the test's own
    // group.
    if (Alive(child)) ::kill(pid_t(child), SIGKILL);
    EXPECT_FALSE(c.Running());

    // The empty marker file switches the script from hanging to copying.
    QFile(work.filePath(QStringLiteral("pdf"))).open(QIODevice::WriteOnly);
    c.SetTimeoutMs(OfficeConverter::kDefaultTimeoutMs);
    a = Convert(c, doc, work.path());
    EXPECT_EQ(a.result, OfficeConverter::Result::Converted);
    EXPECT_EQ(a.pdf, work.filePath(QStringLiteral("7Scanned.pdf")));
    EXPECT_TRUE(QFileInfo(a.pdf).isFile());
    // The script never writes this file, so it has to come from the converter.
    EXPECT_TRUE(QFileInfo::exists(work.filePath(QStringLiteral("profile/user/registrymodifications.xcu"))));
    qputenv("PATH", path);
}

// The child of AStopSignalEndsTheConversionAndItsFolder: a conversion by the
// hanging stand-in (PATH and BK_OFFICE_WORK set by the parent) into a
// preview folder, then SIGTERM once the stand-in's child runs.
TEST(OfficeConverter, StopSignalChild)
{
    const QString work = qEnvironmentVariable("BK_OFFICE_WORK");
    if (work.isEmpty()) GTEST_SKIP() << "run by AStopSignalEndsTheConversionAndItsFolder";
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    InstallStopSignals();
    PreviewFolder folder;
    // The exit codes make a failed setup a normal exit, which the parent tells from death by
    // signal and prints.
    if (!folder.Ensure()) ::_exit(3);
    OfficeConverter c;
    c.Start(work + QStringLiteral("/7Scanned.docx"), folder.Path(), folder.Path() + QStringLiteral("/office-profile"));
    // Without this wait the signal could arrive before there is a grandchild to kill.
    if (ReadPid(work + QStringLiteral("/child.pid")) <= 0) ::_exit(4);
    SignalSelfAndWait(SIGTERM);
}

// SIGTERM while a document is being converted kills the converter's whole
// group (it would write into the preview folder again) and removes the
// preview folder with the converter's profile in it.
TEST(OfficeConverter, AStopSignalEndsTheConversionAndItsFolder)
{
    QTemporaryDir bin, work, temp;
    ASSERT_TRUE(bin.isValid() && work.isValid() && temp.isValid());
    {
        QFile f(work.filePath(QStringLiteral("7Scanned.docx")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not really a document");
    }
    QFile script(bin.filePath(QStringLiteral("soffice")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\n/bin/sleep 300 &\necho $! > %1/child.pid\nwait\n").arg(work.path()).toUtf8());
    script.close();
    ASSERT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

    const int status = RunTestInChild("OfficeConverter.StopSignalChild",
                                      {"PATH=" + QFile::encodeName(bin.path()) + ":/usr/bin:/bin",
                                       "BK_OFFICE_WORK=" + QFile::encodeName(work.path()),
                                       "TMPDIR=" + QFile::encodeName(temp.path())});
    ASSERT_NE(status, -1) << "the child could not be run";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status;

    const qint64 child = ReadPid(work.filePath(QStringLiteral("child.pid")));
    // A missing pid must stop the test here, as Alive(0) is false and would pass for a killed
    // child.
    ASSERT_GT(child, 0);
    QElapsedTimer t;
    t.start();
    while (Alive(child) && t.elapsed() < 5000) QThread::msleep(10);
    EXPECT_FALSE(Alive(child)) << "the converter's child outlived the program";
    if (Alive(child)) ::kill(pid_t(child), SIGKILL);
    const QStringList left = QDir(temp.path()).entryList({QStringLiteral("bk-preview-*")},
                                                         QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // Compared as text so that a failure names the folders left behind.
    EXPECT_EQ(left.join(u' ').toStdString(), "");
}
