/*
 * Builds the collapsed edge handle: a Codex group and a Claude group, each an icon, a percentage
 * and a time, laid in a row at the top edge and in a column otherwise, followed by a globe button.
 * A transparent interaction view covers the whole summary for clicks and drags, and an
 * accessibility factory presents it as one button that expands the panel. render() rebuilds both
 * groups from the store at the widget clock's time, updates the help text and reports a new size
 * through the callbacks. The view owns its WidgetClock: showing registers it with the store and
 * starts it, hiding stops it.
 */
#include "panel/widgets/EdgeHandleView.h"

#include "look/TextFit.h"
#include "look/widgets/PanelFonts.h"
#include "look/widgets/ProviderBrandIcon.h"
#include "look/widgets/SymbolButton.h"
#include "look/widgets/TintedText.h"
#include "look/widgets/WindowPointerInteractionView.h"
#include "panel/EdgeWidgetRules.h"
#include "panel/ResetNewsLink.h"
#include "reset_news/ResetNewsWebsite.h"
#include "store/KavelinStore.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QDesktopServices>
#include <QEvent>
#include <QFontMetricsF>
#include <algorithm>

namespace {

// An unset callback is skipped.
void call(const std::function<void()> &callback)
{
    if (callback)
        callback();
}

// The layout is installed on `owner` with no margins.
QBoxLayout *stack(bool horizontal, QWidget *owner, int spacing)
{
    auto *layout = horizontal ? static_cast<QBoxLayout *>(new QHBoxLayout(owner))
                              : static_cast<QBoxLayout *>(new QVBoxLayout(owner));
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The width of a provider's group in the column at a side edge, before a long text widens it.
constexpr int columnWidth = 40;

// Centres children across the stacking direction.
Qt::Alignment across(bool horizontal)
{
    return horizontal ? Qt::AlignVCenter : Qt::AlignHCenter;
}

// The provider summary is one button to assistive tools: its label holds both
// providers' lines, its parts stay out, and its press expands the panel.
class SummaryAccessible final : public QAccessibleWidget
{
public:
    explicit SummaryAccessible(QWidget *summary) : QAccessibleWidget(summary, QAccessible::Button) { }

    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    QStringList actionNames() const override { return {pressAction()}; }
    // The interaction view is nested inside the summary, so this walks up to the nearest
    // EdgeHandleView; any other action, or no such ancestor, does nothing.
    void doAction(const QString &action) override
    {
        if (action != pressAction())
            return;
        for (QWidget *ancestor = widget(); ancestor; ancestor = ancestor->parentWidget()) {
            if (auto *view = qobject_cast<EdgeHandleView *>(ancestor)) {
                view->expand();
                return;
            }
        }
    }
};

// The object name the accessibility factory looks for; the constructor gives it to the interaction
// view.
const char summaryName[] = "summaryInteraction";

// Qt asks this factory for each accessible object; returning null leaves every other object to the
// default interfaces.
QAccessibleInterface *summaryAccessible(const QString &className, QObject *object)
{
    if (className != QLatin1String("CollapsedWindowInteractionView")
        || object->objectName() != QLatin1String(summaryName))
        return nullptr;
    return new SummaryAccessible(static_cast<QWidget *>(object));
}

} // namespace

EdgeQuotaGroup::EdgeQuotaGroup(ProviderBrand brand, bool horizontal, QWidget *parent)
    : QWidget(parent), m_brand(brand), m_horizontal(horizontal)
{
    const QFont font = PanelFonts::font(13, QFont::DemiBold);
    auto *icon = new ProviderBrandIcon(brand);
    icon->setFixedSize(16, 16);
    // Until the first setSummary, both texts show placeholders in the secondary tint.
    m_percent = new TintedText(EdgeQuotaSummary::placeholder(), font, Tint::secondary());
    m_time = new TintedText(QStringLiteral("待定"), font, Tint::secondary());
    m_percent->setObjectName(QStringLiteral("percentText"));
    m_time->setObjectName(QStringLiteral("timeText"));
    // Parts sit 4 apart in a row and 2 apart in a column.
    QBoxLayout *layout = stack(horizontal, this, horizontal ? 4 : 2);
    for (QWidget *part :
         {static_cast<QWidget *>(icon), static_cast<QWidget *>(m_percent), static_cast<QWidget *>(m_time)})
        layout->addWidget(part, 0, across(horizontal));
    // In a column, texts are centred, may shrink to TextFit::minimumScale, and the group starts at
    // the base width of 40.
    if (!horizontal) {
        for (TintedText *text : {m_percent, m_time}) {
            text->setAlignment(Qt::AlignHCenter);
            text->setMinimumScale(TextFit::minimumScale);
        }
        setFixedWidth(columnWidth);
    }
    // The provider summary speaks for both groups.
    setAccessibleName(QString());
    icon->setAccessibleName(QString());
}

void EdgeQuotaGroup::setSummary(const EdgeQuotaSummary &summary)
{
    m_percent->setText(summary.percentText);
    m_percent->setTint(EdgeWidgetRules::percentTint(summary));
    m_time->setText(EdgeWidgetRules::timeText(summary));
    m_time->setTint(EdgeWidgetRules::timeTint(summary));
    // Texts are never cut. In a row a longer one widens its group; in the
    // column it first shrinks to 0.8 of its size, then widens the column.
    if (m_horizontal) {
        // The minimum width is recomputed on every update, so a shorter text later lets the group
        // narrow again.
        for (TintedText *text : {m_percent, m_time})
            text->setMinimumWidth(text->sizeHint().width());
        return;
    }
    // Width starts again from 40 on each update and is fixed, not a minimum, so the column returns
    // to 40 once the long text is gone.
    int width = columnWidth;
    for (TintedText *text : {m_percent, m_time})
        width = std::max(
            width, TextFit::boxWidth(QFontMetricsF(text->font()).horizontalAdvance(text->text()), 0, columnWidth));
    setFixedWidth(width);
}

EdgeHandleView::EdgeHandleView(KavelinStore &store, ScreenEdge edge, Callbacks callbacks, QWidget *parent)
    : EdgeHandleView(store, edge, std::move(callbacks), Services(), parent)
{
}

EdgeHandleView::EdgeHandleView(KavelinStore &store, ScreenEdge edge, Callbacks callbacks, Services services,
                               QWidget *parent)
    : QWidget(parent), m_store(store), m_edge(edge), m_callbacks(std::move(callbacks)),
      m_openUrl(std::move(services.openUrl)), m_clock(WidgetClock::Services {services.clock, {}}),
      m_summary(new QWidget)
{
    // By default addresses open through the desktop's handler.
    if (!m_openUrl)
        m_openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    // Only the top edge lays out in a row; every other edge gets a column.
    const bool horizontal = edge == ScreenEdge::top;

    m_summary->setObjectName(QStringLiteral("providerSummary"));
    m_codex = new EdgeQuotaGroup(ProviderBrand::codex, horizontal);
    m_claude = new EdgeQuotaGroup(ProviderBrand::claude, horizontal);
    m_codex->setObjectName(QStringLiteral("codexGroup"));
    m_claude->setObjectName(QStringLiteral("claudeGroup"));
    QBoxLayout *groups = stack(horizontal, m_summary, 12);
    groups->addWidget(m_codex, 0, across(horizontal));
    groups->addWidget(m_claude, 0, across(horizontal));

    // The whole summary, gaps included, takes presses: a double click
    // expands, a drag moves the window. The globe lies outside it.
    m_interaction = new CollapsedWindowInteractionView(m_summary);
    m_interaction->setObjectName(QLatin1String(summaryName));
    // A function-local static, so the factory is installed once per process, on the first
    // construction.
    static const bool accessibleSummary = [] {
        QAccessible::installFactory(&summaryAccessible);
        return true;
    }();
    Q_UNUSED(accessibleSummary);
    // The filter follows the summary's resizes so the interaction view keeps covering it.
    m_summary->installEventFilter(this);
    connect(m_interaction, &CollapsedWindowInteractionView::clicked, this, &EdgeHandleView::expand);
    connect(m_interaction, &CollapsedWindowInteractionView::dragEnded, this, [this] { call(m_callbacks.onDragEnded); });

    m_link = new SymbolButton(QStringLiteral("globe"), EdgeWidgetRules::linkAccessibleLabel(), QSize(16, 16), 16);
    m_link->setObjectName(QStringLiteral("resetNewsLink"));
    m_link->setToolTip(EdgeWidgetRules::linkHelp());
    connect(m_link, &SymbolButton::clicked, this, &EdgeHandleView::openWebsite);

    QBoxLayout *outer = stack(horizontal, this, 12);
    if (horizontal)
        outer->setContentsMargins(8, 8, 8, 8);
    else
        outer->setContentsMargins(4, 10, 4, 10);
    outer->addWidget(m_summary, 0, across(horizontal));
    outer->addWidget(m_link, 0, across(horizontal));
    // The widget's size follows the layout's size hint.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    if (!horizontal)
        setFixedWidth(48);

    // Store changes go through followClockInput, which decides whether the clock restarts or the
    // view just renders.
    connect(&m_store, &KavelinStore::codexChanged, this, &EdgeHandleView::followClockInput);
    connect(&m_store, &KavelinStore::claudeChanged, this, &EdgeHandleView::followClockInput);
    connect(&m_store, &KavelinStore::edgeClockEnabledChanged, this, &EdgeHandleView::followClockInput);
    connect(&m_clock, &WidgetClock::nowChanged, this, &EdgeHandleView::render);
    // The first render uses the time the clock read at construction.
    render();
}

EdgeHandleView::~EdgeHandleView() = default;

void EdgeHandleView::expand()
{
    call(m_callbacks.onExpand);
}

void EdgeHandleView::render()
{
    const Date now = m_clock.now();
    // Both summaries use the clock's published time, not the system time, so they match the tick
    // that caused the render.
    const EdgeQuotaSummary codex(m_store.codex(), now);
    const EdgeQuotaSummary claude(m_store.claude(), now);
    m_codex->setSummary(codex);
    m_claude->setSummary(claude);
    const QString tooltip = EdgeWidgetRules::fullTooltip(codex, claude);
    const QString help = EdgeWidgetRules::summaryHelp(tooltip);
    // Help text and accessible name change together, and only when the text differs.
    if (m_interaction->toolTip() != help) {
        m_interaction->setToolTip(help);
        m_interaction->setAccessibleName(EdgeWidgetRules::summaryAccessibleLabel(tooltip));
    }
    // Activating the layout first makes sizeHint reflect the new texts.
    layout()->activate();
    takeSize(sizeHint());
}

void EdgeHandleView::takeSize(QSizeF measured)
{
    // Only a size that sizeToReport returns is stored and passed on; otherwise nothing is
    // reported.
    const std::optional<QSize> size = EdgeWidgetRules::sizeToReport(measured, m_reportedSize);
    if (!size)
        return;
    m_reportedSize = *size;
    if (m_callbacks.onSizeChange)
        m_callbacks.onSizeChange(*size);
}

void EdgeHandleView::followClockInput()
{
    const WidgetClock::Input input
        = EdgeWidgetRules::clockInput(m_store.edgeClockEnabled(), m_store.codex(), m_store.claude());
    // A hidden widget keeps its clock stopped; showing it again takes the current input.
    if (!isVisible() || input == m_clock.input()) {
        render();
        return;
    }
    m_clock.setInput(input);
    // A running clock publishes its time, which renders; a stopped one keeps it.
    m_clock.restart();
    if (input.mode == WidgetClock::Mode::stopped)
        render();
}

void EdgeHandleView::openWebsite()
{
    // The globe opens the website's page, not the news's source address, and only when isOpenable
    // accepts it.
    const QUrl url = ResetNewsWebsite::pageURL();
    if (ResetNewsLink::isOpenable(url))
        m_openUrl(url);
}

bool EdgeHandleView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_summary && event->type() == QEvent::Resize) {
        // Raised above the groups so presses anywhere in the summary reach it.
        m_interaction->setGeometry(m_summary->rect());
        m_interaction->raise();
    }
    return QWidget::eventFilter(watched, event);
}

void EdgeHandleView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Registers the clock with the store, then takes the current input; restart() publishes the
    // time, which renders.
    m_store.setEdgeLocalClock(&m_clock);
    m_clock.setInput(EdgeWidgetRules::clockInput(m_store.edgeClockEnabled(), m_store.codex(), m_store.claude()));
    m_clock.restart();
}

void EdgeHandleView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A stopped input with restart() drops any pending or queued tick.
    m_clock.setStoppedInput();
    m_clock.restart();
}
