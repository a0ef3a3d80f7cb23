/*
 * Drives a history panel view end to end through real Qt input. Each test fills a demo usage store
 * with a fixed clock and a UTC calendar, puts a HistoryPanelView over it and shows it. It then
 * sends mouse, wheel, help and leave events, or calls model setters, and checks the model's state,
 * widget visibility and text, rendered pixels and accessibility children. After each input the
 * redrawn helper delivers the model's queued calls so state and widgets agree. Tests that depend
 * on layout or timers also spin the event loop with processEvents.
 */
#include "history_panel/widgets/HistoryPanelView.h"

#include "history/UsageHistoryStore.h"
#include "history_panel/HistoryChartStyle.h"
#include "history_panel/HistoryLineChart.h"
#include "history_panel/widgets/HistoryAnnualChartView.h"
#include "history_panel/widgets/HistoryChartArea.h"
#include "history_panel/widgets/HistoryChartScrollView.h"
#include "history_panel/widgets/HistoryDateNavigation.h"
#include "history_panel/widgets/HistoryEventReadoutView.h"
#include "history_panel/widgets/HistoryFilterBar.h"
#include "history_panel/widgets/HistoryLineChartView.h"
#include "history_panel/widgets/HistoryPacingLabel.h"
#include "history_panel/widgets/HistoryProviderButton.h"
#include "history_panel/widgets/HistoryReadoutStrip.h"
#include "history_panel/widgets/HistoryResetDetailsView.h"
#include "history_panel/widgets/HistoryResetListView.h"
#include "look/widgets/AppearancePalettes.h"
#include "look/widgets/PaletteColors.h"
#include "look/widgets/Popover.h"
#include "look/widgets/SegmentedPicker.h"
#include "look/widgets/SymbolButton.h"
#include "look/widgets/SymbolView.h"
#include "look/widgets/TextButton.h"
#include "look/widgets/TintedText.h"
#include "look/widgets/WindowControlBar.h"
#include "support/HistoryDemoData.h"
#include "support/TestSupport.h"

#include "HistoryPanelFixtures.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {

// The demo history of a week before a pinned present, in a demo store, and
// the view over it; series rebuilds run at once.
class HistoryPanelViewTest : public ::testing::Test
{
protected:
    // Builds the store before the view because the view is constructed over the store's pointer;
    // `records` becomes the demo history and `withLive` decides whether every provider also gets a
    // live window.
    void open(QList<UsageHistoryRecord> records, bool withLive = true)
    {
        UsageHistoryStore::Options storeOptions;
        // The store keeps its history directory inside the fixture's temporary home.
        storeOptions.directory = home.filePath(QStringLiteral("History"));
        storeOptions.demo = true;
        storeOptions.demoRecords = std::move(records);
        // The lambda reads `now` on each call, so the store and the model always see the same
        // pinned present.
        storeOptions.clock = [this] { return now; };
        storeOptions.calendar = [] { return HistoryPanelFixtures::utc(); };
        // With no query delay the store answers at once, and the first draw already has records.
        storeOptions.queryDelayMilliseconds = 0;
        store = std::make_unique<UsageHistoryStore>(storeOptions);
        // Passing false leaves the store without live windows; the empty-history test relies on
        // this to get a disabled window picker.
        if (withLive) {
            for (const ProviderBrand provider : allProviderBrands)
                store->updateLive(provider, HistoryDemoData::live(provider, now), now);
        }

        HistoryPanelModel::Options options;
        options.clock = [this] { return now; };
        options.calendar = [] { return HistoryPanelFixtures::utc(); };
        // Computes the series and applies it on the calling thread, so cachedPlot is filled before
        // open returns.
        options.runSeries = [](auto compute, auto apply) { apply(compute()); };
        view = std::make_unique<HistoryPanelView>(store.get(), options);
        // A fixed light palette lets colour checks resolve named colours such as codexGreen
        // against known values.
        view->setPalette(AppearancePalettes::light());
        view->resize(HistoryPanelView::preferredSize);
        // Showing the view gives real geometry and visibility; isVisible checks would fail on a
        // hidden view.
        view->show();
        redrawn();
    }

    // The view redraws once at the end of a turn of the event loop: ends the turn's work.
    void redrawn() { QCoreApplication::sendPostedEvents(view->model(), QEvent::MetaCall); }

