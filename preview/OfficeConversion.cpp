/*
 * Converts office documents to PDF by running LibreOffice without a window, one conversion at a
 * time. Start cancels a running conversion, prepares a profile with macros disabled, launches the
 * program in its own process group and arms a timer. Normal end, failed start, time-out and
 * cancellation all meet in OnProcessEnded, which cleans up and emits Finished with the serial
 * number that Start gave out.
 */
#include "preview/OfficeConversion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <csignal>
#include <initializer_list>
#include <unistd.h>

#include "devices/StopSignals.h"

namespace {

// Text after the last dot in upper case: "a.tar.gz" gives "GZ"; no dot or a trailing dot gives an
// empty string.
QString LastExtension(QStringView name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot + 1).toString().toUpper();
}

// A fresh profile runs no macros at all, whatever the document holds.
constexpr char kProfileSettings[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
    "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
    "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\">"
    "<prop oor:name=\"MacroSecurityLevel\" oor:op=\"fuse\"><value>3</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\">"
    "<prop oor:name=\"DisableMacrosExecution\" oor:op=\"fuse\"><value>true</value></prop></item>\n"
    "</oor:items>\n";

}  // namespace

// Decides by the name alone, in either case of letters. Unknown and missing extensions count as
// text.
DocumentKind ClassifyDocument(QStringView name)
{
    const QString ext = LastExtension(name);
    for (const char* office : {"DOC", "DOCX", "XLS", "XLSX", "PPT", "PPTX"})
        if (ext == QLatin1String(office)) return DocumentKind::Office;
    if (ext == QLatin1String("PDF")) return DocumentKind::Pdf;
    if (ext == QLatin1String("HTM") || ext == QLatin1String("HTML")) return DocumentKind::Html;
    return DocumentKind::Text;
}

OfficeConverter::OfficeConverter(QObject* parent) : QObject(parent)
{
    // Registered so that the result can travel through queued signal connections.
    qRegisterMetaType<OfficeConverter::Result>();
}

OfficeConverter::~OfficeConverter()
{
    // Cancel ends in emitting Finished; receivers must not be called by an object that is being
    // destroyed.
    blockSignals(true);
    Cancel();
}

QString OfficeConverter::FindProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("soffice"));
}

// The separate profile keeps the run apart from the user's own LibreOffice, and it has to be given
// as a URL, unlike the two paths at the end.
QStringList OfficeConverter::Arguments(const QString& file, const QString& outDir, const QString& profileDir)
{
    return {QStringLiteral("--headless"),
            QStringLiteral("--norestore"),
            QStringLiteral("--nolockcheck"),
            QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profileDir).toString(QUrl::FullyEncoded),
            QStringLiteral("--convert-to"),
            QStringLiteral("pdf"),
            QStringLiteral("--outdir"),
            outDir,
            file};
}

// Follows LibreOffice's naming, which replaces only the last extension: "report.v2.docx" becomes
// "report.v2.pdf".
QString OfficeConverter::PdfPathFor(const QString& file, const QString& outDir)
{
    QString name = QFileInfo(file).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 0) name.truncate(dot);
    return outDir + u'/' + name + QStringLiteral(".pdf");
}

