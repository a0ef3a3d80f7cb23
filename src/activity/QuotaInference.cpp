/*
 * Turns successive quota readings of one provider into a consumption rate, and decides when that
 * rate must be dropped. QuotaInference::observe filters readings by their time against the last
 * reading taken in and the last local interruption, then hands them to
 * QuotaActivityEstimator::observe. That method picks one window with selectedWindow and checks
 * that the series continues. It keeps recent points and divides the rise since a baseline point by
 * the minutes elapsed. observeLocal resets both objects on a pause or when all local tasks end,
 * and endLease drops an estimate whose expiry has come.
 */
#include "activity/QuotaInference.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString fiveHour = QStringLiteral("five_hour");
const QString sevenDay = QStringLiteral("seven_day");

bool isFiniteDate(const std::optional<Date> &date)
{
    return date && date->isFinite();
}

// A window is usable only with a finite used percentage in [0, 100]. Each optional field, when
// present, must be finite and consistent: the reset still after `at`, a positive duration, and a
// cycle already begun. An absent optional field does not disqualify a window.
bool eligible(const QuotaWindow &window, Date at)
{
    if (!window.usedPercent || !std::isfinite(*window.usedPercent) || *window.usedPercent < 0.0
        || *window.usedPercent > 100.0)
        return false;
    if (window.resetsAt && !(isFiniteDate(window.resetsAt) && *window.resetsAt > at))
        return false;
    if (window.durationSeconds && !(std::isfinite(*window.durationSeconds) && *window.durationSeconds > 0.0))
        return false;
    if (window.cycleStartedAt && !(isFiniteDate(window.cycleStartedAt) && *window.cycleStartedAt <= at))
        return false;
    return true;
}

} // namespace

std::optional<QuotaWindow> QuotaActivityEstimator::selectedWindow(const ProviderState &reading, Date at)
{
    const auto anyWindow = [&](auto predicate) {
        return std::any_of(reading.windows.begin(), reading.windows.end(),
                           [&](const QuotaWindow &window) { return predicate(window.id); });
    };
    const auto isClaude = [](const QString &id) { return id == fiveHour || id == sevenDay; };
    const auto isCodex = [](const QString &id) { return id.startsWith(QLatin1String("codex.")); };
    const auto isKeyed = [](const QString &id) {
        return id.endsWith(QLatin1String(".primary")) || id.endsWith(QLatin1String(".secondary"));
    };

    std::vector<const QuotaWindow *> candidates;
    const auto collect = [&](auto predicate) {
        for (const QuotaWindow &window : reading.windows) {
            if (predicate(window.id))
                candidates.push_back(&window);
        }
    };
    // Families are tried in order, by presence and not by eligibility. If any window has the id
    // five_hour or seven_day, only those compete, even when none of them is eligible. Otherwise
    // ids starting with "codex." compete, and otherwise ids ending in ".primary" or ".secondary".
    if (anyWindow(isClaude))
        collect(isClaude);
    else if (anyWindow(isCodex))
        collect(isCodex);
    else
        collect(isKeyed);

    const QuotaWindow *best = nullptr;
    // A window without a duration sorts after every window that has one.
    const auto duration = [](const QuotaWindow &window) {
        return window.durationSeconds.value_or(std::numeric_limits<double>::infinity());
    };
    // five_hour wins outright, then the shorter duration, then the smaller id, so the choice does
    // not depend on the order of reading.windows. Example: seven_day at 604800 s against five_hour
    // at 18000 s picks five_hour.
    const auto ordersBefore = [&](const QuotaWindow &a, const QuotaWindow &b) {
        if ((a.id == fiveHour) != (b.id == fiveHour))
            return a.id == fiveHour;
        if (duration(a) != duration(b))
            return duration(a) < duration(b);
        return a.id < b.id;
    };
    for (const QuotaWindow *window : candidates) {
        // Two windows under one id cannot be told apart from one reading to the next.
        const auto sameId = std::count_if(candidates.begin(), candidates.end(),
                                          [&](const QuotaWindow *other) { return other->id == window->id; });
        // A duplicated id excludes every window under it, not only the later ones.
        if (sameId != 1 || !eligible(*window, at))
            continue;
        if (!best || ordersBefore(*window, *best))
            best = window;
    }
    if (!best)
        return std::nullopt;
    return *best;
}