    // One mouse event and the redraw it brings.
    void send(QWidget *target, QEvent::Type type, QPointF local, Qt::MouseButtons buttons = Qt::NoButton)
    {
        // Moves carry no changing button; presses and releases name the left button, while
        // `buttons` gives the buttons held after the event.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        // The global position comes from mapToGlobal, so widgets that place popups in screen
        // coordinates see the same point as the local one.
        QMouseEvent event(type, local, target->mapToGlobal(local), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
        redrawn();
    }

    void clickAt(QWidget *target, QPointF local)
    {
        // The press holds the left button and the release holds none, as a real click would.
        send(target, QEvent::MouseButtonPress, local, Qt::LeftButton);
        send(target, QEvent::MouseButtonRelease, local);
    }

    // Clicks the centre of the widget's own rectangle.
    void click(QWidget *target) { clickAt(target, QRectF(target->rect()).center()); }

    const HistoryPanelState &state() const { return view->model()->state(); }
    HistoryLineChartView *lineChart() const { return view->chartArea()->lineChart(); }

    // A point in the line chart's plot, at `share` of its width, above the marker band.
    QPointF plotPoint(double share) const
    {
        // For example, a frame from x 40 to 440 and y 10 to 160 gives share 0.5 the point (240,
        // 60).
        const QRectF frame = lineChart()->plotFrame();
        return {frame.left() + share * frame.width(), frame.top() + frame.height() / 3.0};
    }

    TestSupport::TemporaryHome home;
    // 12:00 UTC, while the demo user is awake.
    Date now = HistoryPanelFixtures::hours(24 * 30 + 12);
    // Declared before the view, so it is destroyed after it; the view never outlives the store it
    // was built over.
    std::unique_ptr<UsageHistoryStore> store;
    std::unique_ptr<HistoryPanelView> view;
};

} // namespace

TEST_F(HistoryPanelViewTest, OpensOnTheLineChartOfTheFirstCodexWindowWithItsGuide)
{
    open(HistoryDemoData::history(now, 7));

    // The minimum size hint is a fixed 640 by 440, whatever the history holds.
    EXPECT_EQ(view->minimumSizeHint(), QSize(640, 440));
    EXPECT_FALSE(view->chartArea()->placeholder()->isVisible());
    EXPECT_TRUE(view->chartArea()->scrollView()->isVisible());
    EXPECT_EQ(view->chartArea()->scrollView()->content(), lineChart());
    const QRectF frame = lineChart()->plotFrame();
    EXPECT_GT(frame.width(), 300.0);
    EXPECT_GT(frame.height(), 110.0);
    // Points present right after open show that runSeries applied the series synchronously.
    EXPECT_FALSE(state().cachedPlot.points.isEmpty());
    EXPECT_FALSE(view->chartArea()->notice()->isVisible());

    auto *picker = view->filterBar()->windowPicker();
    EXPECT_TRUE(picker->isEnabled());
    // The demo live data gives Codex two windows: the five-hour one is current and the weekly one
    // comes second.
    ASSERT_EQ(picker->count(), 2);
    EXPECT_EQ(picker->currentText(), QStringLiteral("5 小时额度"));
    EXPECT_EQ(picker->itemText(1), QStringLiteral("每周额度"));

    // The official guide of the live five-hour window names itself over the plot.
    const auto labels = lineChart()->pacingLabels();
    // Exactly one pacing label, and its centre lies inside the plot frame.
    ASSERT_EQ(labels.size(), 1);
    EXPECT_TRUE(frame.contains(labels.first()->geometry().center()));
    EXPECT_TRUE(labels.first()->accessibleName().startsWith(QStringLiteral("官方重置，")));

    // With nothing picked the strip describes the latest record.
    EXPECT_EQ(view->inspectionStrip()->kind(), HistoryReadout::Kind::record);
    // A range title holding a dash means the date navigation shows a span, not a single date.
    EXPECT_TRUE(view->dateNavigation()->rangeTitle()->text().contains(QStringLiteral(" – ")));
}

