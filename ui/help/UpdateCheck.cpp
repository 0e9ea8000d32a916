/*
 * Runs one check from the machine settings to a single outcome. Start sends two requests in
 * parallel, one for the version file and one for its signature. OnReplyFinished gathers both,
 * verifies the signature and compares versions. Whatever ends the check goes through Finish, where
 * the first call wins: it stores the result, aborts what is still running, opens the offer or sets
 * the message, then emits Finished. QShowUpdate is the offer window and a child of the check that
 * opened it.
 */
#include "ui/help/UpdateCheck.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "devices/Settings.h"
#include "ui/kit/KitFonts.h"
#include "ui/kit/KitScale.h"
#include "ui/kit/TitleStrip.h"
#include "ui/kit/WebLinks.h"

namespace {

// The version file is a few short lines and its signature 64 bytes: a
// larger answer is not what the server should send.
constexpr qint64 kMaxVersionFileBytes = 64 * 1024;
// Looser than the 64 bytes needed: a signature of the wrong length but under this limit arrives
// whole and is refused by VerifyUpdateSignature.
constexpr qint64 kMaxSignatureBytes = 1024;
constexpr int kEd25519SignatureBytes = 64;
// Set on a reply cut off for its size.
constexpr char kTooLarge[] = "bkTooLarge";

// Both limits are shared by all checks and read while a check is being constructed, so a setter
// affects only checks made after it.
int transferTimeoutMs = 30000;
int checkDeadlineMs = 30000;

// A missing value comes back as an empty string, which Start takes as not configured.
QString MachineText(const char* key)
{
    return OpenMachineSettings()->value(QLatin1String(key)).toString();
}

// The DER bytes of a public key given as PEM or as the bare base64 text.
QByteArray PublicKeyDer(const QString& text)
{
    QString body;
    // Armour lines are dropped and the rest joined, so PEM and bare base64 end up as the same
    // text.
    for (const QString& line : text.split(QRegularExpression(QStringLiteral("[\r\n]+")))) {
        const QString t = line.trimmed();
        if (t.startsWith(QLatin1String("-----"))) continue;
        body += t;
    }
    // Blanks inside a line must go too, because the strict decoding below gives up on any
    // character outside the alphabet.
    body.remove(QRegularExpression(QStringLiteral("\\s")));
    if (body.isEmpty()) return {};
    const auto decoded = QByteArray::fromBase64Encoding(body.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

int Digit(const QString& text, int position)
{
    if (position >= text.size()) return 0;
    const QChar c = text.at(position);
    return c >= QLatin1Char('0') && c <= QLatin1Char('9') ? c.unicode() - '0' : 0;
}

QGridLayout* BareGrid()
{
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    return grid;
}

// The offer window's texts use this context too, so their translations belong under QCheckUpdate,
// not QShowUpdate.
QString Tr(const char* text)
{
    return QCoreApplication::translate("QCheckUpdate", text);
}

}  // namespace

bool VerifyUpdateSignature(const QByteArray& data, const QByteArray& signature, const QString& publicKey)
{
    if (signature.size() != kEd25519SignatureBytes) return false;
    const QByteArray der = PublicKeyDer(publicKey);
    if (der.isEmpty()) return false;
    // d2i_PUBKEY moves p past the bytes it consumed; the comparison with the end of the data below
    // relies on that to refuse a key followed by extra bytes.
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(d2i_PUBKEY(nullptr, &p, der.size()), EVP_PKEY_free);
    // Without the type test, a key of another algorithm would go on to the verification.
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return false;
    if (p != reinterpret_cast<const unsigned char*>(der.constData()) + der.size()) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing; it also needs the
    // one-shot EVP_DigestVerify, not update calls.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // Only 1 means a valid signature; a mismatch gives 0 and other errors may be negative, so the
    // result must not be used as a plain truth value.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char*>(data.constData()),
                            size_t(data.size())) == 1;
}

QString OfferedVersion(const QString& line1, const QString& line2, const QString& installed)
{
    QString offered;
    for (const QString& line : {line1, line2}) {
        // Trimming also removes the carriage return left when a file with CRLF line ends is split
        // at the newline.
        const QString c = line.trimmed().left(7);
        if (c.isEmpty()) continue;
        // Another major release is not an update of this one.
        if (Digit(c, 0) != Digit(installed, 0)) continue;
        for (int position : {2, 4, 6}) {
            const int a = Digit(c, position), b = Digit(installed, position);
            if (a == b) continue;
            if (a > b) offered = c;
            break;
        }
    }
    return offered;
}

QUrl UpdateBaseUrl(const QString& text)
{
    return SecureWebLinkFromText(text);
}

void QCheckUpdate::SetTransferTimeout(int milliseconds)
{
    transferTimeoutMs = milliseconds;
}

void QCheckUpdate::SetCheckDeadline(int milliseconds)
{
    checkDeadlineMs = milliseconds;
}

// Start can finish before the constructor returns, when settings are missing or the address is
// refused. Finished is then emitted before a caller can connect to it, so callers must also look
// at IsFinished after construction.
QCheckUpdate::QCheckUpdate(QWidget* parent, bool userAsked) : QDialog(parent), userAsked_(userAsked)
{
    setObjectName(QStringLiteral("CheckUpdate"));
    hide();
    Start();
}

QNetworkReply* QCheckUpdate::Get(const QUrl& url)
{
    QNetworkRequest request(url);
    // Redirects are followed only to https; certificates are always checked.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // A longer chain of redirects ends the reply with an error, which OnReplyFinished reports as a
    // failed check.
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(transferTimeoutMs);
    // Bypassing the cache keeps an old version file from being paired with a newer signature.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    QNetworkReply* reply = network_->get(request);
    const qint64 limit = url.path().endsWith(QLatin1String(".sig")) ? kMaxSignatureBytes : kMaxVersionFileBytes;
    // Cut off as soon as the answer is, or announces itself, larger than
    // the file can be.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, limit](qint64 received, qint64 total) {
        // The total is -1 while the size is unknown, so then only the bytes received count.
        if (received > limit || total > limit) {
            // Must be set before abort, which emits finished at once: OnReplyFinished reads this
            // mark to tell an oversized answer from a time-out.
            reply->setProperty(kTooLarge, true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, &QCheckUpdate::OnReplyFinished);
    return reply;
}

void QCheckUpdate::Start()
{
    const QString installed = MachineText("Version");
    const QString key = MachineText("UpdatePublicKey");
    const QString link = MachineText("UpdateLink");
    // All three settings are required; if one is missing, the check ends without any network
    // traffic.
    if (link.isEmpty() || key.isEmpty() || installed.isEmpty()) {
        Finish({UpdateResult::Outcome::NotConfigured, {}, {}, {}});
        return;
    }
    const QUrl base = UpdateBaseUrl(link);
    if (!base.isValid()) {
        Finish({UpdateResult::Outcome::Failed, {}, {}, Tr("The update address is not a secure (https) address.")});
        return;
    }
    // The transfer time-out measures only silence: a server that sends a
    // byte now and then would keep the check open for good.
    QTimer::singleShot(checkDeadlineMs, this, &QCheckUpdate::OnDeadline);
    network_ = new QNetworkAccessManager(this);
    network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    // The file names are appended as plain text, and no slash is added here between them and the
    // base.
    const QString baseText = base.toString();
    // Counts the replies still awaited; each one that finishes takes one off, and the last one
    // evaluates the check.
    pending_ = 2;
    fileReply_ = Get(QUrl(baseText + QLatin1String(kVersionFileName)));
    signatureReply_ = Get(QUrl(baseText + QLatin1String(kVersionSignatureName)));
}

void QCheckUpdate::OnReplyFinished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    // Replies aborted by Finish come back here with finished_ already set and are ignored; they
    // are freed with the network manager that owns them.
    if (!reply || finished_) return;
    const bool isFile = reply == fileReply_;
    const qint64 limit = isFile ? kMaxVersionFileBytes : kMaxSignatureBytes;
    // One byte past the limit is enough to show that a body is too long without reading all of it.
    // An aborted reply is closed and gives an empty body.
    const QByteArray body = reply->isOpen() ? reply->read(limit + 1) : QByteArray();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The scheme is tested on the final address, after any redirects.
    const bool ok = reply->error() == QNetworkReply::NoError && status == 200 && body.size() <= limit &&
                    reply->url().scheme() == QLatin1String("https");
    // Only the first failure is kept, so the second reply cannot replace its text.
    if (!ok && failure_.isEmpty()) {
        // Size comes first, because a reply aborted for its size also carries
        // OperationCanceledError and would otherwise be reported as a time-out.
        if (body.size() > limit || reply->property(kTooLarge).toBool())
            failure_ = Tr("The update server sent more than an update file holds.");
        else if (reply->error() == QNetworkReply::OperationCanceledError)
            failure_ = Tr("The update server did not answer in time.");
        else if (reply->error() != QNetworkReply::NoError)
            failure_ = reply->errorString();
        else
            failure_ = Tr("The update server answered with status %1.").arg(status);
    }
    (isFile ? file_ : signature_) = body;
    (isFile ? fileReply_ : signatureReply_) = nullptr;
    // Deletion is deferred because the reply is still emitting the signal that called this slot.
    reply->deleteLater();
    if (--pending_ > 0) return;

    if (!failure_.isEmpty()) {
        Finish({UpdateResult::Outcome::Failed, {}, {}, failure_});
        return;
    }
    // Not one line is read before the signature holds.
    if (!VerifyUpdateSignature(file_, signature_, MachineText("UpdatePublicKey"))) {
        Finish({UpdateResult::Outcome::Failed, {}, {}, Tr("The update information is not signed correctly.")});
        return;
    }
    // The first two lines are versions and the third is the download page; missing lines read as
    // empty.
    const QStringList lines = QString::fromUtf8(file_).split(QLatin1Char('\n'));
    const auto line = [&lines](int i) { return i < lines.size() ? lines.at(i) : QString(); };
    const QString offered = OfferedVersion(line(0), line(1), MachineText("Version"));
    if (offered.isEmpty()) {
        Finish({UpdateResult::Outcome::UpToDate, {}, {}, {}});
        return;
    }
    // A third line that is no https address leaves the page invalid; the offer still opens, but
    // its Update button then opens no page.
    Finish({UpdateResult::Outcome::Newer, offered, SecureWebLinkFromText(line(2)), {}});
}

// The timer is not stopped when a check ends early; its late call does nothing, since Finish
// returns once finished_ is set.
void QCheckUpdate::OnDeadline()
{
    Finish({UpdateResult::Outcome::Failed, {}, {}, Tr("The update server did not answer in time.")});
}

void QCheckUpdate::Finish(UpdateResult result)
{
    if (finished_) return;
    // Set before the aborts below, as they emit finished and re-enter OnReplyFinished.
    finished_ = true;
    result_ = std::move(result);
    if (network_) {
        for (QNetworkReply* reply : {fileReply_, signatureReply_})
            if (reply) reply->abort();
        fileReply_ = signatureReply_ = nullptr;
    }
    switch (result_.outcome) {
    case UpdateResult::Outcome::Newer:
        // The offer opens for silent checks too. As a child of this widget, it is destroyed along
        // with the check.
        offer_ = new QShowUpdate(this, result_.version, result_.downloadPage);
        offer_->show();
        break;
    case UpdateResult::Outcome::UpToDate:
        if (userAsked_) message_ = Tr("No update available.");
        break;
    case UpdateResult::Outcome::NotConfigured:
        // Nothing was asked of any server: saying "no update" would claim a
        // check that did not happen.
        if (userAsked_)
            message_ = Tr("The check for updates failed: %1")
                           .arg(Tr("no update address or signing key is set up on this computer."));
        break;
    case UpdateResult::Outcome::Failed:
        if (userAsked_) message_ = Tr("The check for updates failed: %1").arg(result_.failure);
        break;
    }
    // Emitted last, so that a connected slot finds the result, message and offer in place.
    emit Finished();
}

QShowUpdate::QShowUpdate(QWidget* parent, const QString& version, const QUrl& downloadPage)
    : FramelessDialog(parent), downloadPage_(downloadPage)
{
    setObjectName(QStringLiteral("ShowUpdateAvail"));
    {
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(254, 254, 254));
        setPalette(p);
        setAutoFillBackground(true);
    }
    frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Plain);
    {
        // A plain box frame draws its line in the WindowText colour, so this sets the grey of the
        // border.
        QPalette p = frame->palette();
        p.setColor(QPalette::WindowText, QColor(150, 150, 150));
        frame->setPalette(p);
    }
    CentralFrame = new QFrame(frame);
    CentralFrame->setObjectName(QStringLiteral("CentralFrame"));
    CentralFrame->setFrameShape(QFrame::StyledPanel);
    CentralFrame->setFrameShadow(QFrame::Raised);
    // Created before its siblings so that it stays beneath them: it is the background picture, and
    // the text and buttons lie over it.
    label_2 = new QLabel(CentralFrame);
    label_2->setObjectName(QStringLiteral("label_2"));
    label_2->setScaledContents(true);
    label = new QLabel(Tr("Brisnel Kelvarinthos Windows"), CentralFrame);
    label->setObjectName(QStringLiteral("label"));
    label->setWordWrap(true);
    label->setFont(KitFont(QStringLiteral("Segoe UI"), 10, QFont::Bold));
    textEdit = new QTextEdit(CentralFrame);
    textEdit->setObjectName(QStringLiteral("textEdit"));
    textEdit->setReadOnly(true);
    textEdit->setFont(KitFont(QStringLiteral("Segoe UI"), 10));
    textEdit->setFrameShape(QFrame::StyledPanel);
    UpdateButton = new QPushButton(Tr("Update"), CentralFrame);
    UpdateButton->setObjectName(QStringLiteral("UpdateButton"));
    CancelButton = new QPushButton(Tr("Cancel"), CentralFrame);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    for (QPushButton* b : {UpdateButton, CancelButton}) b->setFont(KitFont(QStringLiteral("Segoe UI"), 10));

    setFixedSize(ScaledSize(490, 400));
    SetScaledFixedSize(frame, 490, 400);
    // The 43 units left of the 400 are the room for the title strip above.
    SetScaledFixedSize(CentralFrame, 490, 357);
    SetScaledGeometry(label_2, 0, 0, 490, 355);
    SetScaledGeometry(label, 150, 10, 321, 54);
    SetScaledGeometry(textEdit, 150, 70, 322, 181);
    SetScaledGeometry(UpdateButton, 276, 300, 91, 31);
    SetScaledGeometry(CancelButton, 380, 300, 91, 31);
    label_2->setPixmap(SetPixmap(QStringLiteral(":/images/RecoverPage/96-DPI/img_SoftwareUpdate.png")));

    setWindowTitle(Tr("Brisnel Kelvarinthos Windows"));
    connect(UpdateButton, &QPushButton::clicked, this, &QShowUpdate::DownloadApp);
    connect(CancelButton, &QPushButton::clicked, this, &QShowUpdate::CancelDownload);

    // Set as plain text, so nothing in the version string is read as markup.
    textEdit->setPlainText(Tr("A new update ") + version + Tr(" is available. Click Update to proceed further.") +
                           QLatin1Char('\n'));

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desk = screen->availableGeometry();
        // Needs the fixed size set above. An unscaled 490 by 400 window on a 1920 by 1040 work
        // area goes to x 715 and y 270, which is 50 pixels above the middle.
        move((desk.width() - width()) / 2, (desk.height() - height()) / 2 - 50);
    }

    QGridLayout* title = BuildDialogTitleStrip(this, Tr("Update"), TitleStripVariant::Framed);
    auto* layout = BareGrid();
    layout->addLayout(title, 0, 0);
    layout->addWidget(CentralFrame, 1, 0);
    frame->setLayout(layout);
    UpdateButton->setStyleSheet(ButtonLook(QStringLiteral(":/images/Resources/96-DPI/img_MediumButtonActive.png")));
    CancelButton->setStyleSheet(ButtonLook(QStringLiteral(":/images/Resources/96-DPI/img_MediumButton.png")));
}

void QShowUpdate::DownloadApp()
{
    // The new version is installed from its download page, in the browser:
    // the program fetches and starts no installer itself. Only a signed
    // https page is opened.
    hide();
    if (downloadPage_.isValid() && downloadPage_.scheme() == QLatin1String("https"))
        QDesktopServices::openUrl(downloadPage_);
}

void QShowUpdate::CancelDownload()
{
    close();
}
