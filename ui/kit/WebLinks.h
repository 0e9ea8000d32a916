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

// The address as a secure web link: as WebLinkFromText, https only.
QUrl SecureWebLinkFromText(const QString& text);

// Hands a well-formed https address to the desktop's browser; returns
// false, opening nothing, for any other text (plain http included).
bool OpenSecureWebLink(const QString& text);

// "mailto:" and a plain mail address (name@host, no scheme, path, query or
// further header), or an invalid QUrl for anything else.
QUrl MailLinkFromAddress(const QString& address);
