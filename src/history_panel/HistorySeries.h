#pragma once

#include "history/HistoryAnnualUsage.h"
#include "history/HistoryCalendar.h"
#include "history_panel/HistoryPanelState.h"
#include "history_panel/HistoryPlot.h"

#include <atomic>

// What one series rebuild starts from: copies taken on the main thread.
struct HistorySeriesInput
{
    QList<UsageHistoryRecord> records;
    QList<HistoryResetRecord> resetHistory;
    HistoryAnnualObservation current;
    ProviderBrand provider = ProviderBrand::codex;
    QString windowID;
    HistoryDateRange range;
    HistoryTimeScale scale = HistoryTimeScale::day;
    HistoryCalendar calendar;

    // The inputs as the panel's values give them at this moment.
    static HistorySeriesInput from(const HistoryPanelValues &values);
};

// What the charts draw until the next rebuild.
struct HistorySeries
{
    QList<UsageHistoryRecord> displayedRecords;
    HistoryPlot plot;
    // Only on the year scale.
    QList<HistoryAnnualUsage::Week> annualWeeks;
};

// The window's records in the range (by start, stable), the year's weeks and
// the plot. Pure: runs off the main thread. Once `stop` is raised it returns
// early with a partial series, which the caller drops.
HistorySeries buildHistorySeries(const HistorySeriesInput &input, const std::atomic_bool *stop = nullptr);
