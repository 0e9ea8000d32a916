// GlobalApp::ResetSession: what a page's close handling releases before the
// application leaves its event loop.

#include <QDir>
#include <QFile>
#include <QMetaMethod>
#include <QStandardPaths>

#include "devices/GlobalApp.h"
#include "store/FoundItemStore.h"

namespace {

// Calls the object's invokable method with that signature, when it has one.
// Scanners and pages are held as QObject*, so what they do on release is
// reached through their meta-object.
void invokeIfPresent(QObject* object, const char* signature)
{
    const QMetaObject* meta = object->metaObject();
    const int index = meta->indexOfMethod(signature);
    if (index >= 0) meta->method(index).invoke(object, Qt::DirectConnection);
}

// The newest-instance pointers must not outlive the object they name.
void forgetInstance(GlobalApp& g, const QObject* object)
{
    for (QObject** p : {&g.ResultsWindowInstance, &g.HomeWindowInstance, &g.DriveListPageInstance,
                        &g.CreateImagePageInstance, &g.CreatingImageWindowInstance, &g.RecoveryFromImageInstance,
                        &g.LostPartitionPageInstance, &g.ResumeRecoveryInstance, &g.RaidRecoveryInstance})
        if (*p == object) *p = nullptr;
}

void deleteNow(GlobalApp& g, QObject*& pointer)
{
    QObject* object = pointer;
    pointer = nullptr;
    if (!object) return;
    forgetInstance(g, object);
    delete object;
}

void deleteOpticalScanner(GlobalApp& g, QObject*& pointer)
{
    if (pointer) invokeIfPresent(pointer, "FreeScanLists()");
    deleteNow(g, pointer);
}

// Empties the found-item store's per-session indexes: the dynamic file-type
// table, the parent and child maps, the type list and the category and type
// maps. The records, the id index and the other sets stay as they are.
void resetStoreSessionIndexes()
{
    App().Store().ResetSessionIndexes();
}

void removeConversionScript(const QString& folder)
{
    if (folder.isEmpty()) return;
    const QString path = QDir(folder).filePath(QStringLiteral("cnvdoc.vbs"));
    if (QFile::exists(path)) QFile::remove(path);
}

}  // namespace

void GlobalApp::ResetSession(int callerPageId)
{
    deleteNow(*this, FatScanner);
    deleteNow(*this, ExFatScanner);
    deleteNow(*this, NtfsScanner);

    deleteOpticalScanner(*this, CdScanner);
    deleteOpticalScanner(*this, UdfScanner);
    deleteOpticalScanner(*this, HfsScanner);

    if (callerPageId != PageResults && ResultsWindow) {
        QObject* window = ResultsWindow;
        ResultsWindow = nullptr;
        forgetInstance(*this, window);
        QObject::disconnect(window, nullptr, nullptr, nullptr);
        invokeIfPresent(window, "TearDownPage()");
        window->deleteLater();
    }

    if (callerPageId != PageLostPartition) deleteNow(*this, LostPartitionPage);
    if (callerPageId != PageDriveSelection) deleteNow(*this, DriveListPage);
    if (callerPageId != PageHome) deleteNow(*this, HomeWindow);
    if (callerPageId != PageCreateImage) deleteNow(*this, CreateImagePage);

    SelectedExtensionList.clear();

    resetStoreSessionIndexes();

    // The document preview writes the script into the Documents folder;
    // older runs may have left one in the temporary folder.
    removeConversionScript(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    removeConversionScript(QDir::tempPath());
}
