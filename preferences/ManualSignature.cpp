/*
 * Turns a signature typed by hand into a UserSignature, or into the message that says why it
 * cannot be one. CheckManualEntry drives the rest: it has the header text's layout tested and the
 * size converted to KB, and only when those hold does it turn the text into bytes and check where
 * they would lie in a file. The output is filled in last, so a refused entry leaves it untouched.
 */
#include "preferences/ManualSignature.h"

namespace {

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

}  // namespace

bool HeaderTextWellFormed(const QString& text)
{
    const bool endsWithBlank = text.endsWith(QLatin1Char(' '));
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i % 3 == 2) {
            if (text[i] != QLatin1Char(' ')) return false;
        } else if (!endsWithBlank && hexValue(text[i]) < 0) {
            return false;
        }
    }
    return true;
}

std::vector<std::uint8_t> HeaderTextBytes(const QString& text)
{
    std::vector<std::uint8_t> bytes;
    std::uint8_t v = 0x20;
    for (qsizetype pos = 0; pos < text.size(); pos += 3) {
        const QString group = text.mid(pos, 2);
        // The loop condition keeps pos inside the text, so the group has at least one character
        // and group[0] is valid.
        if (group[0] == QLatin1Char(' ')) {
            v = 0x20;
        } else {
            for (QChar c : group) {
                const int d = hexValue(c);
                // Only the low eight bits survive: after 4D, a lone "5" makes 4D5, which is stored
                // as D5.
                if (d >= 0) v = std::uint8_t(v * 16 + d);
            }
        }
        bytes.push_back(v);
    }
    return bytes;
}

QString CheckManualEntry(const ManualEntry& e, UserSignature* out)
{
    const bool wellFormed = HeaderTextWellFormed(e.header);
    const std::uint64_t sizeKb = e.size.isEmpty() ? 0 : SizeTextToKb(e.size, e.megabytes);
    if (e.name.isEmpty() || e.extension.isEmpty() || e.offset.isEmpty() || e.size.isEmpty() || e.header.isEmpty())
        return QStringLiteral("Please fill all the entries");
    if (!AverageSizeInRange(sizeKb)) return QStringLiteral("Please enter file size between 1 KB and 2048 MB");
    if (!wellFormed) return QStringLiteral("Invalid format of header.\nFollow instructions in left pane.");
    bool ok = false;
    const uint offset = e.offset.toUInt(&ok);
    const std::vector<std::uint8_t> bytes = HeaderTextBytes(e.header);
    // The offset limit alone is not enough: 510 passes it, but four bytes from there would end at
    // 514, which the sum catches.
    if (!ok || offset > 511 || bytes.size() > 8 || offset + bytes.size() > kHeaderSignatureSpan)
        return QStringLiteral("The header must end within the first 512 bytes of the file (offset between 0 and 511).");
    if (out) {
        out->description = e.name;
        out->typeText = e.extension;
        out->offset = offset;
        out->bytes = bytes;
        // The range check above limits sizeKb to 2097152, so the narrowing loses nothing.
        out->sizeKb = std::uint32_t(sizeKb);
        out->group = e.group;
    }
    return {};
}
