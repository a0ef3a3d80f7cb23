#pragma once

#include "history_panel/HistoryChartMarks.h"
#include "history_panel/HistoryPanelState.h"
#include "history_panel/HistoryPlotGeometry.h"
#include "history_panel/HistorySeries.h"
#include "platform/BackgroundTask.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class UsageHistoryStore;

// The history panel without its widgets: the state of one opening of the
// panel, the rules that follow each change of it or of the store, and the
// background rebuild of the chart series. Main thread only.
//
// The view builds one model per opening, calls show() when it appears and
// hide() when it goes (the shell then calls UsageHistoryStore::closePanel),
// forwards the user's actions to the methods below, and redraws on changed()
// from values(). Each action runs the follow-up rules at once: a new scale,
// visible range, provider or window clears picks, rebuilds the series and
// asks the store for the visible range as needed. The changes of one turn of
// the event loop (a reading touches several of the store's values) make one
// changed(), at the end of that turn.
class HistoryPanelModel final : public QObject
{
    Q_OBJECT

public:
    // Computes a series off the main thread, then hands it to `apply` on the main thread.
    using SeriesRunner
        = std::function<void(std::function<HistorySeries()> compute, std::function<void(HistorySeries)> apply)>;

    struct Options
    {
        Clock clock = &Date::now;
        // The user's calendar, asked afresh at every use so that system changes are followed.
        std::function<HistoryCalendar()> calendar = &HistoryCalendar::current;
        // When absent, one rebuild at a time on a thread of its own; a newer
        // one replaces one that waits, and tells a running one to stop.
        SeriesRunner runSeries;
    };

    // The store must outlive the model.
    explicit HistoryPanelModel(UsageHistoryStore *store, QObject *parent = nullptr);
    HistoryPanelModel(UsageHistoryStore *store, Options options, QObject *parent = nullptr);
    ~HistoryPanelModel() override;

    const HistoryPanelState &state() const { return m_state; }
    // The derived values, over the store's values at this moment.
    HistoryPanelValues values() const;
    HistoryCalendar calendar() const { return m_calendar(); }
    bool isShown() const { return m_shown; }

    // The panel appeared: reads "history.showResetMarkers", moves to the
    // present, rebuilds, and asks the store for the range and the reset list.
    void show();
    // The panel went: a running rebuild is dropped; store changes are ignored until the next show().
    void hide();

    // Controls of the filter bar and the date navigation.
    void setScale(HistoryTimeScale scale);
    void setProvider(ProviderBrand provider);
    void setWindowID(const QString &windowID);
    // The scroll container reports a new right-edge date after the user scrolled.
    void scrollTo(Date visibleEnd);
    // "现在": back to the present, following it again.
    void jumpToPresent();
    // The reset-history button: reloads the store's list and opens the popover.
    void openResetList();
    void setShowingEventList(bool showing);
    void setShowingEventDetails(bool showing);
    void setShowsResetMarkers(bool shows);

    // Pointer over a chart (hover or drag), in widget coordinates.
    void inspectLineChart(QPointF at, const HistoryPlotGeometry &geometry);
    void inspectAnnualChart(QPointF at, const HistoryPlotGeometry &geometry);
    // The end of a press or drag on a chart: opens the details of a picked reset.
    void endPress();
    // A row of the reset list: shows that reset's provider and window around it.
    void selectReset(const HistoryResetRecord &record);
    // A pacing guide's label: moves the view so that its target sits near the right edge.
    void revealGuide(const QuotaPacingGuide &guide);

signals:
    // Any value the panel shows may have changed: the panel's state or the store's.
    void changed();

private:
    struct RenderTask;
    struct Observed
    {
        HistoryTimeScale scale;
        HistoryDateRange range;
        ProviderBrand provider;
        QString windowID;
    };

    HistoryStoreSnapshot snapshot() const;
    Observed observed() const;
    void settle();
    void rememberWindows();
    void follow();
    void followOrClamp();
    void prepareSelectionForViewChange();
    void rebuildSeries();
    void refreshVisibleRange();
    void finishRebuild(const std::shared_ptr<RenderTask> &task, qint64 generation, HistorySeries series);
    void applyPick(const HistoryChartPick &pick, bool annual);
    void onStore(const std::function<void()> &handler);
    // Asks for one changed() once the current turn of the event loop is over.
    void announce();

    QPointer<UsageHistoryStore> m_store;
    Clock m_clock;
    std::function<HistoryCalendar()> m_calendar;
    SeriesRunner m_runSeries;
    HistoryPanelState m_state;
    Observed m_seen;
    std::shared_ptr<RenderTask> m_renderTask;
    BackgroundTask::Latest m_rebuilds;
    bool m_shown = false;
    bool m_announcing = false;
};
