// One copy of the program at a time: the lock is held while a copy runs,
// refused to a second one, and freed by the system when a copy is killed;
// the program itself says so and leaves when a copy already runs.
//
// A helper process holds the lock: this test program run again with
// BK_HOLD_LOCK set to the lock file takes the lock, says "held" and waits
// to be killed.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <cstdio>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "ui/startup/SingleInstance.h"

namespace {

// Whether process PID holds a lock on the file (/proc/locks lists each
// lock with its holder and the file's device and inode).
bool HoldsLock(qint64 pid, const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
    const QString file = QStringLiteral("%1:%2:%3")
                             .arg(::major(st.st_dev), 2, 16, QLatin1Char('0'))
                             .arg(::minor(st.st_dev), 2, 16, QLatin1Char('0'))
                             .arg(st.st_ino);
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() >= 6 && f[1] == "FLOCK" && f[4].toLongLong() == pid &&
            QString::fromLatin1(f[5]).compare(file, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString ProgramPath()
{
    // The test programs are built in tests/ under the build folder, the
    // program in the build folder itself.
    QDir dir(QCoreApplication::applicationDirPath());
    for (int up = 0; up < 3; ++up) {
        const QString candidate = dir.filePath(QStringLiteral("brisnel-kelvarinthos"));
        if (QFileInfo(candidate).isExecutable()) return candidate;
        dir.cdUp();
    }
    return QString();
}

}  // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

private slots:
    void lockPathUsesTheKey();
    void secondLockRefusedInTheSameProcess();
    void killedHolderDoesNotBlock();
    void programRefusesASecondCopy();

private:
    QProcess* StartHolder(const QString& path);
};

QProcess* TestSingleInstance::StartHolder(const QString& path)
{
    auto* holder = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BK_HOLD_LOCK"), path);
    holder->setProcessEnvironment(env);
    holder->start(QCoreApplication::applicationFilePath(), {});
    if (holder->waitForStarted(10000)) holder->waitForReadyRead(10000);
    return holder;
}

void TestSingleInstance::lockPathUsesTheKey()
{
    QCOMPARE(QFileInfo(SingleInstanceLockPath()).fileName(),
             QStringLiteral("7b3e0c52-d49a-4e86-b1f7-2a6c90e15d34.lock"));
}

void TestSingleInstance::secondLockRefusedInTheSameProcess()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("instance.lock"));
    SingleInstanceLock first(path);
    QCOMPARE(first.Acquire(), SingleInstanceLock::Result::Acquired);
    QCOMPARE(first.Acquire(), SingleInstanceLock::Result::Acquired);  // still ours
    SingleInstanceLock second(path);
    QCOMPARE(second.Acquire(), SingleInstanceLock::Result::HeldElsewhere);
    first.Release();
    QCOMPARE(second.Acquire(), SingleInstanceLock::Result::Acquired);

    SingleInstanceLock nowhere(dir.filePath(QStringLiteral("missing/folder/instance.lock")));
    QCOMPARE(nowhere.Acquire(), SingleInstanceLock::Result::Unavailable);
}

void TestSingleInstance::killedHolderDoesNotBlock()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("instance.lock"));
    QProcess* holder = StartHolder(path);
    QCOMPARE(holder->readLine().trimmed(), QByteArray("held"));
    QVERIFY(HoldsLock(holder->processId(), path));

    SingleInstanceLock lock(path);
    QCOMPARE(lock.Acquire(), SingleInstanceLock::Result::HeldElsewhere);

    holder->kill();  // SIGKILL: the holder gets no chance to let go
    QVERIFY(holder->waitForFinished(10000));
    QCOMPARE(holder->exitStatus(), QProcess::CrashExit);
    QVERIFY(QFile::exists(path));  // the file stays behind, the lock does not
    QCOMPARE(lock.Acquire(), SingleInstanceLock::Result::Acquired);
}

void TestSingleInstance::programRefusesASecondCopy()
{
    const QString program = ProgramPath();
    if (program.isEmpty()) QSKIP("the program is not built beside the tests");
    QTemporaryDir runtime;
    QTemporaryDir config;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("BK_DEVICE_MAP"),
               QStringLiteral("disk0=%1/dl-whole.img").arg(qEnvironmentVariable("BK_TEST_MEDIA")));
    const QString lockPath =
        QDir(runtime.path()).filePath(QStringLiteral("7b3e0c52-d49a-4e86-b1f7-2a6c90e15d34.lock"));
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);

    QProcess first;
    first.setProcessEnvironment(env);
    first.start(program, {});
    QVERIFY(first.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(HoldsLock(first.processId(), lockPath), 20000);

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(program, {});
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(second.readAllStandardError().contains(
        "Brisnel Kelvarinthos Windows already running. Cannot start more than one instance of the application."));

    first.kill();
    QVERIFY(first.waitForFinished(10000));

    QProcess third;
    third.setProcessEnvironment(env);
    third.start(program, {});
    QVERIFY(third.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(HoldsLock(third.processId(), lockPath), 20000);
    QCOMPARE(third.state(), QProcess::Running);
    third.kill();
    QVERIFY(third.waitForFinished(10000));
}

int main(int argc, char** argv)
{
    const QByteArray holdPath = qgetenv("BK_HOLD_LOCK");
    if (!holdPath.isEmpty()) {
        SingleInstanceLock lock(QString::fromLocal8Bit(holdPath));
        if (lock.Acquire() != SingleInstanceLock::Result::Acquired) return 2;
        std::printf("held\n");
        std::fflush(stdout);
        for (;;) QThread::sleep(60);
    }
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_single_instance.moc"
