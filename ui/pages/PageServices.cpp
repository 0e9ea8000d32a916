/*
 * Connects the pages to parts of the program they know only through registered makers and role
 * interfaces. The makers live in one shared table, and the objects made from them are looked up in
 * GlobalApp and cast to the role a page needs. When a maker or page is absent, the user gets a
 * message or the caller gets a null result. Handing over follows one pattern: the opener hides,
 * the next page shows, and the Back signal is tied to the opener's OnThisPage() slot. The drive
 * list can also be rebuilt here behind a progress dialog.
 */
#include "ui/pages/PageServices.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include "devices/DriveList.h"
#include "devices/GlobalApp.h"
#include "devices/OpticalInfo.h"
#include "imaging/ImageSource.h"
#include "ui/kit/BusyDialogs.h"
#include "ui/kit/MessageBoxes.h"
#include "ui/kit/PageWindowFrame.h"

// The table is made on the first call, so parts may register their makers during static
// initialisation without depending on its order.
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
    // The dialog frees itself on closing, so the caller must not delete it or use it after that.
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

QWidget* RecreateResultsWindow(QObject* caller, ResultsWindowUse use)
{
    // Both refusals, no maker and a busy worker, come before the old window is touched, so a null
    // from either leaves it in place.
    if (!Services().ResultsWindow) return nullptr;
    GlobalApp& g = App();
    // No window is torn down while a worker runs (a save of files or of the
    // scan state may still be writing for it).
    if (g.WorkerBusy()) {
        ShowMediumMessage(QCoreApplication::translate("PageServices", "Application Running."),
                          QCoreApplication::translate("PageServices", "Please halt the current process to continue."));
        return nullptr;
    }
    if (QObject* old = g.ResultsWindow) {
        if (use == ResultsWindowUse::Resume) {
            if (auto* service = AsService<ScanResultsService>(old)) service->ResetResultsAndPreview();
        }
        // The shared pointers are cleared before the teardown, so code that looks up the results
        // window meanwhile finds none instead of a dying one.
        g.ResultsWindow = nullptr;
        if (g.ResultsWindowInstance == old) g.ResultsWindowInstance = nullptr;
        // Cuts every signal of the old window, so nothing emitted during its teardown can bring a
        // page back on screen.
        QObject::disconnect(old, nullptr, nullptr, nullptr);
        if (auto* service = AsService<ScanResultsService>(old)) service->TearDownPage();
        // Deletion waits for the event loop, because this call may have started in a slot that the
        // old window itself triggered.
        old->deleteLater();
    }
    QWidget* window = Services().ResultsWindow();
    // Stored even when the maker gives null; the old window is already gone by then, so null is
    // the true state.
    g.ResultsWindow = window;
    if (!window) return nullptr;
    if (auto* service = AsService<ScanResultsService>(window)) service->SetupScanningPage();
    if (use == ResultsWindowUse::Resume)
        QObject::connect(window, SIGNAL(OnGoResultBack()), caller, SLOT(OnThisPage()));
    else
        QObject::connect(window, SIGNAL(OnGoBack()), caller, SLOT(OnThisPage()));
    return window;
}

bool ShowLostVolumeSearch(QWidget* opener)
{
    QObject* page = App().LostPartitionPage;
    auto* search = AsService<LostPartitionService>(page);
    auto* window = qobject_cast<QWidget*>(page);
    // Both casts must succeed: the page has to implement the search role and be a widget that can
    // be shown. A null page fails both.
    if (!search || !window) {
        ShowNotAvailable();
        return false;
    }
    if (auto* frame = qobject_cast<PageWindowFrame*>(opener)) frame->CloseFlatMenu();
    if (opener) opener->hide();
    window->show();
    // The reset clears the volumes of an earlier search before the lists are filled for the
    // present source.
    search->ResetSearchPage();
    search->RefreshDiskLists(1);
    if (auto* frame = qobject_cast<PageWindowFrame*>(page)) frame->OpenFlatMenu();
    if (opener) ConnectBackTo(page, opener);
    return true;
}

bool SearchImageForLostVolumes(QWidget* opener, const QString& imagePath)
{
    // Checked before SelectWholeImage, so the chosen source does not change when there is no page
    // to search it.
    if (!AsService<LostPartitionService>(App().LostPartitionPage)) {
        ShowNotAvailable();
        return false;
    }
    const ImageCheck check = SelectWholeImage(imagePath);
    if (check != ImageCheck::Ok) {
        ShowSmallMessage(QCoreApplication::translate("PageServices", "The image %1 cannot be searched: %2.")
                             .arg(imagePath, ImageCheckText(check)),
                         2);
        return false;
    }
    return ShowLostVolumeSearch(opener);
}

void ConnectBackTo(QObject* page, QObject* opener, const char* signal)
{
    // The null receiver drops every connection of this signal, whoever made it. Without this, a
    // page opened first from A and then from B would show both on Back.
    QObject::disconnect(page, signal, nullptr, nullptr);
    QObject::connect(page, signal, opener, SLOT(OnThisPage()));
}

void RebuildDriveListBehind(ProgressDlg* dialog)
{
    const auto tr = [](const char* text) { return QCoreApplication::translate("PageServices", text); };
    dialog->progressBar->reset();
    dialog->progressBar->setRange(0, 3);
    dialog->InfoLabel->setText(tr("Refreshing drive list, Please wait..."));
    if (dialog->TitleLabel) dialog->TitleLabel->setText(tr("Refreshing"));
    dialog->StartBusyAnimation();
    dialog->show();
    dialog->progressBar->setValue(1);
    {
        // The block ends the builder's life before the next step is reported and the optical discs
        // are read.
        CCreateDiskDriveList builder;
        builder.BuildDriveList();
    }
    dialog->progressBar->setValue(2);
    ReplaceOpticalInfo();
    dialog->progressBar->setValue(3);
    dialog->StopBusyAnimation();
    dialog->hide();
}
