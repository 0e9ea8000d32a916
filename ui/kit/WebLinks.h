#pragma once
// Opening web pages named in the settings.

#include <QString>
#include <QUrl>

// The address as a web link: a well-formed absolute http or https URL with
// a host, or an invalid QUrl for anything else (other schemes, relative or
// malformed text).
QUrl WebLinkFromText(const QString& text);

// Hands a well-formed http or https address to the desktop's browser;
// returns false, opening nothing, for any other text.
bool OpenWebLink(const QString& text);
