#pragma once
// What the preview pane's window tests share: the application state a
// results window starts from, tearing that window down, and selecting a row
// until its preview copy has ended.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <functional>

#include "tests/results/window/ScanResultsTestSupport.h"
#include "ui/kit/ResultTrees.h"

namespace previewtest {

// The application as a fresh results page finds it: scale 1, no disc, no
// image, one category, the results window's services registered.
inline void ResetForResults()
{
    GlobalApp& g = App();
    g.UiScale = 1.0f;
    g.DiscSourceFlag = 0;
    g.ImageMode = 0;
    g.RecoveryCategoryFlags = {1, 0, 0, 0, 0, 0, 0, 0};
    g.BuildSelectedExtensionList();
    Services() = ServiceMakers{};
    RegisterResultsServices();
}

// Tears the results window down (preview worker, player, private folder)
// and deletes it.
inline void DeleteResultsWindow()
{
    GlobalApp& g = App();
    if (auto* w = qobject_cast<ScanResults*>(g.ResultsWindow)) {
        w->TearDownPage();
        delete w;
    }
    g.ResultsWindow = nullptr;
}

// Selects the first row named `name` and waits while the preview copy runs
// (and while `busy` says so, when given); false when no row has that name or
// the preview is still busy after `timeoutMs`.
inline bool SelectRowAndWait(ScanResults* w, const QString& name, int timeoutMs = 20000,
                             const std::function<bool()>& busy = {})
{
    const auto working = [&] { return w->PreviewExtracting() || (busy && busy()); };
    FileListModel* model = w->FileList->Model();
    for (int row = 0; row < model->RowCount(); ++row) {
        if (model->Row(row).NameView() != name) continue;
        w->FileList->selectionModel()->select(model->index(row, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QElapsedTimer t;
        t.start();
        while (working() && t.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::processEvents();
        return !working();
    }
    return false;
}

// The picture the pane shows; null when it shows none (the placeholder or
// nothing).
inline QImage ShownPicture(ScanResults* w)
{
    if (!w->PreviewPicture->isVisibleTo(w) || w->PreviewPlaceholder->isVisibleTo(w)) return {};
    return w->PreviewPicture->pixmap().toImage();
}

}  // namespace previewtest