void QuotaActivityEstimator::reset()
{
    *this = QuotaActivityEstimator();
}

std::optional<QuotaActivityEstimate> QuotaActivityEstimator::expiredLastPositive(Date now)
{
    // The stored rate survives only while its expiry is strictly after now. Once dropped, it
    // cannot come back on a later call.
    if (m_lastPositive && !(m_lastPositive->expiresAt > now))
        m_lastPositive.reset();
    return m_lastPositive;
}

void QuotaActivityEstimator::restartSeries(Point point)
{
    m_lastPositive.reset();
    // The new point becomes the only one, so the next rate is measured from it.
    m_recent.assign(1, point);
}

void QuotaActivityEstimator::remember(Point point)
{
    m_recent.push_back(point);
    // Points more than oldestReading (300 s) older than the newest are dropped, then at most
    // maximumPoints (64) of the newest are kept. Example: a point at t=1000 removes every point
    // before t=700.
    const Date oldest = point.at.addingSeconds(-oldestReading);
    std::erase_if(m_recent, [&](const Point &p) { return p.at < oldest; });
    if (m_recent.size() > maximumPoints)
        m_recent.erase(m_recent.begin(), m_recent.end() - static_cast<std::ptrdiff_t>(maximumPoints));
}

QuotaActivityEstimator::Point QuotaActivityEstimator::baseline(const std::vector<Point> &points)
{
    const Point &newest = points.back();
    // Walks back from the second newest point and takes the latest one at least baselineRise (3)
    // points below the newest. If none qualifies, the oldest kept point is used. Example: used 10,
    // 11, 12, 14 gives base 11 (14-3=11); 10, 11, 12 gives base 10.
    for (auto it = points.rbegin() + 1; it != points.rend(); ++it) {
        if (it->used <= newest.used - baselineRise)
            return *it;
    }
    return points.front();
}

bool QuotaActivityEstimator::sameResetDeadline(std::optional<Date> a, std::optional<Date> b)
{
    // Two absent deadlines match, while one absent and one present do not. Present ones match
    // within resetTolerance (1 s) in either direction.
    if (!a || !b)
        return !a && !b;
    return std::abs(a->timeIntervalSince(*b)) <= resetTolerance;
}

std::optional<QuotaActivityEstimate> QuotaActivityEstimator::observe(const ProviderState &reading, Date now)
{
    // A non-finite clock clears everything, including the last observed time.
    if (!now.isFinite()) {
        reset();
        return std::nullopt;
    }
    // Everything is forgotten, but the new time is still recorded so that later calls are compared
    // against it.
    if (m_lastObservedAt && now < *m_lastObservedAt) {
        // The clock went back: no rate can span that.
        reset();
        m_lastObservedAt = now;
        return std::nullopt;
    }
    m_lastObservedAt = now;

    // A reading that is still loading brings nothing new, so only the previous rate is returned,
    // and only if it has not expired.
    if (reading.isLoading)
        return expiredLastPositive(now);

    const std::optional<Date> updatedAt = reading.updatedAt;
    // A reading with no finite time, one from the future, or one more than 300 s old ends the
    // series. m_acceptedAt and m_lastObservedAt survive this.
    if (!isFiniteDate(updatedAt) || *updatedAt > now || now.timeIntervalSince(*updatedAt) > oldestReading) {
        m_previous.reset();
        m_recent.clear();
        m_lastPositive.reset();
        return std::nullopt;
    }
    const Date u = *updatedAt;
    // A reading no newer than the last accepted one is a repeat: it neither extends the series nor
    // restarts it.
    if (m_acceptedAt && u <= *m_acceptedAt)
        return expiredLastPositive(now);
    m_acceptedAt = u;

    const std::optional<QuotaWindow> window = selectedWindow(reading, now);
    if (!window) {
        m_previous.reset();
        m_recent.clear();
        m_lastPositive.reset();
        return std::nullopt;
    }

    const std::optional<Sample> old = m_previous;
    // The series continues only when provider, window id, cycle start and duration are unchanged,
    // and the reset time is within 1 s of the anchor the series began with. Comparing against the
    // anchor, not the last reading, means that small drifts add up until the series breaks.
    const bool continues = old && old->provider == reading.name && old->window.id == window->id
        && sameResetDeadline(old->resetAnchor, window->resetsAt) && old->window.cycleStartedAt == window->cycleStartedAt
        && old->window.durationSeconds == window->durationSeconds;
    m_previous = Sample {reading.name, *window, u, continues ? old->resetAnchor : window->resetsAt};

    const double used = *window->usedPercent;
    const Point point {u, used};
    if (!continues) {
        restartSeries(point);
        return std::nullopt;
    }

    const double delta = used - *old->window.usedPercent;
    const double gap = u.timeIntervalSince(old->at);
    // A fall in usage restarts the series from this point.
    if (delta < 0.0) {
        restartSeries(point);
        return std::nullopt;
    }
    // An unchanged reading joins the series but yields no new rate. The last rate stays until it
    // expires, and no gap check applies here.
    if (delta == 0.0) {
        remember(point);
        return expiredLastPositive(now);
    }
    // Readings under 5 s or over 300 s apart restart the series instead of producing a rate.
    if (gap < shortestGap || gap > oldestReading) {
        restartSeries(point);
        return std::nullopt;
    }

    remember(point);
    const Point base = baseline(m_recent);
    // Percentage points per minute between the baseline and this reading. Example: base 20 at t=0
    // and 26 at t=120 gives (26-20)*60/120 = 3 per minute.
    const double rate = (used - base.used) * 60.0 / u.timeIntervalSince(base.at);
    // The rate lasts at most 300 s past this reading and never beyond the window's reset time.
    const Date expiry = std::min(u.addingSeconds(oldestReading), window->resetsAt.value_or(Date::distantFuture()));
    if (!(expiry > now)) {
        m_lastPositive.reset();
        return std::nullopt;
    }
    m_lastPositive = QuotaActivityEstimate {rate, base.at, expiry};
    return m_lastPositive;
}

