#pragma once
// The file extensions of the recovery categories the home page offers, and
// the extension tests built on them.
//
// Extensions are upper case and carry no dot. The tables keep a fixed order:
// the selected-extension list is built from them in that order.

#include <QStringList>

const QStringList& OfficeExtensions();  // 72 entries
const QStringList& EmailExtensions();   // 11 entries
const QStringList& PhotoExtensions();   // 60 entries
const QStringList& AudioExtensions();   // 26 entries
const QStringList& VideoExtensions();   // 36 entries
