/*
 * Lists recorded resets in a scrolling popover. The model holds the records and a time zone, and
 * builds each row's display texts with HistoryResetViews::listRow whenever it is asked. The
 * delegate measures and paints each row from those texts, since the view draws no text of its own.
 * setResetHistory updates the header, spinner, empty text and visibility on every call, but resets
 * the model only when the records or time zone differ from the ones last shown. A click on a row
 * emits resetChosen with that row's record.
 */
#include "history_panel/widgets/HistoryResetListView.h"

#include "look/widgets/BrandVectorPaths.h"
#include "look/widgets/PaletteColors.h"
#include "look/widgets/PanelFonts.h"
#include "look/widgets/ProviderBrandLayerView.h"
#include "look/widgets/Spinner.h"
#include "look/widgets/SymbolButton.h"
#include "look/widgets/TintedText.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QListView>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The size of the whole popover is fixed; the list scrolls in whatever the header leaves.
constexpr QSize fixedSize(340, 320);
constexpr int inset = 16;
constexpr int rowPadding = 8;
constexpr int iconSide = 18;
constexpr int iconSpacing = 8;
constexpr int lineSpacing = 4;
// The smallest gap kept between the elided date and the usage text on the first line.
constexpr int previousUsageGap = 4;

// These three fonts are used both by sizeHint and by paint, so the measured row height matches
// what is drawn.
QFont dateFont()
{
    return PanelFonts::font(12, QFont::Normal, PanelFonts::Digits::tabular);
}

QFont usageFont()
{
    return PanelFonts::font(13, QFont::Medium, PanelFonts::Digits::tabular);
}

QFont windowFont()
{
    return PanelFonts::font(11);
}

} // namespace

void HistoryResetListModel::setRecords(const QList<HistoryResetRecord> &records, const QTimeZone &timeZone)
{
    // A full reset makes attached views drop their rows and ask rowCount and data again.
    beginResetModel();
    m_records = records;
    m_timeZone = timeZone;
    endResetModel();
}

HistoryResetViews::ListRow HistoryResetListModel::row(int index) const
{
    // QList::value returns a default record for an index out of range, so this never reads past
    // the list. The ListRow is rebuilt on every call and never cached.
    return HistoryResetViews::listRow(m_records.value(index), m_timeZone);
}

int HistoryResetListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has children.
    return parent.isValid() ? 0 : static_cast<int>(m_records.size());
}

QVariant HistoryResetListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_records.size())
        return {};
    // The display role carries the accessibility label, because the visible texts are painted by
    // the delegate rather than taken from the model.
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return row(index.row()).accessibilityLabel;
    case Qt::AccessibleDescriptionRole:
        return row(index.row()).accessibilityHint;
    case Qt::ToolTipRole:
        return {};
    default:
        return {};
    }
}

QSize HistoryResetRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Row height is 2 × padding + the taller of the date and usage lines + line spacing + the
    // window line. With lines of 16 and 14 pixels that is 16 + 16 + 4 + 14 = 50. The width is
    // whatever the view offers.
    const double first = std::max(QFontMetricsF(dateFont()).height(), QFontMetricsF(usageFont()).height());
    const double second = QFontMetricsF(windowFont()).height();
    return {option.rect.width(), static_cast<int>(std::ceil(2 * rowPadding + first + lineSpacing + second))};
}

void HistoryResetRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    const auto *model = qobject_cast<const HistoryResetListModel *>(index.model());
    // Rows from any other model are left unpainted.
    if (!model)
        return;
    const HistoryResetViews::ListRow row = model->row(index.row());
    const QPalette &palette = option.palette;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(option.rect);
    // Hovered or focused rows get a rounded backdrop in the label colour at 7% opacity; hover only
    // arrives because the view tracks the mouse.
    if (option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus)) {
        QColor hover = Color::label(palette);
        hover.setAlphaF(0.07f);
        painter->setPen(Qt::NoPen);
        painter->setBrush(hover);
        painter->drawRoundedRect(box, 6.0, 6.0);
    }

    // An 18-pixel logo, 4 pixels in from the left and centred on the row's height.
    const QRectF icon(box.left() + 4, box.center().y() - iconSide / 2.0, iconSide, iconSide);
    painter->fillPath(ProviderBrandShape::path(row.record.provider, icon),
                      ProviderBrandLayerView::fillColor(row.record.provider, palette));

    const QFontMetricsF dateMetrics(dateFont());
    const QFontMetricsF usageMetrics(usageFont());
    const QFontMetricsF windowMetrics(windowFont());
    const double left = icon.right() + iconSpacing;
    const double right = box.right() - 6;
    const double firstHeight = std::max(dateMetrics.height(), usageMetrics.height());
    const QRectF first(left, box.top() + rowPadding, right - left, firstHeight);

    // The usage is laid out first, right-aligned at its own width plus one pixel. The date takes
    // what is left minus the gap and is elided to fit. On a 300-pixel line with a 40-pixel usage,
    // the date gets 256 pixels.
    const double usageWidth = usageMetrics.horizontalAdvance(row.previousUsage) + 1.0;
    painter->setFont(usageFont());
    painter->setPen(Color::resolved(PaletteColor::websitePurple, palette));
    painter->drawText(QRectF(first.right() - usageWidth, first.top(), usageWidth, first.height()),
                      Qt::AlignRight | Qt::AlignVCenter, row.previousUsage);
    painter->setFont(dateFont());
    painter->setPen(Color::label(palette));
    const double dateWidth = first.width() - usageWidth - previousUsageGap;
    painter->drawText(QRectF(first.left(), first.top(), dateWidth, first.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      dateMetrics.elidedText(row.date, Qt::ElideRight, dateWidth));

    // The second line starts below the first line's box, so its top does not depend on the date's
    // actual text.
    const QRectF second(left, first.bottom() + lineSpacing, right - left, windowMetrics.height());
    painter->setFont(windowFont());
    painter->setPen(Color::secondaryLabel(palette));
    painter->drawText(second, Qt::AlignLeft | Qt::AlignVCenter,
                      windowMetrics.elidedText(row.windowLine, Qt::ElideRight, second.width()));
    painter->restore();
}