void QuotaInference::reset()
{
    *this = QuotaInference();
}

bool QuotaInference::observe(const ProviderState &reading, const ProviderActivityState &local, Date now)
{
    // A reading without a time forgets everything and still counts as taken in.
    if (!reading.updatedAt) {
        reset();
        return true;
    }
    const Date u = *reading.updatedAt;
    // Only strictly newer readings pass; an absent last time compares as the distant past.
    if (!(u > m_lastQuotaAt.value_or(Date::distantPast())))
        return false;
    // A reading more than futureTolerance (2 s) ahead of now forgets everything.
    if (u > now.addingSeconds(futureTolerance)) {
        reset();
        return true;
    }
    // A reading at or before the last interruption would measure across it. It is ignored, and
    // m_lastQuotaAt is not advanced.
    if (!(u > m_lastInterruptionAt.value_or(Date::distantPast())))
        return false;
    m_lastQuotaAt = u;
    // While paused, the reading is recorded as taken in, but no rate is kept.
    if (local.isPaused) {
        m_estimator.reset();
        m_estimate.reset();
        return true;
    }
    m_estimate = m_estimator.observe(reading, now);
    return true;
}

bool QuotaInference::observeLocal(const ProviderActivityState &local)
{
    const std::optional<Date> lastEvent
        = local.lastTaskEventAt ? std::optional<Date>(Date(*local.lastTaskEventAt)) : std::nullopt;
    if (local.isPaused) {
        // A pause moves the interruption boundary forward to its last task event, never back.
        if (lastEvent)
            m_lastInterruptionAt = std::max(m_lastInterruptionAt.value_or(Date::distantPast()), *lastEvent);
        m_estimator.reset();
        m_estimate.reset();
        return true;
    }
    // While any task runs, this call changes nothing.
    if (local.runningTaskCount != 0)
        return false;
    // Only an end of tasks newer than the recorded boundary resets the inference. Repeated reports
    // of the same idle state return false.
    if (!lastEvent || !(*lastEvent > m_lastInterruptionAt.value_or(Date::distantPast())))
        return false;
    m_lastInterruptionAt = lastEvent;
    m_estimator.reset();
    m_estimate.reset();
    return true;
}

bool QuotaInference::endLease(Date expiresAt)
{
    // Only the estimate expiring exactly at that instant is dropped, so a call carrying an older
    // expiry leaves a newer estimate alone.
    if (!m_estimate || !(m_estimate->expiresAt == expiresAt))
        return false;
    m_estimate.reset();
    return true;
}
