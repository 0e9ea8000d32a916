#pragma once
// The software update check: one version file, fetched over HTTPS with its
// detached signature, verified with the installation's public key, then
// compared with the installed version. A newer version is offered in a
// dialog whose Update button opens the signed download page in the
// browser; nothing is downloaded to disk and nothing is run.
//
// Machine-wide settings: "UpdateLink" (https base address of the version
// file), "Version" (installed version, d.d.d.d), "UpdatePublicKey" (the
// Ed25519 public key, PEM or the base64 text between its armour lines).

#include <QByteArray>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QUrl>

#include "ui/kit/FramelessWindow.h"

class QNetworkAccessManager;
class QNetworkReply;
class QShowUpdate;

inline constexpr char kVersionFileName[] = "BrisnelKelvarinthosWindows.txt";
inline constexpr char kVersionSignatureName[] = "BrisnelKelvarinthosWindows.txt.sig";

// True when SIGNATURE is a valid Ed25519 signature of DATA under
// PUBLICKEY; false for any malformed key or signature.
bool VerifyUpdateSignature(const QByteArray& data, const QByteArray& signature, const QString& publicKey);

// The version the first two lines of a version file offer over INSTALLED
// (both d.d.d.d; a line is trimmed and read by its first 7 characters):
// a line of the same major release that is newer wins, a later line
// replacing an earlier one; empty when neither line is newer.
QString OfferedVersion(const QString& line1, const QString& line2, const QString& installed);

// The base address of the update files as the check will use it: an https
// URL with a host, or an invalid QUrl.
QUrl UpdateBaseUrl(const QString& text);

// What one check found.
struct UpdateResult {
    enum class Outcome { Newer, UpToDate, NotConfigured, Failed };
    Outcome outcome = Outcome::Failed;
    QString version;      // the offered version (Newer)
    QUrl downloadPage;    // the signed download page when it is an https address
    QString failure;      // why the check failed (Failed)
};

// One update check; the constructor starts it. The checker is a hidden
// widget (the offer dialog's parent); it reports its end once through
// Finished. A newer version opens the offer; for a check the user asked
// for, any other end leaves a message for the user in UserMessage.
class QCheckUpdate : public QDialog {
    Q_OBJECT
public:
    QCheckUpdate(QWidget* parent, bool userAsked);

    // Longest silence of each transfer, in milliseconds.
    static void SetTransferTimeout(int milliseconds);
    // Longest time a whole check may take, in milliseconds (30 s): a server
    // that trickles its answer is cut off there, whatever it still sends.
    static void SetCheckDeadline(int milliseconds);

    const UpdateResult& Result() const { return result_; }
    bool IsFinished() const { return finished_; }
    // What to tell the user: empty for a silent check and for an offer.
    const QString& UserMessage() const { return message_; }
    // The offer this check opened, if any.
    QShowUpdate* Offer() const { return offer_; }

signals:
    void Finished();

private:
    void Start();
    void OnReplyFinished();
    void OnDeadline();
    void Finish(UpdateResult result);
    QNetworkReply* Get(const QUrl& url);

    bool userAsked_ = false;
    bool finished_ = false;
    QNetworkAccessManager* network_ = nullptr;
    QNetworkReply* fileReply_ = nullptr;
    QNetworkReply* signatureReply_ = nullptr;
    QByteArray file_;
    QByteArray signature_;
    int pending_ = 0;
    QString failure_;
    UpdateResult result_;
    QString message_;
    QPointer<QShowUpdate> offer_;
};

// The offer of a newer version: its Update button opens the download
// page in the browser; Cancel closes the offer.
class QShowUpdate : public FramelessDialog {
    Q_OBJECT
public:
    QShowUpdate(QWidget* parent, const QString& version, const QUrl& downloadPage);

    class QFrame* frame = nullptr;
    class QFrame* CentralFrame = nullptr;
    class QLabel* label_2 = nullptr;
    class QLabel* label = nullptr;
    class QTextEdit* textEdit = nullptr;
    class QPushButton* UpdateButton = nullptr;
    class QPushButton* CancelButton = nullptr;

public slots:
    void DownloadApp();
    void CancelDownload();

private:
    QUrl downloadPage_;
};
