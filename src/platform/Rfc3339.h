#pragma once

#include "platform/Date.h"

#include <QStringView>
#include <optional>

// The one strict reader of internet date-times: "2026-12-14T17:23:32Z" or with
// a numeric offset, fractional seconds optional (1 to 9 digits). A text without
// a zone, a date alone, or any other variant is refused.
namespace Rfc3339 {
std::optional<Date> parse(QStringView text);
// Formats with whole seconds in UTC ("2026-12-14T17:23:32Z").
QString format(Date date);
} // namespace Rfc3339
