// Opens each popover of the quota panel and of the history view on a real X
// display, over a plain backdrop, light and dark, and writes what the screen
// shows around it: `FOLDER/popover-<name>-<look>.png`, the same area before
// it opened in `FOLDER/behind/`, and `FOLDER/popovers.json`, which says where
// each popover lies in its picture and the fill its box must show. The quota
// panel itself is taken the same way, as `FOLDER/window-panel-<look>.png`,
// listed in `FOLDER/windows.json`.
//   kavelin_desktop_popovers FOLDER   (run by DesktopPopoverTest, `./dev shots`)
#include "history/UsageHistoryStore.h"
#include "history_panel/widgets/HistoryChartArea.h"
#include "history_panel/widgets/HistoryLineChartView.h"
#include "history_panel/widgets/HistoryPanelView.h"
#include "history_panel/widgets/HistorySettingsView.h"
#include "look/widgets/AppearancePalettes.h"
#include "look/widgets/FloatingQuotaPanel.h"
#include "look/widgets/FloatingWindowGlassView.h"
#include "look/widgets/Popover.h"
#include "look/widgets/SymbolButton.h"
#include "panel/widgets/KavelinView.h"
#include "panel/widgets/ProviderCard.h"
#include "panel/widgets/ResetNewsControls.h"
#include "panel/widgets/ResetTimeButton.h"
#include "shots/DemoHistoryStore.h"
#include "store/KavelinStore.h"
#include "support/HistoryDemoData.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWindow>
#include <cstdio>
#include <functional>

namespace {

// Time limit, in milliseconds, on every wait done through waitUntil, whether for a window to be
// exposed or for a popover to open or close.
const int waitMs = 60000;

// One appearance pass. The name goes into file suffixes and error messages, the palette is set for
// the whole application, and the backdrop colour fills the Backdrop window.
struct Look
{
    const char *name;
    QPalette palette;
    QColor backdrop;
};

// Pumps the event loop in slices of up to 20 ms until `done` holds, and returns false once waitMs
// has passed. `done` is checked before each slice, so a condition that already holds returns true
// at once without processing any events.
bool waitUntil(const std::function<bool()> &done)
{
    QDeadlineTimer deadline(waitMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A plain window under everything: the desktop the popovers stand on.
class Backdrop final : public QWidget
{
public:
    // Frameless and kept below other windows, so every panel and popover is shot over it.
    explicit Backdrop(QColor color)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint), m_color(color)
    {
        // A pixel short of the screen, lest the window manager take it for a full-screen window above all.
        setGeometry(QApplication::primaryScreen()->geometry().adjusted(0, 0, 0, -1));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), m_color);
        // Stripes, so that anything drawn over the desktop by mistake stands out.
        const QColor stripe = m_color.darker(115);
        painter.setPen(QPen(stripe, 6));
        for (int x = -height(); x < width(); x += 28)
            painter.drawLine(x, height(), x + height(), 0);
    }

private:
    QColor m_color;
};

// A floating window like the application's, with `content` on its glass at `frame`.
FloatingQuotaPanel *floatingWindow(QWidget *content, const QRect &frame, qreal radius)
{
    // The caller owns the returned window. The layout has no margins, so the glass, sized to
    // `frame` with its origin at zero, fills the window exactly.
    auto *window = new FloatingQuotaPanel;
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FloatingWindowGlassView::hosting(content, QRectF(QPointF(), frame.size()), radius));
    window->setGeometry(frame);
    // Shown at once, but callers still wait for the window to be exposed before grabbing the
    // screen.
    window->show();
    return window;
}

// Grabs the whole primary screen before and after a popover or window appears, saves the cropped
// pair, and collects one JSON entry per shot. finish() must come last, because it writes out only
// the entries collected up to then.
class Camera
{
public:
    // The behind/ subfolder is made up front so that save() can write the before-pictures into it;
    // if it cannot be made, those saves fail and are reported there.
    explicit Camera(const QDir &folder) : m_folder(folder) { m_folder.mkpath(QStringLiteral("behind")); }

