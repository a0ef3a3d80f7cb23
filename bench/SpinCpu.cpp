// What a spinning brand icon costs the process on the quota panel, beside
// what the same frames cost a bare translucent window of the panel's size
// that turns one logo path and draws nothing else:
//
//     SpinCpu [seconds per case] [rounds]      (default 10 s, 3 rounds)
//
// Each round runs every case once, one after the other, so that a busy
// machine weighs on all of them alike; the lines give each round's share of
// one core and the mean, and the frames the window drew per second. The
// cases: the panel with the Claude icon at the fastest period (2 s) and at
// the slowest (12 s), a bare window at each of those frame rates, and the
// panel with both icons turning at different periods (2 s and 7 s).
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include "BenchDesktop.h"
#include "ProcessTime.h"
#include "look/widgets/BrandVectorPaths.h"
#include "look/widgets/FloatingQuotaPanel.h"
#include "look/widgets/FloatingWindowGlassView.h"
#include "look/widgets/ProviderBrandIcon.h"
#include "look/widgets/ProviderBrandTicker.h"
#include "panel/widgets/KavelinView.h"
#include "quota/ProviderBrandActivitySource.h"
#include "store/KavelinStore.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

class FixedSource final : public ProviderBrandActivitySource
{
public:
    FixedSource(std::optional<double> codex, std::optional<double> claude) : m_codex(codex), m_claude(claude) { }
    ProviderBrandActivity activity(ProviderBrand brand) const override
    {
        return {brand == ProviderBrand::codex ? m_codex : m_claude, QStringLiteral("正在运行")};
    }

private:
    std::optional<double> m_codex;
    std::optional<double> m_claude;
};

// Counts the paints of one window: each is one frame it hands to the display.
class FrameCounter final : public QObject
{
public:
    explicit FrameCounter(QWidget *window) { window->installEventFilter(this); }
    long frames = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++frames;
        return false;
    }
};

// The quota panel with the demo data, its clock ticking, the icons turning at the given periods.
class PanelCase
{
public:
    PanelCase(std::optional<double> codex, std::optional<double> claude)
        : m_store(true, KavelinStoreServices()), m_source(codex, claude)
    {
        auto *glass = new FloatingWindowGlassView(16.0, &m_window);
        auto *layout = new QVBoxLayout(glass);
        layout->setContentsMargins(0, 0, 0, 0);
        KavelinView::Callbacks callbacks;
        callbacks.onHeightChange = [this, glass](double height) {
            m_window.resize(m_window.width(), int(height));
            glass->resize(m_window.size());
        };
        auto *view = new KavelinView(m_store, callbacks);
        ProviderBrandIcon::setActivitySource(view, &m_source);
        m_window.resize(view->width(), int(view->reportedHeight()));
        glass->resize(m_window.size());
        layout->addWidget(view);
        m_store.setQuotaClockEnabled(true);
        m_window.show();
    }
    QWidget &window() { return m_window; }

private:
    KavelinStore m_store;
    FixedSource m_source;
    FloatingQuotaPanel m_window;
};

// One logo path turning in an 18 × 18 corner of a bare translucent window.
class TurningPath final : public QWidget
{
public:
    explicit TurningPath(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_NoSystemBackground);
        setGeometry(300, 160, 18, 18);
        m_path = ProviderBrandShape::path(ProviderBrand::claude, QRectF(rect()));
    }
    double period = 2.0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const double seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre = QRectF(rect()).center();
        painter.translate(centre);
        painter.rotate(360.0 * std::fmod(seconds / period, 1.0));
        painter.translate(-centre);
        painter.fillPath(m_path, QColor(0xd9, 0x77, 0x57));
    }

private:
    QPainterPath m_path;
};

