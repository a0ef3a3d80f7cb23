#include "platform/WidgetDateFormatter.h"

#include <QLocale>

namespace {

// Four-digit years only. Past them the time-zone and calendar code does
// arithmetic that nobody checks for overflow, and no label needs them.
constexpr double earliestSeconds = -62135596800.0 - 366.0 * 86400.0; // before 0001-01-01
constexpr double latestSeconds = 253402300800.0; // 10000-01-01

} // namespace

QString WidgetDateFormatter::formatted(Date date, const QString &format, const QTimeZone &timeZone)
{
    const double seconds = date.secondsSince1970();
    if (!(seconds >= earliestSeconds && seconds < latestSeconds))
        return QStringLiteral("—");
    const auto dateTime = date.toDateTime();
    if (!dateTime)
        return QStringLiteral("—");
    const QDateTime local = timeZone.isValid() ? dateTime->toTimeZone(timeZone) : dateTime->toLocalTime();
    if (!local.isValid())
        return QStringLiteral("—");
    return QLocale(QLocale::Chinese, QLocale::China).toString(local, format);
}
