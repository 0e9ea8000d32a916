#include "scanstate/widgets/SaveScanDialog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileDialog>

#include "devices/GlobalApp.h"
#include "scanstate/SavedScanHistory.h"

namespace {

std::function<QString(QWidget*, const QString&)>& chooserHook()
{
    static std::function<QString(QWidget*, const QString&)> chooser;
    return chooser;
}

}  // namespace

void SetSaveScanPathChooser(std::function<QString(QWidget*, const QString&)> chooser)
{
    chooserHook() = std::move(chooser);
}

QString AskSaveScanPath(QWidget* parent)
{
    const QString start = DefaultSaveScanPath(QDateTime::currentDateTime());
    QString path;
    if (chooserHook()) {
        path = chooserHook()(parent, start);
    } else {
        const auto& f = App().LanguageFlags;
        QFileDialog::Options options;
        if (f[0] || f[1] || f[2] || f[3] || f[5]) options |= QFileDialog::DontUseNativeDialog;
        path = QFileDialog::getSaveFileName(parent, QCoreApplication::translate("ScanResults", "SaveScanInformation"),
                                            start, QStringLiteral("(*.DAT)"), nullptr, options);
    }
    return path.isEmpty() ? QString() : WithDatExtension(path);
}