TEST_F(HistoryPanelViewTest, TheLineIsPaintedInTheProviderColour)
{
    open(HistoryDemoData::history(now, 7));
    // The image starts in the window colour so only painted pixels can match the line colour.
    QImage image(lineChart()->size(), QImage::Format_ARGB32);
    image.fill(view->palette().color(QPalette::Window));
    lineChart()->render(&image);
    // The expected colour is resolved against the view's palette, not taken as a constant.
    const QColor green = Color::resolved(PaletteColor::codexGreen, view->palette());
    int matching = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // A pixel counts when its three channel differences sum to under 12; differences of 3,
            // 4 and 4 sum to 11 and count, while 4, 4 and 4 sum to 12 and do not.
            matching += std::abs(pixel.red() - green.red()) + std::abs(pixel.green() - green.green())
                    + std::abs(pixel.blue() - green.blue())
                < 12;
        }
    }
    // A line 2 points wide across most of the plot.
    EXPECT_GT(matching, 400);
}

TEST_F(HistoryPanelViewTest, AClickOnTheChartPicksTheNearestRecordAndADiamondOpensItsDetails)
{
    open(HistoryDemoData::history(now, 7));
    const QPointF at = plotPoint(0.5);
    clickAt(lineChart(), at);
    // The expected pick comes from the chart's own inspect over the same geometry and values, so
    // the test never hard-codes which record is nearest.
    const auto expected = HistoryLineChart::inspect(at, lineChart()->geometry(), view->model()->values());
    ASSERT_EQ(expected.kind, HistoryChartPick::Kind::record);
    EXPECT_EQ(state().selectedID, expected.id);
    EXPECT_FALSE(state().showingEventDetails);
    EXPECT_EQ(view->inspectionStrip()->kind(), HistoryReadout::Kind::record);

    // A press and release on a reset diamond picks it and opens its details above the strip.
    const auto groups = view->model()->values().visibleEvents();
    ASSERT_FALSE(groups.isEmpty());
    const HistoryPlotGeometry geometry = lineChart()->geometry();
    const HistoryResetEvent &primary = groups.last().primary();
    // The newest visible reset group's diamond sits at its observation time on x and at value 3.0
    // on y, the height every test here uses for diamonds.
    clickAt(lineChart(), QPointF(geometry.x(primary.observedAt), geometry.y(3.0)));
    EXPECT_EQ(state().selectedEventID, primary.id);
    // Picking a reset clears the record selection; the two are never selected together.
    EXPECT_FALSE(state().selectedID);
    EXPECT_TRUE(state().showingEventDetails);
    EXPECT_EQ(view->inspectionStrip()->kind(), HistoryReadout::Kind::event);
    EXPECT_TRUE(view->resetDetailsPopover()->isVisible());
    EXPECT_EQ(view->resetDetails()->windowLine()->text(), QStringLiteral("Codex · 5 小时额度"));

    // Its close button closes it; hovering elsewhere then picks without reopening anything.
    click(view->resetDetails()->closeButton());
    EXPECT_FALSE(state().showingEventDetails);
    EXPECT_FALSE(view->resetDetailsPopover()->isVisible());
    // A move with no button held picks the record under the pointer, but does not reopen the
    // closed details.
    send(lineChart(), QEvent::MouseMove, plotPoint(0.2));
    EXPECT_TRUE(state().selectedID);
    EXPECT_FALSE(view->resetDetailsPopover()->isVisible());
}