    // Shows everything as it stands, painted and on the screen.
    static QImage screen(const QList<QWidget *> &windows)
    {
        // repaint() paints synchronously, and the event pass then lets the display show it. Window
        // id 0 grabs the whole screen, and converting to RGB32 gives the before and after pictures
        // the same opaque format.
        for (QWidget *window : windows)
            window->repaint();
        QApplication::processEvents();
        return QApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    }

    // Opens a popover with `open`, takes it, closes it with `close`.
    bool take(const QString &name, const QList<QWidget *> &windows, const std::function<Popover *()> &open,
              const std::function<void()> &close)
    {
        const QImage before = screen(windows);
        // A QPointer reads as null if the popover is deleted during the waits, instead of
        // dangling.
        QPointer<Popover> popover = open();
        // When `open` yields nothing or the popover never becomes exposed, `close` still runs, so
        // the next shot starts with nothing open.
        if (!popover
            || !waitUntil([&] { return popover && popover->windowHandle() && popover->windowHandle()->isExposed(); })) {
            std::fprintf(stderr, "%s did not open\n", qPrintable(name));
            close();
            return false;
        }
        QList<QWidget *> all = windows;
        all.append(popover);
        const QImage after = screen(all);
        const QRect placed = popover->geometry();
        // The anchor's rectangle in global coordinates, so that the crop holds both the anchor and
        // the bubble.
        const QRect anchor(popover->anchor()->mapToGlobal(QPoint()), popover->anchor()->size());
        // The crop is the union of popover and anchor, grown by 24 px on each side and clipped to
        // the screen. For a popover at (500,300) sized 200×100 and an anchor at (560,420) sized
        // 20×20, the union is (500,300,200,140), and the grown area is (476,276,248,188).
        const QRect area = (placed | anchor).adjusted(-24, -24, 24, 24) & before.rect();
        QJsonObject entry;
        const bool ok = save(name, QStringLiteral("popover"), popover, placed, area, before, after, entry);
        entry.insert(QStringLiteral("opensAbove"), popover->opensAbove());
        // The anchor's horizontal centre, in pixels from the picture's left edge.
        entry.insert(QStringLiteral("anchorCentre"), anchor.center().x() - area.left());
        // The entry is kept even when saving failed; `ok` carries the failure out.
        m_shots.append(entry);
        close();
        // The popover must be gone before the next shot, or that shot's before-picture would still
        // show it.
        if (!waitUntil([&] { return !popover || !popover->isVisible(); })) {
            std::fprintf(stderr, "%s did not close\n", qPrintable(name));
            return false;
        }
        return ok;
    }

    // Takes `window`, shown, over `before`, the screen as it was without it.
    bool takeWindow(const QString &name, const QList<QWidget *> &windows, const QImage &before, QWidget *window)
    {
        // The window is already shown here, so its before-picture comes from the caller, who took
        // it while the window was absent.
        const QImage after = screen(windows);
        const QRect placed = window->geometry();
        const QRect area = placed.adjusted(-24, -24, 24, 24) & before.rect();
        QJsonObject entry;
        const bool ok = save(name, QStringLiteral("window"), window, placed, area, before, after, entry);
        m_windows.append(entry);
        return ok;
    }

