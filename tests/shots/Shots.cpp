// Writes pictures of the widgets into the folder given as the only argument,
// light and dark, at twice the pixel density: `./dev shots`.
#include "app/widgets/MenuBarIcon.h"
#include "history/UsageHistoryStore.h"
#include "history_panel/widgets/HistoryChartArea.h"
#include "history_panel/widgets/HistoryEventReadoutView.h"
#include "history_panel/widgets/HistoryFilterBar.h"
#include "history_panel/widgets/HistoryLineChartView.h"
#include "history_panel/widgets/HistoryPanelView.h"
#include "history_panel/widgets/HistoryReadoutStrip.h"
#include "history_panel/widgets/HistorySettingsView.h"
#include "look/widgets/AppearancePalettes.h"
#include "look/widgets/BrandVectorPaths.h"
#include "look/widgets/FloatingWindowGlassView.h"
#include "look/widgets/PaletteColors.h"
#include "look/widgets/PanelFonts.h"
#include "look/widgets/Popover.h"
#include "look/widgets/ProviderBrandIcon.h"
#include "look/widgets/ProviderBrandLayerView.h"
#include "look/widgets/WindowControlBar.h"
#include "panel/widgets/EdgeHandleView.h"
#include "panel/widgets/KavelinView.h"
#include "panel/widgets/ProviderCard.h"
#include "panel/widgets/ResetNewsControls.h"
#include "panel/widgets/ResetTimeButton.h"
#include "quota/ProviderBrandActivitySource.h"
#include "reset_news/ResetNewsWebsite.h"
#include "shots/DemoHistoryStore.h"
#include "store/KavelinStore.h"
#include "support/HistoryDemoData.h"
#include "support/Trays.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QDeadlineTimer>
#include <QDir>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <cstdio>

