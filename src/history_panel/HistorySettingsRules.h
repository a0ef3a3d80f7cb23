#pragma once

#include "platform/Date.h"

#include <QDate>
#include <QString>
#include <QTimeZone>
#include <optional>

// The history settings form's texts and decisions. The day to clean up to
// is a calendar day of the user's time zone; the deletion cuts at the first
// moment of that day there.
namespace HistorySettingsRules {

// Today in the current time zone: the first choice and the last day offered.
QDate today(Date now);
QString cleanupDateText(QDate day);
QString confirmationTitle(QDate day);
QString confirmationMessage(QDate day);
// Local midnight at the start of `day` (the first moment of the day where a
// zone skips midnight); nothing for a day the zone cannot place.
std::optional<Date> deletionCutoff(QDate day, const QTimeZone &timeZone = QTimeZone::systemTimeZone());
// Disabled only when nothing is stored and no record is known.
bool deletionEnabled(qint64 storageBytes, const std::optional<Date> &firstRecordedAt);
// The storage the history files take, in decimal units as file sizes are written.
QString storageText(qint64 bytes);

} // namespace HistorySettingsRules
