/*
 * Picks how many bytes a media preview copies from the name's extension alone.
 */
#include "preview/PreviewMediaLimits.h"

#include "preview/PreviewFileKinds.h"

std::uint64_t MediaPreviewLimit(QStringView name)
{
    if (IsVideoFile(name)) return kVideoPreviewBytes;
    if (IsAudioFile(name)) return kAudioPreviewBytes;
    return kOtherMediaPreviewBytes;
}
