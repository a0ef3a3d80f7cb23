/*
 * Formats the history cleanup texts and computes the cutoff instant and the enabled state for the
 * settings form. Dates and sizes are formatted with a zh_CN locale.
 */
#include "history_panel/HistorySettingsRules.h"

#include <QLocale>

namespace {

QLocale chinese()
{
    return QLocale(QLocale::Chinese, QLocale::China);
}

} // namespace

namespace HistorySettingsRules {

QDate today(Date now)
{
    const auto dateTime = now.toDateTime();
    // A date that cannot become a date-time gives an invalid QDate.
    return dateTime ? dateTime->toTimeZone(QTimeZone::systemTimeZone()).date() : QDate();
}

QString cleanupDateText(QDate day)
{
    return chinese().toString(day, QStringLiteral("yyyy/MM/dd"));
}

QString confirmationTitle(QDate day)
{
    return QStringLiteral("清理 ") + cleanupDateText(day) + QStringLiteral(" 之前的记录？");
}

QString confirmationMessage(QDate day)
{
    return QStringLiteral("删除本地时间 ") + cleanupDateText(day)
        + QStringLiteral(" 00:00 之前的完整记录。该日期及之后、跨界区间保留。无法恢复。");
}

std::optional<Date> deletionCutoff(QDate day, const QTimeZone &timeZone)
{
    // startOfDay gives the day's first valid moment in the zone, or an invalid date-time when the
    // zone cannot place the day, which ends in nothing here.
    const QDateTime start = day.startOfDay(timeZone);
    if (!start.isValid())
        return std::nullopt;
    return Date::fromDateTime(start);
}

bool deletionEnabled(qint64 storageBytes, const std::optional<Date> &firstRecordedAt)
{
    // Either a non-zero size or a known first record is enough to enable deletion.
    return storageBytes != 0 || firstRecordedAt.has_value();
}

QString storageText(qint64 bytes)
{
    return chinese().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

} // namespace HistorySettingsRules
