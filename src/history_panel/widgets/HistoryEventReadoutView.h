#pragma once

#include "history_panel/HistoryResetViews.h"

#include <QWidget>

class HistorySymbolButton;
class HistoryTextLabel;

// A picked reset in the inspection strip: its title, time and change, the
// info button that opens its details, and the two observations it lies between.
class HistoryEventReadoutView final : public QWidget
{
    Q_OBJECT

public:
    explicit HistoryEventReadoutView(QWidget *parent = nullptr);

    void setInspection(const HistoryResetViews::Inspection &inspection);

    HistoryTextLabel *title() const { return m_title; }
    HistoryTextLabel *change() const { return m_change; }
    HistoryTextLabel *interval() const { return m_interval; }
    // The details popover hangs from it.
    HistorySymbolButton *infoButton() const { return m_infoButton; }

signals:
    void detailsRequested();

private:
    HistoryTextLabel *m_title;
    HistoryTextLabel *m_time;
    HistoryTextLabel *m_change;
    HistorySymbolButton *m_infoButton;
    HistoryTextLabel *m_interval;
};
