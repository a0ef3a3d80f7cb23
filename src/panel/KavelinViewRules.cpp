/*
 * Holds the quota panel's fixed sizes and small predicates for scrolling, height reporting and
 * Claude actions. Compact mode narrows the panel by 20 and lowers the scroll limit by 20.
 */
#include "panel/KavelinViewRules.h"

#include <cmath>

namespace KavelinViewRules {

int panelWidth(bool compact)
{
    return compact ? 320 : 340;
}

int scrollLimit(bool compact)
{
    return compact ? 340 : 360;
}

bool cardsScroll(double providerHeight, bool compact)
{
    return providerHeight > scrollLimit(compact);
}

double cardAreaHeight(double providerHeight, bool compact)
{
    // Example, compact: cards 400 tall take 340 and scroll; cards 300 tall take 300.
    return cardsScroll(providerHeight, compact) ? scrollLimit(compact) : providerHeight;
}

std::optional<double> heightToTake(double measured, double last)
{
    // Example: 212.2 rounds to 213; against a last height of 213 nothing is taken, against 200 it
    // is. NaN fails the `> 0` test and is never taken.
    const double height = std::ceil(measured);
    if (height > 0 && std::abs(height - last) > 0.5)
        return height;
    return std::nullopt;
}

QString claudeSourceDescription(bool usesStatusLine)
{
    return usesStatusLine ? QStringLiteral("Claude Code 状态栏回调")
                          : QStringLiteral("官方 Claude Code 服务端实时额度");
}

bool offersClaudeConnect(bool usesStatusLine, bool connected)
{
    return usesStatusLine && !connected;
}

bool offersClaudeLogin(bool needsLogin)
{
    return needsLogin;
}

bool isRefreshing(const ProviderState &codex, const ProviderState &claude)
{
    return codex.isLoading || claude.isLoading;
}

WidgetClock::Input clockInput(bool clockEnabled, const ProviderState &codex, const ProviderState &claude)
{
    // The panel's clock runs in regular mode, unlike the edge widget's compact mode.
    return WidgetClock::Input(clockEnabled ? WidgetClock::Mode::regular : WidgetClock::Mode::stopped, {codex, claude});
}

} // namespace KavelinViewRules