HistoryResetListView::HistoryResetListView(QWidget *parent)
    : QWidget(parent), m_title(new TintedText(QString(), PanelFonts::font(16, QFont::DemiBold), Tint::primary(), this)),
      m_count(new TintedText(QString(), PanelFonts::font(13, QFont::Normal, PanelFonts::Digits::tabular),
                             Tint::secondary(), this)),
      m_spinner(new Spinner(Spinner::listLook, this)),
      m_close(new SymbolButton(QStringLiteral("xmark"), QStringLiteral("关闭重置历史"), QSize(20, 20), 12,
                               Tint::secondary(), this)),
      m_rows(new QListView(this)), m_model(new HistoryResetListModel(this)),
      m_empty(new TintedText(QString(), PanelFonts::font(13), Tint::secondary(), this))
{
    setObjectName(QStringLiteral("resetList"));
    setFixedSize(fixedSize);
    m_count->setObjectName(QStringLiteral("resetCount"));
    m_rows->setObjectName(QStringLiteral("resetRows"));
    m_close->setObjectName(QStringLiteral("closeListButton"));
    m_close->setToolTip(QString());
    m_close->setTakesTabFocus(true);
    m_title->setText(QStringLiteral("重置历史"));
    m_empty->setAlignment(Qt::AlignCenter);
    // The spinner stays hidden until setResetHistory reports a reload in progress.
    m_spinner->hide();

    m_rows->setModel(m_model);
    // The delegate is parented to the list view, which deletes it with itself.
    m_rows->setItemDelegate(new HistoryResetRowDelegate(m_rows));
    m_rows->setUniformItemSizes(true);
    m_rows->setSpacing(1);
    m_rows->setFrameShape(QFrame::NoFrame);
    // Without mouse tracking, hover states would reach the delegate only while a button is held.
    m_rows->setMouseTracking(true);
    // Rows are never selected; a click only emits resetChosen.
    m_rows->setSelectionMode(QAbstractItemView::NoSelection);
    m_rows->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_rows->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rows->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_rows->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_rows->viewport()->setAutoFillBackground(false);
    m_rows->setAutoFillBackground(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(inset, inset, inset, inset);
    layout->setSpacing(12);
    auto *header = new QHBoxLayout;
    header->addWidget(m_title, 0, Qt::AlignVCenter);
    header->addWidget(m_count, 0, Qt::AlignVCenter);
    header->addStretch(1);
    header->addWidget(m_spinner, 0, Qt::AlignVCenter);
    header->addWidget(m_close, 0, Qt::AlignVCenter);
    layout->addLayout(header);
    // Both the rows and the empty text take the stretch, and setResetHistory shows one or the
    // other.
    layout->addWidget(m_rows, 1);
    layout->addWidget(m_empty, 1);

    connect(m_close, &QAbstractButton::clicked, this, &HistoryResetListView::closeRequested);
    // The record is read back through the model, so it matches the row that was painted.
    connect(m_rows, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        if (index.isValid())
            emit resetChosen(m_model->row(index.row()).record);
    });
}

void HistoryResetListView::setResetHistory(const QList<HistoryResetRecord> &resetHistory, bool isLoading,
                                           const QTimeZone &timeZone)
{
    const HistoryResetViews::List list = HistoryResetViews::list(resetHistory, isLoading);
    m_count->setText(list.count);
    m_close->setAccessibleName(list.closeAccessibilityLabel);
    m_spinner->setVisible(list.showsProgress);
    m_rows->setVisible(list.showsRows);
    m_empty->setText(list.emptyText);
    m_empty->setVisible(!list.showsRows);
    // The rows are laid out again only when the list itself changed.
    if (!m_hasShown || resetHistory != m_shown || timeZone != m_timeZone) {
        m_hasShown = true;
        m_shown = resetHistory;
        m_timeZone = timeZone;
        m_model->setRecords(list.records, timeZone);
    }
}
