/*
 * Builds the pacing guides of one quota window and their text forms. make needs a finite time and
 * a reset deadline after it, takes the cycle's start from cycleStart, and lets forecast append a
 * Codex guide that keeps that start but ends at the website's reference time. id joins provider,
 * window, source and both ends through shortestSecondsText, the raw-value functions map the enums
 * to text and back, and clippedPoints cuts a guide to a date range.
 */
#include "history_panel/QuotaPacingGuide.h"

#include <QStringList>

#include <array>
#include <charconv>
#include <cmath>

namespace {

using Guide = QuotaPacingGuide;

// A reset that deadlines within this much of each other describe the same cycle end.
constexpr double deadlineTolerance = 1.0;
// A reset that left at most this much used restarted the cycle from almost nothing.
constexpr double restartedUsage = 1.0;

bool isPositiveSpan(double seconds)
{
    return std::isfinite(seconds) && seconds > 0.0;
}

// An absent or non-finite deadline never matches; otherwise a gap of up to one second either way
// does, so 1000.4 matches 1000.0 but 1001.5 does not.
bool sameDeadline(const std::optional<Date> &a, Date b)
{
    return a && a->isFinite() && std::fabs(a->timeIntervalSince(b)) <= deadlineTolerance;
}

bool isPercent(double value)
{
    return std::isfinite(value) && value >= 0.0 && value <= 100.0;
}

// A record counts when it is this provider's window at schema 1, its usage fell between two valid
// percents, its two observations are finite and in order, it was seen no later than `at` and
// before the deadline, and it recorded the same deadline; e.g. 80 falling to 2, seen at 10:00 with
// resetsAt 15:00, matches a 15:00 deadline at 11:00.
bool matches(const HistoryResetRecord &record, ProviderBrand provider, const QuotaWindow &window, Date resetsAt,
             Date at)
{
    return record.provider == provider && record.windowID == window.id && record.schemaVersion == 1
        && isPercent(record.previousUsedPercent) && isPercent(record.usedPercent)
        && record.previousUsedPercent > record.usedPercent && record.previousObservedAt.isFinite()
        && record.previousObservedAt < record.observedAt && record.observedAt.isFinite() && record.observedAt <= at
        && isPositiveSpan(resetsAt.timeIntervalSince(record.observedAt)) && sameDeadline(record.resetsAt, resetsAt);
}

// The latest qualifying reset; of equal times the first in the list.
template<typename Accept>
std::optional<Date> latestReset(const QList<HistoryResetRecord> &resetHistory, const Accept &accept)
{
    std::optional<Date> latest;
    for (const auto &record : resetHistory) {
        if (accept(record) && (!latest || record.observedAt > *latest))
            latest = record.observedAt;
    }
    return latest;
}

struct Start
{
    Date at;
    Guide::Anchor anchor;
};

// Tried in order: a usable live cycle start, then the window's length, then the reset history; the
// first that applies decides, and none gives no guide.
std::optional<Start> cycleStart(ProviderBrand provider, const QuotaWindow &window,
                                const QList<HistoryResetRecord> &resetHistory, Date resetsAt, Date at)
{
    // The live start must be finite, not after `at`, and strictly before the deadline.
    if (const auto cycle = window.cycleStartedAt;
        cycle && cycle->isFinite() && *cycle <= at && isPositiveSpan(resetsAt.timeIntervalSince(*cycle)))
        return Start {*cycle, Guide::Anchor::liveCycleStart};

    const auto matching
        = [&](const HistoryResetRecord &record) { return matches(record, provider, window, resetsAt, at); };
    if (const auto duration = window.durationSeconds; duration && isPositiveSpan(*duration)) {
        // The nominal start is the deadline minus the length: a 15:00 reset of an 18000-second
        // window starts at 10:00.
        const Date nominal = resetsAt.addingSeconds(-*duration);
        // A cycle that has not begun yet gives no line, whatever the history says.
        if (!nominal.isFinite() || nominal > at || !isPositiveSpan(resetsAt.timeIntervalSince(nominal)))
            return std::nullopt;
        // Only a reset that left at most 1 % used, came after the nominal start and happened while
        // the same deadline was already in force moves the start later; of several, the latest
        // wins.
        const auto early = latestReset(resetHistory, [&](const HistoryResetRecord &record) {
            return matching(record) && record.usedPercent <= restartedUsage && record.observedAt > nominal
                && sameDeadline(record.previousResetsAt, resetsAt);
        });
        if (early)
            return Start {*early, Guide::Anchor::observedReset};
        return Start {nominal, Guide::Anchor::officialWindowDuration};
    }
    if (const auto observed = latestReset(resetHistory, matching))
        return Start {*observed, Guide::Anchor::observedReset};
    return std::nullopt;
}

// A forecast needs a Codex window and a reference that is not a center target, whose start has
// passed, whose target lies after `at` and strictly inside the official guide, and whose window
// end is still ahead.
std::optional<Guide> forecast(const Guide &official, const std::optional<WebsiteResetReference> &reference, Date at)
{
    if (official.provider != ProviderBrand::codex || !reference)
        return std::nullopt;
    if (reference->targetKind() == WebsiteResetReference::TargetKind::center)
        return std::nullopt;
    const Date start = reference->startAt();
    const Date target = reference->referenceAt();
    const Date windowEnd = reference->windowEndAt();
    if (!start.isFinite() || start > at)
        return std::nullopt;
    if (!target.isFinite() || !(target > start) || !(target > at) || !(target > official.startAt)
        || !(target < official.targetAt))
        return std::nullopt;
    if (!windowEnd.isFinite() || !(windowEnd > at))
        return std::nullopt;
    // The copy keeps the official start and anchor; only the source, the end and the confidence
    // change.
    Guide guide = official;
    guide.source = Guide::Source::codexResetForecast;
    guide.targetAt = target;
    guide.forecastConfidence = reference->confidence();
    return guide;
}

} // namespace

