/*
 * Formats a Date as text in the Chinese locale in the given zone, or in system local time when
 * that zone is invalid; unconvertible dates give a dash.
 */
#include "quota/WidgetDateFormatter.h"

#include <QLocale>

QString WidgetDateFormatter::formatted(Date date, const QString &format, const QTimeZone &timeZone)
{
    const auto dateTime = date.toDateTime();
    if (!dateTime)
        return QStringLiteral("—");
    const QDateTime local = timeZone.isValid() ? dateTime->toTimeZone(timeZone) : dateTime->toLocalTime();
    if (!local.isValid())
        return QStringLiteral("—");
    return QLocale(QLocale::Chinese, QLocale::China).toString(local, format);
}
