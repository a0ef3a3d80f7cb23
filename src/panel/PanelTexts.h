#pragma once

#include "platform/Date.h"
#include "quota/QuotaTypes.h"
#include "reset_news/ResetNewsState.h"

#include <QString>
#include <QTimeZone>
#include <QUrl>
#include <optional>

// The short texts of the quota panel, pure functions of their inputs and of
// a time zone: the system's current one unless the caller passes the one it
// read for this update (reading it costs a few file-system calls, and the
// panel reads it once per tick so that a change of zone shows at once).
namespace PanelTexts {

// "MM/dd HH:mm" in the time zone.
QString dateLabel(Date date, const QTimeZone &timeZone = QTimeZone::systemTimeZone());
// The zone's IANA name ("Asia/Shanghai").
QString timeZoneIdentifier(const QTimeZone &timeZone = QTimeZone::systemTimeZone());

} // namespace PanelTexts

// "37%": clamped to 0…100, rounded half away from zero; "—" when not finite.
QString percentageLabel(double value);

// The slot name of a window's reset button: "每周", "5小时", "7天", "90分钟",
// and for windows of no known length "支出" (the spend limit) or "额度".
QString shortWindow(const QuotaWindow &window);

// The time left until a reset, by whole minutes rounded up: "还需2天3时",
// "还需5时0分", "还需1分"; "待定" without a time and "等待更新" once it passed.
QString resetCountdown(const std::optional<Date> &date, Date now);

// The details of the website's forecast: its source, that it is no account
// reset, its dates and its confidence, ending with the time zone. The source
// is the host of `sourceURL`, else the website's own host.
QString websiteReferenceDescription(const WebsiteResetReference &reference, const std::optional<QUrl> &sourceURL,
                                    const QTimeZone &timeZone = QTimeZone::systemTimeZone());