TEST_F(HistoryPanelViewTest, TheDetailsHangAboveTheirInfoButtonHoweverTheyOpen)
{
    open(HistoryDemoData::history(now, 7));
    Popover *popover = view->resetDetailsPopover();
    // Presses and releases on the newest diamond, letting the event loop run between them so work
    // queued by the press lands before the release.
    const auto pressDiamond = [&] {
        const auto groups = view->model()->values().visibleEvents();
        ASSERT_FALSE(groups.isEmpty());
        const HistoryPlotGeometry geometry = lineChart()->geometry();
        const QPointF diamond(geometry.x(groups.last().primary().observedAt), geometry.y(3.0));
        send(lineChart(), QEvent::MouseButtonPress, diamond, Qt::LeftButton);
        QCoreApplication::processEvents();
        send(lineChart(), QEvent::MouseButtonRelease, diamond);
    };
    struct Case
    {
        const char *name;
        std::function<void()> opening;
    };
    // Two ways of opening the details, checked one after the other against the same placement
    // rules.
    const Case cases[] = {
        // From a record, so that the strip changes to the reset's lines as the details open.
        {"a reset diamond, with a record picked before",
         [&] {
             // Hovering a record first makes the strip switch from record lines to reset lines
             // while the popover opens.
             send(lineChart(), QEvent::MouseMove, plotPoint(0.3));
             ASSERT_TRUE(TestSupport::processEventsUntil(
                 [&] { return view->inspectionStrip()->kind() == HistoryReadout::Kind::record; }));
             pressDiamond();
         }},
        {"the strip's info button", [&] { click(view->inspectionStrip()->eventView()->infoButton()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with the details closed, and waits until the popover has actually
        // hidden.
        view->model()->setShowingEventDetails(false);
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !popover->isVisible(); }));
        c.opening();
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return popover->isVisible(); }));
        // Whatever the opening left to lay out comes in; the popover must not move or grow after it.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // The anchor is the info button of the strip's event view, whichever route opened the
        // details.
        QWidget *button = view->inspectionStrip()->eventView()->infoButton();
        const QRect anchor(button->mapToGlobal(QPoint()), button->size());
        const QRect placed(popover->mapToGlobal(QPoint()), popover->size());
        // Above the button, the tip of its arrow on the button's top edge.
        EXPECT_EQ(placed.bottom() + 1, anchor.top());
        // The placed height equals the size hint, so the popover is neither clipped nor stretched.
        EXPECT_EQ(placed.height(), popover->sizeHint().height());
        // The note is at least as tall as its wrapped text needs at its current width.
        EXPECT_GE(view->resetDetails()->note()->height(),
                  view->resetDetails()->note()->heightForWidth(view->resetDetails()->note()->width()));
    }
}

TEST_F(HistoryPanelViewTest, TheScaleButtonsSwitchTheScaleAndTheYearShowsTheWeeklyBars)
{
    // Sixty days of history, so the year scale has weeks to show.
    open(HistoryDemoData::history(now, 60));
    const auto &segments = view->dateNavigation()->scalePicker()->segments();
    // Four segments, one for each time scale.
    ASSERT_EQ(segments.size(), 4);
    const QStringList titles {segments[0]->text(), segments[1]->text(), segments[2]->text(), segments[3]->text()};
    EXPECT_EQ(titles,
              (QStringList {QStringLiteral("日"), QStringLiteral("周"), QStringLiteral("月"), QStringLiteral("年")}));

    click(segments[1]);
    EXPECT_EQ(state().scale, HistoryTimeScale::week);
    // The segments are exclusive; checking the week unchecks the day.
    EXPECT_TRUE(segments[1]->isChecked());
    EXPECT_FALSE(segments[0]->isChecked());
    EXPECT_EQ(view->chartArea()->scrollView()->content(), lineChart());

    click(segments[3]);
    EXPECT_EQ(state().scale, HistoryTimeScale::year);
    auto *annual = view->chartArea()->annualChart();
    // On the year scale the scroll view swaps its content to the annual chart and hides the line
    // chart.
    EXPECT_EQ(view->chartArea()->scrollView()->content(), annual);
    EXPECT_TRUE(annual->isVisible());
    EXPECT_FALSE(lineChart()->isVisible());
    EXPECT_FALSE(state().cachedAnnualWeeks.isEmpty());
    const QRectF frame = annual->plotFrame();
    // Three points inside the right edge and ten below the top lands on the latest week's bar.
    clickAt(annual, QPointF(frame.right() - 3.0, frame.top() + 10.0));
    EXPECT_TRUE(state().selectedWeekID);
    EXPECT_EQ(view->inspectionStrip()->kind(), HistoryReadout::Kind::week);
}

