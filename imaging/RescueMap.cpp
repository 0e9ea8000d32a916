/*
 * Records the result of an imaging run as text that a rescue tool can continue from.
 * BuildRescueMap turns sector ranges into byte blocks without gaps, FormatRescueMap prints them
 * below a status line, and WriteRescueMap stores the text. The builder relies on sorted bad
 * ranges, because it moves through the source once and never goes back.
 */
#include "imaging/RescueMap.h"

#include <QDateTime>
#include <QSaveFile>
#include <algorithm>

#include "devices/WrittenFile.h"

namespace {

void add(std::vector<RescueMapBlock>& blocks, std::uint64_t pos, std::uint64_t size, char status)
{
    // Empty blocks are dropped, so callers need not test for a range that starts at 0 or has
    // nothing left over.
    if (size == 0) return;
    if (!blocks.empty() && blocks.back().Status == status && blocks.back().Pos + blocks.back().Size == pos) {
        blocks.back().Size += size;
        return;
    }
    blocks.push_back({pos, size, status});
}

QString hex(std::uint64_t v)
{
    // Pads to at least eight digits, so 512 becomes 0x00000200; longer values are kept whole.
    return QStringLiteral("0x") + QString::number(v, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

}  // namespace

std::vector<RescueMapBlock> BuildRescueMap(std::uint64_t start, std::uint64_t end, std::uint64_t copiedEnd,
                                           const std::vector<SectorRange>& bad)
{
    constexpr std::uint64_t kMaxSector = UINT64_MAX / 512;
    // Limits the sectors so that none of the multiplications by 512 below can overflow.
    end = std::min(end, kMaxSector);
    start = std::min(start, end);
    copiedEnd = std::clamp(copiedEnd, start, end);

    std::vector<RescueMapBlock> blocks;
    add(blocks, 0, start * 512, '?');
    std::uint64_t at = start;
    // For start 10, end 100, copiedEnd 50 and bad sectors 20 to 21, the blocks in sectors are 0-9
    // '?', 10-19 '+', 20-21 '-', 22-49 '+' and 50-99 '?'.
    for (const SectorRange& r : bad) {
        const std::uint64_t first = std::max(r.first, at);
        // Comparing first avoids adding 1 to the largest value, and cuts off bad sectors behind
        // the tried part.
        const std::uint64_t stop = r.last >= copiedEnd ? copiedEnd : r.last + 1;
        if (first >= stop) continue;
        add(blocks, at * 512, (first - at) * 512, '+');
        add(blocks, first * 512, (stop - first) * 512, '-');
        at = stop;
    }
    add(blocks, at * 512, (copiedEnd - at) * 512, '+');
    add(blocks, copiedEnd * 512, (end - copiedEnd) * 512, '?');
    return blocks;
}

QString FormatRescueMap(const std::vector<RescueMapBlock>& blocks, std::uint64_t currentPos, bool finished,
                        const QString& sourceName, const QString& imagePath)
{
    QString text;
    text += QStringLiteral("# Mapfile. Created by Brisnel Kelvarinthos Windows\n");
    text += QStringLiteral("# Source: %1\n").arg(sourceName);
    text += QStringLiteral("# Image: %1\n").arg(imagePath);
    text += QStringLiteral("# Current time: %1\n")
                .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    text += finished ? QStringLiteral("# Finished\n") : QStringLiteral("# Stopped\n");
    text += QStringLiteral("# current_pos  current_status  current_pass\n");
    text += QStringLiteral("%1     %2               1\n").arg(hex(currentPos), finished ? QStringLiteral("+") : QStringLiteral("?"));
    text += QStringLiteral("#      pos        size  status\n");
    for (const RescueMapBlock& b : blocks)
        text += QStringLiteral("%1  %2  %3\n").arg(hex(b.Pos), hex(b.Size), QChar::fromLatin1(b.Status));
    return text;
}

bool WriteRescueMap(const QString& path, const QString& text, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        if (error) *error = file.errorString();
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        if (error) *error = file.errorString();
        // After a short write the temporary file is discarded, so an earlier map at this path
        // stays as it was.
        file.cancelWriting();
        return false;
    }
    return CommitInPlace(file, path, error);
}

QString RescueMapPath(const QString& imagePath)
{
    return imagePath + QStringLiteral(".map");
}
