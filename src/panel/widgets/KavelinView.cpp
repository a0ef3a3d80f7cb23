/*
 * Builds the floating quota panel, a control bar over a fixed-height scroll area that holds the
 * Codex and Claude cards, and keeps it in step with KavelinStore. Each store signal rebuilds the
 * affected card's input and calls measure. measure adds the layout margins, the bar's height, the
 * spacing and the card area's height, and reports the total through onHeightChange only when
 * heightToTake accepts it. Clock ticks push the current time and the system zone into both cards
 * and the news controls. showEvent hands the clock to the store and starts it; hideEvent stops it,
 * and followClockInput changes its input only while the panel is shown.
 */
#include "panel/widgets/KavelinView.h"

#include "look/widgets/Divider.h"
#include "look/widgets/WindowControlBar.h"
#include "panel/KavelinViewRules.h"
#include "panel/widgets/ProviderCard.h"
#include "panel/widgets/ProviderCardParts.h"
#include "store/KavelinStore.h"

#include <QLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Every member of Callbacks may be left empty by the shell, so each call goes through this check.
void call(const std::function<void()> &callback)
{
    if (callback)
        callback();
}

// Layouts cache the sizes of their items until the event loop lays them out
// again, and a hidden panel is not laid out at all. After rows came or went
// the caches of the whole card tree are dropped, so that a measurement right
// away sees the new rows.
void dropCachedSizes(QWidget *root)
{
    // updateGeometry tells each parent layout that a child's hint changed, and invalidate drops
    // each layout's cached hints, so the next sizeHint is computed fresh.
    for (QWidget *widget : root->findChildren<QWidget *>())
        widget->updateGeometry();
    for (QLayout *layout : root->findChildren<QLayout *>())
        layout->invalidate();
    if (root->layout())
        root->layout()->invalidate();
}

} // namespace

// Delegates with a default Services, whose clock is Date::now.
KavelinView::KavelinView(KavelinStore &store, Callbacks callbacks, QWidget *parent)
    : KavelinView(store, std::move(callbacks), Services(), parent)
{
}

