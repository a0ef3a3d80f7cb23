#pragma once

#include "history_panel/HistoryReadout.h"

#include <QWidget>
#include <memory>

class HistoryEventReadoutView;
class HistoryPanelModel;
class TintedText;

// Under the chart: what the pointer last picked, in words. A picked reset
// first; then a week on the year scale or a record on the others; else a dash.
// It keeps one height, that of its tallest content.
class HistoryReadoutStrip final : public QWidget
{
    Q_OBJECT

public:
    explicit HistoryReadoutStrip(HistoryPanelModel *model, QWidget *parent = nullptr);
    ~HistoryReadoutStrip() override;

    void setValues(const HistoryPanelValues &values);

    HistoryReadout::Kind kind() const { return m_kind; }
    HistoryEventReadoutView *eventView() const { return m_event; }
    QWidget *weekRow() const { return m_week; }
    QWidget *recordRow() const { return m_record; }
    TintedText *placeholder() const { return m_placeholder; }

private:
    struct ValueCell;
    struct WeekLabels;
    struct RecordLabels;

    void keepOneHeight();

    HistoryReadout::Kind m_kind = HistoryReadout::Kind::none;
    QWidget *m_divider;
    HistoryEventReadoutView *m_event;
    QWidget *m_week;
    QWidget *m_record;
    TintedText *m_placeholder;
    std::unique_ptr<WeekLabels> m_weekLabels;
    std::unique_ptr<RecordLabels> m_recordLabels;
};
