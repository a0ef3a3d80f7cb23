/*
 * Turns one provider's state, the panel clock's time and the optional website forecast into the
 * plain values of one card, with no widget involved. content() is the entry point: it picks the
 * provider word and brand from the state's name, then builds a reset button, a quota row and a
 * time row for each shown window. It adds a forecast button and row only when visibleReference
 * lets the forecast show, and falls back to an empty battery row when no window is shown. The
 * smaller functions are public too, so tooltips and the details popover use the same wording and
 * tints as the card.
 */
#include "panel/ProviderCardModel.h"

#include "panel/PanelTexts.h"

#include <algorithm>
#include <cmath>

namespace {

// Shared by the quota row and the time row, so both rows of an ended window read the same.
const QString windowEnded = QStringLiteral("窗口已结束，等待更新");

// Battery row of a window. The remaining value is 100 minus the used share, so 63% used gives 37;
// the "尚未获取额度" text only shows when quotaRemaining yields nothing.
RatioRowContent quotaRow(const QuotaWindow &window, Date now)
{
    RatioRowContent row;
    row.kind = RatioGlyphKind::battery;
    row.label = QStringLiteral("额度剩余");
    // An expired window keeps its pace colour (unknown by then), like any other.
    row.color = ProviderCardModel::paceTint(window.paceLevel(now));
    // Expiry is tested first: an ended window gets no remaining value even if its used share is
    // still known.
    if (ProviderCardModel::isExpired(window, now)) {
        row.unavailable = windowEnded;
    } else {
        row.unavailable = QStringLiteral("尚未获取额度");
        row.remaining = ProviderCardModel::quotaRemaining(window);
    }
    return row;
}

// Hourglass row of a window, always in the fixed time blue; the unknown-period text shows only
// when timeRemainingPercent yields nothing.
RatioRowContent timeRow(const QuotaWindow &window, Date now)
{
    RatioRowContent row;
    row.kind = RatioGlyphKind::hourglass;
    row.label = QStringLiteral("时间剩余");
    row.color = Tint::of(PaletteColor::timeBlue);
    if (ProviderCardModel::isExpired(window, now)) {
        row.unavailable = windowEnded;
    } else {
        row.unavailable = QStringLiteral("周期未知，暂不比较");
        row.remaining = window.timeRemainingPercent(now);
    }
    return row;
}

} // namespace