TEST_F(HistoryPanelViewTest, TheResetListOpensFromItsButtonAndARowShowsThatReset)
{
    open(HistoryDemoData::history(now, 7));
    click(view->filterBar()->resetHistoryButton());
    EXPECT_TRUE(state().showingEventList);
    ASSERT_TRUE(view->resetListPopover()->isVisible());
    HistoryResetListView *list = view->resetList();
    const qsizetype resets = store->resetHistory().size();
    // More than three resets, so the list has several rows to search.
    ASSERT_GT(resets, 3);
    EXPECT_EQ(list->count()->text(), QString::number(resets));
    EXPECT_EQ(list->rowModel()->rowCount(), resets);
    EXPECT_TRUE(list->rows()->isVisible());
    EXPECT_FALSE(list->emptyText()->isVisible());

    // The newest first; choosing one of Claude's shows Claude around it and closes the list.
    const QList<HistoryResetRecord> sorted = HistoryResetViews::sortedNewestFirst(store->resetHistory());
    // Walks the list's newest-first order to the first Claude reset, the same order the rows are
    // shown in.
    int claudeRow = 0;
    while (sorted[claudeRow].provider != ProviderBrand::claude)
        ++claudeRow;
    const QModelIndex index = list->rowModel()->index(claudeRow);
    // Scrolls the row into the viewport first, so its visual rectangle can be clicked.
    list->rows()->scrollTo(index);
    clickAt(list->rows()->viewport(), QRectF(list->rows()->visualRect(index)).center());
    EXPECT_FALSE(state().showingEventList);
    EXPECT_FALSE(view->resetListPopover()->isVisible());
    EXPECT_EQ(state().provider, ProviderBrand::claude);
    // Choosing a row pins that reset and switches to its provider; a pinned reset stops the view
    // from following the present.
    ASSERT_TRUE(state().pinnedReset);
    EXPECT_EQ(state().pinnedReset->id, sorted[claudeRow].id);
    EXPECT_FALSE(state().followsPresent);
    EXPECT_EQ(view->inspectionStrip()->kind(), HistoryReadout::Kind::event);
    // The second provider button belongs to Claude, as the tooltips in the provider test show.
    EXPECT_TRUE(view->filterBar()->providerButtons()[1]->isChecked());

    // The list's close button closes it too.
    click(view->filterBar()->resetHistoryButton());
    ASSERT_TRUE(view->resetListPopover()->isVisible());
    click(list->closeButton());
    EXPECT_FALSE(state().showingEventList);
    EXPECT_FALSE(view->resetListPopover()->isVisible());
}

TEST_F(HistoryPanelViewTest, ProviderButtonsAndTheWindowPickerChooseWhatIsShown)
{
    open(HistoryDemoData::history(now, 7));
    const auto buttons = view->filterBar()->providerButtons();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->toolTip(), QStringLiteral("正在显示 Codex"));
    click(buttons[1]);
    EXPECT_EQ(state().provider, ProviderBrand::claude);
    EXPECT_EQ(buttons[0]->toolTip(), QStringLiteral("切换到 Codex"));
    EXPECT_EQ(buttons[1]->toolTip(), QStringLiteral("正在显示 Claude"));
    // Clicking the shown provider changes nothing.
    click(buttons[1]);
    EXPECT_TRUE(buttons[1]->isChecked());

    auto *picker = view->filterBar()->windowPicker();
    ASSERT_EQ(picker->count(), 2);
    // Emits activated directly, as a user's choice would, and then delivers the model's queued
    // update.
    picker->activated(1);
    redrawn();
    EXPECT_EQ(state().windowID, QStringLiteral("seven_day"));
    // The values report the picked window as the effective one, not only the stored id.
    EXPECT_EQ(view->model()->values().effectiveWindowID(), QStringLiteral("seven_day"));
    EXPECT_EQ(picker->currentIndex(), 1);
}

TEST_F(HistoryPanelViewTest, ScrollingTheChartMovesTheRangeAndNowReturnsToThePresent)
{
    open(HistoryDemoData::history(now, 7));
    HistoryChartScrollView *scroll = view->chartArea()->scrollView();
    const Date before = state().referenceDate;
    // A positive maximum means the timeline is wider than the viewport and can scroll.
    ASSERT_GT(scroll->horizontalScrollBar()->maximum(), 0);

    // A wheel turned away from the user: earlier dates.
    QWheelEvent wheel(QPointF(50, 50), scroll->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 120 * 10),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // Ten notches of 120 each; the event goes to the viewport, where the scroll area handles the
    // wheel.
    QApplication::sendEvent(scroll->viewport(), &wheel);
    EXPECT_LT(state().referenceDate, before);
    EXPECT_FALSE(state().followsPresent);

    // click() runs synchronously, so the state is read straight after it with no flush.
    view->dateNavigation()->presentButton()->click();
    EXPECT_TRUE(state().followsPresent);
    // Returning to the present sets the reference date to the values' present end.
    EXPECT_EQ(state().referenceDate, view->model()->values().presentEnd());
}

