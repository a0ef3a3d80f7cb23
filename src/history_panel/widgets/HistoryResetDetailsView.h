#pragma once

#include "history_panel/HistoryResetViews.h"

#include <QList>
#include <QWidget>

class SymbolButton;
class TintedText;

// The details of one reset, in the popover that hangs from the inspection
// strip's info button: the change, both observations, the planned reset
// times before and after, every kind of the group and a note.
class HistoryResetDetailsView final : public QWidget
{
    Q_OBJECT

public:
    explicit HistoryResetDetailsView(QWidget *parent = nullptr);

    void setDetails(const HistoryResetViews::Details &details);

    TintedText *title() const { return m_title; }
    TintedText *windowLine() const { return m_windowLine; }
    TintedText *note() const { return m_note; }
    // The value texts of the four rows, top to bottom.
    QList<TintedText *> rowValues() const;
    SymbolButton *closeButton() const { return m_close; }

signals:
    void closeRequested();

private:
    struct Row
    {
        TintedText *label;
        TintedText *value;
    };

    TintedText *m_title;
    SymbolButton *m_close;
    TintedText *m_windowLine;
    TintedText *m_previous;
    TintedText *m_used;
    QList<Row> m_rows;
    TintedText *m_kinds;
    TintedText *m_note;
};
