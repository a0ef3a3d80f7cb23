#pragma once

#include "panel/WidgetClock.h"
#include "quota/QuotaTypes.h"

#include <QString>
#include <optional>

// The quota panel's decisions that need no display: its sizes, when the
// cards scroll, which heights are reported, and which Claude actions show.
namespace KavelinViewRules {

int panelWidth(bool compact);
// The card area scrolls once the cards are taller than this.
int scrollLimit(bool compact);
bool cardsScroll(double providerHeight, bool compact);
// The height the card area takes: the cards' own, at most the limit.
double cardAreaHeight(double providerHeight, bool compact);

// A measured height rounded up to a whole point, when it is positive and
// more than half a point away from the one last taken; else nothing.
std::optional<double> heightToTake(double measured, double last);

// Where the Claude card says its reading comes from.
QString claudeSourceDescription(bool usesStatusLine);
// The connect action belongs to status-line mode while the bridge is not connected.
bool offersClaudeConnect(bool usesStatusLine, bool connected);
bool offersClaudeLogin(bool needsLogin);
// The control bar's refresh icon turns while either provider is loading.
bool isRefreshing(const ProviderState &codex, const ProviderState &claude);

WidgetClock::Input clockInput(bool clockEnabled, const ProviderState &codex, const ProviderState &claude);

} // namespace KavelinViewRules
