/*
 * Derives everything the history panel shows from a copy of its state, a store snapshot and a
 * calendar, and holds the rules that move that state. HistoryPanelValues answers each query by
 * recomputing from its copies. The one exception is the pacing guides: they are computed once per
 * instance and then reused by officialGuide, timelineEnd, presentEnd and earliestDate. Each rule
 * builds a temporary HistoryPanelValues over the current state to read derived values such as
 * presentEnd or the effective window, then writes the result back into the state.
 * visibleRangeQuery works from the state alone and decides which span to request from the store.
 */
#include "history_panel/HistoryPanelState.h"

#include <QSet>

#include <algorithm>
#include <map>

namespace {

// Live readings further off the panel's present than this do not describe the current week.
constexpr double liveReadingMaxAge = 300.0;
// With latestDate at 12:00:00, readings observed from 11:55:00 through 12:00:30 count; outside
// that window currentAnnualObservation reports nothing.
constexpr double liveReadingMaxLead = 30.0;

} // namespace

// Both dates start at now, so a fresh state shows the span ending at the present; every other
// field keeps its default, including followsPresent set to true.
HistoryPanelState HistoryPanelState::initial(Date now, bool showsResetMarkers)
{
    HistoryPanelState state;
    state.referenceDate = now;
    state.latestDate = now;
    state.showsResetMarkers = showsResetMarkers;
    return state;
}

// The kind is always usageDrop, so a stored reset counts for Event::hasRecovery and is what
// Event::primary prefers within its group.
HistoryResetEvent historyResetEvent(const HistoryResetRecord &record)
{
    HistoryResetEvent event;
    event.id = record.id;
    event.kind = HistoryResetEvent::Kind::usageDrop;
    event.observedAt = record.observedAt;
    event.previousObservedAt = record.previousObservedAt;
    event.previousUsedPercent = record.previousUsedPercent;
    event.usedPercent = record.usedPercent;
    event.previousResetsAt = record.previousResetsAt;
    event.resetsAt = record.resetsAt;
    return event;
}

HistoryPanelValues::HistoryPanelValues(HistoryPanelState state, HistoryStoreSnapshot store, HistoryCalendar calendar)
    : m_state(std::move(state)), m_store(std::move(store)), m_calendar(std::move(calendar))
{
}

HistoryDateRange HistoryPanelValues::visibleRange() const
{
    return HistoryTimeScales::range(m_state.scale, m_state.referenceDate, m_calendar);
}

QList<HistoryWindowOption> HistoryPanelValues::windowOptions() const
{
    return HistoryWindowOptions::forProvider(m_state.knownWindows, m_state.provider);
}

QString HistoryPanelValues::effectiveWindowID() const
{
    return HistoryWindowOptions::effectiveID(windowOptions(), m_state.windowID);
}

QString HistoryPanelValues::effectiveWindowLabel() const
{
    const QString id = effectiveWindowID();
    // Looks the effective id up among the options; the first match supplies the name and duration
    // for the label.
    for (const auto &option : windowOptions()) {
        if (option.id == id)
            return HistoryWindowOptions::label(option.name, option.duration);
    }
    return QStringLiteral("额度");
}

QList<QuotaPacingGuide> HistoryPanelValues::pacingGuides() const
{
    // The first call stores the result in the mutable m_guides, and later calls on this instance
    // return it. No member modifies the copied state or store, so the stored list stays consistent
    // with them.
    if (m_guides)
        return *m_guides;
    QList<QuotaPacingGuide> guides;
    // When the provider has no live windows, or none with the effective id, the guide list is
    // empty, and that empty list is cached too.
    const auto live = m_store.liveWindows.constFind(m_state.provider);
    if (live != m_store.liveWindows.constEnd()) {
        const QString id = effectiveWindowID();
        const auto window = std::find_if(live->cbegin(), live->cend(),
                                         [&](const QuotaWindow &candidate) { return candidate.id == id; });
        if (window != live->cend())
            guides = QuotaPacingGuide::make(m_state.provider, *window, m_store.resetHistory, m_store.websiteReference,
                                            m_state.latestDate);
    }
    m_guides = guides;
    return guides;
}

std::optional<QuotaPacingGuide> HistoryPanelValues::officialGuide() const
{
    // The first official guide in the order make produced them wins.
    for (const auto &guide : pacingGuides()) {
        if (guide.source == QuotaPacingGuide::Source::official)
            return guide;
    }
    return std::nullopt;
}

Date HistoryPanelValues::timelineEnd() const
{
    const auto official = officialGuide();
    // On the year scale, or with no official guide, nothing lies past latestDate. Otherwise the
    // end lies 8% of the visible span beyond the guide's target: a 604800 s span puts it 48384 s
    // after targetAt.
    if (m_state.scale == HistoryTimeScale::year || !official)
        return m_state.latestDate;
    return official->targetAt.addingSeconds(0.08 * visibleRange().duration());
}

