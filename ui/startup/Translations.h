#pragma once
// The interface language and its translators. The language is chosen when
// the program is built (LanguageFlags, German, French, Italian, Spanish,
// Japanese, Chinese; none set: English); the translations are .qm files in
// the folder "Translation" beside the program.

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QCoreApplication;
class QTranslator;

using LanguageFlagArray = std::array<std::uint8_t, 6>;

// The flags of a language name ("English", "German", ...; case ignored);
// all clear for English and for a name that is no language of the program.
LanguageFlagArray LanguageFlagsFor(const QString& language);

// The translator base names for the flags, in load order: Qt's own then the
// program's ("qt_de", "Gravlin_German"); for English only "Gravlin_English".
// The first set flag in the order German, French, Italian, Spanish,
// Japanese, Chinese decides.
QStringList TranslatorNames(const LanguageFlagArray& flags);

// The folder the translations are read from.
QString TranslationFolder(const QString& appDir);

// Loads the translators of the flags from the folder and installs them in
// the application, whether or not their files were found; the caller keeps
// them alive while the application runs.
std::vector<std::unique_ptr<QTranslator>> InstallTranslators(QCoreApplication& app, const LanguageFlagArray& flags,
                                                             const QString& folder);
