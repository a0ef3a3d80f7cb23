/*
 * Reads the rate_limits object of a get_usage answer into quota windows. Each table row names a
 * keyed window whose utilization must be a percentage. When the five-hour or weekly window is
 * still missing, the first entry of the matching kind in the limits array stands in for it. The
 * answer is rejected as unavailable without usable limits, and as invalid when no window results.
 */
#include "quota/ClaudeUsageParser.h"

#include "platform/Rfc3339.h"
#include "quota/ClaudeUsageError.h"
#include "quota/QuotaParser.h"

#include <QJsonArray>

namespace {

struct WindowRow
{
    const char *key;
    const char *name;
    double durationSeconds;
};

constexpr double fiveHours = 18000.0;
constexpr double oneWeek = 604800.0;

// Windows are appended in this order; the fallbacks below reuse rows 0 and 1 for their names, so
// those two must stay the five-hour and weekly rows.
constexpr WindowRow windowTable[] = {
    {"five_hour", "5小时额度", fiveHours},
    {"seven_day", "每周额度", oneWeek},
    {"seven_day_sonnet", "Sonnet · 每周额度", oneWeek},
    {"seven_day_opus", "Opus · 每周额度", oneWeek},
};

std::optional<double> percentage(const QJsonValue &value)
{
    const std::optional<double> number = QuotaParser::number(value);
    // Out-of-range values such as 101 or -1 drop the window instead of being clamped.
    if (!number || *number < 0.0 || *number > 100.0)
        return std::nullopt;
    return number;
}

bool hasWindow(const QList<QuotaWindow> &windows, const QString &id)
{
    return std::any_of(windows.cbegin(), windows.cend(), [&id](const QuotaWindow &w) { return w.id == id; });
}

// The window of the first "limits" element of `kind`, when its percent is usable.
std::optional<QuotaWindow> fallbackWindow(const QJsonObject &rateLimits, const QString &kind, const QString &id,
                                          const QString &name, double durationSeconds)
{
    const QJsonValue limits = rateLimits.value(QStringLiteral("limits"));
    if (!limits.isArray())
        return std::nullopt;
    const QJsonArray elements = limits.toArray();
    // A single non-object element discards the whole fallback, even when a valid entry of the kind
    // is present.
    for (const QJsonValue &element : elements) {
        if (!element.isObject())
            return std::nullopt;
    }
    for (const QJsonValue &element : elements) {
        const QJsonObject entry = element.toObject();
        // Only the first entry of the kind is considered: if its percent is unusable, later
        // entries of that kind are not tried.
        if (entry.isEmpty() || entry.value(QStringLiteral("kind")) != QJsonValue(kind))
            continue;
        const std::optional<double> percent = percentage(entry.value(QStringLiteral("percent")));
        if (!percent)
            return std::nullopt;
        return QuotaWindow {id,
                            name,
                            percent,
                            ClaudeUsageParser::date(entry.value(QStringLiteral("resets_at"))),
                            durationSeconds,
                            std::nullopt};
    }
    return std::nullopt;
}

} // namespace

ProviderState ClaudeUsageParser::parse(const QJsonObject &answer, Date capturedAt)
{
    const QJsonValue available = answer.value(QStringLiteral("rate_limits_available"));
    const QJsonValue rateLimitsValue = answer.value(QStringLiteral("rate_limits"));
    if (!available.isBool() || !available.toBool() || !rateLimitsValue.isObject())
        throw ClaudeUsageError(ClaudeUsageError::unavailable);
    const QJsonObject rateLimits = rateLimitsValue.toObject();

    ProviderState state;
    state.name = QStringLiteral("Claude · 实时");
    state.updatedAt = capturedAt;

    for (const WindowRow &row : windowTable) {
        const QString key = QString::fromLatin1(row.key);
        const QJsonValue entryValue = rateLimits.value(key);
        // An empty object counts as absent, so {} under a key adds no window.
        if (!entryValue.isObject() || entryValue.toObject().isEmpty())
            continue;
        const QJsonObject entry = entryValue.toObject();
        const std::optional<double> used = percentage(entry.value(QStringLiteral("utilization")));
        if (!used)
            continue;
        state.windows.append(QuotaWindow {key, QString::fromUtf8(row.name), used,
                                          date(entry.value(QStringLiteral("resets_at"))), row.durationSeconds,
                                          std::nullopt});
    }

    const QString fiveHourId = QStringLiteral("five_hour");
    if (!hasWindow(state.windows, fiveHourId)) {
        // Prepended so the five-hour window leads, as it would have from the table.
        if (auto window = fallbackWindow(rateLimits, QStringLiteral("session"), fiveHourId,
                                         QString::fromUtf8(windowTable[0].name), fiveHours))
            state.windows.prepend(*window);
    }
    const QString weeklyId = QStringLiteral("seven_day");
    if (!hasWindow(state.windows, weeklyId)) {
        // Appended after the keyed windows, for example after the Sonnet window when seven_day
        // itself was missing.
        if (auto window = fallbackWindow(rateLimits, QStringLiteral("weekly_all"), weeklyId,
                                         QString::fromUtf8(windowTable[1].name), oneWeek))
            state.windows.append(*window);
    }

    if (state.windows.isEmpty())
        throw ClaudeUsageError(ClaudeUsageError::invalidResponse);
    return state;
}

std::optional<Date> ClaudeUsageParser::date(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return Rfc3339::parse(value.toString());
}
