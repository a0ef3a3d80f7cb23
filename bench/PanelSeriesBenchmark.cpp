// What the history panel does off and on the main thread per rebuild: the
// series (filter, sort, thinning, events) from the records a range query
// returns, then the line chart's marks and a pointer's pick from the result.

#include "history_panel/HistoryLineChart.h"
#include "history_panel/HistorySeries.h"

#include <QTimeZone>
#include <benchmark/benchmark.h>

namespace {

// 2024-03-31 00:00:00 UTC.
constexpr double end = 1711843200.0;

// One Codex window sampled every `minutes` over `days` before the end, its
// usage climbing through each five-hour cycle, and a second window beside it.
QList<UsageHistoryRecord> history(int days, int minutes)
{
    QList<UsageHistoryRecord> records;
    const double step = minutes * 60.0;
    const int count = static_cast<int>(days * 86400.0 / step);
    records.reserve(count * 2);
    for (int i = 0; i < count; ++i) {
        const double start = end - days * 86400.0 + i * step;
        const double cycle = std::fmod(start, 18000.0) / 18000.0;
        for (const char *window : {"codex.primary", "codex.secondary"}) {
            UsageHistoryRecord r;
            r.id = QUuid::createUuid();
            r.windowID = QString::fromLatin1(window);
            r.windowName = QStringLiteral("5 小时");
            r.intervalStart = Date(start);
            r.intervalEnd = Date(start + step);
            r.firstObservedAt = Date(start + 5);
            r.lastObservedAt = Date(start + step - 5);
            r.peakObservedAt = Date(start + step / 2);
            r.peakUsedPercent = r.lastUsedPercent = 100.0 * cycle;
            r.sampleCount = minutes;
            r.intervalMinutes = minutes;
            if (cycle < step / 18000.0) {
                HistoryResetEvent drop;
                drop.id = QUuid::createUuid();
                drop.observedAt = r.firstObservedAt;
                drop.previousObservedAt = Date(start - 60);
                drop.previousUsedPercent = 97;
                r.resetEvents = {drop};
            }
            records.append(r);
        }
    }
    return records;
}

HistorySeriesInput input(HistoryTimeScale scale, int days, int minutes, const HistoryCalendar &calendar)
{
    const HistoryDateRange range = HistoryTimeScales::range(scale, Date(end), calendar);
    return HistorySeriesInput {history(days, minutes),          {},    {},    ProviderBrand::codex,
                               QStringLiteral("codex.primary"), range, scale, calendar};
}

const HistoryCalendar &calendar()
{
    static const HistoryCalendar berlin(QTimeZone("Europe/Berlin"), Qt::Monday);
    return berlin;
}

void BM_SeriesRebuild(benchmark::State &state, HistoryTimeScale scale, int days, int minutes)
{
    const HistorySeriesInput in = input(scale, days, minutes, calendar());
    for (auto _ : state)
        benchmark::DoNotOptimize(buildHistorySeries(in));
    state.counters["records"] = static_cast<double>(in.records.size());
}

void BM_LineChartContentAndPick(benchmark::State &state, HistoryTimeScale scale, int days, int minutes)
{
    const HistorySeriesInput in = input(scale, days, minutes, calendar());
    HistoryPanelState panel = HistoryPanelState::initial(Date(end));
    panel.scale = scale;
    panel.cachedPlot = buildHistorySeries(in).plot;
    const HistoryPanelValues values(panel, HistoryStoreSnapshot {}, calendar());
    const HistoryPlotGeometry geometry = HistoryLineChart::geometry(values, QRectF(40, 10, 560, 220));
    for (auto _ : state) {
        benchmark::DoNotOptimize(HistoryLineChart::content(values));
        benchmark::DoNotOptimize(HistoryLineChart::inspect({300, 100}, geometry, values));
    }
    state.counters["points"] = static_cast<double>(panel.cachedPlot.points.size());
}

} // namespace

// The queries return the span once more on either side, hence twice the days.
BENCHMARK_CAPTURE(BM_SeriesRebuild, day_1min, HistoryTimeScale::day, 3, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SeriesRebuild, week_1min, HistoryTimeScale::week, 21, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SeriesRebuild, month_hourly, HistoryTimeScale::month, 90, 60)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LineChartContentAndPick, day_1min, HistoryTimeScale::day, 3, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LineChartContentAndPick, week_1min, HistoryTimeScale::week, 21, 1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