TEST_F(HistoryPanelViewTest, WithNothingRecordedThePlaceholderWaits)
{
    // No records and no live windows: the emptiest store the fixture can build.
    open({}, false);
    EXPECT_TRUE(view->chartArea()->placeholder()->isVisible());
    EXPECT_FALSE(view->chartArea()->scrollView()->isVisible());
    EXPECT_EQ(view->chartArea()->placeholder()->text()->text(), QStringLiteral("待记录"));
    EXPECT_EQ(view->chartArea()->placeholder()->symbol()->symbol(), QStringLiteral("chart.xyaxis.line"));
    // With no windows the picker is disabled and shows a placeholder entry.
    EXPECT_FALSE(view->filterBar()->windowPicker()->isEnabled());
    EXPECT_EQ(view->filterBar()->windowPicker()->currentText(), QStringLiteral("暂无额度窗口"));
    // The strip has nothing to describe and shows its own placeholder.
    EXPECT_EQ(view->inspectionStrip()->kind(), HistoryReadout::Kind::none);
    EXPECT_TRUE(view->inspectionStrip()->placeholder()->isVisible());

    // The reset list of an empty history says so once nothing loads.
    click(view->filterBar()->resetHistoryButton());
    // Opening the reset list on an empty history shows the empty text instead of rows.
    EXPECT_TRUE(view->resetList()->emptyText()->isVisible());
    EXPECT_EQ(view->resetList()->emptyText()->text(), QStringLiteral("暂无重置记录"));
}

TEST_F(HistoryPanelViewTest, TheControlsReachTheShell)
{
    open(HistoryDemoData::history(now, 2));
    // Counts each shell signal so the test can check that one click emits exactly one request.
    int closes = 0, toggles = 0, refreshes = 0;
    QObject::connect(view.get(), &HistoryPanelView::closeRequested, [&] { ++closes; });
    QObject::connect(view.get(), &HistoryPanelView::toggleExpandedRequested, [&] { ++toggles; });
    QObject::connect(view.get(), &HistoryPanelView::refreshRequested, [&] { ++refreshes; });
    WindowControlBar *bar = view->filterBar()->controlBar();
    // Hide, resize and refresh map to close, toggle-expanded and refresh requests in that order.
    click(bar->hideButton());
    click(bar->resizeButton());
    click(bar->refreshButton());
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(refreshes, 1);

    // The view's own buttons are reached with Tab and ringed while focused; the window controls are not.
    for (SymbolButton *button :
         {view->filterBar()->resetHistoryButton(), view->resetList()->closeButton(),
          view->resetDetails()->closeButton(), view->inspectionStrip()->eventView()->infoButton()})
        EXPECT_TRUE(button->takesTabFocus()) << qPrintable(button->accessibleName());
    EXPECT_FALSE(bar->hideButton()->takesTabFocus());
}

TEST_F(HistoryPanelViewTest, TheSelectedProviderButtonIsDrawnOnAHighDensityScreen)
{
    open(HistoryDemoData::history(now, 7));
    HistoryFilterBar *bar = view->filterBar();
    // Twice the logical size with a device pixel ratio of 2, so the bar is painted as on a
    // high-density screen.
    QImage image(bar->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2.0);
    image.fill(Qt::white);
    bar->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);

    // Every button, shown or dimmed, leaves ink inside its own frame.
    for (HistoryProviderButton *button : bar->providerButtons()) {
        // Logical positions and sizes are doubled to find each button's pixels in the image.
        const QRect frame(button->mapTo(bar, QPoint()) * 2, button->size() * 2);
        int ink = 0;
        for (int y = frame.top(); y <= frame.bottom(); ++y) {
            for (int x = frame.left(); x <= frame.right(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                // Darkness is 765 minus the channel sum: a grey of 230 gives 75 and is not ink,
                // while a grey of 220 gives 105 and is.
                ink += 3 * 255 - qRed(pixel) - qGreen(pixel) - qBlue(pixel) > 90 ? 1 : 0;
            }
        }
        // More than 20 dark pixels per button, checked or not.
        EXPECT_GT(ink, 20) << qPrintable(button->objectName());
    }
}

