/*
 * Shows what the pointer or the selection points at, in one of four forms under a divider: a
 * reset's readout, a week's totals, a record's values or a placeholder dash. The constructor
 * builds every form once and hides all but the placeholder; setValues asks HistoryReadout for
 * content, fills the form of that kind and shows only it. keepOneHeight fixes the strip's height
 * to its tallest form, so switching forms never moves the chart above. The week and record labels
 * are reached through small structs of pointers; the widgets themselves live under the two row
 * widgets.
 */
#include "history_panel/widgets/HistoryReadoutStrip.h"

#include "history_panel/HistoryPanelLayout.h"
#include "history_panel/HistoryPanelModel.h"
#include "history_panel/widgets/HistoryEventReadoutView.h"
#include "look/widgets/Divider.h"
#include "look/widgets/PanelFonts.h"
#include "look/widgets/TintedText.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The least height of the placeholder, and the start of keepOneHeight's search for the tallest
// form.
constexpr int placeholderHeight = 53;

// Returns a margin-free column with the given alignment and spacing; the caller adds it to a row,
// which then owns it.
QVBoxLayout *column(Qt::Alignment alignment, int spacing)
{
    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->setAlignment(alignment);
    return layout;
}

} // namespace

// A label (11, secondary) over a value (20 medium, equal-width digits), trailing-aligned.
struct HistoryReadoutStrip::ValueCell
{
    TintedText *label;
    TintedText *value;

    // Both texts are parented to the row's widget and the column joins the row at its current end,
    // so cells stand in the order they are built.
    ValueCell(QWidget *parent, QHBoxLayout *row)
        : label(new TintedText(QString(), PanelFonts::font(11), Tint::secondary(), parent)),
          value(new TintedText(QString(), PanelFonts::font(20, QFont::Medium, PanelFonts::Digits::tabular),
                               Tint::primary(), parent))
    {
        label->setAlignment(Qt::AlignRight | Qt::AlignTop);
        value->setAlignment(Qt::AlignRight | Qt::AlignTop);
        QVBoxLayout *cell = column(Qt::AlignRight | Qt::AlignTop, 2);
        cell->addWidget(label, 0, Qt::AlignRight);
        cell->addWidget(value, 0, Qt::AlignRight);
        row->addLayout(cell);
    }

    // Only the value's colour follows the content; the label keeps its secondary tint.
    void set(const HistoryReadout::ValueCell &content) const
    {
        label->setText(content.label);
        value->setText(content.value);
        value->setTint(content.color);
    }
};

// Pointers to widgets under m_week; the struct is only a way to reach them from setValues.
struct HistoryReadoutStrip::WeekLabels
{
    TintedText *range;
    TintedText *resetCount;
    ValueCell cumulative;
};

// The same for the record row; peak and last are copies of ValueCells, which still point at the
// same widgets.
struct HistoryReadoutStrip::RecordLabels
{
    TintedText *interval;
    TintedText *sampling;
    ValueCell peak;
    ValueCell last;
    TintedText *resetLabel;
    TintedText *resetTime;
    TintedText *detail;
};

