/*
 * Shows the details of one reset as a fixed-width column: a header with the title and a close
 * button, the window line, the change from the previous to the used percentage, a divider, four
 * label and value rows, then the kinds and a note. The constructor builds every widget once with
 * empty text. setDetails only rewrites texts and tints, so it can be called again for another
 * reset without rebuilding. The same details colour tints the title, the used percentage and the
 * kinds. A click on the close button is passed on as closeRequested.
 */
#include "history_panel/widgets/HistoryResetDetailsView.h"

#include "look/widgets/Divider.h"
#include "look/widgets/PanelFonts.h"
#include "look/widgets/SymbolButton.h"
#include "look/widgets/SymbolView.h"
#include "look/widgets/TintedText.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// The width is fixed, so the wrapping note gets at most 350 - 2 × 20 = 310 pixels of line length.
constexpr int detailsWidth = 350;
constexpr int inset = 20;
// The number of rows is fixed here and not taken from the details; setDetails and rowValues both
// work on exactly these rows.
constexpr int rowCount = 4;

} // namespace

HistoryResetDetailsView::HistoryResetDetailsView(QWidget *parent)
    : QWidget(parent), m_title(new TintedText(QString(), PanelFonts::font(17, QFont::DemiBold), Tint::primary(), this)),
      m_close(new SymbolButton(QStringLiteral("xmark"), QStringLiteral("关闭重置信息"), QSize(20, 20), 12,
                               Tint::secondary(), this)),
      m_windowLine(new TintedText(QString(), PanelFonts::font(12), Tint::secondary(), this)),
      m_previous(new TintedText(QString(), PanelFonts::font(26, QFont::Medium, PanelFonts::Digits::tabular),
                                Tint::secondary(), this)),
      m_used(new TintedText(QString(), PanelFonts::font(26, QFont::Medium, PanelFonts::Digits::tabular),
                            Tint::primary(), this)),
      m_kinds(new TintedText(QString(), PanelFonts::font(12, QFont::Medium), Tint::primary(), this)),
      m_note(new TintedText(QString(), PanelFonts::font(12), Tint::secondary(), this))
{
    setObjectName(QStringLiteral("resetDetails"));
    setFixedWidth(detailsWidth);
    m_close->setObjectName(QStringLiteral("closeDetailsButton"));
    // The button carries no tooltip; setDetails sets its accessible name instead.
    m_close->setToolTip(QString());
    m_close->setTakesTabFocus(true);
    // Only the note wraps; the other texts stay on one line inside the fixed width.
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
    auto *arrow = new SymbolView(QStringLiteral("arrow.right"), 14, QFont::Medium, QSize(16, 26), this);
    change->addWidget(arrow, 0, Qt::AlignVCenter);
    change->addWidget(m_used, 0, Qt::AlignVCenter);
    change->addStretch(1);
    layout->addLayout(change);
    layout->addWidget(new Divider(0.45, Divider::historyLine, this));

    for (int i = 0; i < rowCount; ++i) {
        auto *row = new QHBoxLayout;
        // The value uses tabular digits, so numbers in different rows line up.
        Row labels {new TintedText(QString(), PanelFonts::font(13), Tint::secondary(), this),
                    new TintedText(QString(), PanelFonts::font(13, QFont::Normal, PanelFonts::Digits::tabular),
                                   Tint::primary(), this)};
        row->addWidget(labels.label);
        row->addStretch(1);
        row->addWidget(labels.value);
        layout->addLayout(row);
        // m_rows keeps layout order, so index 0 is the top row for both setDetails and rowValues.
        m_rows.append(labels);
    }
    layout->addWidget(m_kinds);
    layout->addWidget(m_note);

    connect(m_close, &QAbstractButton::clicked, this, &HistoryResetDetailsView::closeRequested);
}

QList<TintedText *> HistoryResetDetailsView::rowValues() const
{
    QList<TintedText *> values;
    for (const Row &row : m_rows)
        values.append(row.value);
    return values;
}

void HistoryResetDetailsView::setDetails(const HistoryResetViews::Details &details)
{
    m_title->setText(details.title);
    m_title->setTint(details.color);
    // Each reset gets its own accessible name for the close button.
    m_close->setAccessibleName(details.closeAccessibilityLabel);
    m_windowLine->setText(details.windowLine);
    m_previous->setText(details.previousPercent);
    m_used->setText(details.usedPercent);
    m_used->setTint(details.color);
    // The loop runs over the four built rows, not over details.rows. QList::value gives a
    // default-constructed DetailRow past the end, so details with three rows leave the fourth row
    // set from that default; a fifth detail row is never shown.
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        const HistoryResetViews::DetailRow row = details.rows.value(i);
        m_rows[i].label->setText(row.label);
        m_rows[i].value->setText(row.value);
    }
    m_kinds->setText(details.kinds);
    m_kinds->setTint(details.color);
    m_note->setText(details.note);
}