Date HistoryPanelValues::presentEnd() const
{
    const auto official = officialGuide();
    if (m_state.scale == HistoryTimeScale::year || !official)
        return m_state.latestDate;
    // The present end leads latestDate by the time to the target plus 6% of the span, capped at
    // 35% of the span. Span 86400 s, target 3600 s ahead: 3600 + 5184 = 8784, under the 30240 cap.
    // Target 40000 s ahead: 45184, capped to 30240. A target more than 5184 s in the past makes
    // the lead negative, so the end falls before latestDate.
    const double span = visibleRange().duration();
    const double ahead = official->targetAt.timeIntervalSince(m_state.latestDate) + 0.06 * span;
    return m_state.latestDate.addingSeconds(std::min(0.35 * span, ahead));
}

Date HistoryPanelValues::earliestDate() const
{
    // Starts from the first recorded date, or latestDate when there is none. With no reset history
    // it is capped at latestDate; otherwise each reset's observation time can pull it earlier.
    Date earliest = m_store.firstRecordedAt.value_or(m_state.latestDate);
    if (m_store.resetHistory.isEmpty()) {
        earliest = std::min(earliest, m_state.latestDate);
    } else {
        for (const auto &record : m_store.resetHistory)
            earliest = std::min(earliest, record.observedAt);
    }
    for (const auto &guide : pacingGuides())
        earliest = std::min(earliest, guide.startAt);
    // Including the start of the range that ends at presentEnd keeps at least one full span
    // reachable behind the followed position.
    return std::min(earliest, HistoryTimeScales::range(m_state.scale, presentEnd(), m_calendar).start);
}

HistoryAnnualObservation HistoryPanelValues::currentAnnualObservation() const
{
    // With no update time for the provider there is no reading; a reading too old or too far ahead
    // of latestDate is dropped the same way.
    const auto updated = m_store.liveUpdatedAt.constFind(m_state.provider);
    if (updated == m_store.liveUpdatedAt.constEnd())
        return {};
    const Date observedAt = *updated;
    if (m_state.latestDate.timeIntervalSince(observedAt) > liveReadingMaxAge
        || observedAt.timeIntervalSince(m_state.latestDate) > liveReadingMaxLead)
        return {};
    const QList<QuotaWindow> windows = m_store.liveWindows.value(m_state.provider);
    const QString id = effectiveWindowID();
    const auto window = std::find_if(windows.cbegin(), windows.cend(),
                                     [&](const QuotaWindow &candidate) { return candidate.id == id; });
    // Once the reading's time is accepted, observedAt is reported even without a usage value,
    // either because the effective window is absent or because it has already reset.
    if (window == windows.cend())
        return {std::nullopt, observedAt};
    // The window has reset since the reading: its usage is no longer current.
    if (window->resetsAt && *window->resetsAt <= m_state.latestDate)
        return {std::nullopt, observedAt};
    return {window->usedPercent, observedAt};
}

double HistoryPanelValues::annualYMaximum() const
{
    // Weeks without a cumulative value are ignored. The largest value gets 12% headroom, never
    // below 100: a largest of 80 gives 89.6, so 100; 150 gives 168.
    std::optional<double> largest;
    for (const auto &week : m_state.cachedAnnualWeeks) {
        if (week.cumulativeUsedPercent && (!largest || *week.cumulativeUsedPercent > *largest))
            largest = week.cumulativeUsedPercent;
    }
    if (!largest)
        return 100.0;
    return std::max(100.0, *largest * 1.12);
}

std::optional<HistoryAnnualUsage::Week> HistoryPanelValues::visibleAnnualWeek() const
{
    const auto &weeks = m_state.cachedAnnualWeeks;
    // A picked week that is no longer among the cached weeks yields nothing; it does not fall back
    // to the latest week.
    if (m_state.selectedWeekID) {
        for (const auto &week : weeks) {
            if (week.weekStart == *m_state.selectedWeekID)
                return week;
        }
        return std::nullopt;
    }
    // Scans from the end, so weeks with no value after the last valued week are skipped.
    for (auto it = weeks.crbegin(); it != weeks.crend(); ++it) {
        if (it->cumulativeUsedPercent)
            return *it;
    }
    return std::nullopt;
}

std::optional<UsageHistoryRecord> HistoryPanelValues::selected() const
{
    // Only points in the cached plot count, so a record that thinning dropped yields nothing even
    // while selectedID stays set.
    if (!m_state.selectedID)
        return std::nullopt;
    for (const auto &point : m_state.cachedPlot.points) {
        if (point.record.id == *m_state.selectedID)
            return point.record;
    }
    return std::nullopt;
}

std::optional<UsageHistoryRecord> HistoryPanelValues::visibleSelection() const
{
    if (auto record = selected())
        return record;
    if (m_state.cachedPlot.points.isEmpty())
        return std::nullopt;
    return m_state.cachedPlot.points.constLast().record;
}

