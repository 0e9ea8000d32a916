#pragma once
// How a found file is previewed, decided by the extension of its name.
//
// Every test takes the text after the last "." of the name, upper-cased,
// and compares it with its table; a name without "." passes none. Only the
// last extension counts ("photo.jpg.bak" is no picture).

#include <QStringView>

bool IsBasicVideoFile(QStringView name);
bool IsVideoFile(QStringView name);
bool IsAudioFile(QStringView name);
bool IsDocumentFile(QStringView name);
bool IsImageFile(QStringView name);
bool IsCameraRawFile(QStringView name);
// Pictures whose re-encoding the "ConvertPreview" setting asks for.
bool IsConvertibleImageFile(QStringView name);

// The path a selected file takes, tested in this order: video, audio,
// document, picture, camera RAW; anything else has no preview.
enum class PreviewPath { Video, Audio, Document, Picture, CameraRaw, None };
PreviewPath ClassifyPreview(QStringView name);