TEST_F(HistoryPanelViewTest, ScrollingBackToTheFarRightReachesTheTimelinesEnd)
{
    // More than a year, so that the year chart scrolls too.
    open(HistoryDemoData::history(now, 400));
    HistoryChartScrollView *scroll = view->chartArea()->scrollView();
    // Each scale runs against the same model, so the scale set last is the one still in place
    // after the loop.
    for (const HistoryTimeScale scale : allHistoryTimeScales) {
        SCOPED_TRACE(rawValue(scale).toStdString());
        view->model()->setScale(scale);
        QScrollBar *bar = scroll->horizontalScrollBar();
        ASSERT_GT(bar->maximum(), 0);
        // Halfway leaves the present, so returning to the end has something to restore.
        bar->setValue(bar->maximum() / 2);
        QCoreApplication::processEvents();
        EXPECT_FALSE(state().followsPresent);
        // The end of the timeline as the view had it (on the month scale it moves with the span's length).
        const Date latest = scroll->scroller().latest();
        // Jumping straight to the maximum must land exactly on the end the scroller reported.
        bar->setValue(bar->maximum());
        // The model tells its views once the turn of the event loop ends.
        QCoreApplication::processEvents();
        const HistoryPanelValues values = view->model()->values();
        EXPECT_EQ(state().referenceDate, latest);
        // Where the timeline ends at the present (the year, or no official reset ahead), the view follows it again.
        EXPECT_EQ(state().followsPresent, values.timelineEnd() == values.presentEnd());
    }
    // After the last scale of the loop the view follows the present, so on that scale the timeline
    // ends at the present end.
    EXPECT_TRUE(state().followsPresent);
}

TEST_F(HistoryPanelViewTest, TheStripUnderTheChartKeepsOneHeight)
{
    open(HistoryDemoData::history(now, 7));
    HistoryReadoutStrip *strip = view->inspectionStrip();
    QWidget *chart = view->chartArea();
    // Lets layout settle before reading the heights of the strip and the chart area.
    const auto measure = [&] {
        QApplication::processEvents();
        return std::pair {strip->height(), chart->height()};
    };
    // The heights with nothing inspected are the baseline every later kind is compared with.
    const auto empty = measure();

    send(lineChart(), QEvent::MouseMove, plotPoint(0.5));
    ASSERT_EQ(strip->kind(), HistoryReadout::Kind::record);
    EXPECT_EQ(measure(), empty) << "a record";

    const auto groups = view->model()->values().visibleEvents();
    ASSERT_FALSE(groups.isEmpty());
    const HistoryPlotGeometry geometry = lineChart()->geometry();
    // Hovering the newest diamond switches the strip to its reset lines.
    send(lineChart(), QEvent::MouseMove, QPointF(geometry.x(groups.last().primary().observedAt), geometry.y(3.0)));
    ASSERT_EQ(strip->kind(), HistoryReadout::Kind::event);
    EXPECT_EQ(measure(), empty) << "a reset";

    // Switches the scale through the model directly, not through the picker.
    view->model()->setScale(HistoryTimeScale::year);
    auto *annual = view->chartArea()->annualChart();
    const QRectF frame = annual->plotFrame();
    // The same point near the right edge of the annual plot hovers the latest week.
    send(annual, QEvent::MouseMove, QPointF(frame.right() - 3.0, frame.top() + 10.0));
    ASSERT_EQ(strip->kind(), HistoryReadout::Kind::week);
    EXPECT_EQ(measure(), empty) << "a week";
}

TEST_F(HistoryPanelViewTest, EveryMarkOfTheChartReachesAssistiveTools)
{
    open(HistoryDemoData::history(now, 7));
    QAccessibleInterface *chart = QAccessible::queryAccessibleInterface(lineChart());
    ASSERT_TRUE(chart);
    EXPECT_EQ(chart->role(), QAccessible::Chart);
    EXPECT_EQ(chart->text(QAccessible::Name), lineChart()->accessibleName());
    // The chart's value text begins with a fixed prefix followed by what it displays.
    EXPECT_TRUE(chart->text(QAccessible::Value).startsWith(QStringLiteral("显示 ")));

    const auto groups = view->model()->values().visibleEvents();
    ASSERT_FALSE(groups.isEmpty());
    const HistoryPlot::Event &group = groups.last();
    const QString title = HistoryChartStyle::eventTitle(group);
    const QString summary = HistoryChartStyle::eventSummary(group, QTimeZone::utc());
    QAccessibleInterface *diamond = nullptr;
    int points = 0;
    // Every child must map back to its own index, and the loop also finds the newest reset group's
    // diamond by its title and its UTC summary.
    for (int i = 0; i < chart->childCount(); ++i) {
        QAccessibleInterface *child = chart->child(i);
        ASSERT_TRUE(child);
        EXPECT_EQ(chart->indexOfChild(child), i);
        if (child->text(QAccessible::Name) == title && child->text(QAccessible::Value) == summary)
            diamond = child;
        // Children whose names start with the record prefix stand for the line's points and dots.
        if (child->text(QAccessible::Name).startsWith(QStringLiteral("记录区间 ")))
            ++points;
    }
    // Every point of the line at least, and its dots when it has them.
    EXPECT_GE(points, view->model()->state().cachedPlot.points.size());
    ASSERT_TRUE(diamond) << title.toStdString();
    EXPECT_EQ(diamond->parent(), chart);
    // It stands over its diamond.
    const HistoryPlotGeometry geometry = lineChart()->geometry();
    // The diamond's accessible rectangle, in screen coordinates, must contain the diamond's centre
    // mapped to the screen.
    const QPoint centre = lineChart()->mapToGlobal(geometry.point(group.primary().observedAt, 3.0).toPoint());
    EXPECT_TRUE(diamond->rect().contains(centre));
}