std::optional<HistoryPlot::Event> HistoryPanelValues::selectedEvent() const
{
    // A pinned reset takes precedence over selectedEventID and is shown on its own, even when
    // visibleEvents would group it with others at the same instant.
    if (m_state.pinnedReset)
        return HistoryPlot::Event {{historyResetEvent(*m_state.pinnedReset)}};
    if (!m_state.selectedEventID)
        return std::nullopt;
    // Groups match only by their primary event's id; the id of a non-primary member finds nothing.
    for (const auto &group : visibleEvents()) {
        if (group.primary().id == *m_state.selectedEventID)
            return group;
    }
    return std::nullopt;
}

QList<HistoryPlot::Event> HistoryPanelValues::visibleEvents() const
{
    // Keyed by the exact instant: only identical times share a group.
    std::map<Date, QList<HistoryResetEvent>> byInstant;
    // Plot events are added first, so their copies win over stored resets with the same id; seen
    // drops every later copy.
    QSet<QUuid> seen;
    const auto add = [&](const HistoryResetEvent &event) {
        if (seen.contains(event.id))
            return;
        seen.insert(event.id);
        byInstant[event.observedAt].append(event);
    };
    for (const auto &group : m_state.cachedPlot.events) {
        for (const auto &event : group.events)
            add(event);
    }
    const HistoryDateRange range = visibleRange();
    const QString windowID = effectiveWindowID();
    // Stored resets join only when they match the current provider and the effective window and
    // fall inside the visible range. The map then yields groups earliest first, with plot events
    // ahead of stored ones inside each group.
    for (const auto &record : m_store.resetHistory) {
        if (record.provider == m_state.provider && record.windowID == windowID && range.contains(record.observedAt))
            add(historyResetEvent(record));
    }
    QList<HistoryPlot::Event> groups;
    groups.reserve(static_cast<qsizetype>(byInstant.size()));
    for (auto &[instant, events] : byInstant)
        groups.append(HistoryPlot::Event {std::move(events)});
    return groups;
}

bool HistoryPanelRules::rememberWindows(HistoryPanelState &state, const HistoryStoreSnapshot &store)
{
    // When the merged list equals the current one, knownWindows is left untouched and false tells
    // the caller nothing changed.
    QList<HistoryWindowOption> updated
        = HistoryWindowOptions::remembered(state.knownWindows, store.liveWindows, store.records, store.resetHistory);
    if (updated == state.knownWindows)
        return false;
    state.knownWindows = std::move(updated);
    return true;
}

void HistoryPanelRules::prepareSelectionForViewChange(HistoryPanelState &state, const HistoryStoreSnapshot &store,
                                                      const HistoryCalendar &calendar)
{
    // Record and week picks are always cleared. A pinned reset survives only if it matches the
    // current provider and effective window and falls in the visible range; selectedEventID then
    // takes its id. Otherwise both the pin and the event pick are dropped.
    state.selectedID.reset();
    state.selectedWeekID.reset();
    if (state.pinnedReset) {
        const HistoryPanelValues values(state, store, calendar);
        const HistoryResetRecord &pinned = *state.pinnedReset;
        if (pinned.provider == state.provider && pinned.windowID == values.effectiveWindowID()
            && values.visibleRange().contains(pinned.observedAt)) {
            state.selectedEventID = pinned.id;
            return;
        }
    }
    state.pinnedReset.reset();
    state.selectedEventID.reset();
}

void HistoryPanelRules::follow(HistoryPanelState &state, const HistoryStoreSnapshot &store,
                               const HistoryCalendar &calendar)
{
    // Does nothing once the user has left the present. presentEnd is read from the state as it is
    // now, so scale and provider changes must be applied before this call.
    if (state.followsPresent)
        state.referenceDate = HistoryPanelValues(state, store, calendar).presentEnd();
}

void HistoryPanelRules::followOrClamp(HistoryPanelState &state, const HistoryStoreSnapshot &store,
                                      const HistoryCalendar &calendar)
{
    // Both branches read one values object built before any change. When not following, a
    // referenceDate at or before timelineEnd is kept; only a later one is pulled back.
    const HistoryPanelValues values(state, store, calendar);
    if (state.followsPresent) {
        state.referenceDate = values.presentEnd();
        return;
    }
    const Date end = values.timelineEnd();
    if (state.referenceDate > end)
        state.referenceDate = end;
}

std::optional<HistoryRangeQuery> HistoryPanelRules::visibleRangeQuery(const HistoryPanelState &state,
                                                                      const HistoryCalendar &calendar)
{
    // A range that starts at or after latestDate gives no query. Otherwise the end is clipped: a
    // range from 00:00 to 24:00 with latestDate at 15:00 asks for 00:00 to 15:00.
    const HistoryDateRange range = HistoryTimeScales::range(state.scale, state.referenceDate, calendar);
    if (!(range.start < state.latestDate))
        return std::nullopt;
    return HistoryRangeQuery {range.start, std::min(range.end, state.latestDate),
                              HistoryTimeScales::aggregationSeconds(state.scale)};
}
