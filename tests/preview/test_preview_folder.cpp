// The preview folder and the stop signals: the copies of previewed files
// (and the office converter's profile inside the folder) go when SIGTERM,
// SIGINT or SIGHUP ends the program, as they go when the results are reset.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <unistd.h>

#include "devices/StopSignals.h"
#include "preview/PreviewFolder.h"
#include "tests/support/ChildTest.h"

namespace {

// The preview folders in FOLDER (the test program's own settings folder
// is there too: a process ended by a signal leaves it).
QStringList PreviewFoldersIn(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("bk-preview-*")},
                                  QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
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
    SignalSelfAndWait(sig);
}

TEST(PreviewFolder, RemovedWhenAStopSignalEndsTheProgram)
{
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        const int status = RunTestInChild("PreviewFolder.StopSignalChild",
                                          {"TMPDIR=" + QFile::encodeName(temp.path()),
                                           "BK_PREVIEW_STOP_SIGNAL=" + QByteArray::number(sig)});
        ASSERT_NE(status, -1) << "the child could not be run";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "wait status " << status;
        EXPECT_EQ(PreviewFoldersIn(temp.path()).join(u' ').toStdString(), "");
    }
}
