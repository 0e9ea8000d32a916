// The update check against a local HTTPS server on 127.0.0.1 with a
// certificate made for the test and trusted only by the test's SSL
// configuration; the version files are signed with a key pair made here.
// Offers, refusals (insecure link or redirect, untrusted certificate, bad
// or missing signature, server errors, dropped, stalled and trickling
// connections),
// the offer's hand-off of the download page, and the Update page's button.
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTextEdit>
#include <QtTest>

#include "devices/GlobalApp.h"
#include "devices/Settings.h"
#include "preferences/widgets/QPreferencesMainWindow.h"
#include "preferences/widgets/UpdatePreference.h"
#include "tests/ui/kit/KitTestSupport.h"
#include "ui/help/UpdateCheck.h"
#include "ui/kit/MessageBoxes.h"

namespace {

// The whole check's deadline in this test (the program's is 30 s).
constexpr int kDeadlineMs = 4000;

// A small HTTPS server whose behaviour is picked by the first folder of the path; other paths are
// served as plain files from the root. It binds port 0, so the system picks a free port, and
// prints that port for the test to read. The socket is already listening by then, so no further
// wait is needed. "stall" sleeps 6 s before serving, "trickle" would need 100 s for its 200 bytes,
// and "huge" sends 160 blocks of 65536 bytes, exactly the 10485760 it announces. Each connection
// has its own thread, so a slow answer does not hold up the next check.
const char kServer[] = R"PY(
import http.server, os, socket, ssl, sys, time
root, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]
class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=root, **k)
    def log_message(self, *a):
        pass
    def do_GET(self):
        if self.path.startswith('/tohttp/'):
            self.send_response(302)
            self.send_header('Location', 'http://127.0.0.1:%d/good/%s' % (port, self.path.split('/')[-1]))
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        if self.path.startswith('/tohttps/'):
            self.send_response(302)
            self.send_header('Location', '/good/' + self.path.split('/')[-1])
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        if self.path.startswith('/drop/'):
            self.connection.shutdown(socket.SHUT_RDWR)
            self.connection.close()
            return
        if self.path.startswith('/stall/'):
            time.sleep(6)
        if self.path.startswith('/huge/'):
            # Announces ten megabytes and sends them as fast as it can.
            self.send_response(200)
            self.send_header('Content-Length', str(10 * 1024 * 1024))
            self.end_headers()
            try:
                for _ in range(160):
                    self.wfile.write(b'6' * 65536)
            except OSError:
                pass
            return
        if self.path.startswith('/trickle/'):
            # One byte every half second: never silent for long, never done.
            self.send_response(200)
            self.send_header('Content-Length', '200')
            self.end_headers()
            try:
                for _ in range(200):
                    self.wfile.write(b'6')
                    self.wfile.flush()
                    time.sleep(0.5)
            except OSError:
                pass
            return
        return super().do_GET()
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
server.daemon_threads = True
port = server.server_address[1]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(port, flush=True)
server.serve_forever()
)PY";

// Runs a helper program in the given folder, which lets callers name keys and certificates by bare
// file names. Output and errors are merged, so the warning printed on failure holds whatever the
// program said.
bool Run(const QString& program, const QStringList& args, const QString& dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // A program that cannot start fails the first test; the exit status and code are looked at
    // only once it has finished.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("%s %s: %s", qPrintable(program), qPrintable(args.join(' ')), p.readAll().constData());
        return false;
    }
    return true;
}

// An unreadable file and an empty one both give an empty array, so callers check the content or
// size where it matters.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool Write(const QString& path, const QByteArray& data)
{
    // Creates the folder on the way, so publishing to a new server folder needs no other step.
    // Truncating lets a later test replace an earlier file of the same name.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Records the addresses handed to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // Called by name through setUrlHandler, so it has to stay a slot called open.
    void open(const QUrl& url) { urls << url; }
};

}  // namespace

// Most tests follow one path: Publish puts a signed version file in a server folder, Configure
// points the machine settings at it, and Check runs a QCheckUpdate to its end, after which the
// result, the message and the offer are examined. initTestCase makes the keys and certificates and
// starts the server, so it must succeed before any of this works. The port, the public key and the
// catcher are shared by all tests.
class TestUpdateCheck : public QObject {
    Q_OBJECT

