/*
 * Shows one provider's quota: a left column of reset-time buttons, a middle column of quota and
 * time rows, an identity column with the brand button and the reset-credit badge, and an action
 * row for dragging, connecting and logging in. setInput and setNow both end in apply, which turns
 * the input into content with ProviderCardModel::content and pushes that content into the widgets.
 * Per-window rows are rebuilt only when the ordered list of window ids changes. When rows are
 * replaced or a fixed part is shown or hidden, shapeChanged is emitted so the host drops cached
 * sizes before it measures. The brand button toggles a details popover, whose view is refreshed on
 * every apply while it is open.
 */
#include "panel/widgets/ProviderCard.h"

#include "look/widgets/IconAction.h"
#include "look/widgets/PanelFonts.h"
#include "look/widgets/Popover.h"
#include "look/widgets/ProviderBrandIcon.h"
#include "look/widgets/TintedText.h"
#include "look/widgets/WindowPointerInteractionView.h"
#include "panel/widgets/ProviderCardParts.h"
#include "panel/widgets/RatioRow.h"
#include "panel/widgets/ResetTimeButton.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// Installs a margin-free vertical layout on host and returns it for adding widgets.
QVBoxLayout *column(QWidget *host, int spacing)
{
    auto *layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

// The brand button starts as Codex and the time as Date::now; the apply call at the end replaces
// both from the content, so the card shows something before its first setInput.
ProviderCard::ProviderCard(PaletteColor accent, Actions actions, QWidget *parent)
    : QWidget(parent), m_accent(accent), m_actions(std::move(actions)), m_websiteButton(new ResetTimeButton),
      m_pending(new TintedText(QStringLiteral("待定"), PanelFonts::font(14, QFont::Medium), Tint::secondary())),
      m_websiteRow(new RatioRow), m_emptyRow(new RatioRow),
      m_brandButton(new ProviderBrandButton(ProviderBrand::codex)), m_badge(new ResetCreditBadge(accent)),
      m_actionRow(new QWidget), m_drag(new WindowDragHitView),
      m_connect(new IconAction(QStringLiteral("link"), QStringLiteral("启用 Claude Code 额度采集"), Tint::primary())),
      m_login(
          new IconAction(QStringLiteral("person.crop.circle"), QStringLiteral("登录 Claude Code"), Tint::primary())),
      m_details(new PopoverSlot(this))
{
    // Clearing the pointer when the popover closes keeps apply from updating a view that is no
    // longer shown.
    connect(m_details, &PopoverSlot::closed, this, [this] { m_detailsView = nullptr; });
    m_websiteButton->setObjectName(QStringLiteral("websiteResetButton"));
    m_pending->setObjectName(QStringLiteral("pendingText"));
    m_websiteRow->setObjectName(QStringLiteral("websiteRow"));
    m_emptyRow->setObjectName(QStringLiteral("emptyRow"));
    m_brandButton->setObjectName(QStringLiteral("brandButton"));
    m_badge->setObjectName(QStringLiteral("resetCreditBadge"));
    m_actionRow->setObjectName(QStringLiteral("actionRow"));
    m_connect->setObjectName(QStringLiteral("connectButton"));
    m_login->setObjectName(QStringLiteral("loginButton"));

    auto *card = column(this, 6);
    card->setContentsMargins(0, 2, 0, 2);

    auto *quotaRow = new QHBoxLayout;
    quotaRow->setSpacing(4);
    auto *left = new QWidget;
    left->setFixedWidth(94);
    m_leftColumn = column(left, 6);
    m_pending->setFixedHeight(18);
    // Texts let the pointer through; this one carries its own tooltip (and lets presses through still).
    m_pending->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // The website button and the pending text go in after the window widgets, because applyWindows
    // inserts the window widgets at indexes 0 to n-1, ahead of them; the middle column works the
    // same way.
    m_leftColumn->addWidget(m_websiteButton);
    m_leftColumn->addWidget(m_pending);
    quotaRow->addWidget(left, 0, Qt::AlignVCenter);

    auto *right = new QHBoxLayout;
    right->setSpacing(5);
    auto *middle = new QWidget;
    m_middleColumn = column(middle, 6);
    m_middleColumn->addWidget(m_websiteRow);
    m_middleColumn->addWidget(m_emptyRow);
    right->addWidget(middle, 1, Qt::AlignTop);
    auto *identity = new QWidget;
    // 32 wide, and as wide as a long reset-credit count needs.
    identity->setMinimumWidth(32);
    // A fixed horizontal policy holds the column at its hint width, and never below 32.
    identity->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto *identityColumn = column(identity, 6);
    identityColumn->addWidget(m_brandButton, 0, Qt::AlignHCenter);
    identityColumn->addWidget(m_badge, 0, Qt::AlignHCenter);
    identityColumn->addStretch(1);
    right->addWidget(identity, 0, Qt::AlignTop);
    quotaRow->addLayout(right, 1);
    quotaRow->setAlignment(right, Qt::AlignVCenter);
    card->addLayout(quotaRow);

    auto *actionLayout = new QHBoxLayout(m_actionRow);
    actionLayout->setContentsMargins(0, 0, 0, 0);
    actionLayout->setSpacing(4);
    m_drag->setMinimumHeight(24);
    // The drag area takes the row's spare width, so the connect and login buttons sit at its right
    // end.
    m_drag->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    actionLayout->addWidget(m_drag, 1);
    actionLayout->addWidget(m_connect, 0, Qt::AlignVCenter);
    actionLayout->addWidget(m_login, 0, Qt::AlignVCenter);
    card->addWidget(m_actionRow);

    connect(m_brandButton, &QAbstractButton::clicked, this,
            [this] { setShowsProviderDetails(!showsProviderDetails()); });
    connect(m_connect, &QAbstractButton::clicked, this, [this] {
        if (m_actions.connect)
            m_actions.connect();
    });
    connect(m_login, &QAbstractButton::clicked, this, [this] {
        if (m_actions.login)
            m_actions.login();
    });
    // In the panel this action is the size toggle.
    connect(m_drag, &WindowDragHitView::doubleClicked, this, [this] {
        if (m_actions.doubleClick)
            m_actions.doubleClick();
    });

    m_input.accent = accent;
    m_input.now = Date::now();
    apply();
}

ProviderCard::~ProviderCard() = default;

void ProviderCard::setInput(const ProviderCardInput &input)
{
    // The whole input is replaced and applied, even when it is unchanged.
    m_input = input;
    apply();
}

void ProviderCard::setNow(Date now, const QTimeZone &timeZone)
{
    // Skipping apply when neither the time nor the zone changed makes a repeated tick cost
    // nothing.
    if (now == m_input.now && timeZone == m_input.timeZone)
        return;
    m_input.now = now;
    m_input.timeZone = timeZone;
    apply();
}

QString ProviderCard::status() const
{
    return ProviderCardModel::status(m_input.state, m_input.setupMessage);
}

// The three row getters return their widgets in display order, one per window.
QList<ResetTimeButton *> ProviderCard::resetButtons() const
{
    QList<ResetTimeButton *> buttons;
    for (const WindowWidgets &window : m_windows)
        buttons.append(window.resetButton);
    return buttons;
}

QList<RatioRow *> ProviderCard::quotaRows() const
{
    QList<RatioRow *> rows;
    for (const WindowWidgets &window : m_windows)
        rows.append(window.quota);
    return rows;
}

QList<RatioRow *> ProviderCard::timeRows() const
{
    QList<RatioRow *> rows;
    for (const WindowWidgets &window : m_windows)
        rows.append(window.time);
    return rows;
}

bool ProviderCard::applyWindows()
{
    QStringList shown;
    for (const WindowRowContent &window : m_content.windows)
        shown.append(window.id);
    QStringList present;
    for (const WindowWidgets &window : m_windows)
        present.append(window.id);
    // The ids are compared as ordered lists. For example, [a, b] against [b, a] differs and
    // rebuilds, while the same ids with new values only update the contents below.
    const bool replaced = shown != present;
    if (replaced) {
        // The set of windows changed (a new reading, compact mode): new rows in order.
        for (const WindowWidgets &window : m_windows) {
            // Deleting a widget removes it from its layout; each block owns its quota and time
            // rows, which go with it.
            delete window.resetButton;
            delete window.block;
        }
        m_windows.clear();
        for (int i = 0; i < shown.size(); ++i) {
            WindowWidgets widgets {shown[i], new ResetTimeButton, new QWidget, new RatioRow, new RatioRow};
            auto *rows = column(widgets.block, 6);
            rows->addWidget(widgets.quota);
            rows->addWidget(widgets.time);
            m_leftColumn->insertWidget(i, widgets.resetButton);
            m_middleColumn->insertWidget(i, widgets.block);
            // Shown now, not when the event loop next runs, so that the panel measures them at once.
            widgets.resetButton->show();
            widgets.block->show();
            m_windows.append(widgets);
        }
    }
    // From here m_windows and m_content.windows have the same length, because either the id lists
    // matched or the rows were just rebuilt.
    for (int i = 0; i < m_windows.size(); ++i) {
        const WindowRowContent &content = m_content.windows[i];
        m_windows[i].resetButton->setContent(content.resetButton, m_input.now, m_input.timeZone);
        m_windows[i].quota->setContent(content.quota);
        m_windows[i].time->setContent(content.time);
    }
    return replaced;
}

QList<bool> ProviderCard::shownParts() const
{
    // The fixed parts' visibility, in a fixed order, compared before and after apply. isHidden
    // reads each widget's own flag, so the comparison still works while the card is hidden.
    return {!m_websiteButton->isHidden(), !m_websiteRow->isHidden(), !m_pending->isHidden(), !m_emptyRow->isHidden(),
            !m_badge->isHidden(),         !m_actionRow->isHidden(),  !m_connect->isHidden(), !m_login->isHidden()};
}

void ProviderCard::apply()
{
    m_content = ProviderCardModel::content(m_input);
    const QList<bool> partsBefore = shownParts();
    const bool replaced = applyWindows();

    if (m_content.websiteButton)
        m_websiteButton->setContent(*m_content.websiteButton, m_input.now, m_input.timeZone);
    else if (m_websiteButton->showsDetails())
        m_websiteButton->setShowsDetails(false);
    m_websiteButton->setVisible(m_content.websiteButton.has_value());
    if (m_content.websiteRow)
        m_websiteRow->setContent(*m_content.websiteRow);
    m_websiteRow->setVisible(m_content.websiteRow.has_value());
    m_pending->setVisible(m_content.showsPendingText);
    if (m_content.emptyRow)
        m_emptyRow->setContent(*m_content.emptyRow);
    m_emptyRow->setVisible(m_content.emptyRow.has_value());
    // "待定" stands beside the empty row: the pointer resting on it learns why, as on the row.
    const QString pendingHelp = m_content.emptyRow ? m_emptyRow->tooltip() : QString();
    if (m_pending->toolTip() != pendingHelp)
        m_pending->setToolTip(pendingHelp);

    m_brandButton->icon()->setBrand(m_content.brand);
    m_brandButton->setHoverText(m_content.brandTooltip);
    if (m_brandButton->accessibleName() != m_content.brandAccessibilityLabel)
        m_brandButton->setAccessibleName(m_content.brandAccessibilityLabel);
    if (m_content.resetCreditCount)
        m_badge->setCount(*m_content.resetCreditCount);
    m_badge->setVisible(m_content.resetCreditCount.has_value());

    m_connect->setSymbol(m_content.connectSymbol);
    m_connect->setActionEnabled(m_content.connectEnabled);
    m_connect->setVisible(m_content.showsConnect);
    m_login->setVisible(m_content.showsLogin);
    m_actionRow->setVisible(m_content.showsActions);
    if (accessibleName() != m_content.providerWord)
        setAccessibleName(m_content.providerWord);
    // The host only relayouts on this signal, so a visibility change left out of shownParts would
    // leave the panel's height stale.
    if (replaced || shownParts() != partsBefore)
        emit shapeChanged();

    // An open details view is given fresh items on every apply, so its times follow each tick.
    if (m_detailsView)
        m_detailsView->setItems(ProviderCardModel::providerDetails(
            m_input.state, m_input.now, m_input.sourceDescription, status(), m_input.timeZone));
}

void ProviderCard::setShowsProviderDetails(bool shows)
{
    // Closing goes through the popover slot, whose closed signal clears m_detailsView.
    if (shows == showsProviderDetails())
        return;
    if (!shows) {
        m_details->close();
        return;
    }
    // Opening builds a new view each time, filled from the current input and anchored at the brand
    // button.
    m_detailsView = new ProviderDetailsView;
    m_detailsView->setObjectName(QStringLiteral("providerDetails"));
    m_detailsView->setItems(ProviderCardModel::providerDetails(m_input.state, m_input.now, m_input.sourceDescription,
                                                               status(), m_input.timeZone));
    m_details->open(m_detailsView, m_brandButton);
}
