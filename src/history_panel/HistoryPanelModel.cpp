/*
 * Keeps the history panel's state in step with the user's actions and the store's signals. Each
 * entry point changes m_state, then settle() compares scale, visible range, provider and window
 * with m_seen and runs the follow-up rules for each difference. It repeats until a round finds
 * nothing or eight rounds have passed. Series are rebuilt through m_runSeries; each rebuild bumps
 * renderGeneration and cancels the previous RenderTask, so only the newest result reaches the
 * state. Store signals are ignored while hidden, and changes end in announce(), which folds into
 * one queued changed().
 */
#include "history_panel/HistoryPanelModel.h"

#include "history/UsageHistoryStore.h"
#include "history_panel/HistoryAnnualChart.h"
#include "history_panel/HistoryLineChart.h"
#include "platform/BackgroundTask.h"
#include "platform/Settings.h"

#include <atomic>
#include <cmath>

namespace {

// Each round runs the handlers of what changed; a handler moves the view at
// most once more, so a few rounds always settle.
constexpr int maximumSettleRounds = 8;

} // namespace

// Shared between the model and the compute. Setting cancelled tells buildHistorySeries to stop and
// makes finishRebuild drop the result.
struct HistoryPanelModel::RenderTask
{
    std::atomic_bool cancelled = false;
};

HistoryPanelModel::HistoryPanelModel(UsageHistoryStore *store, QObject *parent)
    : HistoryPanelModel(store, Options {}, parent)
{
}

// A missing clock or calendar falls back to Date::now or HistoryCalendar::current; the initial
// state takes its date from the chosen clock.
HistoryPanelModel::HistoryPanelModel(UsageHistoryStore *store, Options options, QObject *parent)
    : QObject(parent), m_store(store), m_clock(options.clock ? options.clock : Clock(&Date::now)),
      m_calendar(options.calendar ? options.calendar : std::function<HistoryCalendar()>(&HistoryCalendar::current)),
      m_runSeries(std::move(options.runSeries)), m_state(HistoryPanelState::initial(m_clock()))
{
    // Without an injected runner, rebuilds go through m_rebuilds; the lambda captures this, which
    // the member outlives only as long as the model.
    if (!m_runSeries) {
        m_runSeries = [this](std::function<HistorySeries()> compute, std::function<void(HistorySeries)> apply) {
            m_rebuilds.run(this, std::move(compute), std::move(apply));
        };
    }
    // m_seen starts equal to the state, so a settle() before any change finds nothing to do.
    m_seen = observed();
    // Without a store nothing is connected and snapshot() returns an empty snapshot.
    if (!store)
        return;
    connect(store, &UsageHistoryStore::recordsChanged, this, [this] {
        onStore([this] {
            rememberWindows();
            rebuildSeries();
        });
    });
    connect(store, &UsageHistoryStore::resetHistoryChanged, this, [this] {
        onStore([this] {
            rememberWindows();
            rebuildSeries();
        });
    });
    // New windows may leave the chosen window or range invalid, so the view is followed or
    // clamped. The year scale also rebuilds here; line scales rebuild only if settle() sees the
    // range, provider or window move.
    connect(store, &UsageHistoryStore::liveWindowsChanged, this, [this] {
        onStore([this] {
            rememberWindows();
            followOrClamp();
            if (m_state.scale == HistoryTimeScale::year)
                rebuildSeries();
        });
    });
    connect(store, &UsageHistoryStore::liveUpdatedAtChanged, this, [this] {
        onStore([this] {
            if (m_state.scale == HistoryTimeScale::year)
                rebuildSeries();
        });
    });
    connect(store, &UsageHistoryStore::websiteReferenceChanged, this, [this] { onStore([this] { follow(); }); });
    connect(store, &UsageHistoryStore::liveNowChanged, this, [this] {
        onStore([this] {
            m_state.latestDate = m_store->liveNow();
            followOrClamp();
            // At a fixed reference date the range stays put, but the current week's live value moves.
            if (m_state.scale == HistoryTimeScale::year && !m_state.followsPresent)
                rebuildSeries();
        });
    });
    // A new revision moves the latest date, follows the present if the state does, and asks the
    // store again for the visible range.
    connect(store, &UsageHistoryStore::revisionChanged, this, [this] {
        onStore([this] {
            m_state.latestDate = m_store->liveNow();
            follow();
            refreshVisibleRange();
        });
    });
    // Values that only show: no rule follows them, the view redraws.
    for (const auto signal : {&UsageHistoryStore::isLoadingChanged, &UsageHistoryStore::errorMessageChanged,
                              &UsageHistoryStore::isLoadingResetHistoryChanged,
                              &UsageHistoryStore::recordingEnabledChanged, &UsageHistoryStore::firstRecordedAtChanged})
        connect(store, signal, this, [this] { onStore([] {}); });
}

