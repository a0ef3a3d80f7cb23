#include "history_panel/widgets/HistoryEventReadoutView.h"

#include "history_panel/widgets/HistoryViewParts.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

HistoryEventReadoutView::HistoryEventReadoutView(QWidget *parent)
    : QWidget(parent), m_title(new HistoryTextLabel(13, QFont::Medium, false, this)),
      m_time(new HistoryTextLabel(12, QFont::Normal, true, this)),
      m_change(new HistoryTextLabel(17, QFont::Medium, true, this)),
      m_infoButton(new HistorySymbolButton(QStringLiteral("info.circle"), 14, QSize(22, 22),
                                           QStringLiteral("查看此次观测的全部重置信息"), this)),
      m_interval(new HistoryTextLabel(11, QFont::Normal, true, this))
{
    setObjectName(QStringLiteral("eventInspection"));
    m_infoButton->setObjectName(QStringLiteral("eventInfoButton"));
    m_interval->setTextColor(Tint::secondary());

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    auto *line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    line->addWidget(m_title, 0, Qt::AlignVCenter);
    line->addWidget(m_time, 0, Qt::AlignVCenter);
    line->addStretch(1);
    line->addWidget(m_change, 0, Qt::AlignVCenter);
    line->addWidget(m_infoButton, 0, Qt::AlignVCenter);
    layout->addLayout(line);
    layout->addWidget(m_interval);

    connect(m_infoButton, &QAbstractButton::clicked, this, &HistoryEventReadoutView::detailsRequested);
}

void HistoryEventReadoutView::setInspection(const HistoryResetViews::Inspection &inspection)
{
    m_title->setTextIfChanged(inspection.title);
    m_title->setTextColor(inspection.color);
    m_time->setTextIfChanged(inspection.time);
    m_change->setTextIfChanged(inspection.change);
    m_change->setTextColor(inspection.color);
    m_interval->setTextIfChanged(inspection.observationInterval);
    m_infoButton->setToolTip(inspection.infoHelp);
    m_infoButton->setAccessibleName(inspection.infoHelp);
}
