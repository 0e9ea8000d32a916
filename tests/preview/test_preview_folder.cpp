// The preview folder and the stop signals: the copies of previewed files
// (and the office converter's profile inside the folder) go when SIGTERM,
// SIGINT or SIGHUP ends the program, as they go when the results are reset.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "devices/StopSignals.h"
#include "preview/PreviewFolder.h"

namespace {

// The preview folders in FOLDER (the test program's own settings folder
// is there too: a process ended by a signal leaves it).
QStringList PreviewFoldersIn(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("bk-preview-*")},
                                  QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Runs this test program again with only TEST, in an environment of ENV;
// returns the wait status.
int RunChild(const char* test, const QList<QByteArray>& env)
{
    const QByteArray filter = QByteArray("--gtest_filter=") + test;
    char self[] = "/proc/self/exe";
    char* argv[] = {self, const_cast<char*>(filter.constData()), nullptr};
    std::vector<char*> envp;
    for (const QByteArray& e : env) envp.push_back(const_cast<char*>(e.constData()));
    envp.push_back(nullptr);
    pid_t child = -1;
    if (::posix_spawn(&child, self, nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    return status;
}

}  // namespace

// The child of RemovedWhenAStopSignalEndsTheProgram: a preview copy and a
// nested folder like the converter's profile, then the signal named by
// BK_PREVIEW_STOP_SIGNAL.
TEST(PreviewFolder, StopSignalChild)
{
    const int sig = qEnvironmentVariableIntValue("BK_PREVIEW_STOP_SIGNAL");
    if (sig == 0) GTEST_SKIP() << "run by RemovedWhenAStopSignalEndsTheProgram";
    InstallStopSignals();
    PreviewFolder folder;
    QString path;
    QString error;
    const int fd = folder.CreateFile(7, QStringLiteral("Report.DOCX"), &path, &error);
    if (fd < 0) ::_exit(4);
    if (::write(fd, "copy", 4) != 4) ::_exit(5);
    ::close(fd);
    if (!QDir().mkpath(folder.Path() + QStringLiteral("/office-profile/user"))) ::_exit(6);
    QFile settings(folder.Path() + QStringLiteral("/office-profile/user/registrymodifications.xcu"));
    if (!settings.open(QIODevice::WriteOnly)) ::_exit(7);
    settings.write("<items/>");
    settings.close();
    ::kill(::getpid(), sig);
    // The watcher ends the process; the signal may cut one sleep short.
    for (int i = 0; i < 100; ++i) ::usleep(100000);
    ::_exit(0);
}

TEST(PreviewFolder, RemovedWhenAStopSignalEndsTheProgram)
{
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        const int status = RunChild("PreviewFolder.StopSignalChild",
                                    {"TMPDIR=" + QFile::encodeName(temp.path()),
                                     "BK_PREVIEW_STOP_SIGNAL=" + QByteArray::number(sig), "QT_QPA_PLATFORM=offscreen"});
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "wait status " << status;
        EXPECT_EQ(PreviewFoldersIn(temp.path()).join(u' ').toStdString(), "");
    }
}
