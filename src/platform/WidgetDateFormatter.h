#pragma once

#include "platform/Date.h"

#include <QString>
#include <QTimeZone>

namespace WidgetDateFormatter {
// Formats `date` with a date pattern ("MM/dd HH:mm") in the zh_CN locale.
// A date that is not finite or lies outside the calendar gives "—".
QString formatted(Date date, const QString &format, const QTimeZone &timeZone);
} // namespace WidgetDateFormatter
