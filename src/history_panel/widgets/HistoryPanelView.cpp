/*
 * Builds the history view from one model, four stacked sections and two popovers, and redraws all
 * of them from the model's values. Each change signal from the model runs refresh, which takes one
 * values snapshot, passes it to every section in turn and then opens, moves or hides the popovers
 * to match the state. The popovers' own closes only clear the model's flags, which keeps the state
 * and the popovers in step. Showing the widget starts the model; a hide that is not spontaneous
 * stops it and hides both popovers.
 */
#include "history_panel/widgets/HistoryPanelView.h"

#include "history_panel/HistoryPanelLayout.h"
#include "history_panel/widgets/HistoryChartArea.h"
#include "history_panel/widgets/HistoryDateNavigation.h"
#include "history_panel/widgets/HistoryEventReadoutView.h"
#include "history_panel/widgets/HistoryFilterBar.h"
#include "history_panel/widgets/HistoryReadoutStrip.h"
#include "history_panel/widgets/HistoryResetDetailsView.h"
#include "history_panel/widgets/HistoryResetListView.h"
#include "look/widgets/Popover.h"
#include "look/widgets/SymbolButton.h"

#include <QCoreApplication>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

using Side = Popover::Side;

// Bubbles whose arrow points at their control; a click that closes one
// still reaches what it lands on (a chart, another control).
Popover::Options popoverOptions(Side side)
{
    return {.side = side, .arrow = true, .passesClosingClick = true};
}

} // namespace

HistoryPanelView::HistoryPanelView(UsageHistoryStore *store, QWidget *parent)
    : HistoryPanelView(store, HistoryPanelModel::Options {}, parent)
{
}

// Members are built in declaration order, so the model exists before every section that takes it;
// each popover takes its content, which is created without a parent.
HistoryPanelView::HistoryPanelView(UsageHistoryStore *store, HistoryPanelModel::Options options, QWidget *parent)
    : QWidget(parent), m_model(new HistoryPanelModel(store, std::move(options), this)),
      m_filterBar(new HistoryFilterBar(m_model, this)), m_dateNavigation(new HistoryDateNavigation(m_model, this)),
      m_chartArea(new HistoryChartArea(m_model, this)), m_inspection(new HistoryReadoutStrip(m_model, this)),
      m_resetList(new HistoryResetListView), m_listPopover(new Popover(m_resetList, this, popoverOptions(Side::below))),
      m_resetDetails(new HistoryResetDetailsView),
      m_detailsPopover(new Popover(m_resetDetails, this, popoverOptions(Side::above)))
{
    setObjectName(QStringLiteral("historyPanel"));
    m_listPopover->setObjectName(QStringLiteral("resetListPopover"));
    m_detailsPopover->setObjectName(QStringLiteral("resetDetailsPopover"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 18);
    layout->setSpacing(12);
    layout->addWidget(m_filterBar);
    layout->addWidget(m_dateNavigation);
    // Only the chart area takes spare height (stretch 1); the other sections keep their own
    // heights.
    layout->addWidget(m_chartArea, 1);
    layout->addWidget(m_inspection);

    // The filter bar's window controls are passed on as this view's own signals.
    connect(m_filterBar, &HistoryFilterBar::closeRequested, this, &HistoryPanelView::closeRequested);
    connect(m_filterBar, &HistoryFilterBar::toggleExpandedRequested, this, &HistoryPanelView::toggleExpandedRequested);
    connect(m_filterBar, &HistoryFilterBar::refreshRequested, this, &HistoryPanelView::refreshRequested);

    connect(m_resetList, &HistoryResetListView::resetChosen, m_model, &HistoryPanelModel::selectReset);
    connect(m_resetList, &HistoryResetListView::closeRequested, m_model,
            [this] { m_model->setShowingEventList(false); });
    // When the list popover closes, the flag is cleared too, so the next refresh does not open it
    // again.
    connect(m_listPopover, &Popover::closed, m_model, [this] { m_model->setShowingEventList(false); });
    connect(m_resetDetails, &HistoryResetDetailsView::closeRequested, m_model,
            [this] { m_model->setShowingEventDetails(false); });
    // The details also close when the strip stops showing their reset: a later pick must not reopen them.
    connect(m_detailsPopover, &Popover::closed, m_model, [this] { m_model->setShowingEventDetails(false); });
    connect(m_model, &HistoryPanelModel::changed, this, &HistoryPanelView::refresh);
    // Runs once now so the sections show the model's first values before any change arrives.
    refresh();
}

HistoryPanelView::~HistoryPanelView() = default;

void HistoryPanelView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Repeated show events start the model only once.
    if (!m_model->isShown())
        m_model->show();
}

void HistoryPanelView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system; it leaves the model running and the
    // popovers as they are.
    if (event->spontaneous())
        return;
    m_model->hide();
    m_listPopover->hide();
    m_detailsPopover->hide();
}

void HistoryPanelView::refresh()
{
    // One snapshot feeds every section, so they all show the same state.
    const HistoryPanelValues values = m_model->values();
    m_filterBar->setValues(values);
    m_dateNavigation->setValues(values);
    m_chartArea->setValues(values);
    m_inspection->setValues(values);
    // Popovers come last: the details popover hangs from a button in the inspection strip, which
    // the strip's setValues above may have just shown.
    showPopovers(values);
}

void HistoryPanelView::showPopovers(const HistoryPanelValues &values)
{
    const HistoryPanelState &state = values.state();
    // While the view itself is hidden no popover opens, and an open one is hidden.
    const bool shown = isVisible();

    if (state.showingEventList && shown) {
        // The list's content is refreshed on every change while it shows, not only when it opens.
        m_resetList->setResetHistory(values.store().resetHistory, values.store().isLoadingResetHistory,
                                     values.timeZone());
        if (!m_listPopover->isVisible())
            m_listPopover->open(m_filterBar->resetHistoryButton());
    } else if (m_listPopover->isVisible()) {
        m_listPopover->hide();
    }

    const auto event = values.selectedEvent();
    // The details need both the flag and a selected reset; without a selected reset they are
    // hidden.
    if (state.showingEventDetails && event && shown) {
        m_resetDetails->setDetails(
            HistoryResetViews::details(*event, state.provider, values.effectiveWindowLabel(), values.timeZone()));
        // Lay out first, then place. The strip may have just turned to the reset's lines, which moves its
        // button; and the details' rows keep the heights of their old texts until their own layout runs,
        // which a hidden popover's never does by itself: placed at the old height, it would grow over the
        // button once shown.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        m_resetDetails->layout()->activate();
        m_resetDetails->updateGeometry();
        // An open popover is moved rather than opened again, since its anchor button or its height
        // may have changed.
        if (!m_detailsPopover->isVisible())
            m_detailsPopover->open(m_inspection->eventView()->infoButton());
        else
            m_detailsPopover->reposition();
    } else if (m_detailsPopover->isVisible()) {
        m_detailsPopover->hide();
    }
}
