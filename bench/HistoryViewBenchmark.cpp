// What one paint of each history chart costs on the offscreen platform, with
// the demo history: the day scale's line chart over one-minute samples (about
// a thousand points with its guides and reset diamonds), and the year chart's
// weekly bars. The chart's content is built once per change of the panel's
// values, not per paint; that cost is measured apart.
#include "history_panel/HistoryLineChart.h"
#include "history_panel/HistorySeries.h"
#include "history_panel/widgets/HistoryAnnualChartView.h"
#include "history_panel/widgets/HistoryLineChartView.h"
#include "look/widgets/AppearancePalettes.h"
#include "support/HistoryDemoData.h"

#include <QApplication>
#include <QImage>
#include <QTimeZone>
#include <benchmark/benchmark.h>

namespace {

// 2024-03-31 12:00:00 UTC.
const Date now(1711886400.0);

// One calendar shared by every benchmark, built on first call, with a fixed zone and Monday as the
// first day of the week, so bucketing follows that zone rather than the machine's.
const HistoryCalendar &calendar()
{
    static const HistoryCalendar shanghai(QTimeZone("Asia/Shanghai"), Qt::Monday);
    return shanghai;
}

// Builds the panel's values as they stand after a finished rebuild: a demo snapshot of the given
// days of history (recentMinutes passed through to the demo data), its reset history, and a series
// built here on the calling thread and cached in the state, so the chart views receive ready
// content.
HistoryPanelValues values(HistoryTimeScale scale, int days, int recentMinutes)
{
    HistoryStoreSnapshot store;
    store.records = HistoryDemoData::history(now, days, recentMinutes);
    store.liveNow = now;
    for (const ProviderBrand provider : allProviderBrands) {
        store.liveWindows.insert(provider, HistoryDemoData::live(provider, now).windows);
        store.liveUpdatedAt.insert(provider, now);
    }
    // Each record's reset events become flat reset records carrying the record's provider and
    // window; prepend leaves the last one visited at the front.
    for (const auto &record : std::as_const(store.records)) {
        for (const auto &event : record.resetEvents) {
            HistoryResetRecord reset;
            reset.id = event.id;
            reset.provider = record.provider;
            reset.windowID = record.windowID;
            reset.windowName = record.windowName;
            reset.durationSeconds = record.durationSeconds;
            reset.observedAt = event.observedAt;
            reset.previousObservedAt = event.previousObservedAt;
            reset.previousUsedPercent = event.previousUsedPercent;
            reset.usedPercent = event.usedPercent;
            reset.previousResetsAt = event.previousResetsAt;
            reset.resetsAt = event.resetsAt;
            store.resetHistory.prepend(reset);
        }
    }
    HistoryPanelState state = HistoryPanelState::initial(now);
    state.scale = scale;
    HistoryPanelRules::rememberWindows(state, store);
    // A first set of values only yields presentEnd; with referenceDate moved there, the second set
    // feeds the series, so it is built for the span that ends at the present.
    const HistoryPanelValues first(state, store, calendar());
    state.referenceDate = first.presentEnd();
    const HistorySeries series
        = buildHistorySeries(HistorySeriesInput::from(HistoryPanelValues(state, store, calendar())));
    // The series' results go into the state fields that the returned values carry to the charts.
    state.displayedRecords = series.displayedRecords;
    state.cachedPlot = series.plot;
    state.cachedAnnualWeeks = series.annualWeeks;
    return HistoryPanelValues(state, store, calendar());
}

// The chart at the panel's usual size, painted whole into an image as the window system would ask.
template<typename Chart> void paintWhole(benchmark::State &state, const HistoryPanelValues &panel)
{
    // Palette, size and values are all set before the loop, so the timed part is only the fill and
    // the render.
    Chart chart(nullptr);
    chart.setPalette(AppearancePalettes::light());
    chart.resize(692, 300);
    chart.setValues(panel);
    // Twice the widget size at a device pixel ratio of 2: 692 by 300 becomes a 1384 by 600 pixel
    // image, painted at high density.
    QImage image(chart.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2.0);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        chart.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::ClobberMemory();
    }
    state.counters["marks"] = static_cast<double>(chart.marks().size());
}

void BM_LineChartPaint_DayOfMinutes(benchmark::State &state)
{
    // Static, so the values are built once, before any timed loop, and reused when the benchmark
    // runs again.
    static const HistoryPanelValues panel = values(HistoryTimeScale::day, 2, 1);
    state.counters["points"] = static_cast<double>(panel.state().cachedPlot.points.size());
    paintWhole<HistoryLineChartView>(state, panel);
}
BENCHMARK(BM_LineChartPaint_DayOfMinutes)->Unit(benchmark::kMillisecond);

void BM_LineChartContent_DayOfMinutes(benchmark::State &state)
{
    static const HistoryPanelValues panel = values(HistoryTimeScale::day, 2, 1);
    HistoryLineChartView chart(nullptr);
    chart.resize(692, 300);
    // Only setValues is timed here, the content build, with no paint and no palette.
    for (auto _ : state)
        chart.setValues(panel);
}
BENCHMARK(BM_LineChartContent_DayOfMinutes)->Unit(benchmark::kMillisecond);

void BM_AnnualChartPaint_Year(benchmark::State &state)
{
    static const HistoryPanelValues panel = values(HistoryTimeScale::year, 370, 5);
    state.counters["weeks"] = static_cast<double>(panel.state().cachedAnnualWeeks.size());
    paintWhole<HistoryAnnualChartView>(state, panel);
}
BENCHMARK(BM_AnnualChartPaint_Year)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Offscreen only when the caller hasn't chosen a platform; it has to be in place before
    // QApplication is constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
