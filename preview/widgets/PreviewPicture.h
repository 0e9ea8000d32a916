#pragma once
// Decoding a previewed picture for the preview pane.
//
// Pictures come from damaged media, so decoding is bounded: Qt's image
// readers run with an allocation limit (a picture whose decoded size
// passes it is refused, whatever its header claims), only the first frame
// of an animation is read, and a picture larger than the pane's box is
// decoded straight to the box's size where the format can (JPEG scales
// while it decodes), so a large photo costs little time and memory.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// Megabytes one decoded picture may take.
constexpr int kPreviewAllocationLimitMb = 256;

// The box a picture is fitted into at the display scale: 328 x 188 (x
// scale, truncated), or 328 x 158 for the running preview during a scan.
QSize PreviewBox(float scale, bool duringScan = false);
// The size a picture of `size` is shown at: its own when it fits the box
// (`fitBox`), else the largest size with its aspect inside `box`.
QSize FittedPictureSize(QSize size, QSize fitBox, QSize box);

// Decodes a picture (file or bytes) fitted into `box` (shown unscaled
// when it fits). With `convert` the picture is first re-encoded in memory
// by the writer for its kind (BMP, PNG and TIFF as PNG, JPEG as JPEG; GIF
// as PNG, since Qt writes no GIF) and decoded from that. A null image when
// it cannot be decoded.
QImage DecodePreviewFile(const QString& path, QSize box, bool convert, const QString& name);
QImage DecodePreviewBytes(const QByteArray& data, QSize box, bool convert, const QString& name);
// As above with a separate test size: scaled to `box` when the picture
// passes `fitBox` (the running preview tests 188 but fits 158).
QImage DecodePreviewBytes(const QByteArray& data, QSize fitBox, QSize box, bool convert, const QString& name);