HistoryReadoutStrip::HistoryReadoutStrip(HistoryPanelModel *model, QWidget *parent)
    : QWidget(parent), m_event(new HistoryEventReadoutView(this)), m_week(new QWidget(this)),
      m_record(new QWidget(this)),
      m_placeholder(new TintedText(QString(), PanelFonts::font(12), Tint::secondary(), this))
{
    setObjectName(QStringLiteral("inspectionStrip"));
    m_week->setObjectName(QStringLiteral("weekRow"));
    m_record->setObjectName(QStringLiteral("recordRow"));
    m_placeholder->setObjectName(QStringLiteral("inspectionPlaceholder"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_divider = new Divider(0.4, Divider::historyLine, this);
    layout->addWidget(m_divider);
    layout->addWidget(m_event);
    layout->addWidget(m_week);
    layout->addWidget(m_record);
    layout->addWidget(m_placeholder);
    // The stretch takes any spare height, keeping the visible form at the top of the fixed-height
    // strip.
    layout->addStretch(1);

    {
        auto *row = new QHBoxLayout(m_week);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(18);
        QVBoxLayout *left = column(Qt::AlignLeft | Qt::AlignTop, 4);
        auto *range = new TintedText(QString(), PanelFonts::font(12, QFont::Medium, PanelFonts::Digits::tabular),
                                     Tint::primary(), m_week);
        auto *count = new TintedText(QString(), PanelFonts::font(11), Tint::secondary(), m_week);
        left->addWidget(range);
        left->addWidget(count);
        row->addLayout(left);
        row->addStretch(1);
        // The cell is built after the stretch, so the cumulative value stands at the right end of
        // the week row.
        m_weekLabels.reset(new WeekLabels {range, count, ValueCell(m_week, row)});
    }
    {
        auto *rows = new QVBoxLayout(m_record);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(8);
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(18);
        QVBoxLayout *left = column(Qt::AlignLeft | Qt::AlignTop, 4);
        auto *interval = new TintedText(QString(), PanelFonts::font(12, QFont::Medium, PanelFonts::Digits::tabular),
                                        Tint::primary(), m_record);
        auto *sampling = new TintedText(QString(), PanelFonts::font(11), Tint::secondary(), m_record);
        left->addWidget(interval);
        left->addWidget(sampling);
        row->addLayout(left);
        row->addStretch(1);
        // Peak and last follow the stretch in that order, then the reset column, all on the right
        // side.
        ValueCell peak(m_record, row);
        ValueCell last(m_record, row);
        QVBoxLayout *right = column(Qt::AlignRight | Qt::AlignTop, 4);
        auto *resetLabel = new TintedText(QString(), PanelFonts::font(11), Tint::secondary(), m_record);
        auto *resetTime = new TintedText(QString(), PanelFonts::font(12, QFont::Medium, PanelFonts::Digits::tabular),
                                         Tint::primary(), m_record);
        right->addWidget(resetLabel, 0, Qt::AlignRight);
        right->addWidget(resetTime, 0, Qt::AlignRight);
        row->addLayout(right);
        rows->addLayout(row);
        auto *detail = new TintedText(QString(), PanelFonts::font(11), Tint::secondary(), m_record);
        detail->setWordWrap(true);
        detail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Two lines at most, and room for both kept, so that the strip's height never changes.
        detail->setFixedHeight(2 * detail->fontMetrics().lineSpacing());
        rows->addWidget(detail);
        m_recordLabels.reset(new RecordLabels {interval, sampling, peak, last, resetLabel, resetTime, detail});
    }

    // A dash until the first setValues replaces the text.
    m_placeholder->setText(QStringLiteral("—"));
    m_placeholder->setMinimumHeight(placeholderHeight);
    m_placeholder->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The other three forms start hidden, so the placeholder shows until values arrive.
    m_event->hide();
    m_week->hide();
    m_record->hide();

    // Measured once every form has its widgets; their texts are still empty, so the height comes
    // from their fonts, spacing and fixed sizes.
    keepOneHeight();

    // Without a model the readout's request for details goes nowhere.
    if (model)
        connect(m_event, &HistoryEventReadoutView::detailsRequested, model,
                [model] { model->setShowingEventDetails(true); });
}

HistoryReadoutStrip::~HistoryReadoutStrip() = default;

void HistoryReadoutStrip::keepOneHeight()
{
    // As tall as the tallest of its contents, whichever shows: the chart
    // above does not move while the pointer picks a record, then a reset.
    int tallest = placeholderHeight;
    for (const QWidget *content : {static_cast<QWidget *>(m_event), m_week, m_record})
        tallest = std::max(tallest, content->sizeHint().height());
    // The divider, one layout gap and the tallest form, but never below the layout's minimum. With
    // a 1-pixel divider, a spacing of 8 and a 60-pixel form, that is 69.
    const int height = m_divider->minimumHeight() + layout()->spacing() + tallest;
    setFixedHeight(std::max(height, static_cast<int>(HistoryPanelLayout::minimumInspectionHeight)));
}

void HistoryReadoutStrip::setValues(const HistoryPanelValues &values)
{
    const HistoryReadout::Content content = HistoryReadout::content(values);
    m_kind = content.kind;
    using Kind = HistoryReadout::Kind;
    // A form is filled only when its kind matches and its content is present; the hidden forms
    // keep their old texts.
    if (content.kind == Kind::event && content.eventBlock)
        m_event->setInspection(*content.eventBlock);
    if (content.kind == Kind::week && content.week) {
        const auto &week = *content.week;
        m_weekLabels->range->setText(week.range);
        m_weekLabels->resetCount->setText(week.resetCount);
        m_weekLabels->cumulative.set(week.cumulative);
    }
    if (content.kind == Kind::record && content.record) {
        const auto &record = *content.record;
        m_recordLabels->interval->setText(record.interval);
        m_recordLabels->sampling->setText(record.sampling);
        m_recordLabels->peak.set(record.peak);
        m_recordLabels->last.set(record.last);
        m_recordLabels->resetLabel->setText(record.resetLabel);
        m_recordLabels->resetTime->setText(record.resetTime);
        m_recordLabels->detail->setText(record.detail);
    }
    // The placeholder's text is set every time, even while it stays hidden.
    m_placeholder->setText(content.placeholder);
    // Exactly one of the four shows, chosen by the kind alone.
    m_event->setVisible(content.kind == Kind::event);
    m_week->setVisible(content.kind == Kind::week);
    m_record->setVisible(content.kind == Kind::record);
    m_placeholder->setVisible(content.kind == Kind::none);
}