QString rawValue(QuotaPacingGuide::Source source)
{
    return source == Guide::Source::official ? QStringLiteral("official") : QStringLiteral("codexResetForecast");
}

QString rawValue(QuotaPacingGuide::Anchor anchor)
{
    switch (anchor) {
    case Guide::Anchor::liveCycleStart:
        return QStringLiteral("liveCycleStart");
    case Guide::Anchor::officialWindowDuration:
        return QStringLiteral("officialWindowDuration");
    case Guide::Anchor::observedReset:
        return QStringLiteral("observedReset");
    }
    return {};
}

std::optional<QuotaPacingGuide::Source> quotaPacingGuideSourceFromRawValue(QStringView raw)
{
    for (const auto source : {Guide::Source::official, Guide::Source::codexResetForecast}) {
        if (raw == rawValue(source))
            return source;
    }
    return std::nullopt;
}

std::optional<QuotaPacingGuide::Anchor> quotaPacingGuideAnchorFromRawValue(QStringView raw)
{
    for (const auto anchor :
         {Guide::Anchor::liveCycleStart, Guide::Anchor::officialWindowDuration, Guide::Anchor::observedReset}) {
        if (raw == rawValue(anchor))
            return anchor;
    }
    return std::nullopt;
}

QString shortestSecondsText(double seconds)
{
    if (std::isnan(seconds))
        return QStringLiteral("nan");
    if (std::isinf(seconds))
        return seconds > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // Without a format or precision std::to_chars writes the shortest text that reads back to the
    // same double, and 64 characters hold any of them.
    std::array<char, 64> buffer {};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds);
    QString text = QString::fromLatin1(buffer.data(), static_cast<qsizetype>(result.ptr - buffer.data()));
    // A whole number such as 1714633200 becomes "1714633200.0"; text with a point or an exponent,
    // such as "1.5" or "1e+22", stays as written.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

QString QuotaPacingGuide::id() const
{
    // The anchor and the forecast confidence are not part of the id.
    return QStringList {rawValue(provider), windowID, rawValue(source), shortestSecondsText(startAt.secondsSince1970()),
                        shortestSecondsText(targetAt.secondsSince1970())}
        .join(QLatin1Char('|'));
}

QList<QuotaPacingGuide> QuotaPacingGuide::make(ProviderBrand provider, const QuotaWindow &window,
                                               const QList<HistoryResetRecord> &resetHistory,
                                               const std::optional<WebsiteResetReference> &reference, Date at)
{
    // A non-finite time, a missing or non-finite deadline, or a deadline not after `at` gives no
    // guides.
    if (!at.isFinite())
        return {};
    const auto resetsAt = window.resetsAt;
    if (!resetsAt || !resetsAt->isFinite() || !(*resetsAt > at))
        return {};
    const auto start = cycleStart(provider, window, resetHistory, *resetsAt, at);
    if (!start)
        return {};
    const Guide official {provider, window.id, Source::official, start->anchor, start->at, *resetsAt, std::nullopt};
    QList<QuotaPacingGuide> guides {official};
    if (const auto second = forecast(official, reference, at))
        guides.append(*second);
    return guides;
}

QList<QuotaPacingGuide::Point> QuotaPacingGuide::clippedPoints(const HistoryDateRange &range) const
{
    if (!range.start.isFinite() || !range.end.isFinite())
        return {};
    // The visible part runs from the later of the two starts to the earlier of the two ends; equal
    // ends count as a touch and give nothing.
    const Date lower = range.start >= startAt ? range.start : startAt;
    const Date upper = range.end < targetAt ? range.end : targetAt;
    if (!(upper > lower))
        return {};
    const double span = targetAt.timeIntervalSince(startAt);
    const auto percentAt = [&](Date date) {
        if (!date.isFinite())
            return 0.0;
        // Linear from 0 at startAt to 100 at targetAt: for 10:00 to 15:00, 12:30 gives 50; NaN and
        // times before the start give 0, times past the end 100.
        const double value = 100.0 * date.timeIntervalSince(startAt) / span;
        if (!(value > 0.0))
            return 0.0;
        return std::min(value, 100.0);
    };
    return {Point {lower, percentAt(lower)}, Point {upper, percentAt(upper)}};
}
