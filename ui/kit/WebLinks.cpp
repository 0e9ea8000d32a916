/*
 * Turns text into URLs fit for the desktop to open, and opens them. Each open call goes through
 * its matching check first, and the https check builds on the http-or-https one, so a rule added
 * to WebLinkFromText holds for both.
 */
#include "ui/kit/WebLinks.h"

#include <QDesktopServices>
#include <QRegularExpression>

QUrl WebLinkFromText(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return QUrl();
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return QUrl();
    return url;
}

bool OpenWebLink(const QString& text)
{
    const QUrl url = WebLinkFromText(text);
    if (!url.isValid()) return false;
    return QDesktopServices::openUrl(url);
}

QUrl SecureWebLinkFromText(const QString& text)
{
    const QUrl url = WebLinkFromText(text);
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("https")) return QUrl();
    return url;
}

bool OpenSecureWebLink(const QString& text)
{
    const QUrl url = SecureWebLinkFromText(text);
    if (!url.isValid()) return false;
    return QDesktopServices::openUrl(url);
}

QUrl MailLinkFromAddress(const QString& address)
{
    // The pattern is anchored at both ends, so one character outside the sets refuses the whole
    // address: "a@b?cc=c" gives an invalid QUrl.
    static const QRegularExpression plain(
        QStringLiteral("^[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*$"));
    const QString text = address.trimmed();
    if (!plain.match(text).hasMatch()) return QUrl();
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(text);
    return url.isValid() ? url : QUrl();
}
