/*
 * Maps a language name to flags, flags to translation file names, and names to installed
 * translators. One table ties the three steps together: its row index is the flag index. Clear
 * flags lead to the English file, so a name list is never empty.
 */
#include "ui/startup/Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QTranslator>

namespace {

struct Language {
    const char* name;
    const char* qtFile;
    const char* programFile;
};

// In the order of the flags.
constexpr Language kLanguages[6] = {
    {"German", "qt_de", "Gravlin_German"},       {"French", "qt_fr", "Gravlin_French"},
    {"Italian", "qt_it", "Gravlin_Italian"},     {"Spanish", "qt_es", "Gravlin_Spanish"},
    {"Japanese", "qt_ja", "Gravlin_Japanese"},   {"Chinese", "qt_zh_CN", "Gravlin_Chinese"},
};

}  // namespace

// The whole name must match: "french" gives 0,1,0,0,0,0, while "fr" leaves all six clear.
LanguageFlagArray LanguageFlagsFor(const QString& language)
{
    LanguageFlagArray flags{};
    for (std::size_t i = 0; i < flags.size(); ++i)
        if (language.compare(QLatin1String(kLanguages[i].name), Qt::CaseInsensitive) == 0) flags[i] = 1;
    return flags;
}

QStringList TranslatorNames(const LanguageFlagArray& flags)
{
    // Returns at the first set flag, so with both French and Spanish set only the French pair is
    // loaded.
    for (std::size_t i = 0; i < flags.size(); ++i)
        if (flags[i])
            return {QString::fromLatin1(kLanguages[i].qtFile), QString::fromLatin1(kLanguages[i].programFile)};
    return {QStringLiteral("Gravlin_English")};
}

QString TranslationFolder(const QString& appDir)
{
    return QDir(appDir).filePath(QStringLiteral("Translation"));
}

std::vector<std::unique_ptr<QTranslator>> InstallTranslators(QCoreApplication& app, const LanguageFlagArray& flags,
                                                             const QString& folder)
{
    std::vector<std::unique_ptr<QTranslator>> translators;
    // Qt asks the translator installed last first, so the program's own texts win over Qt's where
    // both translate the same one.
    for (const QString& name : TranslatorNames(flags)) {
        auto translator = std::make_unique<QTranslator>();
        // A missing file leaves the translator empty; it is installed all
        // the same and translates nothing.
        (void)translator->load(name, folder);
        app.installTranslator(translator.get());
        // The application keeps only a plain pointer, and a translator removes itself when
        // destroyed; dropping the returned vector would undo the translation.
        translators.push_back(std::move(translator));
    }
    return translators;
}