HistoryPanelModel::~HistoryPanelModel()
{
    if (m_renderTask)
        m_renderTask->cancelled = true;
}

HistoryStoreSnapshot HistoryPanelModel::snapshot() const
{
    return m_store ? HistoryStoreSnapshot::of(*m_store) : HistoryStoreSnapshot {};
}

HistoryPanelValues HistoryPanelModel::values() const
{
    return HistoryPanelValues(m_state, snapshot(), m_calendar());
}

HistoryPanelModel::Observed HistoryPanelModel::observed() const
{
    return {m_state.scale, HistoryTimeScales::range(m_state.scale, m_state.referenceDate, m_calendar()),
            m_state.provider, m_state.windowID};
}

void HistoryPanelModel::onStore(const std::function<void()> &handler)
{
    // While hidden or without a store the handler is skipped and no changed() is queued.
    if (!m_shown || !m_store)
        return;
    handler();
    settle();
}

void HistoryPanelModel::settle()
{
    // Example: setProvider changes the provider. Round 1 runs followOrClamp, which may move
    // referenceDate; round 2 sees the new range, clears picks, rebuilds and refreshes; round 3
    // finds nothing and breaks. The cap stops a rule pair that keeps moving the view from looping
    // forever.
    for (int round = 0; round < maximumSettleRounds; ++round) {
        bool ran = false;
        // A scale change only follows here; the range it produces is caught by the range check
        // below in the same round.
        if (m_state.scale != m_seen.scale) {
            m_seen.scale = m_state.scale;
            follow();
            ran = true;
        }
        // Computed after the scale step so that a reference date moved by follow() is seen without
        // an extra round.
        const HistoryDateRange range = HistoryTimeScales::range(m_state.scale, m_state.referenceDate, m_calendar());
        if (!(range == m_seen.range)) {
            m_seen.range = range;
            prepareSelectionForViewChange();
            rebuildSeries();
            refreshVisibleRange();
            ran = true;
        }
        if (m_state.provider != m_seen.provider) {
            m_seen.provider = m_state.provider;
            followOrClamp();
            prepareSelectionForViewChange();
            rebuildSeries();
            ran = true;
        }
        if (m_state.windowID != m_seen.windowID) {
            m_seen.windowID = m_state.windowID;
            followOrClamp();
            prepareSelectionForViewChange();
            rebuildSeries();
            ran = true;
        }
        if (!ran)
            break;
    }
    // Announces even when no round ran, because the caller has already changed state that the view
    // shows.
    announce();
}

void HistoryPanelModel::announce()
{
    // m_announcing stays true until the queued call runs, so every announce() within one
    // event-loop turn yields a single changed().
    if (m_announcing)
        return;
    m_announcing = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_announcing = false;
            emit changed();
        },
        Qt::QueuedConnection);
}

void HistoryPanelModel::rememberWindows()
{
    HistoryPanelRules::rememberWindows(m_state, snapshot());
}

void HistoryPanelModel::follow()
{
    HistoryPanelRules::follow(m_state, snapshot(), m_calendar());
}

void HistoryPanelModel::followOrClamp()
{
    HistoryPanelRules::followOrClamp(m_state, snapshot(), m_calendar());
}

void HistoryPanelModel::prepareSelectionForViewChange()
{
    HistoryPanelRules::prepareSelectionForViewChange(m_state, snapshot(), m_calendar());
}