namespace ProviderCardModel {

// With exactly two windows, or fewer, a compact card gets them all; from three on, the first two
// are kept in their stored order.
QList<QuotaWindow> shownWindows(const ProviderState &state, bool compact)
{
    if (compact && state.windows.size() >= 3)
        return state.windows.mid(0, 2);
    return state.windows;
}

// The state's message comes before the setup message. Both absent or empty give an empty string,
// which content() tests to choose its fallback texts.
QString status(const ProviderState &state, const std::optional<QString> &setupMessage)
{
    QStringList parts;
    for (const std::optional<QString> &part : {state.message, setupMessage}) {
        if (part && !part->isEmpty())
            parts.append(*part);
    }
    return parts.join(QLatin1Char('\n'));
}

// The prefix test is case-sensitive; any other name, an empty one included, counts as Codex.
// brand() uses the same test, so the word and the brand always agree.
QString providerWord(const QString &name)
{
    return name.startsWith(QStringLiteral("Claude")) ? QStringLiteral("Claude") : QStringLiteral("Codex");
}

ProviderBrand brand(const QString &name)
{
    return name.startsWith(QStringLiteral("Claude")) ? ProviderBrand::claude : ProviderBrand::codex;
}

// Nothing unless all three hold: the news exists, it may show a reference at `now`, and it holds
// one.
std::optional<WebsiteResetReference> visibleReference(const std::optional<ResetNewsState> &news, Date now)
{
    if (!news || !news->canShowReference(now) || !news->reference)
        return std::nullopt;
    return news->reference;
}

// A window without a reset time never counts as expired; a reset time equal to `now` already does.
bool isExpired(const QuotaWindow &window, Date now)
{
    return window.resetsAt && !(*window.resetsAt > now);
}

// Only unknown falls out of the switch, to the secondary tint.
Tint paceTint(QuotaPace pace)
{
    switch (pace) {
    case QuotaPace::ahead:
        return Tint::of(PaletteColor::codexGreen);
    case QuotaPace::balanced:
        return Tint::of(PaletteColor::paceYellow);
    case QuotaPace::behind:
        return Tint::of(PaletteColor::paceRed);
    case QuotaPace::unknown:
        break;
    }
    return Tint::secondary();
}

// Unknown and low confidence share the secondary tint; only medium, high and announced get a
// colour.
Tint confidenceTint(WebsiteResetReference::Confidence confidence)
{
    switch (confidence) {
    case WebsiteResetReference::Confidence::medium:
        return Tint::of(PaletteColor::claudeOrange);
    case WebsiteResetReference::Confidence::high:
        return Tint::of(PaletteColor::websitePurple);
    case WebsiteResetReference::Confidence::announced:
        return Tint::of(PaletteColor::codexGreen);
    case WebsiteResetReference::Confidence::unknown:
    case WebsiteResetReference::Confidence::low:
        break;
    }
    return Tint::secondary();
}

// NaN and infinite use count as missing. Use above 100 clamps to 0 and negative use to 100: 120
// used gives −20, shown as 0.
std::optional<double> quotaRemaining(const QuotaWindow &window)
{
    if (!window.usedPercent || !std::isfinite(*window.usedPercent))
        return std::nullopt;
    return std::clamp(100.0 - *window.usedPercent, 0.0, 100.0);
}

// Share of the span from startAt to referenceAt still ahead of `now`. Example: start at 0 h,
// reference at 10 h, now at 7.5 h gives (10 − 7.5) / 10 × 100 = 25. Before the start the share
// exceeds 100 and clamps to 100.
double websiteRemaining(const WebsiteResetReference &reference, Date now)
{
    const double span = reference.referenceAt().timeIntervalSince(reference.startAt());
    // A zero-length span cannot be divided: it counts as full up to the reference instant and
    // empty after it.
    if (span == 0.0)
        return now <= reference.referenceAt() ? 100.0 : 0.0;
    const double r = reference.referenceAt().timeIntervalSince(now) / span * 100.0;
    // Non-finite results count as an empty window.
    if (!std::isfinite(r))
        return 0.0;
    return std::clamp(r, 0.0, 100.0);
}

// Three lines: the window's countdown, "重置时间：" with the date in the given zone, and the zone's
// name.
QString resetDescription(const QuotaWindow &window, Date now, const QTimeZone &timeZone)
{
    if (!window.resetsAt)
        return QStringLiteral("重置时间待定");
    return window.countdown(now) + QStringLiteral("\n重置时间：") + PanelTexts::dateLabel(*window.resetsAt, timeZone)
        + QLatin1Char('\n') + PanelTexts::timeZoneIdentifier(timeZone);
}

// The status gets its own line only when there is one, so an empty status leaves a single line.
QString providerTooltip(const ProviderState &state, Date now, const QString &status)
{
    QString text = state.name + QStringLiteral(" · ") + state.ageText(now);
    if (!status.isEmpty())
        text += QLatin1Char('\n') + status;
    return text;
}

// Lines in a fixed order: name, source, last sync, a loading note, a stale-snapshot warning, the
// status, then the windows (or a note that there are none) and the zone name last. Unlike the
// card, it lists every window of the state.
QList<DetailItem> providerDetails(const ProviderState &state, Date now, const QString &sourceDescription,
                                  const QString &status, const QTimeZone &timeZone)
{
    using Style = DetailLine::Style;
    QList<DetailItem> items;
    // Each plain line becomes its own non-divider item holding that single line.
    const auto line = [&items](const QString &text, Style style) { items.append(DetailItem {false, {{text, style}}}); };

    line(state.name, Style::title);
    // Names containing "演示" always report demo data, whatever the source description says.
    line(QStringLiteral("来源：")
             + (state.name.contains(QStringLiteral("演示")) ? QStringLiteral("演示数据") : sourceDescription),
         Style::body);
    line(QStringLiteral("同步：")
             + (state.updatedAt ? PanelTexts::dateLabel(*state.updatedAt, timeZone) : QStringLiteral("尚未同步")),
         Style::digits);
    if (state.isLoading)
        line(QStringLiteral("正在同步额度…"), Style::secondary);
    // Strictly more than 300 seconds: a snapshot exactly five minutes old gets no warning.
    if (state.updatedAt && now.timeIntervalSince(*state.updatedAt) > 300.0)
        line(QStringLiteral("较早快照 · ") + state.ageText(now), Style::warning);
    if (!status.isEmpty())
        line(status, Style::secondary);
    if (state.windows.isEmpty()) {
        line(QStringLiteral("尚未取得额度"), Style::secondary);
    } else {
        // The divider is added only when windows follow it.
        items.append(DetailItem {true, {}});
        for (const QuotaWindow &window : state.windows) {
            const QString reset
                = window.resetsAt ? PanelTexts::dateLabel(*window.resetsAt, timeZone) : QStringLiteral("待定");
            // Each window is one item with two lines, its name and its reset date, or "待定" when it
            // has none.
            items.append(DetailItem {
                false, {{window.name, Style::windowName}, {QStringLiteral("重置：") + reset, Style::digits}}});
        }
    }
    line(PanelTexts::timeZoneIdentifier(timeZone), Style::footnote);
    return items;
}

QString resetCreditTooltip(qint64 count)
{
    // The count is printed as given; zero and negative counts are not special-cased here.
    return QStringLiteral("官方同步的提前重置机会：") + QString::number(count) + QStringLiteral("次");
}

QString resetCreditAccessibilityLabel(qint64 count)
{
    return QStringLiteral("提前重置机会 ") + QString::number(count) + QStringLiteral("次");
}

ProviderCardContent content(const ProviderCardInput &input)
{
    const ProviderState &state = input.state;
    const Date now = input.now;
    ProviderCardContent card;
    card.providerWord = providerWord(state.name);
    card.brand = brand(state.name);
    // Worked out once: both the empty row and the brand tooltip use it.
    const QString cardStatus = status(state, input.setupMessage);

    for (const QuotaWindow &window : shownWindows(state, input.compact)) {
        WindowRowContent row;
        row.id = window.id;
        // Slot label, a title of the form "<provider word> · <window name> · 重置时间", the possibly
        // absent reset instant, the three-line description and the primary tint.
        row.resetButton = {shortWindow(window),
                           card.providerWord + QStringLiteral(" · ") + window.name + QStringLiteral(" · 重置时间"),
                           window.resetsAt, resetDescription(window, now, input.timeZone), Tint::primary()};
        row.quota = quotaRow(window, now);
        row.time = timeRow(window, now);
        card.windows.append(row);
    }

    // Both the forecast button and the forecast row exist only while the reference may show;
    // otherwise both stay empty.
    if (const auto reference = visibleReference(input.websiteNews, now)) {
        const Tint tint = confidenceTint(reference->confidence());
        const QString description = reference->description(now);
        const QString confidence = reference->confidenceDescription();
        // The button's details join the reference's own description with the source, dates and
        // zone from websiteReferenceDescription.
        card.websiteButton = ResetButtonContent {
            QStringLiteral("预测"), QStringLiteral("网站预测时间"), reference->referenceAt(),
            description + QLatin1Char('\n')
                + websiteReferenceDescription(*reference, input.websiteNews->sourceURL, input.timeZone),
            tint};
        // The forecast row always carries a value, and its colour follows the forecast's
        // confidence like the button's.
        const double remaining = websiteRemaining(*reference, now);
        RatioRowContent row;
        row.kind = RatioGlyphKind::hourglass;
        row.label = QStringLiteral("网站预测窗口剩余");
        row.remaining = remaining;
        row.unavailable = QStringLiteral("网站未提供预测时间");
        row.color = tint;
        // This row brings its own hover text and accessibility label, which replace the ones made
        // from its value.
        row.tooltip = description + QLatin1Char('\n') + confidence;
        row.accessibilityLabel = QStringLiteral("网站预测窗口剩余 ") + percentageLabel(remaining) + QStringLiteral("；")
            + description + QStringLiteral("；") + confidence + QStringLiteral("；网站预测并非账户确认的重置时间");
        card.websiteRow = row;
    }

    // Windows come from shownWindows, which only returns none for a state without windows. The
    // "待定" text needs both no windows and no forecast, while the empty row below needs only no
    // windows, so a forecast can sit beside it.
    card.showsPendingText = card.windows.isEmpty() && !card.websiteButton;
    if (card.windows.isEmpty()) {
        RatioRowContent row;
        row.kind = RatioGlyphKind::battery;
        row.label = card.providerWord + QStringLiteral(" 额度剩余");
        // The card's status, when there is one, replaces the default "not fetched yet" text.
        row.unavailable = cardStatus.isEmpty() ? QStringLiteral("尚未获取额度") : cardStatus;
        row.color = Tint::of(input.accent);
        card.emptyRow = row;
    }

    card.brandTooltip = providerTooltip(state, now, cardStatus);
    card.brandAccessibilityLabel = QStringLiteral("查看 ") + card.providerWord + QStringLiteral(" 同步与重置详情");
    card.resetCreditCount = state.resetCreditCount;

    card.showsConnect = input.hasConnect;
    card.showsLogin = input.hasLogin;
    card.showsActions = input.hasConnect || input.hasLogin;
    // While connecting, the button shows an hourglass and is disabled.
    card.connectSymbol = input.isConnecting ? QStringLiteral("hourglass") : QStringLiteral("link");
    card.connectEnabled = !input.isConnecting;
    return card;
}

} // namespace ProviderCardModel
