/*
 * Turns a count of seconds into words and estimates the seconds still to go; both time texts come
 * from one builder and differ only in the ending.
 */
#include "results/session/ScanTimeTexts.h"

#include <QCoreApplication>
#include <cmath>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ScanResults", text);
}

QString TimeText(std::int64_t seconds, const QString& ending)
{
    if (seconds <= 0) return QString();
    const std::int64_t hours = seconds / 3600;
    const std::int64_t minutes = (seconds % 3600) / 60;
    const std::int64_t rest = (seconds % 3600) % 60;
    QString text;
    if (hours) text += QString::number(hours) + QLatin1Char(' ') + tr("hours") + QLatin1Char(' ');
    if (minutes) text += QString::number(minutes) + QLatin1Char(' ') + tr("minutes") + QLatin1Char(' ');
    if (rest) text += QString::number(rest) + QLatin1Char(' ') + tr("seconds") + QLatin1Char(' ');
    return text + ending;
}

}  // namespace

QString ElapsedTimeText(std::int64_t seconds)
{
    return TimeText(seconds, tr("elapsed"));
}

QString TimeLeftText(std::int64_t seconds)
{
    return TimeText(seconds, tr("left"));
}

std::int64_t RemainingSeconds(std::uint32_t maximum, std::uint32_t value, std::int64_t elapsedSeconds)
{
    if (value == 0 || elapsedSeconds <= 0) return 0;
    const std::int64_t todo = std::int64_t(maximum) - std::int64_t(value);
    // With a maximum of 1000, a value of 250 and 30 seconds gone, 750 / 250 x 30 gives 90 seconds.
    const double remaining = double(todo) / double(value) * double(elapsedSeconds);
    if (!(remaining > 0)) return 0;
    // Converting a double beyond the 64-bit range is undefined, so estimates from 9.0e18 up, just
    // short of 2^63, give the largest value instead.
    if (remaining >= 9.0e18) return INT64_MAX;
    return std::int64_t(std::trunc(remaining));
}