    // Writes both lists, replacing earlier files. Because && short-circuits, a failure on
    // popovers.json leaves windows.json unwritten.
    bool finish()
    {
        QFile manifest(m_folder.filePath(QStringLiteral("popovers.json")));
        QFile windows(m_folder.filePath(QStringLiteral("windows.json")));
        return manifest.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && manifest.write(QJsonDocument(m_shots).toJson()) > 0
            && windows.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && windows.write(QJsonDocument(m_windows).toJson()) > 0;
    }

private:
    // Saves `area` of the screen with `shown` on it and as it was `before`, and
    // fills `entry` with the two pictures, where `shown` stands in them (under
    // `kind`) and the colour of its glass.
    bool save(const QString &name, const QString &kind, const QWidget *shown, const QRect &placed, const QRect &area,
              const QImage &before, const QImage &after, QJsonObject &entry)
    {
        // The names are relative to the folder, so the JSON entries point at pictures that lie
        // beside them.
        const QString file = name + QStringLiteral(".png");
        const QString behind = QStringLiteral("behind/") + file;
        // The `&=` on bool does not short-circuit, so the before-picture is still saved when the
        // after-picture fails.
        bool ok = after.copy(area).save(m_folder.filePath(file));
        ok &= before.copy(area).save(m_folder.filePath(behind));
        if (!ok)
            std::fprintf(stderr, "could not save %s\n", qPrintable(m_folder.filePath(file)));
        // The placement in picture coordinates: a widget at (500,300) in an area that starts at
        // (476,276) lands at (24,24).
        const QRect inPicture = placed.translated(-area.topLeft());
        // The placement is stored under `kind` ("popover" or "window") as [x, y, width, height].
        // The fill is the active Window colour of the widget's palette, written as a #rrggbb name.
        entry = QJsonObject {
            {QStringLiteral("name"), name},
            {QStringLiteral("picture"), file},
            {QStringLiteral("behind"), behind},
            {kind, QJsonArray {inPicture.x(), inPicture.y(), inPicture.width(), inPicture.height()}},
            {QStringLiteral("fill"), shown->palette().color(QPalette::Active, QPalette::Window).name()},
        };
        // Printed for every shot, including those whose save failed.
        std::printf("%s\n", qPrintable(m_folder.filePath(file)));
        return ok;
    }

    QDir m_folder;
    // Entries for popovers.json, in the order the shots were taken.
    QJsonArray m_shots;
    // Entries for windows.json.
    QJsonArray m_windows;
};

// Shows the demo quota panel at (440,400), 340 px wide. It takes the panel itself first, then
// opens, shoots and closes three popovers in turn.
bool shootQuotaPanel(Camera &camera, const Look &look, QWidget *backdrop)
{
    KavelinStore store(true, KavelinStoreServices());
    auto *view = new KavelinView(store, {}, {&Date::now, {}, HistorySettingsView::bubbleForm(store.history())});
    // The width is fixed, and the height is whatever the view asks for.
    const QSize size(340, view->sizeHint().height());
    // The screen with only the backdrop, taken before the panel exists, is the panel's
    // before-picture.
    const QImage bare = Camera::screen({backdrop});
    // The unique_ptr deletes the panel window when the function returns, on every path.
    std::unique_ptr<FloatingQuotaPanel> panel(floatingWindow(view, QRect(QPoint(440, 400), size), 16.0));
    if (!waitUntil([&] { return panel->windowHandle() && panel->windowHandle()->isExposed(); })) {
        std::fprintf(stderr, "the quota panel (%s) was not shown\n", look.name);
        return false;
    }
    const QList<QWidget *> windows {backdrop, panel.get()};
    const QString suffix = QLatin1Char('-') + QLatin1String(look.name);
    bool ok = camera.takeWindow(QStringLiteral("window-panel") + suffix, windows, bare, panel.get());

    // The first reset button of the Codex card.
    ResetTimeButton *button = view->codexCard()->resetButtons().value(0);
    // The lambdas capture these locals by reference; they run only inside take, while the locals
    // still live.
    ok &= camera.take(
        QStringLiteral("popover-reset-time") + suffix, windows,
        [&] {
            button->setShowsDetails(true);
            return button->popover();
        },
        [&] { button->setShowsDetails(false); });

    ProviderCard *card = view->claudeCard();
    ok &= camera.take(
        QStringLiteral("popover-provider-details") + suffix, windows,
        [&] {
            card->setShowsProviderDetails(true);
            return card->detailsPopover();
        },
        [&] { card->setShowsProviderDetails(false); });

    ResetNewsControls *news = view->newsControls();
    ok &= camera.take(
        QStringLiteral("popover-settings") + suffix, windows,
        [&] {
            news->setShowingSettings(true);
            return news->settingsPopover();
        },
        [&] { news->setShowingSettings(false); });
    return ok;
}

