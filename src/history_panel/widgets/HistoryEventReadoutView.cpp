/*
 * Lays out one picked reset's readout: a line with its title, time, change and info button, and
 * the observation interval beneath it. setInspection() fills every text and tint from one
 * Inspection, and a click on the info button is passed on as detailsRequested().
 */
#include "history_panel/widgets/HistoryEventReadoutView.h"

#include "look/widgets/PanelFonts.h"
#include "look/widgets/SymbolButton.h"
#include "look/widgets/TintedText.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

// The title and the change both take the inspection's colour; the time, change and interval use
// tabular digits.
HistoryEventReadoutView::HistoryEventReadoutView(QWidget *parent)
    : QWidget(parent), m_title(new TintedText(QString(), PanelFonts::font(13, QFont::Medium), Tint::primary(), this)),
      m_time(new TintedText(QString(), PanelFonts::font(12, QFont::Normal, PanelFonts::Digits::tabular),
                            Tint::primary(), this)),
      m_change(new TintedText(QString(), PanelFonts::font(17, QFont::Medium, PanelFonts::Digits::tabular),
                              Tint::primary(), this)),
      m_infoButton(new SymbolButton(QStringLiteral("info.circle"), QStringLiteral("查看此次观测的全部重置信息"),
                                    QSize(22, 22), 14, Tint::secondary(), this)),
      m_interval(new TintedText(QString(), PanelFonts::font(11, QFont::Normal, PanelFonts::Digits::tabular),
                                Tint::secondary(), this))
{
    setObjectName(QStringLiteral("eventInspection"));
    m_infoButton->setObjectName(QStringLiteral("eventInfoButton"));
    // The info button joins the tab order, so the details can also be opened from the keyboard.
    m_infoButton->setTakesTabFocus(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    auto *line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    line->addWidget(m_title, 0, Qt::AlignVCenter);
    line->addWidget(m_time, 0, Qt::AlignVCenter);
    // The stretch pushes the change and the info button to the line's right end.
    line->addStretch(1);
    line->addWidget(m_change, 0, Qt::AlignVCenter);
    line->addWidget(m_infoButton, 0, Qt::AlignVCenter);
    layout->addLayout(line);
    layout->addWidget(m_interval);

    connect(m_infoButton, &QAbstractButton::clicked, this, &HistoryEventReadoutView::detailsRequested);
}

void HistoryEventReadoutView::setInspection(const HistoryResetViews::Inspection &inspection)
{
    m_title->setText(inspection.title);
    m_title->setTint(inspection.color);
    m_time->setText(inspection.time);
    m_change->setText(inspection.change);
    m_change->setTint(inspection.color);
    m_interval->setText(inspection.observationInterval);
    m_infoButton->setToolTip(inspection.infoHelp);
    // The same help text serves as the tool tip and the accessible name.
    m_infoButton->setAccessibleName(inspection.infoHelp);
}
