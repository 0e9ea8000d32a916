#include "scanstate/widgets/SaveScanDialog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>

#include "devices/GlobalApp.h"
#include "imaging/widgets/ImagingParts.h"
#include "scanstate/SavedScanHistory.h"

namespace {

std::function<QString(QWidget*, const QString&)>& chooserHook()
{
    static std::function<QString(QWidget*, const QString&)> chooser;
    return chooser;
}

std::function<bool(QWidget*, const QString&, const QString&)>& questionHook()
{
    static std::function<bool(QWidget*, const QString&, const QString&)> question;
    return question;
}

QString choosePath(QWidget* parent, const QString& start)
{
    if (chooserHook()) return chooserHook()(parent, start);
    const auto& f = App().LanguageFlags;
    // The file dialog would ask about the name as typed, before ".DAT" is
    // added: the question is asked here, about the file that is written.
    QFileDialog::Options options = QFileDialog::DontConfirmOverwrite;
    if (f[0] || f[1] || f[2] || f[3] || f[5]) options |= QFileDialog::DontUseNativeDialog;
    return QFileDialog::getSaveFileName(parent, QCoreApplication::translate("ScanResults", "SaveScanInformation"),
                                        start, QStringLiteral("(*.DAT)"), nullptr, options);
}

bool replaceExisting(QWidget* parent, const QString& path)
{
    const QString heading =
        QCoreApplication::translate("ScanResults", "%1 already exists.").arg(QFileInfo(path).fileName());
    const QString text = QCoreApplication::translate("ScanResults", "Do you want to replace it?");
    if (questionHook()) return questionHook()(parent, heading, text);
    return AskYesNo(parent, heading, text);
}

}  // namespace

void SetSaveScanPathChooser(std::function<QString(QWidget*, const QString&)> chooser)
{
    chooserHook() = std::move(chooser);
}

void SetSaveScanReplaceQuestion(std::function<bool(QWidget*, const QString&, const QString&)> question)
{
    questionHook() = std::move(question);
}

QString AskSaveScanPath(QWidget* parent)
{
    QString start = DefaultSaveScanPath(QDateTime::currentDateTime());
    for (;;) {
        const QString chosen = choosePath(parent, start);
        if (chosen.isEmpty()) return QString();
        const QString path = WithDatExtension(chosen);
        // A link counts as taken too, even one whose target is gone.
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink()) return path;
        if (replaceExisting(parent, path)) return path;
        // Not replaced: the dialog again, at the name given.
        start = path;
    }
}
