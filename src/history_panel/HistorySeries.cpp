/*
 * Snapshots the panel's values into a HistorySeriesInput and builds from it the series the charts
 * draw. buildHistorySeries filters and orders the records, computes annual weeks only on the year
 * scale, and then builds the plot. It checks the stop flag between those stages, so a cancelled
 * rebuild skips the remaining work.
 */
#include "history_panel/HistorySeries.h"

#include <algorithm>

HistorySeriesInput HistorySeriesInput::from(const HistoryPanelValues &values)
{
    const auto &state = values.state();
    return HistorySeriesInput {values.store().records,
                               values.store().resetHistory,
                               values.currentAnnualObservation(),
                               state.provider,
                               values.effectiveWindowID(),
                               values.visibleRange(),
                               state.scale,
                               values.calendar()};
}

HistorySeries buildHistorySeries(const HistorySeriesInput &input, const std::atomic_bool *stop)
{
    // A null stop pointer means the build cannot be cancelled. A relaxed load is enough, since the
    // flag only decides whether to return early.
    const auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
    HistorySeries series;
    for (const auto &record : input.records) {
        // A record is kept when it belongs to the chosen provider and window and overlaps the
        // range. Both comparisons are strict, so a record ending exactly at range.start or
        // starting exactly at range.end is left out.
        if (record.provider == input.provider && record.windowID == input.windowID
            && record.intervalStart < input.range.end && record.intervalEnd > input.range.start)
            series.displayedRecords.append(record);
    }
    std::stable_sort(
        series.displayedRecords.begin(), series.displayedRecords.end(),
        [](const UsageHistoryRecord &a, const UsageHistoryRecord &b) { return a.intervalStart < b.intervalStart; });
    if (stopped())
        return series;
    if (input.scale == HistoryTimeScale::year)
        series.annualWeeks
            = HistoryAnnualUsage::weeks(input.resetHistory, input.provider, input.windowID, input.range.start,
                                        input.range.end, input.current.used, input.current.observedAt, input.calendar);
    if (stopped())
        return series;
    // The plot reads the already filtered and sorted records, so it sees only what the list shows.
    series.plot = HistoryPlot::build(series.displayedRecords, input.range, input.scale, input.calendar);
    return series;
}
