/*
 * Turns copied documents into what the preview pane shows: decoded text, HTML in a browser that
 * loads nothing, or PDF pages as images. DocumentCopyBytes says how much of a found file to copy,
 * and ReadPreviewText decodes the copy. For a PDF, Load must succeed before Render gives an image,
 * and PdfRenderSize bounds each page.
 */
#include "preview/widgets/PreviewDocument.h"

#include <QFile>
#include <QStringDecoder>
#include <QTextDocument>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <poppler-qt6.h>

#include "preview/OfficeConversion.h"

namespace {

// The document of the preview's browser: every resource (image, style
// sheet, anything a page names) is refused here, before Qt's own fallback
// would read a local file.
class InertDocument : public QTextDocument {
public:
    explicit InertDocument(QObject* parent) : QTextDocument(parent)
    {
        setResourceProvider([](const QUrl&) { return QVariant(); });
    }

protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

}  // namespace

std::uint64_t DocumentCopyBytes(const QString& name, std::uint64_t size)
{
    const DocumentKind kind = ClassifyDocument(name);
    if (kind == DocumentKind::Text || kind == DocumentKind::Html)
        return std::min<std::uint64_t>(size, std::uint64_t(kPreviewTextLimit));
    // A PDF cannot be cut like text: its cross-reference data normally stands at the end of the
    // file.
    return size;
}

QString DecodeHtml(const QByteArray& bytes)
{
    QStringDecoder decoder = QStringDecoder::decoderForHtml(bytes);
    if (!decoder.isValid()) decoder = QStringDecoder(QStringConverter::Utf8);
    return decoder.decode(bytes);
}

QString ReadPreviewText(const QString& path, bool html, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.read(limit);
    if (html) return DecodeHtml(bytes);
    // A cut at the limit can split a character; a stateless decoder keeps no half of it for a next
    // call.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    return utf8.decode(bytes);
}

PreviewTextBrowser::PreviewTextBrowser(QWidget* parent) : QTextBrowser(parent)
{
    setDocument(new InertDocument(this));
    setOpenLinks(false);
    setOpenExternalLinks(false);
}

QVariant PreviewTextBrowser::loadResource(int, const QUrl&)
{
    return {};
}

// setSource called from code ends here as well, so content has to be set directly, as text or
// HTML.
void PreviewTextBrowser::doSetSource(const QUrl&, QTextDocument::ResourceType) {}

QSize PdfRenderSize(QSizeF points, double* dpi)
{
    if (dpi) *dpi = 0;
    // Written as "not greater than 0" so that NaN is refused too.
    if (!(points.width() > 0) || !(points.height() > 0) || !std::isfinite(points.width()) ||
        !std::isfinite(points.height()))
        return {};
    double res = kPdfPageDpi;
    const double w = points.width() * res / 72.0, h = points.height() * res / 72.0;
    double scale = 1.0;
    // Pixels grow with the square of the resolution, hence the root: 7200 x 7200 points would be
    // 8000 x 8000 pixels, so the scale is about 0.354 and the page becomes 2828 x 2828 at about
    // 28.3 dpi.
    if (w * h > double(kMaxPdfPagePixels)) scale = std::sqrt(double(kMaxPdfPagePixels) / (w * h));
    // A long narrow page can pass the pixel limit and still be too long: 72 x 72000 points is 80 x
    // 80000 pixels and is scaled by 0.2048.
    scale = std::min(scale, double(kMaxPdfPageSide) / std::max(w, h));
    res *= scale;
    // Poppler rounds the page's size in pixels to the nearest: the caps
    // hold for the rounded size.
    auto pixels = [&](double pt) { return std::max(1, int(pt * res / 72.0 + 0.5)); };
    while (res > 0.01 && (qint64(pixels(points.width())) * pixels(points.height()) > kMaxPdfPagePixels ||
                          std::max(pixels(points.width()), pixels(points.height())) > kMaxPdfPageSide))
        res *= 0.99;
    if (dpi) *dpi = res;
    return {pixels(points.width()), pixels(points.height())};
}

PdfPages::PdfPages() = default;
PdfPages::~PdfPages() = default;

bool PdfPages::Load(const QString& path)
{
    // Closed first, so a failed load leaves no document rather than the previous one.
    Close();
    // Found documents are often damaged: the library's complaints about
    // them are not the program's output.
    static const bool quiet = [] {
        // Set once, at the first load, and then valid for the whole process.
        Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant());
        return true;
    }();
    Q_UNUSED(quiet);
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(path);
    if (!doc || doc->isLocked() || doc->numPages() <= 0) return false;
    doc->setRenderHint(Poppler::Document::Antialiasing, true);
    doc->setRenderHint(Poppler::Document::TextAntialiasing, true);
    doc_ = std::move(doc);
    return true;
}

void PdfPages::Close()
{
    doc_.reset();
}

int PdfPages::Count() const
{
    return doc_ ? doc_->numPages() : 0;
}

QImage PdfPages::Render(int page) const
{
    if (!doc_ || page < 1 || page > doc_->numPages()) return {};
    // Poppler counts pages from 0, the callers from 1.
    const std::unique_ptr<Poppler::Page> p = doc_->page(page - 1);
    if (!p) return {};
    double dpi = 0;
    const QSize size = PdfRenderSize(p->pageSizeF(), &dpi);
    if (size.isEmpty()) return {};
    return p->renderToImage(dpi, dpi);
}
