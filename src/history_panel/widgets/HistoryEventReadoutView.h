#pragma once

#include "history_panel/HistoryResetViews.h"

#include <QWidget>

class SymbolButton;
class TintedText;

// A picked reset in the inspection strip: its title, time and change, the
// info button that opens its details, and the two observations it lies between.
class HistoryEventReadoutView final : public QWidget
{
    Q_OBJECT

public:
    explicit HistoryEventReadoutView(QWidget *parent = nullptr);

    void setInspection(const HistoryResetViews::Inspection &inspection);

    TintedText *title() const { return m_title; }
    TintedText *change() const { return m_change; }
    TintedText *interval() const { return m_interval; }
    // The details popover hangs from it.
    SymbolButton *infoButton() const { return m_infoButton; }

signals:
    void detailsRequested();

private:
    TintedText *m_title;
    TintedText *m_time;
    TintedText *m_change;
    SymbolButton *m_infoButton;
    TintedText *m_interval;
};
