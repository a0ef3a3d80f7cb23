/*
 * Builds the middle of the history panel and switches its parts on each setValues: the placeholder
 * when HistoryPanelLayout asks for it, otherwise the scroll view with the line or the annual chart
 * as content and the notice over it. Scrolling reports its new visible end to the model, and every
 * resize gives all three direct children the whole area, so visibility alone decides what shows.
 */
#include "history_panel/widgets/HistoryChartArea.h"

#include "history_panel/HistoryPanelLayout.h"
#include "history_panel/HistoryPanelModel.h"
#include "history_panel/widgets/HistoryAnnualChartView.h"
#include "history_panel/widgets/HistoryChartScrollView.h"
#include "history_panel/widgets/HistoryLineChartView.h"
#include "look/widgets/PanelFonts.h"
#include "look/widgets/SymbolView.h"
#include "look/widgets/TintedText.h"

#include <QVBoxLayout>

// Symbol over text, centred between two equal stretches; it starts with the recording-enabled
// wording until setRecordingEnabled is called with the store's state.
HistoryChartPlaceholder::HistoryChartPlaceholder(QWidget *parent)
    : QWidget(parent), m_symbol(new SymbolView(QString(), 30, QFont::Light, QSize(36, 36), this)),
      m_text(new TintedText(QString(), PanelFonts::font(15, QFont::Medium), Tint::primary(), this))
{
    setObjectName(QStringLiteral("historyPlaceholder"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(9);
    layout->addStretch(1);
    layout->addWidget(m_symbol, 0, Qt::AlignHCenter);
    layout->addWidget(m_text, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    setRecordingEnabled(true);
}

void HistoryChartPlaceholder::setRecordingEnabled(bool enabled)
{
    const HistoryPanelLayout::Placeholder content = HistoryPanelLayout::placeholder(enabled);
    m_symbol->setSymbol(content.symbol);
    m_text->setText(content.text);
    // One element for assistive technology: the symbol says nothing of its own.
    setAccessibleName(content.text);
}

// Both charts are made without a parent: setContent hands the line chart to the scroll view, and
// the annual chart is placed in the viewport below.
HistoryChartArea::HistoryChartArea(HistoryPanelModel *model, QWidget *parent)
    : QWidget(parent), m_placeholder(new HistoryChartPlaceholder(this)), m_scroll(new HistoryChartScrollView(this)),
      m_lineChart(new HistoryLineChartView(model)), m_annualChart(new HistoryAnnualChartView(model)),
      m_notice(new TintedText(QString(), PanelFonts::font(13), Tint::secondary(), this))
{
    setMinimumHeight(static_cast<int>(HistoryPanelLayout::minimumChartHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_scroll->setObjectName(QStringLiteral("historyChartScroll"));
    m_notice->setObjectName(QStringLiteral("historyChartNotice"));
    m_notice->setAlignment(Qt::AlignCenter);
    // Hover and clicks reach the chart beneath.
    m_notice->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_scroll->setContent(m_lineChart, static_cast<int>(HistoryPanelLayout::chartTopInset));
    m_annualChart->setParent(m_scroll->viewport());
    // Both start hidden, with the line chart as the first content.
    m_annualChart->hide();
    m_notice->hide();
    // Without a model, scroll changes go nowhere.
    if (model)
        connect(m_scroll, &HistoryChartScrollView::visibleEndChanged, model, &HistoryPanelModel::scrollTo);
}

void HistoryChartArea::setValues(const HistoryPanelValues &values)
{
    const bool placeholder = HistoryPanelLayout::showsPlaceholder(values);
    m_placeholder->setVisible(placeholder);
    m_scroll->setVisible(!placeholder);
    // The charts keep their last values while the placeholder shows, and the notice is hidden so
    // it never floats over the placeholder.
    if (placeholder) {
        m_placeholder->setRecordingEnabled(values.store().recordingEnabled);
        m_notice->hide();
        return;
    }
    const bool annual = values.state().scale == HistoryTimeScale::year;
    HistoryChartCanvas *chart = annual ? static_cast<HistoryChartCanvas *>(m_annualChart) : m_lineChart;
    // The content is set again on each call so a change of scale swaps the chart before it gets
    // the values and the scroll range.
    m_scroll->setContent(chart, static_cast<int>(HistoryPanelLayout::chartTopInset));
    chart->setValues(values);
    const HistoryPanelLayout::ChartScroll scroll = HistoryPanelLayout::chartScroll(values);
    m_scroll->configure(scroll.earliest, scroll.latest, scroll.visibleDuration, scroll.visibleEnd);

    const auto notice = HistoryPanelLayout::notice(values);
    m_notice->setText(notice.value_or(QString()));
    m_notice->setVisible(notice.has_value());
    // Raising keeps the notice above the scroll view in the stacking order.
    if (notice)
        m_notice->raise();
}

void HistoryChartArea::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeChildren();
}

void HistoryChartArea::placeChildren()
{
    m_placeholder->setGeometry(rect());
    m_scroll->setGeometry(rect());
    m_notice->setGeometry(rect());
}
