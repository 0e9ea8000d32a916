#include "ui/kit/WebLinks.h"

#include <QDesktopServices>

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
