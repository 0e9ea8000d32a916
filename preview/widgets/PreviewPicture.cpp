/*
 * Decodes a picture from a file or from bytes into a QImage small enough for the preview pane.
 * Both entry points wrap their input in a QIODevice and meet in Decode, which either reads it
 * directly or first re-encodes it in memory; ReadFitted then does the bounded, scaled read. A null
 * image stands for failure at each stage.
 */
#include "preview/widgets/PreviewPicture.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>

#include "preview/PreviewFileKinds.h"

namespace {

// The re-encoding's output format for the extension of the name.
QByteArray ConvertedFormat(const QString& name)
{
    // Without a dot lastIndexOf gives -1, so the whole name is taken as the extension and normally
    // ends up as PNG.
    const QString ext = name.mid(name.lastIndexOf(u'.') + 1).toLower();
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) return "jpeg";
    return "png";
}

QImage ReadFitted(QIODevice* device, QSize fitBox, QSize box)
{
    // This limit is a static setting of QImageReader shared by the whole process, so it is set
    // again before each read.
    QImageReader::setAllocationLimit(kPreviewAllocationLimitMb);
    QImageReader reader(device);
    // Stored orientation is not applied, so the size asked for beforehand and the picture read
    // have width and height the same way round.
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (size.isValid() && !size.isEmpty()) {
        const QSize shown = FittedPictureSize(size, fitBox, box);
        if (shown != size) reader.setScaledSize(shown);
    }
    QImage image = reader.read();
    if (image.isNull()) return image;
    // A reader that cannot tell the size first, or ignores the scaled size.
    const QSize shown = FittedPictureSize(image.size(), fitBox, box);
    // The target size already carries the aspect, so it is applied exactly. A picture the reader
    // has already scaled fits and passes through unchanged.
    if (shown != image.size()) image = image.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

QImage Decode(QIODevice* device, QSize fitBox, QSize box, bool convert, const QString& name)
{
    if (!convert || !IsConvertibleImageFile(name)) return ReadFitted(device, fitBox, box);
    QImageReader::setAllocationLimit(kPreviewAllocationLimitMb);
    QImageReader reader(device);
    reader.setAutoTransform(false);
    // Read at full size, since the re-encoding needs the whole picture; scaling waits for the
    // second read.
    const QImage full = reader.read();
    if (full.isNull()) return full;
    QByteArray encoded;
    QBuffer out(&encoded);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, ConvertedFormat(name));
    if (!writer.write(full)) return {};
    out.close();
    QBuffer in(&encoded);
    in.open(QIODevice::ReadOnly);
    return ReadFitted(&in, fitBox, box);
}

}  // namespace

QSize PreviewBox(float scale, bool duringScan)
{
    // At scale 1.25 the box is 410 x 235, or 410 x 197 during a scan (197.5 truncated).
    return QSize(int(328 * scale), int((duringScan ? 158 : 188) * scale));
}

QSize FittedPictureSize(QSize size, QSize fitBox, QSize box)
{
    // With fitBox 328 x 188 and box 328 x 158, a 300 x 180 picture keeps its size, while 4000 x
    // 3000 becomes 210 x 158.
    if (size.width() <= fitBox.width() && size.height() <= fitBox.height()) return size;
    QSize shown = size.scaled(box, Qt::KeepAspectRatio);
    // A very flat picture can round to nothing: 5000 x 10 in 328 x 188 gives height 0, raised here
    // to 1.
    return shown.expandedTo(QSize(1, 1));
}

QImage DecodePreviewFile(const QString& path, QSize box, bool convert, const QString& name)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return Decode(&file, box, box, convert, name);
}

QImage DecodePreviewBytes(const QByteArray& data, QSize box, bool convert, const QString& name)
{
    return DecodePreviewBytes(data, box, box, convert, name);
}

QImage DecodePreviewBytes(const QByteArray& data, QSize fitBox, QSize box, bool convert, const QString& name)
{
    QBuffer buffer;
    // The data has to be set before opening, as QBuffer ignores setData while open.
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    return Decode(&buffer, fitBox, box, convert, name);
}
