#pragma once
// Showing documents in the preview pane: text, HTML and PDF pages.
//
// Text is read up to kPreviewTextLimit bytes and shown as plain text, so a
// file that looks like markup shows its tags. HTML is decoded by the
// charset its page declares and shown by PreviewTextBrowser, which loads
// no resource of any kind (no image, no style sheet, local or remote) and
// follows no link: a found page cannot make the window read a device file
// or open a connection.
//
// PdfPages keeps one document loaded while its pages are turned (Poppler)
// and renders one page at a time into an image, bounded in pixels: a page
// whose media box would pass kMaxPdfPagePixels at the pane's resolution is
// rendered at a lower one. A locked (encrypted) or unreadable document is
// refused at load; nothing is ever called on a document that failed.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QTextBrowser>
#include <cstdint>
#include <memory>

namespace Poppler {
class Document;
}

// Bytes of a text or HTML file the pane reads and shows.
constexpr qint64 kPreviewTextLimit = 1 << 20;
// Pages are rendered at this resolution (dots per inch) ...
constexpr double kPdfPageDpi = 80.0;
// ... unless the page would have more pixels than this, or a side longer
// than kMaxPdfPageSide.
constexpr qint64 kMaxPdfPagePixels = 8'000'000;
constexpr int kMaxPdfPageSide = 16384;

// The text of a document file, at most `limit` bytes of it; empty when the
// file cannot be read. Text is taken as UTF-8; HTML by the encoding its
// byte-order mark or its charset declaration names (UTF-8 when neither
// does or the name is unknown).
// Bytes of a found document copied for the pane: text and HTML up to the
// limit above, PDF and office files whole.
std::uint64_t DocumentCopyBytes(const QString& name, std::uint64_t size);
QString ReadPreviewText(const QString& path, bool html, qint64 limit = kPreviewTextLimit);
QString DecodeHtml(const QByteArray& bytes);

class PreviewTextBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit PreviewTextBrowser(QWidget* parent = nullptr);
    // Nothing is ever loaded.
    QVariant loadResource(int type, const QUrl& name) override;

protected:
    // A link that is clicked leads nowhere.
    void doSetSource(const QUrl& name, QTextDocument::ResourceType type) override;
};

// The size in pixels a page of `points` is rendered at, and the
// resolution used (kPdfPageDpi or less for a huge page); an empty size for
// a page without a usable size.
QSize PdfRenderSize(QSizeF points, double* dpi = nullptr);

class PdfPages {
public:
    PdfPages();
    ~PdfPages();
    PdfPages(const PdfPages&) = delete;
    PdfPages& operator=(const PdfPages&) = delete;

    // Loads the document (the previous one is closed first). False when it
    // cannot be opened, is locked by a password or has no page.
    bool Load(const QString& path);
    void Close();
    bool Loaded() const { return doc_ != nullptr; }
    // Pages of the loaded document, 0 when none is loaded.
    int Count() const;
    // Page `page` (from 1) rendered, bounded as above; a null image when
    // there is no such page or it cannot be rendered.
    QImage Render(int page) const;

private:
    std::unique_ptr<Poppler::Document> doc_;
};
