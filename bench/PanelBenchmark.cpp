// What the quota panel costs when something changes, on the offscreen
// platform: one full repaint at twice the pixel density, the update after a
// store change, and the update after one tick of the panel clock.
#include "BenchDesktop.h"
#include "look/widgets/FloatingWindowGlassView.h"
#include "panel/widgets/KavelinView.h"
#include "store/KavelinStore.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

namespace {

void settle(int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

struct DemoPanel
{
    KavelinStore store {true, KavelinStoreServices()};
    FloatingWindowGlassView glass {16.0};
    KavelinView *view;

    DemoPanel()
    {
        auto *layout = new QVBoxLayout(&glass);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new KavelinView(store, {});
        layout->addWidget(view);
        store.setQuotaClockEnabled(true);
        glass.show();
        settle(100);
    }
};

void BM_PanelPaint(benchmark::State &state)
{
    DemoPanel panel;
    QImage image(panel.glass.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2.0);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        panel.glass.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_PanelPaint)->Unit(benchmark::kMicrosecond);

// A published change (the compact flag, which every card follows), with the
// layout and repaint it causes.
void BM_PanelStoreChange(benchmark::State &state)
{
    DemoPanel panel;
    bool compact = false;
    for (auto _ : state) {
        compact = !compact;
        panel.store.setCompact(compact);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_PanelStoreChange)->Unit(benchmark::kMicrosecond);

// One second of the panel clock: every countdown, bar and hover text
// brought up to date, and what changed repainted.
void BM_PanelTick(benchmark::State &state)
{
    DemoPanel panel;
    for (auto _ : state) {
        panel.view->clock().restart();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_PanelTick)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    const BenchDesktop desktop;
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