    ScratchSettings settings_;
    // Holds the keys, certificates, served files and watched temporary folder. Declared before
    // server_, it is destroyed after it, so the files outlast the process object that uses them.
    QTemporaryDir dir_;
    QString www_, tmp_;
    QString publicKey_;
    QProcess server_;
    // Stays 0 until the server has printed its port; addresses built earlier would lead nowhere.
    int port_ = 0;
    QSslConfiguration trusting_, untrusting_;
    UrlCatcher catcher_;

    QString Base(const QString& folder) const
    {
        // Ends in a slash, as the address names a folder and not a file.
        return QStringLiteral("https://127.0.0.1:%1/%2/").arg(port_).arg(folder);
    }
    // Signs DATA with the test key; the signature's bytes.
    QByteArray Sign(const QByteArray& data)
    {
        // Both names are reused by every call, so the signature has to be read back before the
        // next one is made.
        const QString in = dir_.filePath(QStringLiteral("tosign")), out = dir_.filePath(QStringLiteral("sig"));
        if (!Write(in, data)) return {};
        // Ed25519 signs the message itself rather than a digest made beforehand, which is why
        // openssl is given -rawin.
        if (!Run(QStringLiteral("openssl"),
                 {QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-rawin"), QStringLiteral("-inkey"),
                  dir_.filePath(QStringLiteral("sign.pem")), QStringLiteral("-in"), in, QStringLiteral("-out"), out},
                 dir_.path()))
            return {};
        return ReadAll(out);
    }
    // A folder of the server holding a version file and its signature.
    void Publish(const QString& folder, const QByteArray& file, const QByteArray& signature, bool withSignature = true)
    {
        // The folder matches the path in the address: "newer" is served as /newer/. A failed
        // QVERIFY in this helper marks the test as failed but returns from the helper alone.
        const QString at = www_ + QLatin1Char('/') + folder + QLatin1Char('/');
        QVERIFY(Write(at + QLatin1String(kVersionFileName), file));
        // Leaving the signature out does not remove an older one, so the unsigned case uses a
        // folder of its own, where the server answers 404 for it.
        if (withSignature) QVERIFY(Write(at + QLatin1String(kVersionSignatureName), signature));
    }
    void Configure(const QString& link)
    {
        auto machine = OpenMachineSettings();
        machine->setValue(QStringLiteral("UpdateLink"), link);
        machine->setValue(QStringLiteral("Version"), QStringLiteral("6.1.0.0"));
        machine->setValue(QStringLiteral("UpdatePublicKey"), publicKey_);
    }
    // Runs one silent check to its end.
    std::unique_ptr<QCheckUpdate> Check(bool userAsked = false)
    {
        // Constructing the object starts the check. The flag tells whether the user asked for it,
        // which decides if UserMessage has anything to say.
        auto check = std::make_unique<QCheckUpdate>(nullptr, userAsked);
        // Keeps the event loop running so that the network replies arrive. The 20 s are far above
        // the 4 s deadline set for the check, so a null return means that it never finished by
        // itself.
        if (!QTest::qWaitFor([&] { return check->IsFinished(); }, 20000)) return nullptr;
        return check;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        www_ = dir_.filePath(QStringLiteral("www"));
        tmp_ = dir_.filePath(QStringLiteral("tmp"));
        // A folder of its own beside the keys and served files, so that it can be expected to stay
        // empty.
        QVERIFY(QDir().mkpath(www_) && QDir().mkpath(tmp_));
        // Everything the program might leave in the temporary folder lands here.
        qputenv("TMPDIR", tmp_.toLocal8Bit());
        const QString d = dir_.path();
        // The private key, sign.pem, is what Sign uses; the files are named relative to the folder
        // passed last.
        QVERIFY(Run(QStringLiteral("openssl"),
                    {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ed25519"),
                     QStringLiteral("-out"), QStringLiteral("sign.pem")},
                    d));
        // Derives the public half, which Configure stores in the settings for the program to
        // verify with.
        QVERIFY(Run(QStringLiteral("openssl"),
                    {QStringLiteral("pkey"), QStringLiteral("-in"), QStringLiteral("sign.pem"), QStringLiteral("-pubout"),
                     QStringLiteral("-out"), QStringLiteral("public.pem")},
                    d));
        publicKey_ = QString::fromLatin1(ReadAll(dir_.filePath(QStringLiteral("public.pem"))));
        QVERIFY(publicKey_.contains(QLatin1String("BEGIN PUBLIC KEY")));
        // Two self-signed certificates for the same address, differing in their keys. Trusting
        // "stranger" instead of "server" therefore makes trust the one thing that fails. The
        // address must be in subjectAltName as an IP entry, as the host is given as a number.
        for (const QString& name : {QStringLiteral("server"), QStringLiteral("stranger")})
            QVERIFY(Run(QStringLiteral("openssl"),
                        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                         QStringLiteral("ec"), QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"),
                         QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"),
                         QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                         QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), name + ".key",
                         QStringLiteral("-out"), name + ".crt"},
                        d));
        QVERIFY(Write(dir_.filePath(QStringLiteral("server.py")), kServer));
        server_.setProgram(QStringLiteral("python3"));
        // The order is the one the script reads: root folder, certificate, key.
        server_.setArguments({dir_.filePath(QStringLiteral("server.py")), www_, dir_.filePath(QStringLiteral("server.crt")),
                              dir_.filePath(QStringLiteral("server.key"))});
        server_.start();
        QVERIFY(server_.waitForStarted());
        // The first output is the port line, printed once the server can take connections; the
        // script flushes it so that it does not sit in a buffer.
        QVERIFY(server_.waitForReadyRead(15000));
        port_ = server_.readLine().trimmed().toInt();
        QVERIFY(port_ > 0);

        // Only the test's own certificate is trusted.
        trusting_ = QSslConfiguration::defaultConfiguration();
        // Replaces the whole list, so the system's own authorities are left out too.
        trusting_.setCaCertificates(QSslCertificate::fromPath(dir_.filePath(QStringLiteral("server.crt"))));
        // Copied first, so the two configurations differ in the trusted certificate and nothing
        // else.
        untrusting_ = trusting_;
        untrusting_.setCaCertificates(QSslCertificate::fromPath(dir_.filePath(QStringLiteral("stranger.crt"))));
        QSslConfiguration::setDefaultConfiguration(trusting_);
        // The two limits cover different servers. The 6 s silence of "stall" outlasts 1.5 s, but
        // "trickle" sends a byte every 0.5 s, so it takes the overall deadline to end that one.
        QCheckUpdate::SetTransferTimeout(1500);
        QCheckUpdate::SetCheckDeadline(kDeadlineMs);
        // Plain http and file are caught as well, so that an address which should have been
        // refused is recorded rather than opened.
        for (const char* scheme : {"https", "http", "file", "mailto"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &catcher_, "open");
    }

    void cleanupTestCase()
    {
        for (const char* scheme : {"https", "http", "file", "mailto"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
        // The script serves until it is killed; waiting afterwards lets the process end before its
        // QProcess is destroyed.
        server_.kill();
        server_.waitForFinished();
        // Covers the whole run: no check, offer or page may have left a file behind.
        QVERIFY(QDir(tmp_).isEmpty());
    }

    void versionComparison_data()
    {
        QTest::addColumn<QString>("line1");
        QTest::addColumn<QString>("line2");
        QTest::addColumn<QString>("offered");
        QTest::newRow("newer build") << "6.1.0.1" << "" << "6.1.0.1";
        QTest::newRow("same") << "6.1.0.0" << "" << "";
        QTest::newRow("older") << "6.0.9.9" << "" << "";
        QTest::newRow("next major") << "7.0.0.1" << "" << "";
        QTest::newRow("second line wins") << "6.1.0.2" << "6.1.0.3" << "6.1.0.3";
        QTest::newRow("second newer line replaces") << "6.1.0.3" << "6.1.0.2" << "6.1.0.2";
        // A second line that does not qualify leaves the first one's offer standing.
        QTest::newRow("major then newer") << "6.1.0.3" << "7.0.0.0" << "6.1.0.3";
        // A carriage return from a file with Windows line ends must not spoil the version.
        QTest::newRow("blanks around") << "  6.2.0.0 \r" << "" << "6.2.0.0";
        // Not offered, although 10 is greater than 1: a part with two digits does not count as an
        // update here.
        QTest::newRow("two-digit part") << "6.10.0.1" << "" << "";
        QTest::newRow("not a version") << "hello" << "" << "";
    }
    void versionComparison()
    {
        QFETCH(QString, line1);
        QFETCH(QString, line2);
        QFETCH(QString, offered);
        QCOMPARE(OfferedVersion(line1, line2, QStringLiteral("6.1.0.0")), offered);
    }

    void signatureCheck()
    {
        const QByteArray data("6.1.0.1\n6.1.0.1\nhttps://example.invalid/download\n");
        const QByteArray sig = Sign(data);
        // An Ed25519 signature is 64 bytes long, so another size means that openssl made something
        // else.
        QCOMPARE(sig.size(), 64);
        QVERIFY(VerifyUpdateSignature(data, sig, publicKey_));
        // The base64 text alone serves as well as the armoured key.
        QString bare = publicKey_;
        // The base64 text of an Ed25519 public key fits on one line, so with the armour gone,
        // trimming the ends leaves just that text.
        bare.remove(QLatin1String("-----BEGIN PUBLIC KEY-----")).remove(QLatin1String("-----END PUBLIC KEY-----"));
        QVERIFY(VerifyUpdateSignature(data, sig, bare.trimmed()));
        QByteArray changed = data;
        changed[3] = '1';
        QVERIFY(!VerifyUpdateSignature(changed, sig, publicKey_));
        // One byte short of a full signature.
        QVERIFY(!VerifyUpdateSignature(data, sig.left(63), publicKey_));
        QVERIFY(!VerifyUpdateSignature(data, QByteArray(64, '\0'), publicKey_));
        QVERIFY(!VerifyUpdateSignature(data, sig, QString()));
        QVERIFY(!VerifyUpdateSignature(data, sig, QStringLiteral("not a key")));
        // An RSA or EC key is not the kind of key the signature needs.
        const QString ecKey = QString::fromLatin1(ReadAll(dir_.filePath(QStringLiteral("server.crt"))));
        // The text passed is the server's whole PEM certificate, which carries a P-256 key.
        QVERIFY(!VerifyUpdateSignature(data, sig, ecKey));
    }

    void checks_data()
    {
        QTest::addColumn<QString>("folder");      // server folder, filled below
        QTest::addColumn<QByteArray>("file");     // version file published there
        QTest::addColumn<QString>("signing");     // good, other, changed, none
        QTest::addColumn<QString>("link");        // the UpdateLink, %1 the port
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("version");

        // Three lines: the version, an empty second version and the download page.
        const QByteArray offer("6.1.0.1\n\nhttps://127.0.0.1/download/6.1.0.1\n");
        const int newer = int(UpdateResult::Outcome::Newer), none = int(UpdateResult::Outcome::UpToDate),
                  failed = int(UpdateResult::Outcome::Failed), unset = int(UpdateResult::Outcome::NotConfigured);
        // A template: checks() puts the port in %1 and the folder in %2.
        const QString https = QStringLiteral("https://127.0.0.1:%1/%2/");
        QTest::newRow("newer") << "newer" << offer << "good" << https << true << newer << "6.1.0.1";
        QTest::newRow("same") << "same" << QByteArray("6.1.0.0\n") << "good" << https << true << none << "";
        QTest::newRow("older") << "older" << QByteArray("6.0.9.9\n") << "good" << https << true << none << "";
        QTest::newRow("major") << "major" << QByteArray("7.0.0.1\n") << "good" << https << true << none << "";
        QTest::newRow("two lines") << "two" << QByteArray("6.1.0.2\n6.1.0.3\nhttps://127.0.0.1/d\n") << "good"
                                   << https << true << newer << "6.1.0.3";
        // A redirect that stays on HTTPS is followed; the file it leads to lies in "good".
        QTest::newRow("https redirect") << "tohttps" << offer << "good" << https << true << newer << "6.1.0.1";
        QTest::newRow("http link") << "good" << offer << "good" << QStringLiteral("http://127.0.0.1:%1/%2/") << true
                                   << failed << "";
        QTest::newRow("file link") << "good" << offer << "good" << QStringLiteral("file:///tmp/%1/%2/") << true
                                   << failed << "";
        // The redirect leads to a folder with a validly signed offer, so the plain http address is
        // what makes this fail.
        QTest::newRow("redirect to http") << "tohttp" << offer << "good" << https << true << failed << "";
        // The files are as good as in the passing rows; the check just runs with the other
        // certificate trusted.
        QTest::newRow("untrusted certificate") << "good" << offer << "good" << https << false << failed << "";
        QTest::newRow("signature of other bytes") << "other" << offer << "other" << https << true << failed << "";
        QTest::newRow("one byte changed") << "changed" << offer << "changed" << https << true << failed << "";
        QTest::newRow("no signature") << "nosig" << offer << "none" << https << true << failed << "";
        // An empty signing column publishes nothing, so the server has no such folder.
        QTest::newRow("404") << "missing" << QByteArray() << "" << https << true << failed << "";
        // The server closes the connection without sending a reply, so the published files are not
        // reached.
        QTest::newRow("dropped connection") << "drop" << offer << "good" << https << true << failed << "";
        QTest::newRow("stalled server") << "stall" << offer << "good" << https << true << failed << "";
        QTest::newRow("trickling server") << "trickle" << offer << "good" << https << true << failed << "";
        // No link is an outcome of its own, NotConfigured, and not a failed check.
        QTest::newRow("no link") << "good" << offer << "good" << QString() << true << unset << "";
    }
    void checks()
    {
        QFETCH(QString, folder);
        QFETCH(QByteArray, file);
        QFETCH(QString, signing);
        QFETCH(QString, link);
        QFETCH(bool, trusted);
        QFETCH(int, outcome);
        QFETCH(QString, version);

        if (!signing.isEmpty()) {
            QByteArray sig = Sign(file);
            QByteArray published = file;
            // A genuine signature by the right key, but made over a different version file.
            if (signing == QLatin1String("other")) sig = Sign("6.1.0.0\n");
            if (signing == QLatin1String("changed")) published[6] = '2';
            // The redirecting folders lead to "good".
            const QString at = folder.startsWith(QLatin1String("to")) ? QStringLiteral("good") : folder;
            Publish(at, published, sig, signing != QLatin1String("none"));
            if (folder.startsWith(QLatin1String("to"))) QVERIFY(QDir().mkpath(www_ + QLatin1Char('/') + folder));
        }
        // An empty link is kept apart because it has no places for the port and folder to go.
        Configure(link.isEmpty() ? QString() : link.arg(port_).arg(folder));
        // Set before the check is built, since its requests take the default configuration.
        QSslConfiguration::setDefaultConfiguration(trusted ? trusting_ : untrusting_);
        // Restores the trusted configuration even when a failed QVERIFY or QCOMPARE leaves the
        // test early, so that one row cannot upset the next.
        const auto restore = qScopeGuard([this] { QSslConfiguration::setDefaultConfiguration(trusting_); });

        catcher_.urls.clear();
        auto check = Check(true);
        QVERIFY(check);
        QCOMPARE(int(check->Result().outcome), outcome);
        QCOMPARE(check->Result().version, version);
        // An offer window exists exactly when the outcome is Newer.
        QCOMPARE(check->Offer() != nullptr, outcome == int(UpdateResult::Outcome::Newer));
        if (outcome == int(UpdateResult::Outcome::Failed)) {
            QVERIFY(!check->Result().failure.isEmpty());
            QVERIFY(check->UserMessage().startsWith(QLatin1String("The check for updates failed: ")));
        } else if (outcome == int(UpdateResult::Outcome::NotConfigured)) {
            QCOMPARE(check->UserMessage(), QStringLiteral("The check for updates failed: no update address or "
                                                          "signing key is set up on this computer."));
        } else if (outcome != int(UpdateResult::Outcome::Newer)) {
            QCOMPARE(check->UserMessage(), QStringLiteral("No update available."));
        }
        // A silent check says nothing, whatever its end.
        auto silent = Check(false);
        QVERIFY(silent);
        QCOMPARE(int(silent->Result().outcome), outcome);
        QVERIFY(silent->UserMessage().isEmpty());
        // Even a newer version opens no page by itself; that takes a click on Update.
        QVERIFY(catcher_.urls.isEmpty());
        // Names hidden files in the filter, so a leftover dot file would be noticed.
        QVERIFY(QDir(tmp_).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }

    void aTricklingServerIsCutOffAtTheDeadline()
    {
        Publish(QStringLiteral("trickle"), "6.1.0.1\n", Sign("6.1.0.1\n"));
        Configure(Base(QStringLiteral("trickle")));
        QElapsedTimer clock;
        clock.start();
        auto check = Check(true);
        QVERIFY(check);
        // The limit is 7 s, the 4 s deadline plus some slack for a slow machine, against the 100 s
        // the server would take.
        QVERIFY2(clock.elapsed() < kDeadlineMs + 3000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(int(check->Result().outcome), int(UpdateResult::Outcome::Failed));
        QCOMPARE(check->UserMessage(),
                 QStringLiteral("The check for updates failed: The update server did not answer in time."));
    }

    void anOversizedAnswerIsCutOff()
    {
        // Needs no published files: the server makes up this answer from the path alone.
        Configure(Base(QStringLiteral("huge")));
        auto check = Check(true);
        QVERIFY(check);
        QCOMPARE(int(check->Result().outcome), int(UpdateResult::Outcome::Failed));
        QCOMPARE(check->UserMessage(),
                 QStringLiteral("The check for updates failed: The update server sent more than an update file holds."));
    }

    void offerOpensOnlyTheSignedHttpsPage_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<bool>("opens");
        // The query must survive, as the caught address is compared with the whole of the signed
        // one.
        QTest::newRow("https") << QByteArray("https://127.0.0.1/download/6.1.0.1?x=1") << true;
        QTest::newRow("http") << QByteArray("http://127.0.0.1/download") << false;
        QTest::newRow("file") << QByteArray("file:///etc/passwd") << false;
        QTest::newRow("path") << QByteArray("/usr/bin/true") << false;
        QTest::newRow("none") << QByteArray() << false;
    }
    void offerOpensOnlyTheSignedHttpsPage()
    {
        QFETCH(QByteArray, page);
        QFETCH(bool, opens);
        // The second line is left empty so that the page stays on the third, where the check looks
        // for it.
        const QByteArray file = "6.1.0.1\n\n" + page + "\n";
        // Each row gets its own folder, such as page-https, so no row reads another's files.
        const QString folder = QStringLiteral("page-%1").arg(QTest::currentDataTag());
        Publish(folder, file, Sign(file));
        Configure(Base(folder));
        catcher_.urls.clear();
        // A silent check still shows an offer; silence concerns the message about how the check
        // ended.
        auto check = Check();
        QVERIFY(check);
        QShowUpdate* offer = check->Offer();
        QVERIFY(offer);
        QVERIFY(offer->isVisible());
        QCOMPARE(offer->textEdit->toPlainText(),
                 QStringLiteral("A new update 6.1.0.1 is available. Click Update to proceed further.\n"));
        // Escape must not dismiss the offer; the user has to press one of its buttons.
        QTest::keyClick(offer, Qt::Key_Escape);
        QVERIFY(offer->isVisible());
        offer->UpdateButton->click();
        // The window closes even when the page is refused and nothing opens.
        QVERIFY(!offer->isVisible());
        if (opens)
            QCOMPARE(catcher_.urls, QList<QUrl>{QUrl(QString::fromLatin1(page))});
        else
            QVERIFY(catcher_.urls.isEmpty());
    }

    void offerSizes()
    {
        Publish(QStringLiteral("sizes"), "6.1.0.1\n", Sign("6.1.0.1\n"));
        Configure(Base(QStringLiteral("sizes")));
        // Sizes are scaled and the fraction dropped: 490 x 400 at 1.25 gives 612.5 x 500, so 612 x
        // 500.
        for (auto [scale, w, h] : {std::tuple{1.0f, 490, 400}, std::tuple{1.25f, 612, 500}, std::tuple{1.5f, 735, 600}}) {
            // Set before the check, because the offer window is built while the check runs.
            ScaleGuard guard(scale);
            auto check = Check();
            QVERIFY(check && check->Offer());
            QCOMPARE(check->Offer()->size(), QSize(w, h));
            if (const QString dir = qEnvironmentVariable("BK_SCREENSHOT_DIR"); !dir.isEmpty())
                check->Offer()->grab().save(QStringLiteral("%1/update-offer-%2.png").arg(dir).arg(scale));
            check->Offer()->CancelButton->click();
            // Offer() still returns the window after Cancel, hidden rather than gone.
            QVERIFY(!check->Offer()->isVisible());
        }
    }

    void pageStartsOneUserCheckAtATime()
    {
        // The stalled folder keeps a check running long enough to press twice.
        Publish(QStringLiteral("stall"), "6.1.0.1\n", Sign("6.1.0.1\n"));
        Configure(Base(QStringLiteral("stall")));
        UpdatePreference page;
        QCOMPARE(page.findChildren<QCheckUpdate*>().size(), 1);  // the silent start-up check
        QCOMPARE(page.CheckUpdateButton->text(), QStringLiteral("Check for Updates "));
        page.CheckUpdateButton->click();
        page.CheckUpdateButton->click();
        // The start-up check and one user check: the second press is ignored while the first is
        // still running.
        QCOMPARE(page.findChildren<QCheckUpdate*>().size(), 2);
        QVERIFY(page.UserCheckRunning());
        // The stalled check times out and tells the user why.
        QString told;
        // A timer presses OK, since the message box may hold this test in an event loop of its own
        // until it is closed.
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&told] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<ExtendedSmallMessageDlg*>(w); box && box->isVisible()) {
                    // Line breaks and repeated blanks are folded, so the comparison does not
                    // depend on how the text is laid out.
                    told = box->textEdit->toPlainText().simplified();
                    box->OkButton->click();
                }
        });
        poll.start(10);
        QTRY_VERIFY_WITH_TIMEOUT(!page.UserCheckRunning(), 15000);
        // Waited for separately, as the running flag may drop before the box has been seen and
        // closed.
        QTRY_VERIFY(!told.isEmpty());
        QVERIFY2(told.startsWith(QLatin1String("The check for updates failed:")), qPrintable(told));
        page.CheckUpdateButton->click();
        // Once the first user check has ended the button works again. Finished checks stay
        // children of the page, so the count goes from 2 to 3.
        QCOMPARE(page.findChildren<QCheckUpdate*>().size(), 3);
    }

    void preferencesWindowShowsTheUpdatePage()
    {
        Configure(QString());  // no link: the start-up check asks nothing
        for (float scale : {1.0f, 1.25f}) {
            ScaleGuard guard(scale);
            QPreferencesMainWindow window;
            QVERIFY(window.UpdatePage);
            // The start-up check object is made even when there is no link for it to ask.
            QCOMPARE(window.UpdatePage->findChildren<QCheckUpdate*>().size(), 1);
            window.ShowSettings();
            window.show();
            QVERIFY(window.UpdateButton->isVisible());
            window.UpdateButton->click();
            QCOMPARE(window.CurrentPage(), QPreferencesMainWindow::Page::Update);
            QVERIFY(window.UpdateFrame->isVisible() && window.UpdatePage->CheckUpdateButton->isVisible());
            // Choosing one page must hide the others; the preview page stands for them here.
            QVERIFY(!window.PreviewFrame->isVisible());
            // The page's button sits inside the window.
            const QRect button(window.UpdatePage->CheckUpdateButton->mapTo(&window, QPoint(0, 0)),
                               window.UpdatePage->CheckUpdateButton->size());
            // The button's corner was mapped to window coordinates, as its own position is
            // relative to its parent.
            QVERIFY(window.rect().contains(button));
            if (const QString dir = qEnvironmentVariable("BK_SCREENSHOT_DIR"); !dir.isEmpty())
                window.grab().save(QStringLiteral("%1/prefs-update-%2.png").arg(dir).arg(scale));
            window.SetResumeRecoveryMode();
            // This mode takes the button away even while the Update page is the current one.
            QVERIFY(!window.UpdateButton->isVisible());
        }
    }

    void updateWebLinkIsHttpsOnly_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opens");
        // This link is a setting of its own, UpdateUrlLink, apart from the UpdateLink used by the
        // check, and is held to https in the same way.
        QTest::newRow("https") << "https://127.0.0.1/update" << true;
        QTest::newRow("http") << "http://127.0.0.1/update" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("path") << "/usr/bin/xterm" << false;
        QTest::newRow("empty") << "" << false;
    }
    void updateWebLinkIsHttpsOnly()
    {
        QFETCH(QString, link);
        QFETCH(bool, opens);
        OpenMachineSettings()->setValue(QStringLiteral("UpdateUrlLink"), link);
        catcher_.urls.clear();
        // The return value and the caught addresses must agree: true with exactly one address,
        // false with none.
        QCOMPARE(OpenUpdateWebLink(), opens);
        QCOMPARE(catcher_.urls.size(), opens ? 1 : 0);
    }
};

QTEST_MAIN(TestUpdateCheck)
#include "tst_update_check.moc"