// The WidgetClock is built from the given clock function only; the URL opener and the settings
// form go to ResetNewsControls.
KavelinView::KavelinView(KavelinStore &store, Callbacks callbacks, Services services, QWidget *parent)
    : QWidget(parent), m_store(store), m_callbacks(std::move(callbacks)),
      m_clock(WidgetClock::Services {services.clock, {}}), m_controlBar(new WindowControlBar),
      m_news(new ResetNewsControls(std::move(services.settingsForm), nullptr, std::move(services.openUrl))),
      m_cardArea(new QScrollArea), m_cardStack(new QWidget)
{
    // One lambda serves the double click on both cards and the bar's resize and double-click
    // signals, so all four paths reach onToggleEdge.
    const auto toggleEdge = [this] { call(m_callbacks.onToggleEdge); };
    // The Codex card gets no connect or login action; only the Claude card's actions call into the
    // store.
    m_codexCard = new ProviderCard(PaletteColor::codexGreen, {{}, {}, toggleEdge});
    m_claudeCard
        = new ProviderCard(PaletteColor::claudeOrange,
                           {[this] { m_store.connectClaude(); }, [this] { m_store.loginClaude(); }, toggleEdge});
    m_codexCard->setObjectName(QStringLiteral("codexCard"));
    m_claudeCard->setObjectName(QStringLiteral("claudeCard"));
    m_controlBar->setObjectName(QStringLiteral("controlBar"));
    m_news->setObjectName(QStringLiteral("newsControls"));
    m_cardArea->setObjectName(QStringLiteral("cardArea"));

    // measure reads these margins and this spacing back from layout(), so changing them here keeps
    // the reported height right.
    auto *panel = new QVBoxLayout(this);
    panel->setContentsMargins(12, 12, 12, 12);
    panel->setSpacing(8);
    m_controlBar->setAccessory(m_news);
    panel->addWidget(m_controlBar);

    auto *stack = new QVBoxLayout(m_cardStack);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    stack->addWidget(m_codexCard);
    stack->addWidget(new Divider(0.28));
    stack->addWidget(m_claudeCard);
    // The stretch keeps the cards at the top when the area is taller than they are.
    stack->addStretch(1);
    m_cardArea->setWidget(m_cardStack);
    // The cards lie on the panel's glass; the scroll area would fill them with the window colour.
    m_cardStack->setAutoFillBackground(false);
    // The stack follows the area's size, and both scroll bars stay hidden even when the cards are
    // taller than the area.
    m_cardArea->setWidgetResizable(true);
    m_cardArea->setFrameShape(QFrame::NoFrame);
    m_cardArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_cardArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport and the area are kept unfilled for the same reason as the stack.
    m_cardArea->viewport()->setAutoFillBackground(false);
    m_cardArea->setAutoFillBackground(false);
    panel->addWidget(m_cardArea);

    connect(m_controlBar, &WindowControlBar::hideRequested, this, [this] { call(m_callbacks.onClose); });
    connect(m_controlBar, &WindowControlBar::resizeRequested, this, toggleEdge);
    connect(m_controlBar, &WindowControlBar::doubleClicked, this, toggleEdge);
    connect(m_controlBar, &WindowControlBar::refreshRequested, this, [this] { m_store.refreshNow(true); });

    connect(&m_store, &KavelinStore::codexChanged, this, &KavelinView::showCodex);
    connect(&m_store, &KavelinStore::claudeChanged, this, &KavelinView::showClaude);
    connect(&m_store, &KavelinStore::resetNewsChanged, this, &KavelinView::showNews);
    connect(&m_store, &KavelinStore::compactChanged, this, &KavelinView::showCompact);
    connect(&m_store, &KavelinStore::quotaClockEnabledChanged, this, &KavelinView::followClockInput);
    // Each of these flags only changes what claudeInput reads, so the Claude card is re-fed and
    // measured without the refresh and clock work that showClaude also does.
    for (const auto changed : {&KavelinStore::claudeUsesStatusLineChanged, &KavelinStore::claudeConnectedChanged,
                               &KavelinStore::claudeNeedsLoginChanged, &KavelinStore::setupMessageChanged,
                               &KavelinStore::isConnectingClaudeChanged})
        connect(&m_store, changed, this, [this] {
            m_claudeCard->setInput(claudeInput());
            measure();
        });
    connect(&m_clock, &WidgetClock::nowChanged, this, &KavelinView::tick);
    // shapeChanged only raises a flag; the next measure drops the cached sizes once, however many
    // cards reported a change.
    for (ProviderCard *card : {m_codexCard, m_claudeCard})
        connect(card, &ProviderCard::shapeChanged, this, [this] { m_shapeChanged = true; });

    // The zone is read here and again on every tick, so a change of system zone reaches the
    // countdowns within one tick.
    m_timeZone = QTimeZone::systemTimeZone();
    m_news->setState(m_store.resetNews(), m_clock.now(), m_timeZone);
    m_controlBar->setRefreshing(KavelinViewRules::isRefreshing(m_store.codex(), m_store.claude()));
    m_codexCard->setInput(codexInput());
    m_claudeCard->setInput(claudeInput());
    // showCompact sets the width, feeds both cards again and measures, so the first height is
    // reported from the constructor.
    showCompact();
}

KavelinView::~KavelinView() = default;

// Fields shared by both cards; the provider-specific fields are added by codexInput and
// claudeInput.
ProviderCardInput KavelinView::cardInput(const ProviderState &state, PaletteColor accent) const
{
    ProviderCardInput input;
    input.state = state;
    input.accent = accent;
    input.compact = m_store.compact();
    input.now = m_clock.now();
    input.timeZone = m_timeZone;
    return input;
}

ProviderCardInput KavelinView::codexInput() const
{
    ProviderCardInput input = cardInput(m_store.codex(), PaletteColor::codexGreen);
    input.sourceDescription = QStringLiteral("Codex 官方服务端额度");
    // Only the Codex card shows the website's forecast.
    input.websiteNews = m_store.resetNews();
    return input;
}

ProviderCardInput KavelinView::claudeInput() const
{
    ProviderCardInput input = cardInput(m_store.claude(), PaletteColor::claudeOrange);
    input.sourceDescription = KavelinViewRules::claudeSourceDescription(m_store.claudeUsesStatusLine());
    input.setupMessage = m_store.setupMessage();
    input.isConnecting = m_store.isConnectingClaude();
    input.hasConnect = KavelinViewRules::offersClaudeConnect(m_store.claudeUsesStatusLine(), m_store.claudeConnected());
    input.hasLogin = KavelinViewRules::offersClaudeLogin(m_store.claudeNeedsLogin());
    return input;
}

