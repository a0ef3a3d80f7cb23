/*
 * Formats the panel's dates, percentages, window lengths, countdowns and the website reference
 * description. dateLabel memoises formatted dates in a per-thread ring of 16 entries keyed by
 * instant and zone id, overwriting the slots in turn. The other functions are plain formatters
 * that fall back to "—", "待定", "等待更新" or a generic window name when a value cannot be shown.
 */
#include "panel/PanelTexts.h"

#include "platform/WidgetDateFormatter.h"
#include "reset_news/ResetNewsWebsite.h"

#include <QTimeZone>
#include <array>
#include <cmath>

namespace {

// The panel writes the same few reset dates at every tick of its clock;
// the last ones written are kept, by date and zone.
struct DateLabelCache
{
    // An entry with empty text is an unused slot and never matches.
    struct Entry
    {
        double seconds = 0.0;
        QByteArray zone;
        QString text;
    };
    std::array<Entry, 16> entries;
    // Slot overwritten by the next miss; it wraps after 16, so the oldest write is replaced first.
    std::size_t next = 0;
};

} // namespace

namespace PanelTexts {

QString dateLabel(Date date, const QTimeZone &timeZone)
{
    // One cache per thread, so no locking is needed.
    thread_local DateLabelCache cache;
    const QByteArray zone = timeZone.id();
    for (const DateLabelCache::Entry &entry : cache.entries) {
        // Matching compares the exact seconds and the zone id, so the same instant in another zone
        // is formatted anew.
        if (!entry.text.isEmpty() && entry.seconds == date.secondsSince1970() && entry.zone == zone)
            return entry.text;
    }
    const QString text = WidgetDateFormatter::formatted(date, QStringLiteral("MM/dd HH:mm"), timeZone);
    cache.entries[cache.next] = {date.secondsSince1970(), zone, text};
    cache.next = (cache.next + 1) % cache.entries.size();
    return text;
}

QString timeZoneIdentifier(const QTimeZone &timeZone)
{
    return QString::fromUtf8(timeZone.id());
}

} // namespace PanelTexts

// Example: 99.6 gives "100%", −3 gives "0%", and NaN or infinity gives "—".
QString percentageLabel(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("—");
    const double clamped = value >= 100.0 ? 100.0 : std::max(value, 0.0);
    return QString::number(static_cast<int>(std::round(clamped))) + QLatin1Char('%');
}

QString shortWindow(const QuotaWindow &window)
{
    // A name containing "周" wins over any duration.
    if (window.name.contains(QStringLiteral("周")))
        return QStringLiteral("每周");
    if (window.durationSeconds && *window.durationSeconds > 0) {
        const double d = *window.durationSeconds;
        // A length too large for whole numbers is shown by its minutes' fraction-free part anyway.
        if (std::fmod(d, 86400.0) == 0.0) {
            if (const auto days = checkedIntegerCast<qint64>(d / 86400.0))
                return QString::number(*days) + QStringLiteral("天");
        } else if (std::fmod(d, 3600.0) == 0.0) {
            if (const auto hours = checkedIntegerCast<qint64>(d / 3600.0))
                return QString::number(*hours) + QStringLiteral("小时");
        } else if (const auto minutes = checkedIntegerCast<qint64>(std::trunc(d / 60.0))) {
            return QString::number(*minutes) + QStringLiteral("分钟");
        }
    }
    // With no usable duration, spend limits read "支出" and everything else reads "额度".
    return window.id == QStringLiteral("spend_limit") ? QStringLiteral("支出") : QStringLiteral("额度");
}

QString resetCountdown(const std::optional<Date> &date, Date now)
{
    if (!date)
        return QStringLiteral("待定");
    const double seconds = date->timeIntervalSince(now);
    if (!(seconds > 0))
        return QStringLiteral("等待更新");
    // Minutes beyond what a 64-bit count holds cannot be a real reset time.
    const auto m = checkedIntegerCast<qint64>(std::ceil(seconds / 60.0));
    if (!m)
        return QStringLiteral("—");
    const auto n = [](qint64 value) { return QString::number(value); };
    if (*m >= 1440) {
        // 1500 minutes gives 1 day and 1 hour, with the leftover minutes dropped. From 144000
        // minutes (100 days) the "还需" prefix is left off.
        const QString prefix = *m < 144000 ? QStringLiteral("还需") : QString();
        return prefix + n(*m / 1440) + QStringLiteral("天") + n((*m % 1440) / 60) + QStringLiteral("时");
    }
    if (*m >= 60)
        return QStringLiteral("还需") + n(*m / 60) + QStringLiteral("时") + n(*m % 60) + QStringLiteral("分");
    return QStringLiteral("还需") + n(*m) + QStringLiteral("分");
}

QString websiteReferenceDescription(const WebsiteResetReference &reference, const std::optional<QUrl> &sourceURL,
                                    const QTimeZone &timeZone)
{
    // The source URL's host is used only when it has one; otherwise the website's own host name is
    // shown.
    const QString host = sourceURL && !sourceURL->host().isEmpty() ? sourceURL->host() : ResetNewsWebsite::hostName();
    return QStringLiteral("来源：") + host + QStringLiteral("\n网站预测窗口并非账户确认的重置时间。")
        + QStringLiteral("\n公告起点：") + PanelTexts::dateLabel(reference.startAt(), timeZone) + QLatin1Char('\n')
        + reference.confidenceDescription() + QStringLiteral("\n预计参考点：")
        + PanelTexts::dateLabel(reference.referenceAt(), timeZone) + QStringLiteral("\n网站预测窗口开始：")
        + PanelTexts::dateLabel(reference.windowStartAt(), timeZone) + QStringLiteral("\n网站预测窗口结束：")
        + PanelTexts::dateLabel(reference.windowEndAt(), timeZone) + QLatin1Char('\n')
        + PanelTexts::timeZoneIdentifier(timeZone);
}
