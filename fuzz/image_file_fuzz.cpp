// libFuzzer target: an image file made of the input (its last 512 bytes
// the footer, with the signature written in when the first byte is odd),
// read by the image readers: footer, record, data-length rule, the image's
// drive-list node, and the partition walk inside a disk image bounded to
// its data part. The file lives in a private temporary folder that goes
// with the process. Seeds: fuzz/corpus/image_file_fuzz (images made by
// bkprobe image of small disks and volumes).
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "devices/BlockSource.h"
#include "devices/DriveList.h"
#include "imaging/ImageFile.h"
#include "imaging/ImageSource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Removed with its folder when the process exits.
    static QTemporaryDir folder;
    static const QString path = folder.filePath(QStringLiteral("image.img"));
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (size >= kImageFooterSize && (data[0] & 1))
        std::memcpy(bytes.data() + size - kImageFooterSize + ImageFooterField::Signature, kImageSignature,
                    kImageSignatureLength + 1);
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) return 0;
    }
    SourceTable::Drop(path);

    ImageInfo info;
    if (ReadImageInfo(path, info) == ImageCheck::Ok) {
        auto node = MakeImageNode(info);
        (void)node;
        InstallDriveList(nullptr, kFirstVolumeNodeId);
        AppendImageToDriveList(path);
        SelectImageVolume(path, 2048);
        SetSectorRangeFromImage(path);
        LeaveImageSource();
        InstallDriveList(nullptr, kFirstVolumeNodeId);
    }
    if (size >= kImageFooterSize) (void)ParseImageFooter(data + size - kImageFooterSize);
    return 0;
}
