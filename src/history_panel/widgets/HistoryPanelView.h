#pragma once

#include "history_panel/HistoryPanelModel.h"

#include <QWidget>

class HistoryChartArea;
class HistoryDateNavigation;
class HistoryFilterBar;
class HistoryReadoutStrip;
class Popover;
class HistoryResetDetailsView;
class HistoryResetListView;
class UsageHistoryStore;

// The history view: the floating panel's content in its detailed mode. Four
// sections stacked top to bottom (filter bar, date navigation, chart area,
// inspection strip), and two popovers, the reset list and a reset's details.
//
// It paints no background of its own: the shell places it on the panel's
// glass. It holds one HistoryPanelModel for as long as it lives, so the shell
// builds a new view at every opening; the model follows the store while the
// view is shown. When the shell leaves the history view it calls
// UsageHistoryStore::closePanel. Brand icons spin once the shell gives the
// view an activity source (ProviderBrandIcon::setActivitySource).
class HistoryPanelView final : public QWidget
{
    Q_OBJECT

public:
    // The store must outlive the view.
    explicit HistoryPanelView(UsageHistoryStore *store, QWidget *parent = nullptr);
    HistoryPanelView(UsageHistoryStore *store, HistoryPanelModel::Options options, QWidget *parent = nullptr);
    ~HistoryPanelView() override;

    // The panel's size when the history view first opens, and the least it may be resized to.
    static constexpr QSize preferredSize {740, 550};
    static constexpr QSize minimumSize {640, 440};

    QSize sizeHint() const override { return preferredSize; }
    QSize minimumSizeHint() const override { return minimumSize; }

    HistoryPanelModel *model() const { return m_model; }
    HistoryFilterBar *filterBar() const { return m_filterBar; }
    HistoryDateNavigation *dateNavigation() const { return m_dateNavigation; }
    HistoryChartArea *chartArea() const { return m_chartArea; }
    HistoryReadoutStrip *inspectionStrip() const { return m_inspection; }
    Popover *resetListPopover() const { return m_listPopover; }
    Popover *resetDetailsPopover() const { return m_detailsPopover; }
    HistoryResetListView *resetList() const { return m_resetList; }
    HistoryResetDetailsView *resetDetails() const { return m_resetDetails; }

signals:
    // The close control: hide the panels.
    void closeRequested();
    // The resize control or a double click on a drag strip: leave the history view.
    void toggleExpandedRequested();
    // The refresh control: refresh both providers' quota now.
    void refreshRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refresh();
    void showPopovers(const HistoryPanelValues &values);

    HistoryPanelModel *m_model;
    HistoryFilterBar *m_filterBar;
    HistoryDateNavigation *m_dateNavigation;
    HistoryChartArea *m_chartArea;
    HistoryReadoutStrip *m_inspection;
    HistoryResetListView *m_resetList;
    Popover *m_listPopover;
    HistoryResetDetailsView *m_resetDetails;
    Popover *m_detailsPopover;
};
