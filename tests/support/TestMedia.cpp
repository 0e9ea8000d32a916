/*
 * Gives the tests their image folder, probe binary and scratch files, and runs child programs for
 * them. Linking it in also redirects the settings to a temporary folder during static
 * initialisation, through a file-level object. The scratch folders share one root that lasts until
 * the process exits.
 */
#include "support/TestMedia.h"

#include "devices/Settings.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <memory>

namespace {

// Test programs run side by side: each keeps its settings in a folder of its
// own, never in the user's real configuration.
struct IsolatedSettings {
    // Built before the constructor body uses its path, and kept until static destruction, so the
    // settings folder outlives the tests.
    QTemporaryDir dir;
    IsolatedSettings() { RedirectSettings(dir.path()); }
};
const IsolatedSettings isolatedSettings;

}  // namespace

namespace testmedia {

QString dir()
{
    const QByteArray env = qgetenv("BK_TEST_MEDIA");
    return env.isEmpty() ? QStringLiteral(BK_TEST_MEDIA_DIR) : QString::fromLocal8Bit(env);
}

QString path(const QString& name) { return dir() + QLatin1Char('/') + name; }

QString bkprobe() { return QStringLiteral(BK_BKPROBE_PATH); }

QString tempDir()
{
    // Created on the first call; the counter then gives t1, t2 and so on, so no two calls share a
    // folder.
    static std::unique_ptr<QTemporaryDir> root = std::make_unique<QTemporaryDir>();
    static int counter = 0;
    const QString d = root->path() + QStringLiteral("/t%1").arg(++counter);
    QDir().mkpath(d);
    return d;
}

QString writeTempFile(const QString& name, const std::vector<std::uint8_t>& bytes)
{
    const QString p = tempDir() + QLatin1Char('/') + name;
    QFile f(p);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    return p;
}

std::vector<std::uint8_t> readFile(const QString& p)
{
    QFile f(p);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray all = f.readAll();
    return std::vector<std::uint8_t>(all.begin(), all.end());
}

int run(const QString& program, const QStringList& args, QByteArray* out, QByteArray* err,
        const QStringList& extraEnv)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : extraEnv) {
        // Splits at the first equals sign: A=b=c sets A to b=c. An entry without a name before the
        // sign is skipped.
        const int eq = kv.indexOf(QLatin1Char('='));
        if (eq > 0) env.insert(kv.left(eq), kv.mid(eq + 1));
    }
    p.setProcessEnvironment(env);
    p.start(program, args);
    // Waits five minutes at most; a program that cannot be started also gives -1 here.
    if (!p.waitForFinished(300000)) return -1;
    if (out) *out = p.readAllStandardOutput();
    if (err) *err = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

}  // namespace testmedia