class BareWindow final : public QWidget
{
public:
    BareWindow(QSize size, double period, int frameMilliseconds)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_path(new TurningPath(this))
    {
        setAttribute(Qt::WA_TranslucentBackground);
        m_path->period = period;
        resize(size);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, m_path, qOverload<>(&QWidget::update));
        m_timer.start(frameMilliseconds);
        show();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::Window);
        fill.setAlphaF(0.94f);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
        painter.fillPath(shape, fill);
    }

private:
    TurningPath *m_path;
    QTimer m_timer;
};

struct Case
{
    const char *name;
    std::function<std::unique_ptr<QObject>(QWidget *&window)> make;
    std::vector<double> shares;
    std::vector<double> frameRates;
};

// Keeps a case's window and whatever owns it alive for the measurement.
template<typename T> struct Holder final : QObject
{
    template<typename... Args> explicit Holder(Args &&...args) : value(std::forward<Args>(args)...) { }
    T value;
};

} // namespace

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (seconds <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: SpinCpu [seconds per case] [rounds]\n");
        return 2;
    }
    const BenchDesktop desktop;
    QApplication app(argc, argv);

    // The bare windows take the panel's size.
    QSize panelSize;
    {
        PanelCase probe(std::nullopt, std::nullopt);
        ProcessTime::runEventLoopFor(500);
        panelSize = probe.window().size();
    }
    const auto panel = [](std::optional<double> codex, std::optional<double> claude) {
        return [codex, claude](QWidget *&window) -> std::unique_ptr<QObject> {
            auto holder = std::make_unique<Holder<PanelCase>>(codex, claude);
            window = &holder->value.window();
            return holder;
        };
    };
    const auto bare = [panelSize](double period) {
        return [panelSize, period](QWidget *&window) -> std::unique_ptr<QObject> {
            auto holder
                = std::make_unique<Holder<BareWindow>>(panelSize, period, ProviderBrandTicker::frameInterval(period));
            window = &holder->value;
            return holder;
        };
    };
    std::vector<Case> cases = {
        {"panel, Claude icon at 2 s", panel(std::nullopt, 2.0), {}, {}},
        {"bare window, 2 s frame rate", bare(2.0), {}, {}},
        {"panel, Claude icon at 12 s", panel(std::nullopt, 12.0), {}, {}},
        {"bare window, 12 s frame rate", bare(12.0), {}, {}},
        {"panel, Codex at 7 s and Claude at 2 s", panel(7.0, 2.0), {}, {}},
    };

    std::printf("%d round(s) of %d s per case on the %s platform, %dx%d windows; frames 2 s: every %d ms, 12 s: "
                "every %d ms\n",
                rounds, seconds, qPrintable(app.platformName()), panelSize.width(), panelSize.height(),
                ProviderBrandTicker::frameInterval(2.0), ProviderBrandTicker::frameInterval(12.0));
    std::fflush(stdout);
    for (int round = 0; round < rounds; ++round) {
        for (Case &c : cases) {
            QWidget *window = nullptr;
            const std::unique_ptr<QObject> held = c.make(window);
            // Showing and the first layout are not what is measured.
            ProcessTime::runEventLoopFor(1000);
            FrameCounter counter(window);
            const double cpuBefore = ProcessTime::processSeconds();
            const auto started = std::chrono::steady_clock::now();
            ProcessTime::runEventLoopFor(seconds * 1000);
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            c.shares.push_back(100.0 * (ProcessTime::processSeconds() - cpuBefore) / wall);
            c.frameRates.push_back(counter.frames / wall);
        }
    }
    for (const Case &c : cases) {
        double share = 0.0;
        double rate = 0.0;
        std::printf("%-40s", c.name);
        for (size_t i = 0; i < c.shares.size(); ++i) {
            std::printf(" %6.2f %%", c.shares[i]);
            share += c.shares[i] / double(c.shares.size());
            rate += c.frameRates[i] / double(c.frameRates.size());
        }
        std::printf("   mean %6.2f %% of one core, %5.1f frames/s\n", share, rate);
    }
    return 0;
}