// Same pattern for the history view over the demo history. The clock is pinned to one instant, and
// runSeries computes and applies each series synchronously, so the model is ready without waiting
// on other work.
bool shootHistory(Camera &camera, const Look &look, QWidget *backdrop)
{
    // The store is declared after the scratch folder, so it is destroyed before the folder is
    // removed.
    QTemporaryDir scratch;
    const Date now = Date::now();
    UsageHistoryStore store(demoHistoryStoreOptions(scratch.path(), now));
    // Every provider gets a live reading at the same instant `now`.
    for (const ProviderBrand provider : allProviderBrands)
        store.updateLive(provider, HistoryDemoData::live(provider, now), now);

    HistoryPanelModel::Options options;
    options.clock = [now] { return now; };
    options.runSeries = [](auto compute, auto apply) { apply(compute()); };
    auto *view = new HistoryPanelView(&store, options);
    std::unique_ptr<FloatingQuotaPanel> panel(
        floatingWindow(view, QRect(QPoint(270, 40), HistoryPanelView::preferredSize), 16.0));
    if (!waitUntil([&] { return panel->windowHandle() && panel->windowHandle()->isExposed(); })) {
        std::fprintf(stderr, "the history panel (%s) was not shown\n", look.name);
        return false;
    }
    const QList<QWidget *> windows {backdrop, panel.get()};
    const QString suffix = QLatin1Char('-') + QLatin1String(look.name);
    HistoryPanelModel *model = view->model();
    bool ok = true;

    ok &= camera.take(
        QStringLiteral("popover-reset-list") + suffix, windows,
        [&] {
            model->openResetList();
            return view->resetListPopover();
        },
        [&] { model->setShowingEventList(false); });

    // A press on the newest reset diamond and its release, as the chart passes them on.
    const auto groups = model->values().visibleEvents();
    // Without a reset there is no diamond to press, so the history shoot fails here.
    if (groups.isEmpty()) {
        std::fprintf(stderr, "the demo history shows no reset\n");
        return false;
    }
    HistoryLineChartView *chart = view->chartArea()->lineChart();
    ok &= camera.take(
        QStringLiteral("popover-reset-details") + suffix, windows,
        [&] {
            // The x of the newest group's observation time and the y of the value 3.0: the point
            // where its diamond is drawn.
            const HistoryPlotGeometry geometry = chart->geometry();
            // The press and release go to the model directly, with one event pass between them, as
            // the chart would pass them on.
            model->inspectLineChart(QPointF(geometry.x(groups.last().primary().observedAt), geometry.y(3.0)), geometry);
            QApplication::processEvents();
            model->endPress();
            return view->resetDetailsPopover();
        },
        [&] { model->setShowingEventDetails(false); });
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    // The pictures read no settings of the user's.
    QTemporaryDir settings;
    // Set before QApplication exists, so that anything reading the configuration directory during
    // startup finds the empty temporary one.
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    QApplication app(argc, argv);
    // Checked after QApplication is built, which by then has removed its own options from argc and
    // argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: kavelin_desktop_popovers <folder>\n");
        return 2;
    }
    // The screen grab of window 0 and the real window placement are done through the xcb platform;
    // any other platform is refused with exit code 2.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "kavelin_desktop_popovers needs an X display\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "could not create %s\n", argv[1]);
        return 1;
    }
    // The same backdrop colours as backdropOf in Shots.cpp.
    const Look looks[] = {
        {"light", AppearancePalettes::light(), QColor(180, 200, 225)},
        {"dark", AppearancePalettes::dark(), QColor(70, 80, 100)},
    };
    Camera camera(folder);
    bool ok = true;
    for (const Look &look : looks) {
        // The palette is set before any widget of this look is created, so every new window starts
        // with it.
        QApplication::setPalette(look.palette);
        // A new backdrop for each look, destroyed at the end of the loop body.
        Backdrop backdrop(look.backdrop);
        backdrop.show();
        if (!waitUntil([&] { return backdrop.windowHandle() && backdrop.windowHandle()->isExposed(); })) {
            std::fprintf(stderr, "the backdrop (%s) was not shown\n", look.name);
            // Returns at once, so neither list file is written.
            return 1;
        }
        // `&=` keeps the run going after a failed shot, and the failure is reported in the exit
        // code.
        ok &= shootQuotaPanel(camera, look, &backdrop);
        ok &= shootHistory(camera, look, &backdrop);
    }
    // Both lists are written once, after both looks, so each file holds every entry.
    if (!camera.finish()) {
        std::fprintf(stderr, "could not write the lists of pictures into %s\n", argv[1]);
        return 1;
    }
    return ok ? 0 : 1;
}