TEST_F(HistoryPanelViewTest, TheHelpBoxNeverCoversWhatThePointerInspects)
{
    open(HistoryDemoData::history(now, 7));
    const HistoryPlotGeometry geometry = lineChart()->geometry();
    const QRectF frame = geometry.plotFrame();
    const auto groups = view->model()->values().visibleEvents();
    ASSERT_FALSE(groups.isEmpty());
    const Date reset = groups.last().primary().observedAt;
    // Two pointer heights over the line and one over a diamond, so the box is checked above, below
    // and on the marker band.
    const struct
    {
        const char *name;
        QPointF pointer;
    } cases[] = {
        {"high over the line", QPointF(frame.center().x(), frame.top() + 20)},
        {"low over the line", QPointF(frame.left() + frame.width() / 3, frame.bottom() - 30)},
        {"on a reset diamond", QPointF(geometry.x(reset), geometry.y(3.0))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        send(lineChart(), QEvent::MouseMove, c.pointer);
        // A tooltip help event at the pointer, in both local and global coordinates, as Qt would
        // send after a hover.
        QHelpEvent help(QEvent::ToolTip, c.pointer.toPoint(), lineChart()->mapToGlobal(c.pointer.toPoint()));
        QApplication::sendEvent(lineChart(), &help);
        QWidget *box = lineChart()->helpBox();
        ASSERT_TRUE(box);
        ASSERT_TRUE(box->isVisible());
        // The box shows the chart's current tooltip text.
        EXPECT_EQ(static_cast<QLabel *>(box)->text(), lineChart()->toolTip());
        const QRect placed = box->geometry();
        const QPoint pointer = lineChart()->mapToGlobal(c.pointer.toPoint());
        // The box must not lie under the pointer itself.
        EXPECT_FALSE(placed.contains(pointer));
        // The picked record's dot or the picked diamond.
        const QList<HistoryChartMark> &marks = lineChart()->marks();
        QPointF picked;
        // With a reset selected the picked mark is its diamond at value 3.0; otherwise the
        // selected record's dot is the chart's last mark.
        if (const auto event = view->model()->values().selectedEvent()) {
            picked = geometry.point(event->primary().observedAt, 3.0);
        } else {
            ASSERT_TRUE(std::holds_alternative<HistoryPointMark>(marks.constLast()));
            const HistoryChartPoint &dot = std::get<HistoryPointMark>(marks.constLast()).at;
            picked = geometry.point(dot.x, dot.y);
        }
        const QPoint pickedGlobal = lineChart()->mapToGlobal(picked.toPoint());
        // An 11 by 11 square, five pixels each way around the picked point, must stay clear of the
        // box.
        EXPECT_FALSE(placed.intersects(QRect(pickedGlobal - QPoint(5, 5), QSize(11, 11))));
        // Nor the band of diamonds and the date labels under it.
        const QRect band(lineChart()->mapToGlobal(QPoint(0, static_cast<int>(frame.bottom() - 25))),
                         lineChart()->mapToGlobal(lineChart()->rect().bottomRight()));
        EXPECT_FALSE(placed.intersects(band));
    }
    // Leaving the chart takes the box away.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(lineChart(), &leave);
    EXPECT_FALSE(lineChart()->helpBox()->isVisible());
}
