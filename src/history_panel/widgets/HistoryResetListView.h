#pragma once

#include "history_panel/HistoryResetViews.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QTimeZone>
#include <QWidget>

class Spinner;
class SymbolButton;
class TintedText;
class QListView;

// The recorded resets, newest first, for the list view.
class HistoryResetListModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    // The row's ListRow, as a pointer-free copy.
    static constexpr int rowRole = Qt::UserRole + 1;

    void setRecords(const QList<HistoryResetRecord> &records, const QTimeZone &timeZone);
    HistoryResetViews::ListRow row(int index) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<HistoryResetRecord> m_records;
    QTimeZone m_timeZone;
};

// Paints one row of the reset list: the provider's logo, the date and the
// usage before the reset, then the provider and window.
class HistoryResetRowDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The content of the reset-history popover: a header with the count, a
// spinner while the list reloads and a close button, then every recorded
// reset of both providers. Rows are painted only as they scroll into view; a
// click on one shows that reset in the chart.
class HistoryResetListView final : public QWidget
{
    Q_OBJECT

public:
    explicit HistoryResetListView(QWidget *parent = nullptr);

    void setResetHistory(const QList<HistoryResetRecord> &resetHistory, bool isLoading, const QTimeZone &timeZone);

    TintedText *count() const { return m_count; }
    Spinner *spinner() const { return m_spinner; }
    QListView *rows() const { return m_rows; }
    HistoryResetListModel *rowModel() const { return m_model; }
    TintedText *emptyText() const { return m_empty; }
    SymbolButton *closeButton() const { return m_close; }

signals:
    void resetChosen(const HistoryResetRecord &record);
    void closeRequested();

private:
    TintedText *m_title;
    TintedText *m_count;
    Spinner *m_spinner;
    SymbolButton *m_close;
    QListView *m_rows;
    HistoryResetListModel *m_model;
    TintedText *m_empty;
    QList<HistoryResetRecord> m_shown;
    QTimeZone m_timeZone;
    bool m_hasShown = false;
};
