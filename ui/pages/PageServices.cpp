#include "ui/pages/PageServices.h"

#include <QCoreApplication>
#include <QWidget>

#include "devices/GlobalApp.h"
#include "ui/kit/MessageBoxes.h"

ServiceMakers& Services()
{
    static ServiceMakers makers;
    return makers;
}

namespace {

QString NotAvailableText()
{
    return QCoreApplication::translate("PageServices", "This feature is not available yet.");
}

}  // namespace

void ShowNotAvailable()
{
    ShowSmallMessage(NotAvailableText(), 2);
}

QDialog* MakeNotAvailableDialog(QWidget* parent)
{
    auto* box = new ExtendedSmallMessageDlg(parent);
    WriteSmallMessage(*box, NotAvailableText(), 2);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

QWidget* RecreateResultsWindow(QObject* caller)
{
    if (!Services().ResultsWindow) return nullptr;
    GlobalApp& g = App();
    if (QObject* old = g.ResultsWindow) {
        g.ResultsWindow = nullptr;
        if (g.ResultsWindowInstance == old) g.ResultsWindowInstance = nullptr;
        QObject::disconnect(old, nullptr, nullptr, nullptr);
        if (auto* service = AsService<ScanResultsService>(old)) service->TearDownPage();
        old->deleteLater();
    }
    QWidget* window = Services().ResultsWindow();
    g.ResultsWindow = window;
    if (!window) return nullptr;
    if (auto* service = AsService<ScanResultsService>(window)) service->SetupScanningPage();
    QObject::connect(window, SIGNAL(OnGoBack()), caller, SLOT(OnThisPage()));
    return window;
}
