#include "devices/SizeText.h"

#include <QCoreApplication>
#include <charconv>
#include <cmath>

#include "devices/GlobalApp.h"

namespace {

// value / 2^shift with two decimals, rounded half up, then a blank and the
// unit. Works on the integer directly, so no count is too large and no
// binary fraction is rounded twice.
QString scaledText(std::uint64_t value, int shift, const char* unit)
{
    std::uint64_t whole = value >> shift;
    const std::uint64_t rest = value & ((std::uint64_t(1) << shift) - 1);
    std::uint64_t hundredths = (rest * 100 + (std::uint64_t(1) << (shift - 1))) >> shift;
    if (hundredths == 100) {
        ++whole;
        hundredths = 0;
    }
    const char digits[] = {char('0' + hundredths / 10), char('0' + hundredths % 10), '\0'};
    return QString::number(whole) + QLatin1Char('.') + QLatin1String(digits) + QLatin1Char(' ') +
           QLatin1String(unit);
}

// The value in the general floating-point style with the given number of
// significant digits, with a "." whatever the locale.
QString generalText(double value, int precision)
{
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general,
                                 precision);
    return QString::fromLatin1(buffer, r.ptr - buffer);
}

}  // namespace

QString FormatSectorSize(std::uint64_t sectors)
{
    // bytes = sectors * 512; the shifts below divide the sector count by
    // 2^30, 2^20 and 2^10 bytes without forming the byte count.
    if (sectors >> 21) return scaledText(sectors, 21, "GB");
    if (sectors >> 11) return scaledText(sectors, 11, "MB");
    return scaledText(sectors, 1, "KB");
}

QString FormatByteSize(std::uint64_t bytes)
{
    if (bytes >> 30) return scaledText(bytes, 30, "GB");
    if (bytes >> 20) return scaledText(bytes, 20, "MB");
    return scaledText(bytes, 10, "KB");
}

QString GlobalApp::FormatSize(std::uint64_t bytes)
{
    const char* unit;
    double value;
    if (bytes >= (std::uint64_t(1) << 30)) {
        unit = QT_TRANSLATE_NOOP("QObject", " GB");
        value = double(bytes) / double(std::uint64_t(1) << 30);
    } else if (bytes >= (std::uint64_t(1) << 20)) {
        unit = QT_TRANSLATE_NOOP("QObject", " MB");
        value = double(bytes) / double(std::uint64_t(1) << 20);
    } else {
        unit = QT_TRANSLATE_NOOP("QObject", " KB");
        value = double(bytes) / 1024.0;
    }

    QString text = generalText(value, 8);
    // Only a GB value of nine digits or more comes out in exponent form; its
    // digits are all before the point, so show the whole number instead.
    if (text.contains(QLatin1Char('e'))) {
        char buffer[64];
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, std::floor(value),
                                     std::chars_format::fixed, 0);
        text = QString::fromLatin1(buffer, r.ptr - buffer);
    }

    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    if (dot >= 0) text.truncate(dot + 3);  // two decimals, cut, not rounded
    return text + QCoreApplication::translate("QObject", unit);
}

QString GlobalApp::FormatTotals(std::uint64_t bytes, std::uint32_t files, std::uint32_t folders)
{
    const QString in = QCoreApplication::translate("QObject", " in ");
    return QCoreApplication::translate("QObject", "Total ") + FormatSize(bytes) + in +
           QString::number(files) + QCoreApplication::translate("QObject", " File(s)") + in +
           QString::number(folders) + QCoreApplication::translate("QObject", " Folder(s)");
}
