#pragma once

#include "platform/Date.h"
#include "reset_news/ResetNewsState.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QTimeZone>
#include <optional>

// Turns the reset-status website's status document into the reset news the
// program shows. Stateless; every defect below the top-level structure only
// makes that one piece count as absent.
namespace ResetNewsParser {

// Nothing (the website is unavailable) when the document's structure is
// broken. `timeZone` is the zone of the date labels, the user's by default.
std::optional<ResetNewsState> parse(const QJsonObject &status, Date at, std::optional<Date> expiresAt,
                                    bool sourceIsStale, const QTimeZone &timeZone = QTimeZone::systemTimeZone());

// The one reset time that may be drawn: an announcement wins over a forecast.
std::optional<WebsiteResetReference> prediction(const std::optional<QJsonObject> &data, Date at);
std::optional<WebsiteResetReference> scheduledPrediction(const std::optional<QJsonObject> &data, Date at);

// "announced_at" of a well-formed event from a trusted source, if not in the future.
std::optional<Date> eventDate(const std::optional<QJsonObject> &event, Date at, bool allowObserved);

// Whether the item's "source" is the website's own observation (when allowed)
// or a status post of the trusted author on an allowed host.
bool validSource(const QJsonObject &item, bool allowObserved);

// "within 2 hours" and the like, in seconds; nothing outside (0, 366 days).
std::optional<double> forecastSpan(const QJsonValue &value);

// A strict internet date-time text; any other JSON type gives nothing.
std::optional<Date> date(const QJsonValue &value);

} // namespace ResetNewsParser
