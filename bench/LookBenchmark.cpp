// Paint costs of the small widgets every panel shows, and what keeping a
// brand icon turning costs the process, on the offscreen platform.
#include "ProcessTime.h"
#include "look/widgets/ProviderBrandIcon.h"
#include "look/widgets/ProviderBrandLayerView.h"
#include "look/widgets/ProviderBrandTicker.h"
#include "look/widgets/WindowControlBar.h"
#include "quota/ProviderBrandActivitySource.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <benchmark/benchmark.h>
#include <chrono>
#include <optional>

namespace {

class FixedSource final : public ProviderBrandActivitySource
{
public:
    explicit FixedSource(std::optional<double> period) : m_period(period) { }
    ProviderBrandActivity activity(ProviderBrand) const override { return {m_period, QStringLiteral("正在运行")}; }

private:
    std::optional<double> m_period;
};

// One 18 × 18 icon drawn at twice the pixel density, mid-turn.
void BM_BrandIconPaint(benchmark::State &state)
{
    FixedSource source(3.0);
    ProviderBrandIcon icon(state.range(0) == 0 ? ProviderBrand::codex : ProviderBrand::claude);
    ProviderBrandIcon::setActivitySource(&icon, &source);
    icon.resize(18, 18);
    QImage image(36, 36, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2.0);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        icon.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetLabel(state.range(0) == 0 ? "codex" : "claude");
}
BENCHMARK(BM_BrandIconPaint)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The whole control bar with a news line, 360 points wide at twice the density.
void BM_ControlBarPaint(benchmark::State &state)
{
    WindowControlBar bar;
    bar.setAccessory(new QLabel(QStringLiteral("重置新闻 · 预计 06/18 09:00")));
    bar.resize(360, 30);
    QImage image(720, 60, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2.0);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        bar.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_ControlBarPaint)->Unit(benchmark::kMicrosecond);

// A shown window with both brand icons for one second of wall time; the
// counter is the share of one core the process used meanwhile. Arguments:
// the period in seconds (0: still), and whether the window is hidden.
void BM_SpinningIconCpu(benchmark::State &state)
{
    const double period = double(state.range(0));
    FixedSource source(period > 0 ? std::optional<double>(period) : std::nullopt);
    QWidget window;
    ProviderBrandIcon::setActivitySource(&window, &source);
    auto *row = new QHBoxLayout(&window);
    for (const ProviderBrand brand : allProviderBrands) {
        auto *icon = new ProviderBrandIcon(brand);
        icon->setFixedSize(18, 18);
        row->addWidget(icon);
    }
    window.resize(60, 30);
    if (state.range(1) == 0)
        window.show();
    ProcessTime::runEventLoopFor(200);
    double cpu = 0.0;
    double wall = 0.0;
    for (auto _ : state) {
        const double cpuBefore = ProcessTime::processSeconds();
        const auto started = std::chrono::steady_clock::now();
        ProcessTime::runEventLoopFor(1000);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        cpu += ProcessTime::processSeconds() - cpuBefore;
    }
    state.counters["core_percent"] = 100.0 * cpu / wall;
    state.counters["timer_running"] = ProviderBrandTicker::forBrand(ProviderBrand::claude).isRunning() ? 1 : 0;
    state.SetLabel(period > 0 ? (state.range(1) == 0 ? "spinning" : "spinning, window hidden") : "still");
}
BENCHMARK(BM_SpinningIconCpu)
    ->Args({2, 0})
    ->Args({12, 0})
    ->Args({2, 1})
    ->Args({0, 0})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