void HistoryPanelModel::rebuildSeries()
{
    // finishRebuild compares this generation with the state's, so an older result is dropped even
    // if its task was never cancelled.
    const qint64 generation = ++m_state.renderGeneration;
    if (m_renderTask)
        m_renderTask->cancelled = true;
    auto task = std::make_shared<RenderTask>();
    m_renderTask = task;
    // The input is built from a values() copy, so the compute does not read m_state while it runs.
    HistorySeriesInput input = HistorySeriesInput::from(values());
    // If the model is deleted before apply runs, the guard is null and the result is discarded.
    QPointer<HistoryPanelModel> guard(this);
    m_runSeries([input = std::move(input), task] { return buildHistorySeries(input, &task->cancelled); },
                [guard, task, generation](HistorySeries series) {
                    if (guard)
                        guard->finishRebuild(task, generation, std::move(series));
                });
}

void HistoryPanelModel::finishRebuild(const std::shared_ptr<RenderTask> &task, qint64 generation, HistorySeries series)
{
    // Either check alone drops the result: cancelled covers hide() and destruction, the generation
    // covers a newer rebuild.
    if (task->cancelled || generation != m_state.renderGeneration)
        return;
    m_state.displayedRecords = std::move(series.displayedRecords);
    m_state.cachedPlot = std::move(series.plot);
    m_state.cachedAnnualWeeks = std::move(series.annualWeeks);
    announce();
}

void HistoryPanelModel::refreshVisibleRange()
{
    if (!m_store)
        return;
    // When the rules give no query, the store is not asked.
    if (const auto query = HistoryPanelRules::visibleRangeQuery(m_state, m_calendar()))
        m_store->refresh(query->start, query->end, query->aggregationSeconds);
}

void HistoryPanelModel::show()
{
    m_shown = true;
    // The reset-marker setting is read afresh at each show, so a change made while hidden is
    // picked up.
    m_state.showsResetMarkers = Settings::read(SettingsKeys::historyShowResetMarkers);
    if (m_store)
        m_state.latestDate = m_store->liveNow();
    rememberWindows();
    follow();
    // What show does itself needs no second round from the change rules.
    m_seen = observed();
    rebuildSeries();
    refreshVisibleRange();
    if (m_store)
        m_store->refreshResetHistory();
    // m_seen was just reset, so this settle() normally runs no rules and only queues changed().
    settle();
}

void HistoryPanelModel::hide()
{
    // onStore checks m_shown, so later store signals do nothing until show().
    if (m_renderTask)
        m_renderTask->cancelled = true;
    m_shown = false;
}

void HistoryPanelModel::setScale(HistoryTimeScale scale)
{
    // Same value: no settle and no changed().
    if (m_state.scale == scale)
        return;
    m_state.scale = scale;
    settle();
}

void HistoryPanelModel::setProvider(ProviderBrand provider)
{
    if (m_state.provider == provider)
        return;
    m_state.provider = provider;
    settle();
}

void HistoryPanelModel::setWindowID(const QString &windowID)
{
    if (m_state.windowID == windowID)
        return;
    m_state.windowID = windowID;
    settle();
}

void HistoryPanelModel::scrollTo(Date visibleEnd)
{
    // Within one second of the present end counts as the present. presentEnd is taken before
    // referenceDate moves. E.g. 0.4 s short sets followsPresent; 2 s short clears it.
    m_state.followsPresent = std::fabs(visibleEnd.timeIntervalSince(values().presentEnd())) < 1.0;
    m_state.referenceDate = visibleEnd;
    settle();
}

void HistoryPanelModel::jumpToPresent()
{
    m_state.followsPresent = true;
    if (m_store)
        m_state.latestDate = m_store->liveNow();
    // latestDate is refreshed first, so presentEnd is measured from the store's current time.
    m_state.referenceDate = values().presentEnd();
    settle();
}

void HistoryPanelModel::openResetList()
{
    if (m_store)
        m_store->refreshResetHistory();
    m_state.showingEventList = true;
    // No observed field changes, so announce() suffices and settle() is not needed.
    announce();
}

void HistoryPanelModel::setShowingEventList(bool showing)
{
    if (m_state.showingEventList == showing)
        return;
    m_state.showingEventList = showing;
    announce();
}