// Decided from the last taken card height, not the stack's current hint.
bool KavelinView::cardsScroll() const
{
    return KavelinViewRules::cardsScroll(m_providerHeight, m_store.compact());
}

// The refresh indicator and the clock input depend on both providers' states, so both are
// recomputed after either one changes.
void KavelinView::showCodex()
{
    m_codexCard->setInput(codexInput());
    m_controlBar->setRefreshing(KavelinViewRules::isRefreshing(m_store.codex(), m_store.claude()));
    followClockInput();
    measure();
}

void KavelinView::showClaude()
{
    m_claudeCard->setInput(claudeInput());
    m_controlBar->setRefreshing(KavelinViewRules::isRefreshing(m_store.codex(), m_store.claude()));
    followClockInput();
    measure();
}

// Only codexInput carries websiteNews, so the Claude card is left as it is.
void KavelinView::showNews()
{
    m_news->setState(m_store.resetNews(), m_clock.now(), m_timeZone);
    m_codexCard->setInput(codexInput());
    measure();
}

// Compact mode is part of every card input as well as the width, so both cards are rebuilt.
void KavelinView::showCompact()
{
    setFixedWidth(KavelinViewRules::panelWidth(m_store.compact()));
    m_codexCard->setInput(codexInput());
    m_claudeCard->setInput(claudeInput());
    measure();
}

void KavelinView::followClockInput()
{
    // A hidden panel keeps its clock stopped; showing it again takes the current input.
    if (!isVisible())
        return;
    const WidgetClock::Input input
        = KavelinViewRules::clockInput(m_store.quotaClockEnabled(), m_store.codex(), m_store.claude());
    // Restarting only on a real change keeps store updates that leave the input the same from
    // resetting the clock.
    if (input == m_clock.input())
        return;
    m_clock.setInput(input);
    m_clock.restart();
}

void KavelinView::tick()
{
    const Date now = m_clock.now();
    m_timeZone = QTimeZone::systemTimeZone();
    m_codexCard->setNow(now, m_timeZone);
    m_claudeCard->setNow(now, m_timeZone);
    m_news->setNow(now, m_timeZone);
    measure();
}

// Example: margins of 12, a bar hint of 28, spacing 8 and an area of 300 give 12 + 28 + 8 + 300 +
// 12 = 360. The area is truncated to int first, so 300.7 counts as 300.
void KavelinView::measure()
{
    if (m_shapeChanged) {
        // Dropping the caches before sizeHint lets rows that were added or hidden since the last
        // measurement count at once.
        dropCachedSizes(m_cardStack);
        m_shapeChanged = false;
    }
    takeProviderHeight(m_cardStack->sizeHint().height());
    const int area = static_cast<int>(KavelinViewRules::cardAreaHeight(m_providerHeight, m_store.compact()));
    // The height is set only when it differs, so ticks that change nothing cause no relayout.
    if (m_cardArea->height() != area || m_cardArea->minimumHeight() != area)
        m_cardArea->setFixedHeight(area);
    const QMargins margins = layout()->contentsMargins();
    const double panel
        = margins.top() + m_controlBar->sizeHint().height() + layout()->spacing() + area + margins.bottom();
    takePanelHeight(panel);
}

void KavelinView::takeProviderHeight(double measured)
{
    // When heightToTake gives nothing, the last taken height stays.
    if (const auto height = KavelinViewRules::heightToTake(measured, m_providerHeight))
        m_providerHeight = *height;
}

// The widget gets the height truncated to int, while the callback and m_reportedHeight get the
// double.
void KavelinView::takePanelHeight(double measured)
{
    const auto height = KavelinViewRules::heightToTake(measured, m_reportedHeight);
    if (!height)
        return;
    m_reportedHeight = *height;
    setFixedHeight(static_cast<int>(*height));
    if (m_callbacks.onHeightChange)
        m_callbacks.onHeightChange(*height);
}

void KavelinView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The store is given the clock before the input is set; unlike followClockInput, showing
    // always restarts the clock, even with an unchanged input.
    m_store.setQuotaLocalClock(&m_clock);
    m_clock.setInput(KavelinViewRules::clockInput(m_store.quotaClockEnabled(), m_store.codex(), m_store.claude()));
    m_clock.restart();
}

void KavelinView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // The store keeps pointing to the clock; a stopped clock keeps its last time.
    m_clock.setStoppedInput();
    m_clock.restart();
}
