/*
 * Builds the Claude provider state from a status-line snapshot. The snapshot's "capturedAt"
 * becomes the update time, and each known window found under "rateLimits" becomes one QuotaWindow,
 * in the table's order. The table supplies each window's display name and cycle length; the
 * snapshot supplies only usage and reset time. With no window at all, the state carries a waiting
 * message instead; otherwise a true "conservative" flag adds a note.
 */
#include "quota/QuotaParserClaude.h"

#include <array>

namespace {

struct WindowRow
{
    const char *key;
    const char *name;
    std::optional<double> durationSeconds;
};

// Table order is output order. spend_limit has no cycle length, so its timeRemainingPercent is
// always empty and its paceLevel always unknown.
const std::array<WindowRow, 3> windowRows = {{
    {"five_hour", "5小时额度", 18000.0},
    {"seven_day", "每周额度", 604800.0},
    {"spend_limit", "支出额度", std::nullopt},
}};

// "rateLimits" counts only as an object whose members are all objects: one
// stray member means the bridge wrote something else, so no window is trusted.
QJsonObject rateLimits(const QJsonObject &snapshot)
{
    const QJsonValue value = snapshot.value(QStringLiteral("rateLimits"));
    if (!value.isObject())
        return {};
    const QJsonObject limits = value.toObject();
    for (auto it = limits.begin(); it != limits.end(); ++it) {
        if (!it->isObject())
            return {};
    }
    return limits;
}

std::optional<Date> date(const QJsonValue &value)
{
    // The number is taken as the Date's seconds value; anything number() rejects gives no date.
    if (const std::optional<double> seconds = QuotaParser::number(value))
        return Date(*seconds);
    return std::nullopt;
}

} // namespace

ProviderState QuotaParser::claude(const QJsonObject &snapshot)
{
    ProviderState state;
    state.name = QStringLiteral("Claude Code");
    state.updatedAt = date(snapshot.value(QStringLiteral("capturedAt")));
    const QJsonObject limits = rateLimits(snapshot);
    for (const WindowRow &row : windowRows) {
        const QString key = QString::fromLatin1(row.key);
        // A key that is absent, or whose section rateLimits refused, is skipped rather than shown
        // as an empty window.
        if (!limits.contains(key))
            continue;
        const QJsonObject window = limits.value(key).toObject();
        QuotaWindow quotaWindow;
        quotaWindow.id = key;
        quotaWindow.name = QString::fromUtf8(row.name);
        quotaWindow.durationSeconds = row.durationSeconds;
        // Missing members stay empty optionals, and the percentage is kept unclamped.
        quotaWindow.usedPercent = QuotaParser::number(window.value(QStringLiteral("used_percentage")));
        quotaWindow.resetsAt = date(window.value(QStringLiteral("resets_at")));
        state.windows.append(quotaWindow);
    }
    // The conservative note is only set when there are windows; the waiting message takes
    // precedence.
    if (state.windows.isEmpty())
        state.message = QStringLiteral("等待 Claude Code 回复后同步订阅额度");
    else if (snapshot.value(QStringLiteral("conservative")).toBool(false))
        state.message = QStringLiteral("已保留同一窗口较高使用量 · 等待后续回复确认");
    return state;
}
