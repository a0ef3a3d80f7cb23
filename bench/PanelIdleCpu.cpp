// The processor share of the quota panel shown with the demo data while
// nothing changes but its one-second clock, measured from the process's own
// processor time over a stretch of wall time:
//
//     PanelIdleCpu [seconds] [--still | --edge]      (default 300 s)
//
// It prints the share of one core; the panel should stay under 0.2 %.
// With --still the panel's clock does not run: what the idle application
// costs without the panel's ticks. With --edge the collapsed edge widget is
// shown instead, its clock waking only when one of its texts changes.
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include "BenchDesktop.h"
#include "ProcessTime.h"
#include "look/widgets/FloatingQuotaPanel.h"
#include "look/widgets/FloatingWindowGlassView.h"
#include "panel/widgets/EdgeHandleView.h"
#include "panel/widgets/KavelinView.h"
#include "store/KavelinStore.h"

#include <QApplication>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 300;
    const bool still = argc > 2 && std::strcmp(argv[2], "--still") == 0;
    const bool edge = argc > 2 && std::strcmp(argv[2], "--edge") == 0;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: PanelIdleCpu [seconds] [--still | --edge]\n");
        return 2;
    }
    const BenchDesktop desktop;
    QApplication app(argc, argv);

    KavelinStore store(true, KavelinStoreServices());
    FloatingQuotaPanel window;
    auto *glass = new FloatingWindowGlassView(edge ? 9.0 : 16.0, &window);
    auto *layout = new QVBoxLayout(glass);
    layout->setContentsMargins(0, 0, 0, 0);
    KavelinView::Callbacks callbacks;
    callbacks.onClose = [&window] { window.hide(); };
    callbacks.onHeightChange = [&window, glass](double height) {
        window.resize(window.width(), int(height));
        glass->resize(window.size());
    };
    if (edge) {
        EdgeHandleView::Callbacks edgeCallbacks;
        edgeCallbacks.onSizeChange = [&window, glass](QSize size) {
            window.resize(size);
            glass->resize(size);
        };
        layout->addWidget(new EdgeHandleView(store, ScreenEdge::right, edgeCallbacks));
        store.setEdgeClockEnabled(true);
    } else {
        auto *view = new KavelinView(store, callbacks);
        window.resize(view->width(), 300);
        layout->addWidget(view);
        store.setQuotaClockEnabled(!still);
    }
    window.show();
    // Start-up (fonts, first layout) is not what is measured.
    ProcessTime::runEventLoopFor(3000);

    std::printf("%s shown idle for %d s on the %s platform%s...\n", edge ? "edge widget" : "panel", seconds,
                qPrintable(app.platformName()), still ? ", its clock stopped" : "");
    std::fflush(stdout);
    const double cpuBefore = ProcessTime::processSeconds();
    const auto started = std::chrono::steady_clock::now();
    ProcessTime::runEventLoopFor(seconds * 1000);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double cpu = ProcessTime::processSeconds() - cpuBefore;
    std::printf("processor time %.3f s over %.1f s: %.3f %% of one core (goal under 0.2 %%)\n", cpu, wall,
                100.0 * cpu / wall);
    return 0;
}
