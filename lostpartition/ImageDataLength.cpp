#include "lostpartition/ImageDataLength.h"

#include <QFileInfo>

#include "devices/BlockSource.h"
#include "imaging/ImageFile.h"

std::uint64_t ImageDataBytes(const QString& path)
{
    ImageInfo info;
    switch (ReadImageInfo(path, info)) {
    case ImageCheck::Ok:
        return info.DataBytes;
    case ImageCheck::BadName:
    case ImageCheck::TooShort:
    case ImageCheck::BadSignature:
        // No footer of this program's images: a raw image made by another tool.
        return std::uint64_t(QFileInfo(path).size());
    case ImageCheck::NotOpened: {
        // A block device read as an image (a card in a reader, a loop
        // device): every byte of it is sectors.
        const auto device = FileBlockSource::Open(path);
        if (device && device->IsBlockDevice()) return device->SizeBytes();
        break;
    }
    case ImageCheck::BadLength:
        break;
    }
    return 0;
}
