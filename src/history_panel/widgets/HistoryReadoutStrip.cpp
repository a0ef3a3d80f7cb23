#include "history_panel/widgets/HistoryReadoutStrip.h"

#include "history_panel/HistoryPanelLayout.h"
#include "history_panel/HistoryPanelModel.h"
#include "history_panel/widgets/HistoryEventReadoutView.h"
#include "history_panel/widgets/HistoryViewParts.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

constexpr int placeholderHeight = 53;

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
    HistoryTextLabel *label;
    HistoryTextLabel *value;

    ValueCell(QWidget *parent, QHBoxLayout *row)
        : label(new HistoryTextLabel(11, QFont::Normal, false, parent)),
          value(new HistoryTextLabel(20, QFont::Medium, true, parent))
    {
        label->setTextColor(Tint::secondary());
        label->setAlignment(Qt::AlignRight);
        value->setAlignment(Qt::AlignRight);
        QVBoxLayout *cell = column(Qt::AlignRight | Qt::AlignTop, 2);
        cell->addWidget(label, 0, Qt::AlignRight);
        cell->addWidget(value, 0, Qt::AlignRight);
        row->addLayout(cell);
    }

    void set(const HistoryReadout::ValueCell &content) const
    {
        label->setTextIfChanged(content.label);
        value->setTextIfChanged(content.value);
        value->setTextColor(content.color);
    }
};

struct HistoryReadoutStrip::WeekLabels
{
    HistoryTextLabel *range;
    HistoryTextLabel *resetCount;
    ValueCell cumulative;
};

struct HistoryReadoutStrip::RecordLabels
{
    HistoryTextLabel *interval;
    HistoryTextLabel *sampling;
    ValueCell peak;
    ValueCell last;
    HistoryTextLabel *resetLabel;
    HistoryTextLabel *resetTime;
    HistoryTextLabel *detail;
};

HistoryReadoutStrip::HistoryReadoutStrip(HistoryPanelModel *model, QWidget *parent)
    : QWidget(parent), m_event(new HistoryEventReadoutView(this)), m_week(new QWidget(this)),
      m_record(new QWidget(this)), m_placeholder(new HistoryTextLabel(12, QFont::Normal, false, this))
{
    setObjectName(QStringLiteral("inspectionStrip"));
    setMinimumHeight(static_cast<int>(HistoryPanelLayout::minimumInspectionHeight));
    m_week->setObjectName(QStringLiteral("weekRow"));
    m_record->setObjectName(QStringLiteral("recordRow"));
    m_placeholder->setObjectName(QStringLiteral("inspectionPlaceholder"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new HistoryDivider(0.4, this));
    layout->addWidget(m_event);
    layout->addWidget(m_week);
    layout->addWidget(m_record);
    layout->addWidget(m_placeholder);
    layout->addStretch(1);

    {
        auto *row = new QHBoxLayout(m_week);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(18);
        QVBoxLayout *left = column(Qt::AlignLeft | Qt::AlignTop, 4);
        auto *range = new HistoryTextLabel(12, QFont::Medium, true, m_week);
        auto *count = new HistoryTextLabel(11, QFont::Normal, false, m_week);
        count->setTextColor(Tint::secondary());
        left->addWidget(range);
        left->addWidget(count);
        row->addLayout(left);
        row->addStretch(1);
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
        auto *interval = new HistoryTextLabel(12, QFont::Medium, true, m_record);
        auto *sampling = new HistoryTextLabel(11, QFont::Normal, false, m_record);
        sampling->setTextColor(Tint::secondary());
        left->addWidget(interval);
        left->addWidget(sampling);
        row->addLayout(left);
        row->addStretch(1);
        ValueCell peak(m_record, row);
        ValueCell last(m_record, row);
        QVBoxLayout *right = column(Qt::AlignRight | Qt::AlignTop, 4);
        auto *resetLabel = new HistoryTextLabel(11, QFont::Normal, false, m_record);
        resetLabel->setTextColor(Tint::secondary());
        auto *resetTime = new HistoryTextLabel(12, QFont::Medium, true, m_record);
        right->addWidget(resetLabel, 0, Qt::AlignRight);
        right->addWidget(resetTime, 0, Qt::AlignRight);
        row->addLayout(right);
        rows->addLayout(row);
        auto *detail = new HistoryTextLabel(11, QFont::Normal, false, m_record);
        detail->setTextColor(Tint::secondary());
        detail->setWordWrap(true);
        // Two lines at most.
        detail->setMaximumHeight(2 * detail->fontMetrics().lineSpacing());
        rows->addWidget(detail);
        m_recordLabels.reset(new RecordLabels {interval, sampling, peak, last, resetLabel, resetTime, detail});
    }

    m_placeholder->setText(QStringLiteral("—"));
    m_placeholder->setTextColor(Tint::secondary());
    m_placeholder->setMinimumHeight(placeholderHeight);
    m_placeholder->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_event->hide();
    m_week->hide();
    m_record->hide();

    if (model)
        connect(m_event, &HistoryEventReadoutView::detailsRequested, model,
                [model] { model->setShowingEventDetails(true); });
}

HistoryReadoutStrip::~HistoryReadoutStrip() = default;

void HistoryReadoutStrip::setValues(const HistoryPanelValues &values)
{
    const HistoryReadout::Content content = HistoryReadout::content(values);
    m_kind = content.kind;
    using Kind = HistoryReadout::Kind;
    if (content.kind == Kind::event && content.eventBlock)
        m_event->setInspection(*content.eventBlock);
    if (content.kind == Kind::week && content.week) {
        const auto &week = *content.week;
        m_weekLabels->range->setTextIfChanged(week.range);
        m_weekLabels->resetCount->setTextIfChanged(week.resetCount);
        m_weekLabels->cumulative.set(week.cumulative);
    }
    if (content.kind == Kind::record && content.record) {
        const auto &record = *content.record;
        m_recordLabels->interval->setTextIfChanged(record.interval);
        m_recordLabels->sampling->setTextIfChanged(record.sampling);
        m_recordLabels->peak.set(record.peak);
        m_recordLabels->last.set(record.last);
        m_recordLabels->resetLabel->setTextIfChanged(record.resetLabel);
        m_recordLabels->resetTime->setTextIfChanged(record.resetTime);
        m_recordLabels->detail->setTextIfChanged(record.detail);
    }
    m_placeholder->setTextIfChanged(content.placeholder);
    m_event->setVisible(content.kind == Kind::event);
    m_week->setVisible(content.kind == Kind::week);
    m_record->setVisible(content.kind == Kind::record);
    m_placeholder->setVisible(content.kind == Kind::none);
}
