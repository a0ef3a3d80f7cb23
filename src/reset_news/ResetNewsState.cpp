/*
 * Implements the website reset reference and the rule for when reset news may show it. The
 * raw-value tables map each enum to its text by position, so their order must stay that of the
 * enum declarations. description counts the minutes left until the reference instant and formats
 * them; confidenceDescription formats a level that confidence derives from the stored percentage.
 * canShowReference joins the reference's time bounds with the state's staleness, expiry and
 * message.
 */
#include "reset_news/ResetNewsState.h"

#include <array>
#include <cmath>
#include <limits>

namespace {

// Indexed by the enums' underlying values; the from-raw lookups turn the matching index back into
// the enum.
constexpr std::array<const char *, 3> targetKindRawValues = {"center", "deadline", "forecastWindow"};
constexpr std::array<const char *, 5> confidenceRawValues = {"unknown", "low", "medium", "high", "announced"};

// Whole minutes from `now` up to `target`, rounded up, at least 1. A target so
// far ahead that the count does not fit 64 bits shows the largest count that does.
qint64 minutesUntil(Date now, Date target)
{
    // Seconds are divided by 60 and rounded up: 90 s gives 1.5, then 2 minutes. A target now or
    // past gives zero or less, which becomes 1.
    const double minutes = std::ceil(target.timeIntervalSince(now) / 60.0);
    const std::optional<qint64> whole = checkedIntegerCast<qint64>(minutes);
    const qint64 m = whole ? *whole : std::numeric_limits<qint64>::max();
    return m <= 0 ? 1 : m;
}

// From 1440 minutes it shows days and hours, from 60 hours and minutes, else minutes alone; 1530
// gives 1 day and 1 hour, the last 30 minutes dropped.
QString spanText(qint64 m)
{
    if (m >= 1440)
        return QString::number(m / 1440) + QStringLiteral("天 ") + QString::number((m % 1440) / 60)
            + QStringLiteral("小时");
    if (m >= 60)
        return QString::number(m / 60) + QStringLiteral("小时 ") + QString::number(m % 60) + QStringLiteral("分钟");
    return QString::number(m) + QStringLiteral("分钟");
}

} // namespace

WebsiteResetReference::WebsiteResetReference(Date startAt, Date referenceAt, Date windowStartAt, Date windowEndAt,
                                             TargetKind targetKind, std::optional<double> confidencePercent)
    : m_startAt(startAt), m_referenceAt(referenceAt), m_windowStartAt(windowStartAt), m_windowEndAt(windowEndAt),
      m_targetKind(targetKind), m_confidencePercent(confidencePercent)
{
}

QString WebsiteResetReference::rawValue(TargetKind kind)
{
    // std::array::at throws std::out_of_range for a value outside the table instead of reading
    // past it.
    return QString::fromLatin1(targetKindRawValues.at(static_cast<std::size_t>(kind)));
}

QString WebsiteResetReference::rawValue(Confidence confidence)
{
    return QString::fromLatin1(confidenceRawValues.at(static_cast<std::size_t>(confidence)));
}

std::optional<WebsiteResetReference::TargetKind> WebsiteResetReference::targetKindFromRawValue(QStringView raw)
{
    // Linear search with an exact, case-sensitive match.
    for (std::size_t i = 0; i < targetKindRawValues.size(); ++i) {
        if (raw == QLatin1String(targetKindRawValues[i]))
            return static_cast<TargetKind>(i);
    }
    return std::nullopt;
}

std::optional<WebsiteResetReference::Confidence> WebsiteResetReference::confidenceFromRawValue(QStringView raw)
{
    for (std::size_t i = 0; i < confidenceRawValues.size(); ++i) {
        if (raw == QLatin1String(confidenceRawValues[i]))
            return static_cast<Confidence>(i);
    }
    return std::nullopt;
}

WebsiteResetReference::Confidence WebsiteResetReference::confidence() const
{
    // A deadline counts as announced whatever percentage is stored.
    if (m_targetKind == TargetKind::deadline)
        return Confidence::announced;
    if (!m_confidencePercent)
        return Confidence::unknown;
    const double percent = *m_confidencePercent;
    // std::round rounds halves away from zero; NaN differs from everything.
    if (std::isnan(percent) || percent != std::round(percent))
        return Confidence::unknown;
    // Infinity already fails the range test; order of checks: non-whole, out of range, then the
    // bands. 70 gives high, 69 and 40 medium, 39 and 0 low, 55.5 unknown.
    if (percent > 100.0 || percent < 0.0 || std::isinf(percent))
        return Confidence::unknown;
    if (percent >= 70.0)
        return Confidence::high;
    if (percent >= 40.0)
        return Confidence::medium;
    return Confidence::low;
}

QString WebsiteResetReference::description(Date at) const
{
    // Written with operator< alone: at or after the reference instant yields the "reached" text.
    if (!(at < m_referenceAt))
        return QStringLiteral("网站目标已到 · 等待确认");
    const QString prefix
        = m_targetKind == TargetKind::forecastWindow ? QStringLiteral("网站预测窗口：") : QStringLiteral("网站目标：");
    return prefix + spanText(minutesUntil(at, m_referenceAt)) + QStringLiteral("后 · 账户恢复待确认");
}

QString WebsiteResetReference::confidenceDescription() const
{
    const Confidence level = confidence();
    // unknown and announced return fixed texts; only the three percentage levels go on to the
    // numbered text.
    switch (level) {
    case Confidence::unknown:
        return QStringLiteral("网站未提供置信度");
    case Confidence::announced:
        return QStringLiteral("网站公告 · 执行待确认");
    case Confidence::low:
    case Confidence::medium:
    case Confidence::high:
        break;
    }
    // A known level means a whole percentage between 0 and 100, so the cast holds.
    const qint64 percent = checkedIntegerCast<qint64>(m_confidencePercent.value_or(0.0)).value_or(0);
    const QString label = level == Confidence::low ? QStringLiteral("较低置信度")
        : level == Confidence::medium              ? QStringLiteral("中等置信度")
                                                   : QStringLiteral("较高置信度");
    return QStringLiteral("网站估计概率：") + QString::number(percent) + QStringLiteral("% · ") + label;
}

bool ResetNewsState::canShowReference(Date at) const
{
    if (!reference)
        return false;
    // Nothing shows before startAt, and visibility ends at whichever of referenceAt and
    // windowEndAt comes first.
    if (at < reference->startAt())
        return false;
    if (!(at < reference->referenceAt()) || !(at < reference->windowEndAt()))
        return false;
    if (sourceIsStale)
        return false;
    // An expiry equal to `at` already hides the reference.
    if (expiresAt && !(*expiresAt > at))
        return false;
    // A message made only of whitespace does not hide it.
    return !message || message->trimmed().isEmpty();
}
