// Documents in the preview pane: text and HTML in the text view, PDF files
// page by page, office files converted to PDF by LibreOffice first.

#include <QFile>
#include <QLabel>
#include <QMovie>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBrowser>
#include <initializer_list>

#include "preview/OfficeConversion.h"
#include "preview/widgets/PreviewDocument.h"
#include "results/window/ScanResults.h"
#include "ui/kit/KitScale.h"

// Call once, before any office file is previewed: StartOfficeConversion uses the converter without
// a null check. A second call would connect the page buttons twice, so that one click turned two
// pages. The window is the converter's parent and deletes it.
void ScanResults::ConnectDocumentPreview()
{
    OfficeConversion = new OfficeConverter(this);
    connect(OfficeConversion, &OfficeConverter::Finished, this, &ScanResults::OnOfficeConverted);
    connect(PdfPreviousButton, &QPushButton::clicked, this, &ScanResults::ShowPDFPreviousPage);
    connect(PdfNextButton, &QPushButton::clicked, this, &ScanResults::ShowPDFNextPage);
}

void ScanResults::ReleaseDocumentPreview()
{
    // Zeroed before Cancel, so that a Finished signal arriving during or after the cancel is
    // dropped by OnOfficeConverted instead of filling the pane again.
    officeSerial_ = 0;
    if (OfficeConversion) OfficeConversion->Cancel();
    PdfPreview.Close();
    PdfPreviewPage = 0;
    PdfPreviewPageCount = 0;
}

// Makes one of the four pane widgets visible and hides the other three. The loading movie is
// stopped first, so it does not keep running behind whatever replaces it.
void ScanResults::ShowOnlyInPane(QWidget* shown)
{
    if (PreviewLoadingMovie) PreviewLoadingMovie->stop();
    for (QWidget* w : std::initializer_list<QWidget*>{PreviewPlaceholder, PreviewPicture, DocumentPreview, PdfPageBar})
        w->setVisible(w == shown);
    // The parts of the page bar may have been hidden one by one, and showing the parent does not
    // bring back a child hidden explicitly.
    if (shown == PdfPageBar)
        for (QWidget* w : std::initializer_list<QWidget*>{PdfPreviousButton, PdfNextButton, PdfPageLabel, PdfScrollArea,
                                                          PdfPageImage})
            w->show();
}

void ScanResults::ShowDocumentFile(const QString& path)
{
    // The kind comes from previewName_, not from the path of the copy that is opened.
    switch (ClassifyDocument(previewName_)) {
    case DocumentKind::Text: ShowTextDocument(path, false); break;
    case DocumentKind::Html: ShowTextDocument(path, true); break;
    case DocumentKind::Pdf: ShowPdfDocument(path); break;
    case DocumentKind::Office: StartOfficeConversion(path); break;
    }
}

void ScanResults::ShowTextDocument(const QString& path, bool html)
{
    // The whole text must be in memory before DeleteFiles below removes the file it came from.
    const QString text = ReadPreviewText(path, html);
    // The copy has been read: it goes at once.
    PreviewFiles.DeleteFiles();
    DocumentPreview->clear();
    if (html) DocumentPreview->setHtml(text);
    else DocumentPreview->setPlainText(text);
    ShowOnlyInPane(DocumentPreview);
}

void ScanResults::ShowPdfDocument(const QString& path)
{
    // Pages count from 1, and 0 means no document. Both fields are cleared before loading, so
    // after a failed load the page buttons and RenderPdfPreviewPage do nothing.
    PdfPreviewPage = 0;
    PdfPreviewPageCount = 0;
    if (!PdfPreview.Load(path)) {
        // Locked, damaged or empty: nothing of the page bar stays.
        PdfPageLabel->clear();
        PdfPageImage->clear();
        ShowNoPreviewImage();
        return;
    }
    PdfPreviewPage = 1;
    PdfPreviewPageCount = std::uint32_t(PdfPreview.Count());
    ShowOnlyInPane(PdfPageBar);
    RenderPdfPreviewPage();
    // A new document opens at the top left of its first page.
    PdfScrollArea->verticalScrollBar()->setValue(0);
    PdfScrollArea->horizontalScrollBar()->setValue(0);
}

void ScanResults::RenderPdfPreviewPage()
{
    // Page 0, or a page past the count, is never passed to Render.
    if (!PdfPreview.Loaded() || PdfPreviewPage < 1 || PdfPreviewPage > PdfPreviewPageCount) return;
    const QImage page = PdfPreview.Render(int(PdfPreviewPage));
    PdfPageImage->setAlignment(Qt::AlignCenter);
    // A page that cannot be drawn shows the no-preview image in its place;
    // the other pages can still be turned to.
    PdfPageImage->setPixmap(page.isNull() ? SetPixmap(QStringLiteral(":/images/Resources/96-DPI/NoPreview.png"))
                                          : QPixmap::fromImage(page));
    // The label and buttons follow from the same two numbers: page 1 of 5 reads "1 of 5", with
    // Previous disabled and Next enabled; on page 5 it is the reverse.
    PdfPageLabel->setText(QString::number(PdfPreviewPage) + tr(" of ") + QString::number(PdfPreviewPageCount));
    PdfPreviousButton->setEnabled(PdfPreviewPage > 1);
    PdfNextButton->setEnabled(PdfPreviewPage < PdfPreviewPageCount);
}

void ScanResults::ShowPDFPreviousPage()
{
    if (!PdfPreview.Loaded() || PdfPreviewPage <= 1) return;
    --PdfPreviewPage;
    RenderPdfPreviewPage();
}

void ScanResults::ShowPDFNextPage()
{
    // With nothing loaded both numbers are 0, and on the last page, such as 5 of 5, they are
    // equal; neither case moves on.
    if (!PdfPreview.Loaded() || PdfPreviewPage >= PdfPreviewPageCount) return;
    ++PdfPreviewPage;
    RenderPdfPreviewPage();
}

void ScanResults::StartOfficeConversion(const QString& path)
{
    const QString folder = PreviewFiles.Path();
    if (folder.isEmpty()) {
        ShowNoPreviewImage();
        return;
    }
    // The PDF goes with the copy at the next preview, whatever the
    // conversion leaves.
    PreviewFiles.TrackFile(OfficeConverter::PdfPathFor(path, folder));
    ShowPreviewLoading();
    // The serial identifies the conversion this preview waits for; OnOfficeConverted compares it
    // with the one reported.
    officeSerial_ = OfficeConversion->Start(path, folder, folder + QStringLiteral("/office-profile"));
}

void ScanResults::OnOfficeConverted(quint64 serial, OfficeConverter::Result result, const QString& pdf)
{
    // If conversion 7 reports after 8 was started, 7 is not 8 and its PDF is ignored. The test for
    // 0 drops every report while no conversion is awaited.
    if (serial != officeSerial_ || !officeSerial_) return;
    officeSerial_ = 0;
    if (result == OfficeConverter::Result::Converted) ShowPdfDocument(pdf);
    else if (result == OfficeConverter::Result::NotInstalled) ShowOfficeMissing();
    else ShowNoPreviewImage();
}

void ScanResults::ShowOfficeMissing()
{
    ShowOnlyInPane(PreviewPlaceholder);
    PreviewPlaceholder->setWordWrap(true);
    PreviewPlaceholder->setAlignment(Qt::AlignCenter);
    PreviewPlaceholder->setText(tr("Office documents are previewed through LibreOffice, which is not installed."));
}
