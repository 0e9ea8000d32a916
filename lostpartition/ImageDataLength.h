#pragma once
// Where the sectors of a disk image file end.
//
// An image made by this program's imaging holds the copied sectors, then
// a copy of the source's device record and a footer (imaging/ImageFile.h).
// The lost-volume search reads only the data part, so neither record nor
// footer is ever taken for sectors of the disk.

#include <QString>
#include <cstdint>

// Bytes of sectors in the image at path: the file less record and footer
// when it ends with the footer, else the whole file (a raw image made by
// another tool, or a block device). 0 when the file cannot be opened or
// its footer disagrees with its size.
std::uint64_t ImageDataBytes(const QString& path);
