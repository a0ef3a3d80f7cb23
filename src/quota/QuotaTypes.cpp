/*
 * Derives display values from quota windows and provider states at a given moment, and converts
 * QuotaPace to and from its raw text. timeRemainingPercent finds how much of a window's cycle is
 * left. paceLevel compares that with the quota left. countdown and ageText round the distance to
 * whole seconds and show a dash when checkedIntegerCast cannot represent it as qint64.
 */
#include "quota/QuotaTypes.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr std::array<std::pair<QuotaPace, const char16_t *>, 4> paceNames {{
    {QuotaPace::ahead, u"ahead"},
    {QuotaPace::balanced, u"balanced"},
    {QuotaPace::behind, u"behind"},
    {QuotaPace::unknown, u"unknown"},
}};

// What a countdown or an age shows when its distance does not fit whole seconds.
const QString unshowable = QStringLiteral("—");

QString number(qint64 value)
{
    return QString::number(value);
}

} // namespace

QString quotaPaceRawValue(QuotaPace pace)
{
    for (const auto &[value, name] : paceNames) {
        if (value == pace)
            return QString::fromUtf16(name);
    }
    // The table holds all four enumerators, so this is reached only by a value outside the enum.
    return QStringLiteral("unknown");
}

std::optional<QuotaPace> quotaPaceFromRawValue(QStringView rawValue)
{
    for (const auto &[value, name] : paceNames) {
        if (rawValue == QStringView(name))
            return value;
    }
    return std::nullopt;
}

std::optional<double> QuotaWindow::timeRemainingPercent(Date at) const
{
    if (!resetsAt || !(*resetsAt > at))
        return std::nullopt;
    if (!durationSeconds || !std::isfinite(*durationSeconds) || !(*durationSeconds > 0))
        return std::nullopt;
    // Without an anchored start, the cycle is taken as the full duration before the reset.
    // Example: reset at 10:00 with 18000 s gives a start of 05:00, so at 07:30 there are 9000 of
    // 18000 seconds left, which is 50.
    const Date start = cycleStartedAt ? *cycleStartedAt : resetsAt->addingSeconds(-*durationSeconds);
    const double span = resetsAt->timeIntervalSince(start);
    if (!std::isfinite(span) || !(span > 0))
        return std::nullopt;
    // Before the cycle starts, the share would exceed 100, so nothing is given instead.
    if (at < start)
        return std::nullopt;
    const double percent = resetsAt->timeIntervalSince(at) / span * 100.0;
    if (!std::isfinite(percent))
        return std::nullopt;
    return std::clamp(percent, 0.0, 100.0);
}

QuotaPace QuotaWindow::paceLevel(Date at) const
{
    if (resetsAt && !(*resetsAt > at))
        return QuotaPace::unknown;
    if (!usedPercent || !std::isfinite(*usedPercent))
        return QuotaPace::unknown;
    const auto timeLeft = timeRemainingPercent(at);
    if (!timeLeft)
        return QuotaPace::unknown;
    const double quotaLeft = std::clamp(100.0 - *usedPercent, 0.0, 100.0);
    // Positive d means more quota left than time left. Used 30 with 50 time left gives 70 − 50 =
    // 20, which is ahead. Used 70 gives −20, which is behind. Ahead needs more than 5 points,
    // while behind needs 15 or more, so small overuse still reads as balanced.
    const double d = quotaLeft - *timeLeft;
    if (!std::isfinite(d))
        return QuotaPace::unknown;
    if (d > 5)
        return QuotaPace::ahead;
    if (d <= -15)
        return QuotaPace::behind;
    return QuotaPace::balanced;
}

QString QuotaWindow::countdown(Date at) const
{
    if (!resetsAt)
        return QStringLiteral("重置时间未知");
    // ceil counts a partial second as whole, so 0.2 s left still shows one minute rather than the
    // ended text.
    const double remaining = std::ceil(resetsAt->timeIntervalSince(at));
    if (remaining <= 0)
        return QStringLiteral("窗口已结束 · 等待更新");
    const auto s = checkedIntegerCast<qint64>(remaining);
    if (!s)
        return unshowable;
    // Minutes round up. For example, 3601 s becomes 61 minutes, shown as 1 hour 1 minute; 86400 s
    // becomes 1440 minutes, shown as 1 day 0 hours.
    const qint64 m = *s / 60 + (*s % 60 != 0 ? 1 : 0);
    if (m >= 1440)
        return number(m / 1440) + QStringLiteral("天 ") + number((m % 1440) / 60) + QStringLiteral("小时后重置");
    if (m >= 60)
        return number(m / 60) + QStringLiteral("小时 ") + number(m % 60) + QStringLiteral("分钟后重置");
    return number(m) + QStringLiteral("分钟后重置");
}

QString ProviderState::ageText(Date at) const
{
    if (!updatedAt)
        return QStringLiteral("尚未同步");
    const double elapsed = std::trunc(at.timeIntervalSince(*updatedAt));
    const QString suffix
        = name.startsWith(QStringLiteral("Claude Code")) ? QStringLiteral("收到") : QStringLiteral("同步");
    // An update far in the future reads as just now, like any other future one.
    const auto a = elapsed < 0 ? std::optional<qint64>(-1) : checkedIntegerCast<qint64>(elapsed);
    if (!a)
        return unshowable;
    // c is never negative, so the −1 used for future updates prints as 0 seconds. The branch is
    // still chosen by *a.
    const qint64 c = std::max<qint64>(*a, 0);
    if (*a < 60)
        return number(c) + QStringLiteral("秒前") + suffix;
    if (*a < 3600)
        return number(c / 60) + QStringLiteral("分钟前") + suffix;
    if (*a < 86400)
        return number(c / 3600) + QStringLiteral("小时前") + suffix;
    return number(c / 86400) + QStringLiteral("天前") + suffix;
}
