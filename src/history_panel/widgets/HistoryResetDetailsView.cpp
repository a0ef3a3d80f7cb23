#include "history_panel/widgets/HistoryResetDetailsView.h"

#include "history_panel/widgets/HistoryViewParts.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

constexpr int detailsWidth = 350;
constexpr int inset = 20;
constexpr int rowCount = 4;

} // namespace

HistoryResetDetailsView::HistoryResetDetailsView(QWidget *parent)
    : QWidget(parent), m_title(new HistoryTextLabel(17, QFont::DemiBold, false, this)),
      m_close(
          new HistorySymbolButton(QStringLiteral("xmark"), 12, QSize(20, 20), QStringLiteral("关闭重置信息"), this)),
      m_windowLine(new HistoryTextLabel(12, QFont::Normal, false, this)),
      m_previous(new HistoryTextLabel(26, QFont::Medium, true, this)),
      m_used(new HistoryTextLabel(26, QFont::Medium, true, this)),
      m_kinds(new HistoryTextLabel(12, QFont::Medium, false, this)),
      m_note(new HistoryTextLabel(12, QFont::Normal, false, this))
{
    setObjectName(QStringLiteral("resetDetails"));
    setFixedWidth(detailsWidth);
    m_close->setObjectName(QStringLiteral("closeDetailsButton"));
    m_close->setToolTip(QString());
    m_windowLine->setTextColor(Tint::secondary());
    m_previous->setTextColor(Tint::secondary());
    m_note->setTextColor(Tint::secondary());
    m_note->setWordWrap(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(inset, inset, inset, inset);
    layout->setSpacing(13);

    auto *header = new QHBoxLayout;
    header->addWidget(m_title, 0, Qt::AlignVCenter);
    header->addStretch(1);
    header->addWidget(m_close, 0, Qt::AlignVCenter);
    layout->addLayout(header);
    layout->addWidget(m_windowLine);

    auto *change = new QHBoxLayout;
    change->setSpacing(10);
    change->addWidget(m_previous, 0, Qt::AlignVCenter);
    auto *arrow = new HistorySymbolView(QStringLiteral("arrow.right"), 14, QFont::Medium, QSize(16, 26), this);
    change->addWidget(arrow, 0, Qt::AlignVCenter);
    change->addWidget(m_used, 0, Qt::AlignVCenter);
    change->addStretch(1);
    layout->addLayout(change);
    layout->addWidget(new HistoryDivider(0.45, this));

    for (int i = 0; i < rowCount; ++i) {
        auto *row = new QHBoxLayout;
        Row labels {new HistoryTextLabel(13, QFont::Normal, false, this),
                    new HistoryTextLabel(13, QFont::Normal, true, this)};
        labels.label->setTextColor(Tint::secondary());
        row->addWidget(labels.label);
        row->addStretch(1);
        row->addWidget(labels.value);
        layout->addLayout(row);
        m_rows.append(labels);
    }
    layout->addWidget(m_kinds);
    layout->addWidget(m_note);

    connect(m_close, &QAbstractButton::clicked, this, &HistoryResetDetailsView::closeRequested);
}

QList<HistoryTextLabel *> HistoryResetDetailsView::rowValues() const
{
    QList<HistoryTextLabel *> values;
    for (const Row &row : m_rows)
        values.append(row.value);
    return values;
}

void HistoryResetDetailsView::setDetails(const HistoryResetViews::Details &details)
{
    m_title->setTextIfChanged(details.title);
    m_title->setTextColor(details.color);
    m_close->setAccessibleName(details.closeAccessibilityLabel);
    m_windowLine->setTextIfChanged(details.windowLine);
    m_previous->setTextIfChanged(details.previousPercent);
    m_used->setTextIfChanged(details.usedPercent);
    m_used->setTextColor(details.color);
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        const HistoryResetViews::DetailRow row = details.rows.value(i);
        m_rows[i].label->setTextIfChanged(row.label);
        m_rows[i].value->setTextIfChanged(row.value);
    }
    m_kinds->setTextIfChanged(details.kinds);
    m_kinds->setTextColor(details.color);
    m_note->setTextIfChanged(details.note);
}