bool OfficeConverter::PrepareProfile(const QString& profileDir)
{
    const QString user = profileDir + QStringLiteral("/user");
    if (!QDir().mkpath(user)) return false;
    QFile::setPermissions(profileDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile settings(user + QStringLiteral("/registrymodifications.xcu"));
    // An existing settings file is kept as it is, so a profile folder can be used again.
    if (settings.exists()) return true;
    if (!settings.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
    // Leaves out the string's terminating zero byte.
    const qint64 n = qint64(sizeof(kProfileSettings) - 1);
    const bool ok = settings.write(kProfileSettings, n) == n;
    settings.close();
    // Checked after close, so that a failure to write out buffered bytes counts too.
    return ok && settings.error() == QFileDevice::NoError;
}

qint64 OfficeConverter::ProcessId() const
{
    return process_ ? pid_ : 0;
}

std::uint64_t OfficeConverter::Start(const QString& file, const QString& outDir, const QString& profileDir)
{
    // Comes before the serial is raised, so the cancelled run still reports under its own number.
    Cancel();
    const std::uint64_t serial = ++serial_;
    const QString program = FindProgram();
    // Queued, so that for these two early failures the caller has the serial before Finished
    // arrives.
    const auto answerLater = [this, serial](Result r) {
        QMetaObject::invokeMethod(
            this, [this, serial, r] { emit Finished(serial, r, QString()); }, Qt::QueuedConnection);
    };
    if (program.isEmpty()) {
        answerLater(Result::NotInstalled);
        return serial;
    }
    if (!PrepareProfile(profileDir)) {
        answerLater(Result::Failed);
        return serial;
    }
    expectedPdf_ = PdfPathFor(file, outDir);
    // A PDF left from an earlier run would otherwise pass for this run's result.
    QFile::remove(expectedPdf_);
    timedOut_ = false;
    cancelled_ = false;

    process_ = new QProcess(this);
    process_->setProgram(program);
    process_->setArguments(Arguments(file, outDir, profileDir));
    process_->setWorkingDirectory(outDir);
    process_->setStandardInputFile(QProcess::nullDevice());
    process_->setStandardOutputFile(QProcess::nullDevice());
    process_->setStandardErrorFile(QProcess::nullDevice());
    // A session (and so a process group) of its own: the group is what a
    // time-out kills, LibreOffice's helper processes included.
    process_->setChildProcessModifier([] { ::setsid(); });
    connect(process_, &QProcess::finished, this, &OfficeConverter::OnProcessEnded);
    // A failed start emits no finished signal, so it is handled here; other errors are left to
    // finished.
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) OnProcessEnded();
    });
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] {
        // Set before the kill, so that OnProcessEnded can tell a time-out from a crash.
        timedOut_ = true;
        KillGroup();
    });
    process_->start();
    // A start that fails at once can run OnProcessEnded inside start(), which clears process_.
    if (process_) {
        pid_ = process_->processId();
        // A stop signal ending the program ends the conversion too: it would
        // write into a preview folder that is being removed.
        stopTicket_ = KillGroupOnStopSignal(int(pid_));
        timer_->start(timeoutMs_);
    }
    return serial;
}

void OfficeConverter::KillGroup()
{
    if (!process_) return;
    // A negative number addresses the process group, whose id is the child's pid after setsid: pid
    // 4210 gives kill(-4210). With 0 the signal would hit this program's own group, hence the
    // test.
    if (pid_ > 0) ::kill(pid_t(-pid_), SIGKILL);
    // Before setsid ran in the child the group does not exist yet.
    process_->kill();
}

// Does nothing when idle. Otherwise it blocks for up to 5 seconds, and Finished has been emitted
// by the time it returns.
void OfficeConverter::Cancel()
{
    if (!process_) return;
    cancelled_ = true;
    KillGroup();
    // Killed: it ends at once; OnProcessEnded runs from here.
    if (process_ && !process_->waitForFinished(5000)) OnProcessEnded();
}

void OfficeConverter::OnProcessEnded()
{
    if (!process_) return;
    QProcess* process = process_;
    // Cleared first, so that a second call, from another signal or from Cancel, returns at the top
    // and each run is reported once.
    process_ = nullptr;
    // Helpers the program left behind go with it (the group's id stays
    // taken while any member lives).
    if (pid_ > 0) ::kill(pid_t(-pid_), SIGKILL);
    pid_ = 0;
    ForgetOnStopSignal(stopTicket_);
    stopTicket_ = 0;
    if (timer_) {
        timer_->stop();
        timer_->deleteLater();
        timer_ = nullptr;
    }
    Result r = Result::Failed;
    // Cancellation and time-out are tested first because both kill the process, which would
    // otherwise look like a plain failure.
    if (cancelled_) {
        r = Result::Cancelled;
    } else if (timedOut_) {
        r = Result::TimedOut;
    } else if (process->error() != QProcess::FailedToStart && process->exitStatus() == QProcess::NormalExit &&
               process->exitCode() == 0) {
        // Exit code 0 alone is not enough: the PDF must exist and must not be empty.
        const QFileInfo pdf(expectedPdf_);
        if (pdf.isFile() && pdf.size() > 0) r = Result::Converted;
    }
    process->disconnect(this);
    // Deletion is deferred because this may be running inside one of the process's own signals.
    process->deleteLater();
    // Emitted last, when the old run is fully cleared, so a receiver can call Start again from its
    // handler.
    emit Finished(serial_, r, r == Result::Converted ? expectedPdf_ : QString());
}
