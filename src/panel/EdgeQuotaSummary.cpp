/*
 * Picks which quota window of a provider the edge widget shows at an instant, and formats it.
 * candidates narrows the provider's windows to its preferred ones, falling back to all of them.
 * chosenWindow prefers the live measured window with the least remaining, then the live window
 * that resets first, then the first candidate. The constructor fills percent, time texts and pace
 * only while that window is live. The result depends only on the provider and `at`, which is what
 * lets the countdown schedule evaluate future instants.
 */
#include "panel/EdgeQuotaSummary.h"

#include <QList>
#include <algorithm>
#include <cmath>

namespace {

// Providers named "Codex…" prefer ids with the "codex." prefix; every other provider prefers
// "five_hour" and "seven_day".
bool isPreferred(const ProviderState &provider, const QuotaWindow &window)
{
    if (provider.name.startsWith(QLatin1String("Codex")))
        return window.id.startsWith(QLatin1String("codex."));
    return window.id == QLatin1String("five_hour") || window.id == QLatin1String("seven_day");
}

// The provider's own limits when it reports any, else every window it has.
QList<const QuotaWindow *> candidates(const ProviderState &provider)
{
    QList<const QuotaWindow *> preferred;
    QList<const QuotaWindow *> all;
    for (const QuotaWindow &window : provider.windows) {
        // The list holds addresses into provider.windows, so it is valid only while `provider`
        // lives.
        all.append(&window);
        if (isPreferred(provider, window))
            preferred.append(&window);
    }
    return preferred.isEmpty() ? all : preferred;
}

double remaining(double usedPercent)
{
    // Used 130 gives 0, and used −5 gives 100.
    return std::clamp(100.0 - usedPercent, 0.0, 100.0);
}

// An unknown reset sorts after every known one.
Date resetOrder(const QuotaWindow &window)
{
    return window.resetsAt.value_or(Date::distantFuture());
}

bool isLive(const QuotaWindow &window, Date at)
{
    // A window with no reset time stays live forever; one whose reset equals `at` has ended.
    return !window.resetsAt || *window.resetsAt > at;
}

bool isMeasured(const QuotaWindow &window)
{
    return window.usedPercent && std::isfinite(*window.usedPercent);
}

const QuotaWindow *chosenWindow(const ProviderState &provider, Date at)
{
    const QList<const QuotaWindow *> list = candidates(provider);
    const QuotaWindow *bestMeasured = nullptr;
    const QuotaWindow *bestLive = nullptr;
    for (const QuotaWindow *window : list) {
        if (!isLive(*window, at))
            continue;
        // Strict comparisons keep the first of equal windows.
        if (!bestLive || resetOrder(*window) < resetOrder(*bestLive))
            bestLive = window;
        if (!isMeasured(*window))
            continue;
        if (!bestMeasured) {
            bestMeasured = window;
            continue;
        }
        const double left = remaining(*window->usedPercent);
        const double bestLeft = remaining(*bestMeasured->usedPercent);
        // Example: A has 20 left and resets in 5 h, B has 10 left and resets in 3 days; B is
        // chosen. With equal amounts left, the earlier reset wins.
        if (left < bestLeft || (left == bestLeft && resetOrder(*window) < resetOrder(*bestMeasured)))
            bestMeasured = window;
    }
    if (bestMeasured)
        return bestMeasured;
    if (bestLive)
        return bestLive;
    // When every candidate has ended, the first one is still returned, so the summary can name it
    // while showing placeholders.
    return list.isEmpty() ? nullptr : list.first();
}

double roundedToTenths(double value)
{
    return std::round(value * 10.0) / 10.0;
}

// One decimal with a point whatever the user's locale.
QString oneDecimal(double value, QChar unit)
{
    return QString::number(value, 'f', 1) + unit;
}

QString wholeNumber(double value, QChar unit)
{
    // When checkedIntegerCast yields no value, the number written is 0.
    return QString::number(checkedIntegerCast<qint64>(value).value_or(0)) + unit;
}

struct TimeTexts
{
    // Both texts default to "—" so that a missing or passed reset needs no extra branch.
    QString hours = EdgeQuotaSummary::placeholder();
    std::optional<QString> days;
    QString hourComponent = EdgeQuotaSummary::placeholder();
};

TimeTexts timeTexts(const QuotaWindow &window, Date at)
{
    TimeTexts texts;
    if (!window.resetsAt)
        return texts;
    const double r = window.resetsAt->timeIntervalSince(at);
    const double h = r / 3600.0;
    if (!std::isfinite(h) || !(h > 0))
        return texts;
    if (r < 60) {
        // Truncated seconds, at least 1: 0.4 s shows "1s", and 45.7 s shows "45s".
        texts.hours = wholeNumber(std::max(std::trunc(r), 1.0), QLatin1Char('s'));
        texts.hourComponent = texts.hours;
    } else if (r < 3600) {
        texts.hours = wholeNumber(std::trunc(r / 60.0), QLatin1Char('m'));
        texts.hourComponent = texts.hours;
    } else if (r < 86400) {
        texts.hours = oneDecimal(h, QLatin1Char('h'));
        // The tooltip keeps one decimal ("15.7h"). The short text rounds to tenths up to ten hours
        // ("3.4h") and to whole hours above that ("16h").
        texts.hourComponent = h <= 10 ? oneDecimal(std::max(roundedToTenths(h), 0.1), QLatin1Char('h'))
                                      : wholeNumber(std::max(std::round(h), 0.1), QLatin1Char('h'));
    } else {
        texts.hours = oneDecimal(roundedToTenths(r / 86400.0), QLatin1Char('d'));
        // From a day on, the days text carries the short value; timeText and VisibleState read it
        // there.
        texts.days = texts.hours;
        texts.hourComponent.clear();
    }
    return texts;
}

} // namespace

EdgeQuotaSummary::EdgeQuotaSummary(const ProviderState &provider, Date at)
    : hoursText(placeholder()), hourComponentText(placeholder()), percentText(placeholder())
{
    const QuotaWindow *chosen = chosenWindow(provider, at);
    if (!chosen)
        return;
    // The window is kept even after it has ended, so the tooltip can still name it.
    window = *chosen;
    // An ended window leaves the percent, the time texts and the pace at their placeholders.
    if (!isLive(*chosen, at))
        return;
    if (isMeasured(*chosen)) {
        remainingPercent = remaining(*chosen->usedPercent);
        // 26.5 left rounds to "27%".
        percentText = wholeNumber(std::round(*remainingPercent), QLatin1Char('%'));
    }
    TimeTexts texts = timeTexts(*chosen, at);
    hoursText = std::move(texts.hours);
    daysText = std::move(texts.days);
    hourComponentText = std::move(texts.hourComponent);
    pace = chosen->paceLevel(at);
}