namespace {

// Every canvas is twice the widget's logical size, so a 360×42 glass becomes a 720×84 PNG.
constexpr qreal pixelRatio = 2.0;

struct Look
{
    const char *name;
    QPalette palette;
};

// Light is shot first, then dark.
const Look looks[] = {
    {"light", AppearancePalettes::light()},
    {"dark", AppearancePalettes::dark()},
};

// A desktop-like backdrop, so that the translucent glass shows as it would.
QColor backdropOf(const Look &look)
{
    // Only a look named "dark" gets the darker desktop colour; any other name gets the light one.
    return QString::fromLatin1(look.name) == QLatin1String("dark") ? QColor(70, 80, 100) : QColor(180, 200, 225);
}

// Scaled by pixelRatio with the ratio recorded on the image, so painters draw in logical
// coordinates while the pixels stay twice as dense.
QImage canvas(QSize size, QColor fill)
{
    QImage image(size * pixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(fill);
    return image;
}

// Prints the path on success and reports the failure on stderr otherwise.
bool save(const QImage &image, const QDir &folder, const QString &name)
{
    const QString path = folder.filePath(name + QStringLiteral(".png"));
    if (!image.save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Without DrawWindowBackground, only what the widget and its children paint covers the backdrop,
// so translucent glass shows the colour beneath.
QImage render(QWidget &widget, QColor backdrop)
{
    QImage image = canvas(widget.size(), backdrop);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Unlike a wait on a condition, this always runs the event loop for the full time, letting
// layouts, deferred paints and animations advance.
void settle(int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Reports busy activity for every brand, with one value and text for Claude and another for the
// rest, so the icons have something to turn with.
class TurningSource final : public ProviderBrandActivitySource
{
public:
    ProviderBrandActivity activity(ProviderBrand brand) const override
    {
        return brand == ProviderBrand::claude ? ProviderBrandActivity {3.0, QStringLiteral("2 个任务正在运行")}
                                              : ProviderBrandActivity {6.0, QStringLiteral("正在运行")};
    }
};

// The control bar with a news line as its accessory, on the glass of a panel.
bool shootControlBar(const QDir &folder)
{
    // Four pictures: for each look, one with refreshing off and one with it on, the second getting
    // the "-refreshing" suffix.
    bool ok = true;
    for (const Look &look : looks) {
        for (const bool refreshing : {false, true}) {
            // A fresh glass for each picture; it and the widgets laid into it go away at the end
            // of the iteration.
            FloatingWindowGlassView glass(16.0);
            glass.setPalette(look.palette);
            auto *layout = new QVBoxLayout(&glass);
            layout->setContentsMargins(12, 8, 12, 8);
            auto *bar = new WindowControlBar;
            auto *news = new QLabel(QStringLiteral("重置新闻 · 预计 06/18 09:00"));
            bar->setAccessory(news);
            layout->addWidget(bar);
            glass.resize(360, 42);
            // Refreshing is switched after the bar is laid out and sized.
            bar->setRefreshing(refreshing);
            ok &= save(render(glass, backdropOf(look)), folder,
                       QStringLiteral("control-bar-%1%2")
                           .arg(QLatin1String(look.name), refreshing ? QStringLiteral("-refreshing") : QString()));
        }
    }
    return ok;
}

// The tray icon at the sizes trays ask for, on a dark and on a light tray.
bool shootTrayIcon(const QDir &folder)
{
    bool ok = true;
    // One 120×32 strip per tray, filled with that tray's colour.
    for (const Trays::Tray &tray : Trays::common) {
        QImage strip = canvas(QSize(120, 32), tray.color);
        QPainter painter(&strip);
        int x = 6;
        // Icons at 16, 18, 22 and 24 px, centred vertically with 8 px between them. They start at
        // x = 6, 30, 56 and 86, and the last ends at 110, inside the 120 px strip.
        for (const int side : {16, 18, 22, 24}) {
            const QImage icon = MenuBarIcon::render(QSize(side, side), pixelRatio);
            painter.drawImage(QPointF(x, (32 - side) / 2.0), icon);
            x += side + 8;
        }
        painter.end();
        ok &= save(strip, folder, QStringLiteral("tray-icon-on-%1").arg(QLatin1String(tray.name)));
    }
    return ok;
}

// Each logo at the card size, the edge size and large, light and dark.
bool shootLogos(const QDir &folder)
{
    bool ok = true;
    for (const ProviderBrand brand : allProviderBrands) {
        // Two 130 px halves, light on the left and dark on the right, each filled with its look's
        // Window colour.
        QImage sheet = canvas(QSize(2 * 130, 100), Qt::transparent);
        QPainter painter(&sheet);
        int left = 0;
        for (const Look &look : looks) {
            painter.fillRect(QRect(left, 0, 130, 100), look.palette.color(QPalette::Window));
            int x = left + 8;
            // Squares of 16, 18 and 64 px, centred in the 100 px height and 10 px apart. In each
            // half they start 8, 34 and 62 px in, and the largest ends at 126, within 130.
            for (const int side : {16, 18, 64}) {
                const QRectF box(x, (100 - side) / 2.0, side, side);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.fillPath(ProviderBrandShape::path(brand, box),
                                 ProviderBrandLayerView::fillColor(brand, look.palette));
                x += side + 10;
            }
            left += 130;
        }
        painter.end();
        // Each sheet is named by the brand's raw value.
        ok &= save(sheet, folder, QStringLiteral("logo-%1").arg(rawValue(brand)));
    }
    return ok;
}

// Still icons without activity beside icons caught mid-turn.
bool shootBrandIcons(const QDir &folder)
{
    bool ok = true;
    // The source outlives every glass that refers to it.
    TurningSource source;
    for (const Look &look : looks) {
        FloatingWindowGlassView glass(16.0);
        glass.setPalette(look.palette);
        auto *rows = new QVBoxLayout(&glass);
        rows->setContentsMargins(14, 10, 14, 10);
        // Two rows: the first without an activity source, the second with it.
        for (const bool turning : {false, true}) {
            auto *row = new QWidget;
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            for (const ProviderBrand brand : allProviderBrands) {
                auto *icon = new ProviderBrandIcon(brand);
                icon->setFixedSize(18, 18);
                line->addWidget(icon);
                line->addWidget(new QLabel(brand == ProviderBrand::codex ? QStringLiteral("Codex")
                                                                         : QStringLiteral("Claude Code")));
            }
            line->addWidget(new QLabel(turning ? QStringLiteral("运行中") : QStringLiteral("空闲")));
            line->addStretch();
            // The source is set on the row rather than on each icon.
            if (turning)
                ProviderBrandIcon::setActivitySource(row, &source);
            rows->addWidget(row);
        }
        glass.resize(300, 70);
        // Shown and given 700 ms of event processing, so the turning icons are caught part-way
        // through their motion.
        glass.show();
        settle(700);
        ok &= save(render(glass, backdropOf(look)), folder, QStringLiteral("brand-icons-%1").arg(look.name));
        glass.hide();
    }
    return ok;
}

// The quota panel with the demo data on its glass, as the floating window shows it.
struct PanelOnGlass
{
    // Declared and built before the view, which the layout then places inside it.
    FloatingWindowGlassView glass {16.0};
    KavelinView *view;

    // Shows the glass so the view can take its own size, sizes the glass to the view, and lets
    // that new size lay out before any render.
    PanelOnGlass(KavelinStore &store, const Look &look)
    {
        glass.setPalette(look.palette);
        auto *layout = new QVBoxLayout(&glass);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new KavelinView(store, {}, {&Date::now, {}, HistorySettingsView::bubbleForm(store.history())});
        layout->addWidget(view);
        glass.show();
        settle(100);
        glass.resize(view->size());
        settle(100);
    }
};

// A bubble drawn on its own: it is a window of its own beside the panel.
QImage renderPopover(Popover &popover, const Look &look)
{
    // A popover is a window of its own, and by default top-level windows do not take the palette
    // of the widget they belong to, so the look's palette is set on it directly.
    popover.setPalette(look.palette);
    settle(50);
    return render(popover, backdropOf(look));
}

// The settings with the date picker opened below its field, as a click on its
// arrow opens it: a window of its own that may hang past the bubble's edge.
bool shootDatePicker(Popover &settings, const Look &look, const QDir &folder)
{
    // The form is looked up among the bubble's descendants.
    auto *form = settings.findChild<HistorySettingsView *>();
    if (!form) {
        std::fprintf(stderr, "the settings bubble holds no form\n");
        return false;
    }
    QDateEdit *picker = form->datePicker();
    // Four pixels in from the right edge, at mid height: where the drop-down arrow lies.
    const QPoint arrow(picker->width() - 4, picker->height() / 2);
    // The press and release are delivered synchronously, in order, as a click on the arrow.
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent click(type, arrow, picker->mapToGlobal(arrow), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(picker, &click);
    }
    // The calendar's top-level window is the popup that opened.
    QWidget *popup = picker->calendarWidget()->window();
    popup->setPalette(look.palette);
    settle(50);
    const QPoint origin = settings.mapToGlobal(QPoint());
    // The popup's rectangle in the bubble's coordinates; it may lie partly outside the bubble.
    const QRect open(popup->mapToGlobal(QPoint()) - origin, popup->size());
    // The union of bubble and popup. A 300×200 bubble with a 250×180 popup at (120,180) gives
    // bounds of (0,0,370,360). If the popup reaches left of or above the bubble, the negative
    // top-left shifts both renders into the picture.
    const QRect bounds = QRect(QPoint(), settings.size()) | open;
    QImage image = canvas(bounds.size(), backdropOf(look));
    QPainter painter(&image);
    settings.render(&painter, -bounds.topLeft(), QRegion(), QWidget::DrawChildren);
    popup->render(&painter, open.topLeft() - bounds.topLeft(), QRegion(), QWidget::DrawChildren);
    painter.end();
    // Closed, so it does not linger over later shots.
    popup->close();
    return save(image, folder, QStringLiteral("settings-picker-%1").arg(QLatin1String(look.name)));
}

// For each look, a regular and a compact panel, each on a new demo store. Only the regular one
// also shoots its popovers and the date picker.
bool shootPanel(const QDir &folder)
{
    bool ok = true;
    for (const Look &look : looks) {
        for (const bool compact : {false, true}) {
            KavelinStore store(true, KavelinStoreServices());
            store.setCompact(compact);
            PanelOnGlass panel(store, look);
            const QString mode = compact ? QStringLiteral("compact") : QStringLiteral("regular");
            ok &= save(render(panel.glass, backdropOf(look)), folder,
                       QStringLiteral("panel-%1-%2").arg(mode, QLatin1String(look.name)));
            if (compact)
                continue;

            // The bubbles of a reset time and of the provider details, open.
            ResetTimeButton *button = panel.view->codexCard()->resetButtons().value(0);
            // Each popover is opened, rendered and closed before the next one; the settings bubble
            // stays open through the date picker shot.
            button->setShowsDetails(true);
            ok &= save(renderPopover(*button->popover(), look), folder,
                       QStringLiteral("popover-reset-%1").arg(QLatin1String(look.name)));
            button->setShowsDetails(false);
            panel.view->claudeCard()->setShowsProviderDetails(true);
            ok &= save(renderPopover(*panel.view->claudeCard()->detailsPopover(), look), folder,
                       QStringLiteral("popover-details-%1").arg(QLatin1String(look.name)));
            panel.view->claudeCard()->setShowsProviderDetails(false);
            panel.view->newsControls()->setShowingSettings(true);
            ok &= save(renderPopover(*panel.view->newsControls()->settingsPopover(), look), folder,
                       QStringLiteral("settings-%1").arg(QLatin1String(look.name)));
            ok &= shootDatePicker(*panel.view->newsControls()->settingsPopover(), look, folder);
            panel.view->newsControls()->setShowingSettings(false);
        }
    }
    return ok;
}

// A five-hour window and a weekly one, the five-hour one just reset.
QList<QuotaWindow> freshWindows(const QString &fiveHourId, const QString &weekId, double weekUsed, double weekDays)
{
    // `now` is read once, so both windows reset from the same instant. The week starts as a copy
    // of the five-hour window, and only its differing fields are overwritten.
    const Date now = Date::now();
    QuotaWindow five;
    five.id = fiveHourId;
    five.name = QStringLiteral("5小时额度");
    five.usedPercent = 0;
    // 18000 s is five hours; the week lasts 604800 s, seven days.
    five.resetsAt = now.addingSeconds(18000);
    five.durationSeconds = 18000;
    QuotaWindow week = five;
    week.id = weekId;
    week.name = QStringLiteral("每周额度");
    week.usedPercent = weekUsed;
    // Days turn into seconds: 6 days gives 518400 s.
    week.resetsAt = now.addingSeconds(weekDays * 86400);
    week.durationSeconds = 604800;
    return {five, week};
}

// The panel on readings the demo data does not give: windows just reset, so
// that rows show "100%" at the width of the number's box.
bool shootFullPanel(const QDir &folder)
{
    KavelinStoreServices services;
    // Each service answers at once with fixed readings, which the store delivers through the event
    // loop; the loop below waits for them to arrive.
    services.readCodex = [](const Cancellation &) -> KavelinStoreServices::CodexOutcome {
        CodexAccountSnapshot snapshot;
        snapshot.windows = freshWindows(QStringLiteral("codex.primary"), QStringLiteral("codex.secondary"), 8, 6);
        return snapshot;
    };
    services.readClaudeUsage = [](const Cancellation &) -> KavelinStoreServices::ClaudeOutcome {
        ProviderState state;
        state.name = QStringLiteral("Claude · 实时");
        state.windows = freshWindows(QStringLiteral("five_hour"), QStringLiteral("seven_day"), 0, 7);
        state.updatedAt = Date::now();
        return state;
    };
    services.isClaudeLoggedIn = [](const Cancellation &) { return std::optional<bool>(true); };
    services.fetchNews = [](KavelinStoreServices::NewsCallback done) {
        ResetNewsState news;
        news.headline = QStringLiteral("公共重置信息");
        news.detail = QStringLiteral("来源：公共重置网站");
        news.sourceURL = ResetNewsWebsite::pageURL();
        news.updatedAt = Date::now();
        done(news);
    };
    KavelinStore store(false, std::move(services));
    // Up to ten seconds for both providers to have windows.
    QDeadlineTimer deadline(10000);
    while ((store.codex().windows.isEmpty() || store.claude().windows.isEmpty()) && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    if (store.codex().windows.isEmpty() || store.claude().windows.isEmpty()) {
        std::fprintf(stderr, "the panel's readings did not arrive\n");
        return false;
    }

    bool ok = true;
    for (const Look &look : looks) {
        PanelOnGlass panel(store, look);
        ok &= save(render(panel.glass, backdropOf(look)), folder,
                   QStringLiteral("panel-full-%1").arg(QLatin1String(look.name)));
    }
    store.stop();
    return ok;
}

// Cards the demo data does not show: the website's forecast, Claude Code
// waiting for the user, and a provider without a reading yet.
bool shootCards(const QDir &folder)
{
    bool ok = true;
    const Date now = Date::now();
    ProviderCardInput forecast;
    forecast.state.name = QStringLiteral("Codex");
    QuotaWindow week;
    week.id = QStringLiteral("codex.secondary");
    week.name = QStringLiteral("每周额度");
    week.usedPercent = 71;
    // Resets in three days and two hours: 259200 + 7200 = 266400 s.
    week.resetsAt = now.addingSeconds(3 * 86400 + 7200);
    week.durationSeconds = 604800;
    forecast.state.windows = {week};
    forecast.state.updatedAt = now.addingSeconds(-900);
    forecast.state.resetCreditCount = 1;
    forecast.now = now;
    ResetNewsState news;
    news.sourceURL = QUrl(QStringLiteral("https://reset-status.kavelin.app/zh-CN"));
    news.reference
        = WebsiteResetReference(now.addingSeconds(-86400), now.addingSeconds(5 * 3600), now,
                                now.addingSeconds(8 * 3600), WebsiteResetReference::TargetKind::forecastWindow, 75);
    forecast.websiteNews = news;

    ProviderCardInput waiting;
    waiting.state.name = QStringLiteral("Claude · 状态栏");
    waiting.state.message = QStringLiteral("Claude Code 尚未登录 · 登录后正常回复即可同步");
    waiting.accent = PaletteColor::claudeOrange;
    waiting.now = now;
    waiting.hasConnect = true;
    waiting.hasLogin = true;

    ProviderCardInput empty;
    empty.state.name = QStringLiteral("Codex");
    empty.state.message = QStringLiteral("正在读取额度…");
    empty.now = now;

    // Pairs each picture name with its card input; the inputs are copied into the table.
    const struct
    {
        const char *name;
        ProviderCardInput input;
    } cards[] = {{"forecast", forecast}, {"claude-actions", waiting}, {"empty", empty}};
    for (const Look &look : looks) {
        for (const auto &card : cards) {
            // A fresh glass for every card in every look.
            FloatingWindowGlassView glass(16.0);
            glass.setPalette(look.palette);
            auto *layout = new QVBoxLayout(&glass);
            layout->setContentsMargins(12, 12, 12, 12);
            auto *widget = new ProviderCard(card.input.accent, {});
            widget->setInput(card.input);
            layout->addWidget(widget);
            // The width is fixed first, so that sizeHint gives the height the card needs at 340
            // px.
            glass.setFixedWidth(340);
            glass.show();
            settle(100);
            glass.resize(340, glass.sizeHint().height());
            settle(50);
            ok &= save(render(glass, backdropOf(look)), folder,
                       QStringLiteral("card-%1-%2").arg(QLatin1String(card.name), QLatin1String(look.name)));
        }
    }
    return ok;
}

// The history view in its glass window at `now`, shown, its rebuilds run at once.
struct HistoryGlass
{
    FloatingWindowGlassView glass {16.0};
    HistoryPanelView *view = nullptr;

    // The clock is pinned to `now`, and series are computed and applied synchronously, so the view
    // is filled as soon as it is built.
    HistoryGlass(UsageHistoryStore &store, const Look &look, Date now)
    {
        glass.setPalette(look.palette);
        auto *layout = new QVBoxLayout(&glass);
        layout->setContentsMargins(0, 0, 0, 0);
        HistoryPanelModel::Options options;
        options.clock = [now] { return now; };
        options.runSeries = [](auto compute, auto apply) { apply(compute()); };
        view = new HistoryPanelView(&store, options);
        layout->addWidget(view);
        // Sized before it is shown.
        glass.resize(HistoryPanelView::preferredSize);
        glass.show();
    }
};

// The history view on the panel's glass with the demo history of a year and
// more: every scale, a picked record, a reset's details and the reset list.
bool shootHistory(const QDir &folder)
{
    // The store is destroyed before the scratch folder that holds its directory.
    QTemporaryDir scratch;
    const Date now = Date::now();
    UsageHistoryStore store(demoHistoryStoreOptions(scratch.path(), now));
    for (const ProviderBrand provider : allProviderBrands)
        store.updateLive(provider, HistoryDemoData::live(provider, now), now);
    // A forecast is fed as well, in addition to the live readings.
    store.updateResetNews(HistoryDemoData::forecast(now), now);

    bool ok = true;
    for (const Look &look : looks) {
        // A file name such as "history-picked-record-dark".
        const auto name = [&look](const char *what) {
            return QStringLiteral("history-%1-%2").arg(QLatin1String(what), QLatin1String(look.name));
        };
        HistoryGlass history(store, look, now);
        FloatingWindowGlassView &glass = history.glass;
        HistoryPanelView *view = history.view;
        settle(50);
        HistoryPanelModel *model = view->model();
        const QColor backdrop = backdropOf(look);
        // The glass with whichever popover is open laid over it where it stands; a popover
        // may hang past the panel's edge, so the picture grows to hold it whole.
        const auto picture = [&] {
            const QPoint origin = glass.mapToGlobal(QPoint());
            QRect bounds(QPoint(), glass.size());
            QList<Popover *> open;
            // Only these two popovers are considered, and only the visible ones are painted and
            // widen the picture.
            for (Popover *popover : {view->resetListPopover(), view->resetDetailsPopover()}) {
                if (popover->isVisible()) {
                    open.append(popover);
                    // Each popover's position relative to the glass's top-left, in global terms.
                    bounds |= QRect(popover->mapToGlobal(QPoint()) - origin, popover->size());
                }
            }
            QImage image = canvas(bounds.size(), backdrop);
            QPainter painter(&image);
            glass.render(&painter, -bounds.topLeft(), QRegion(), QWidget::DrawChildren);
            for (Popover *popover : std::as_const(open))
                popover->render(&painter, popover->mapToGlobal(QPoint()) - origin - bounds.topLeft(), QRegion(),
                                QWidget::DrawChildren);
            return image;
        };

        // One picture per time scale, each named after the scale's raw value.
        for (const HistoryTimeScale scale : allHistoryTimeScales) {
            model->setScale(scale);
            settle(20);
            // qPrintable's temporary lives until the end of this statement, which covers its use
            // inside `name`.
            ok &= save(picture(), folder, name(qPrintable(QStringLiteral("scale-") + rawValue(scale))));
        }

        // Back to the day scale for the hover and the click.
        model->setScale(HistoryTimeScale::day);
        HistoryLineChartView *chart = view->chartArea()->lineChart();
        const QRectF frame = chart->plotFrame();
        // 45% of the way across the plot, at its vertical middle.
        const QPointF at(frame.left() + frame.width() * 0.45, frame.center().y());
        // A move with no button pressed picks the record under the pointer.
        QMouseEvent hover(QEvent::MouseMove, at, chart->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(chart, &hover);
        settle(20);
        ok &= save(picture(), folder, name("picked-record"));

        const auto groups = model->values().visibleEvents();
        if (!groups.isEmpty()) {
            const HistoryPlotGeometry geometry = chart->geometry();
            // The newest reset's diamond: its observation time on x and the value 3.0 on y.
            const QPointF diamond(geometry.x(groups.last().primary().observedAt), geometry.y(3.0));
            // A press and a release as a hand makes them, with the event loop between them.
            for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                QMouseEvent press(type, diamond, chart->mapToGlobal(diamond), Qt::LeftButton,
                                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
                QApplication::sendEvent(chart, &press);
                // An event pass between press and release, as with a real click.
                settle(20);
            }
            ok &= save(picture(), folder, name("reset-details"));
            // The details are closed before the reset list opens.
            model->setShowingEventDetails(false);
        }

        model->openResetList();
        settle(50);
        ok &= save(picture(), folder, name("reset-list"));
        model->setShowingEventList(false);
        glass.hide();
    }
    return ok;
}

// The year chart early in December, when the newest month's tick stands a
// few days before the plot's right edge and its label "12 月" must still show.
bool shootYearInDecember(const QDir &folder)
{
    QTemporaryDir scratch;
    // December 4 of the current year at 10:30, in local time.
    const QDate today = QDate::currentDate();
    const Date now = Date::fromDateTime(QDateTime(QDate(today.year(), 12, 4), QTime(10, 30)));
    UsageHistoryStore store(demoHistoryStoreOptions(scratch.path(), now));
    for (const ProviderBrand provider : allProviderBrands)
        store.updateLive(provider, HistoryDemoData::live(provider, now), now);

    bool ok = true;
    for (const Look &look : looks) {
        HistoryGlass history(store, look, now);
        FloatingWindowGlassView &glass = history.glass;
        HistoryPanelView *view = history.view;
        view->model()->setScale(HistoryTimeScale::year);
        settle(50);
        // No popover is open, so the picture is exactly the glass's size.
        QImage image = canvas(glass.size(), backdropOf(look));
        QPainter painter(&image);
        glass.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        painter.end();
        ok &= save(image, folder, QStringLiteral("history-year-december-%1").arg(QLatin1String(look.name)));
        glass.hide();
    }
    return ok;
}

// The collapsed widget with the demo data at each edge of a small piece of
// screen, as the edge window places it.
bool shootEdgeWidget(const QDir &folder)
{
    bool ok = true;
    // A 320×260 logical piece of screen.
    const QSize screen(320, 260);
    for (const Look &look : looks) {
        // Left, right and top only.
        for (const ScreenEdge edge : {ScreenEdge::left, ScreenEdge::right, ScreenEdge::top}) {
            KavelinStore store(true, KavelinStoreServices());
            // A smaller corner radius for the collapsed widget.
            FloatingWindowGlassView glass(9.0);
            glass.setPalette(look.palette);
            auto *layout = new QVBoxLayout(&glass);
            layout->setContentsMargins(0, 0, 0, 0);
            auto *view = new EdgeHandleView(store, edge, {});
            layout->addWidget(view);
            glass.show();
            settle(50);
            glass.resize(view->size());
            settle(50);
            QImage image = canvas(screen, backdropOf(look));
            // Left: x 0, y 60. Right: flush with the right edge at y 60. Top: centred at y 0. A 40
            // px wide glass lands at x 280 on the right and x 140 at the top.
            QPoint at(0, 60);
            if (edge == ScreenEdge::right)
                at.setX(screen.width() - glass.width());
            else if (edge == ScreenEdge::top)
                at = QPoint((screen.width() - glass.width()) / 2, 0);
            QPainter painter(&image);
            glass.render(&painter, at, QRegion(), QWidget::DrawChildren);
            painter.end();
            ok &= save(image, folder, QStringLiteral("edge-%1-%2").arg(screenEdgeText(edge), QLatin1String(look.name)));
        }
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    // The pictures read no settings of the user's.
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    // The data directory is also inside the temporary folder, so no data of the user's is read or
    // written.
    qputenv("KAVELIN_DATA_DIR", settings.filePath(QStringLiteral("data")).toLocal8Bit());
    // Nor their locale: the program's faces do not follow it, and the pictures show them
    // under the plain one, where the desktop's own fallback would take the Japanese forms.
    qputenv("LC_ALL", "C.UTF-8");
    qputenv("LANG", "C.UTF-8");
    qunsetenv("LANGUAGE");
    qunsetenv("FC_LANG");
    QApplication app(argc, argv);
    // The application's own faces are set after QApplication exists and before any widget is made.
    PanelFonts::useApplicationFaces();
    // Checked after QApplication has taken its own options out of argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: kavelin_shots <folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "could not create %s\n", argv[1]);
        return 1;
    }
    // Every shoot runs even if an earlier one failed, and the exit code is 1 if any of them
    // failed.
    bool ok = shootControlBar(folder);
    ok &= shootTrayIcon(folder);
    ok &= shootLogos(folder);
    ok &= shootBrandIcons(folder);
    ok &= shootPanel(folder);
    ok &= shootFullPanel(folder);
    ok &= shootCards(folder);
    ok &= shootHistory(folder);
    ok &= shootYearInDecember(folder);
    ok &= shootEdgeWidget(folder);
    return ok ? 0 : 1;
}
