/*
 * Builds the row under the filter bar: a segmented picker with one segment per entry of
 * allHistoryTimeScales, and below it the range title beside the button that returns to the
 * present. Clicks on the picker and on the button go straight to the model when one is given.
 * setValues() then reflects the model's state back into the picker's choice, the title's text and
 * the button's tint. fitRangeTitle() runs after each text change and each resize, so the title
 * drops one point in size when it does not fit.
 */
#include "history_panel/widgets/HistoryDateNavigation.h"

#include "history_panel/HistoryChartStyle.h"
#include "history_panel/HistoryPanelLayout.h"
#include "history_panel/HistoryPanelModel.h"
#include "history_panel/HistoryTimeScale.h"
#include "look/widgets/PanelFonts.h"
#include "look/widgets/SegmentedPicker.h"
#include "look/widgets/TextButton.h"
#include "look/widgets/TintedText.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

namespace {

constexpr int titleSize = 14;
// The title may shrink to nine tenths of its size before it is cut.
constexpr int shrunkTitleSize = 13;

QStringList scaleTitles()
{
    QStringList titles;
    // Titles follow allHistoryTimeScales' order, so segment i stands for allHistoryTimeScales[i];
    // the naming loop and the click handler rely on this.
    for (const HistoryTimeScale scale : allHistoryTimeScales)
        titles.append(HistoryTimeScales::pickerTitle(scale));
    return titles;
}

qsizetype indexOf(HistoryTimeScale scale)
{
    // A scale not in the list yields the list's size, one past the last segment.
    return std::find(allHistoryTimeScales.begin(), allHistoryTimeScales.end(), scale) - allHistoryTimeScales.begin();
}

} // namespace

// The present button starts in one provider's accent; setValues() retints it for the provider in
// the panel's state.
HistoryDateNavigation::HistoryDateNavigation(HistoryPanelModel *model, QWidget *parent)
    : QWidget(parent), m_scalePicker(new SegmentedPicker(scaleTitles(), this)),
      m_rangeTitle(new TintedText(QString(), PanelFonts::font(titleSize, QFont::Medium, PanelFonts::Digits::tabular),
                                  Tint::primary(), this)),
      m_presentButton(new TextButton(HistoryPanelLayout::presentButtonText(), PanelFonts::font(13, QFont::Medium),
                                     HistoryChartStyle::accent(ProviderBrand::codex), this))
{
    setObjectName(QStringLiteral("historyDateNavigation"));
    m_scalePicker->setObjectName(QStringLiteral("scalePicker"));
    m_scalePicker->setAccessibleName(HistoryPanelLayout::scalePickerLabel());
    // Each segment is named after the raw value of its scale, index for index.
    for (qsizetype i = 0; i < m_scalePicker->segments().size(); ++i)
        m_scalePicker->segments()[i]->setObjectName(QStringLiteral("scaleButton-") + rawValue(allHistoryTimeScales[i]));
    m_rangeTitle->setObjectName(QStringLiteral("rangeTitle"));
    m_presentButton->setObjectName(QStringLiteral("presentButton"));
    m_presentButton->setToolTip(HistoryPanelLayout::presentButtonToolTip());
    // The title gives way to the button rather than pushing the panel wider.
    m_rangeTitle->setMinimumWidth(0);
    // An Ignored horizontal policy lets the layout give the title less width than its text needs;
    // fitRangeTitle() then shrinks the font.
    m_rangeTitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(11);
    layout->addWidget(m_scalePicker, 0, Qt::AlignHCenter);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(9);
    row->addWidget(m_rangeTitle, 1);
    row->addSpacing(3);
    row->addWidget(m_presentButton, 0, Qt::AlignVCenter);
    layout->addLayout(row);

    if (model) {
        // The segment index maps back to a scale through the same list the titles came from.
        connect(m_scalePicker, &SegmentedPicker::segmentClicked, model,
                [model](qsizetype index) { model->setScale(allHistoryTimeScales.at(index)); });
        connect(m_presentButton, &QAbstractButton::clicked, model, &HistoryPanelModel::jumpToPresent);
    }
}

void HistoryDateNavigation::setValues(const HistoryPanelValues &values)
{
    m_scalePicker->setChosen(indexOf(values.state().scale));
    m_rangeTitle->setText(HistoryPanelLayout::rangeTitle(values));
    m_presentButton->setTint(HistoryChartStyle::accent(values.state().provider));
    // The title is refitted after its text changes, since the width it needs changes with it.
    fitRangeTitle();
}

void HistoryDateNavigation::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitRangeTitle();
}

void HistoryDateNavigation::fitRangeTitle()
{
    QFont font = PanelFonts::font(titleSize, QFont::Medium, PanelFonts::Digits::tabular);
    // Measured at the full size: a title needing 210 points in a 200-point label drops to 13
    // points; it shrinks no further if that still does not fit.
    if (QFontMetricsF(font).horizontalAdvance(m_rangeTitle->text()) > m_rangeTitle->width())
        font = PanelFonts::font(shrunkTitleSize, QFont::Medium, PanelFonts::Digits::tabular);
    // The font is set only when it differs from the current one.
    if (font != m_rangeTitle->font())
        m_rangeTitle->setTextFont(font);
}
