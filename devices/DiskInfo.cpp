/*
 * Turns fixed-width text fields into strings, each ending at its first NUL or at the field's full
 * width.
 */
#include "devices/DiskInfo.h"

QString SmartAttributeEntry::NameText() const
{
    std::size_t n = 0;
    while (n < Name.size() && Name[n] != 0) ++n;
    return QString::fromUtf16(Name.data(), qsizetype(n));
}

QString DiskInfoBlock::text(const char* field, std::size_t width)
{
    std::size_t n = 0;
    while (n < width && field[n] != 0) ++n;
    return QString::fromLatin1(field, qsizetype(n));
}