void HistoryPanelModel::setShowingEventDetails(bool showing)
{
    if (m_state.showingEventDetails == showing)
        return;
    m_state.showingEventDetails = showing;
    announce();
}

void HistoryPanelModel::setShowsResetMarkers(bool shows)
{
    if (m_state.showsResetMarkers == shows)
        return;
    m_state.showsResetMarkers = shows;
    announce();
}

void HistoryPanelModel::applyPick(const HistoryChartPick &pick, bool annual)
{
    using Kind = HistoryChartPick::Kind;
    if (pick.kind == Kind::none)
        return;
    const auto before
        = std::tuple(m_state.pinnedReset, m_state.selectedID, m_state.selectedEventID, m_state.selectedWeekID);
    // Any pick that is not none unpins a reset chosen from the list.
    m_state.pinnedReset.reset();
    switch (pick.kind) {
    case Kind::resetMarker:
        m_state.selectedEventID = pick.id;
        m_state.selectedID.reset();
        break;
    case Kind::record:
        m_state.selectedEventID.reset();
        // A record pick without an id keeps the earlier selection.
        if (pick.id)
            m_state.selectedID = pick.id;
        break;
    case Kind::week:
        m_state.selectedEventID.reset();
        m_state.selectedWeekID = pick.weekStart;
        break;
    case Kind::none:
        break;
    }
    // On the annual chart no record stays selected, whatever the pick's kind.
    if (annual)
        m_state.selectedID.reset();
    // Hover sends a stream of picks; most change nothing.
    if (before != std::tuple(m_state.pinnedReset, m_state.selectedID, m_state.selectedEventID, m_state.selectedWeekID))
        announce();
}

void HistoryPanelModel::inspectLineChart(QPointF at, const HistoryPlotGeometry &geometry)
{
    applyPick(HistoryLineChart::inspect(at, geometry, values()), false);
}

void HistoryPanelModel::inspectAnnualChart(QPointF at, const HistoryPlotGeometry &geometry)
{
    applyPick(HistoryAnnualChart::inspect(at, geometry, values()), true);
}

void HistoryPanelModel::endPress()
{
    // Only a press that left a reset event selected opens its details.
    if (values().selectedEvent())
        setShowingEventDetails(true);
}

void HistoryPanelModel::selectReset(const HistoryResetRecord &record)
{
    // The present comes from the clock here, not the store, and bounds the reference date below.
    m_state.latestDate = m_clock();
    const HistoryPanelValues before = values();
    const double span = before.visibleRange().duration();
    // The reference keeps a full span after the earliest date unless that passes the present. E.g.
    // earliest day 0, now day 20, span 7 days: bound day 7; a reset at day 1 gives 4.5, raised to
    // 7; one at day 19 gives 22.5, lowered to 20.
    const Date lowerBound = std::min(before.earliestDate().addingSeconds(span), m_state.latestDate);
    // The span and bounds come from the old provider and window; settle() then sees these changes
    // and rebuilds for the new ones.
    m_state.provider = record.provider;
    m_state.windowID = record.windowID;
    m_state.pinnedReset = record;
    m_state.selectedEventID = record.id;
    m_state.selectedID.reset();
    m_state.followsPresent = false;
    Date reference = record.observedAt.addingSeconds(0.5 * span);
    if (reference < lowerBound)
        reference = lowerBound;
    if (reference > m_state.latestDate)
        reference = m_state.latestDate;
    m_state.referenceDate = reference;
    m_state.showingEventList = false;
    settle();
}

void HistoryPanelModel::revealGuide(const QuotaPacingGuide &guide)
{
    m_state.followsPresent = false;
    m_state.pinnedReset.reset();
    m_state.selectedID.reset();
    m_state.selectedEventID.reset();
    const HistoryPanelValues current = values();
    // The target lands 6 % of the span before the right edge, but never past the timeline end.
    // E.g. a 100 h span puts the edge 6 h after the target.
    const Date candidate = guide.targetAt.addingSeconds(0.06 * current.visibleRange().duration());
    const Date end = current.timelineEnd();
    m_state.referenceDate = candidate < end ? candidate : end;
    settle();
}
