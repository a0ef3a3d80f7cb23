#pragma once

#include "history/HistoryAnnualUsage.h"
#include "history/HistoryCalendar.h"
#include "history_panel/HistoryPlot.h"
#include "history_panel/HistoryStoreSnapshot.h"
#include "history_panel/HistoryTimeScale.h"
#include "history_panel/HistoryWindowOption.h"
#include "history_panel/QuotaPacingGuide.h"

#include <QList>
#include <QUuid>
#include <optional>

// What the history panel holds while it is open. Written only on the main
// thread, by HistoryPanelModel and the actions it offers.
struct HistoryPanelState
{
    HistoryTimeScale scale = HistoryTimeScale::day;
    // The end of the visible range.
    Date referenceDate;
    // The panel's present time.
    Date latestDate;
    bool followsPresent = true;
    ProviderBrand provider = ProviderBrand::codex;
    // The user's choice; kept when the provider changes, so it returns with it.
    QString windowID;
    // Every window of either provider seen while the panel is open.
    QList<HistoryWindowOption> knownWindows;
    // The effective window's records in the visible range, by start.
    QList<UsageHistoryRecord> displayedRecords;
    HistoryPlot cachedPlot = HistoryPlot::initial();
    // Only on the year scale.
    QList<HistoryAnnualUsage::Week> cachedAnnualWeeks;
    qint64 renderGeneration = 0;
    // The record picked in the line chart.
    std::optional<QUuid> selectedID;
    // The primary event of the picked reset group.
    std::optional<QUuid> selectedEventID;
    bool showingEventDetails = false;
    bool showingEventList = false;
    // A reset chosen in the reset list.
    std::optional<HistoryResetRecord> pinnedReset;
    // The `weekStart` of the week picked in the year chart.
    std::optional<Date> selectedWeekID;
    // The setting "history.showResetMarkers".
    bool showsResetMarkers = true;

    static HistoryPanelState initial(Date now, bool showsResetMarkers = true);
};

// The live reading that the year chart adds to the current week.
struct HistoryAnnualObservation
{
    std::optional<double> used;
    std::optional<Date> observedAt;
    bool operator==(const HistoryAnnualObservation &) const = default;
};

// The values the panel derives from its state and the store, computed on
// every read. Holds copies, so it stays valid on its own.
class HistoryPanelValues final
{
public:
    HistoryPanelValues(HistoryPanelState state, HistoryStoreSnapshot store, HistoryCalendar calendar);

    const HistoryPanelState &state() const { return m_state; }
    const HistoryStoreSnapshot &store() const { return m_store; }
    const HistoryCalendar &calendar() const { return m_calendar; }
    const QTimeZone &timeZone() const { return m_calendar.timeZone(); }

    // The span ending at `referenceDate` at the panel's scale.
    HistoryDateRange visibleRange() const;
    // The current provider's windows in picker order.
    QList<HistoryWindowOption> windowOptions() const;
    // The window shown: the user's choice when the provider has it, else its first; "" with none.
    QString effectiveWindowID() const;
    // The window label of the shown window: "额度" when it is not among the options.
    QString effectiveWindowLabel() const;
    QList<QuotaPacingGuide> pacingGuides() const;
    std::optional<QuotaPacingGuide> officialGuide() const;

    // The furthest `referenceDate` the user can reach.
    Date timelineEnd() const;
    // Where `referenceDate` sits while the panel follows the present.
    Date presentEnd() const;
    // The earliest date the chart scrolls to.
    Date earliestDate() const;

    HistoryAnnualObservation currentAnnualObservation() const;
    // The top of the year chart's axis: at least 100.
    double annualYMaximum() const;
    // The picked week, or the latest week with a value.
    std::optional<HistoryAnnualUsage::Week> visibleAnnualWeek() const;

    // The picked record when the plot still shows it.
    std::optional<UsageHistoryRecord> selected() const;
    // The picked record, else the plot's last one.
    std::optional<UsageHistoryRecord> visibleSelection() const;
    // The pinned reset as a group of one, else the picked group of `visibleEvents`.
    std::optional<HistoryPlot::Event> selectedEvent() const;
    // The plot's reset groups joined with the stored resets of the shown window in the range.
    QList<HistoryPlot::Event> visibleEvents() const;

private:
    HistoryPanelState m_state;
    HistoryStoreSnapshot m_store;
    HistoryCalendar m_calendar;
    mutable std::optional<QList<QuotaPacingGuide>> m_guides;
};

// A stored reset as the one usage-drop event it describes.
HistoryResetEvent historyResetEvent(const HistoryResetRecord &record);

// What the panel asks the store for.
struct HistoryRangeQuery
{
    Date start;
    Date end;
    std::optional<double> aggregationSeconds;
    bool operator==(const HistoryRangeQuery &) const = default;
};

// The rules that change the state; each reads the store through the snapshot.
namespace HistoryPanelRules {

// The visible range clipped at the present, in the scale's bins; nothing
// when the range lies wholly after the present.
std::optional<HistoryRangeQuery> visibleRangeQuery(const HistoryPanelState &state, const HistoryCalendar &calendar);

// Refreshes `knownWindows`; true when it changed.
bool rememberWindows(HistoryPanelState &state, const HistoryStoreSnapshot &store);
// Clears the picks, keeping a pinned reset that the new view still shows.
void prepareSelectionForViewChange(HistoryPanelState &state, const HistoryStoreSnapshot &store,
                                   const HistoryCalendar &calendar);
// While following the present, moves `referenceDate` to the present end.
void follow(HistoryPanelState &state, const HistoryStoreSnapshot &store, const HistoryCalendar &calendar);
// As follow; otherwise pulls `referenceDate` back to the timeline's end when beyond it.
void followOrClamp(HistoryPanelState &state, const HistoryStoreSnapshot &store, const HistoryCalendar &calendar);

} // namespace HistoryPanelRules
