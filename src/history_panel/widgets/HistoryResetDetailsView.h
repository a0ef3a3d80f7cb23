#pragma once

#include "history_panel/HistoryResetViews.h"

#include <QList>
#include <QWidget>

class HistorySymbolButton;
class HistoryTextLabel;

// The details of one reset, in the popover that hangs from the inspection
// strip's info button: the change, both observations, the planned reset
// times before and after, every kind of the group and a note.
class HistoryResetDetailsView final : public QWidget
{
    Q_OBJECT

public:
    explicit HistoryResetDetailsView(QWidget *parent = nullptr);

    void setDetails(const HistoryResetViews::Details &details);

    HistoryTextLabel *title() const { return m_title; }
    HistoryTextLabel *windowLine() const { return m_windowLine; }
    HistoryTextLabel *note() const { return m_note; }
    // The value texts of the four rows, top to bottom.
    QList<HistoryTextLabel *> rowValues() const;
    HistorySymbolButton *closeButton() const { return m_close; }

signals:
    void closeRequested();

private:
    struct Row
    {
        HistoryTextLabel *label;
        HistoryTextLabel *value;
    };

    HistoryTextLabel *m_title;
    HistorySymbolButton *m_close;
    HistoryTextLabel *m_windowLine;
    HistoryTextLabel *m_previous;
    HistoryTextLabel *m_used;
    QList<Row> m_rows;
    HistoryTextLabel *m_kinds;
    HistoryTextLabel *m_note;
};
