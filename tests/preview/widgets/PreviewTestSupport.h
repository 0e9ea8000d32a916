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

using resultstest::DeleteResultsWindow;
using resultstest::ResetForResults;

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
