#pragma once
// Documents in the preview: which way a document is shown, and the
// conversion of office files to PDF by LibreOffice.
//
// A document is classified by the last extension of its name only, so
// "report.doc.txt" is text and "notes.pdf.txt" is text too.
//
// OfficeConverter runs LibreOffice ("soffice", looked up on PATH when a
// conversion starts) without blocking the caller's thread: one QProcess
// with a fixed argument list, never a shell or a script, in a process
// group of its own (setsid in the child). Its profile and its output live
// in folders the caller names (the preview's private folder); the profile
// is made with macros switched off before the first run. When the time
// limit passes, or the caller cancels, that process group alone is killed:
// the program the user has open himself, even of the same name, is never
// touched. The answer comes as Finished on the converter's thread.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>

class QProcess;
class QTimer;

enum class DocumentKind { Text, Html, Pdf, Office };
DocumentKind ClassifyDocument(QStringView name);

class OfficeConverter : public QObject {
    Q_OBJECT
public:
    enum class Result { Converted, Failed, TimedOut, Cancelled, NotInstalled };
    Q_ENUM(Result)

    static constexpr int kDefaultTimeoutMs = 30000;

    explicit OfficeConverter(QObject* parent = nullptr);
    // Kills a conversion still running (its group) and reaps it.
    ~OfficeConverter() override;

    // The LibreOffice program on PATH, empty when there is none.
    static QString FindProgram();
    // The argument list of one conversion.
    static QStringList Arguments(const QString& file, const QString& outDir, const QString& profileDir);
    // Where LibreOffice writes the PDF of `file`: the output folder, the
    // file's name up to its last "." and ".pdf".
    static QString PdfPathFor(const QString& file, const QString& outDir);

    void SetTimeoutMs(int ms) { timeoutMs_ = ms; }
    int TimeoutMs() const { return timeoutMs_; }

    // Starts converting `file` into `outDir` with the profile in
    // `profileDir` (made when missing). Returns the conversion's serial; a
    // conversion still running is cancelled first. Without LibreOffice the
    // answer NotInstalled comes at once (queued).
    std::uint64_t Start(const QString& file, const QString& outDir, const QString& profileDir);
    // Kills the running conversion's process group; its answer is
    // Cancelled. Nothing when none runs.
    void Cancel();
    bool Running() const { return process_ != nullptr; }
    // The process id of the running conversion (its group id), 0 if none.
    qint64 ProcessId() const;

signals:
    // `pdf` is the written PDF (Converted only).
    void Finished(quint64 serial, OfficeConverter::Result result, const QString& pdf);

private:
    void OnProcessEnded();
    void KillGroup();
    static bool PrepareProfile(const QString& profileDir);

    QProcess* process_ = nullptr;
    QTimer* timer_ = nullptr;
    int timeoutMs_ = kDefaultTimeoutMs;
    qint64 pid_ = 0;
    std::uint64_t stopTicket_ = 0;  // the group's place on the stop-signal list
    std::uint64_t serial_ = 0;
    bool timedOut_ = false;
    bool cancelled_ = false;
    QString expectedPdf_;
};
