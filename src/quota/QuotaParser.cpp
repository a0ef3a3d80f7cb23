/*
 * Turns the Codex "account/rateLimits/read" result into quota windows. `chosenLimits` prefers the
 * "rateLimitsByLimitId" map, with "codex" first, and otherwise falls back to the single
 * "rateLimits" object. Each limit's "primary" and "secondary" objects become windows whose id is
 * "limitId.key". Each window is named by `lengthFor` from its duration, with a limit-name prefix
 * when there are several limits. `number` screens every numeric field, and `codexSnapshot` adds
 * the banked reset-credit count.
 */
#include "quota/QuotaParser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace {

using Limit = std::pair<QString, QJsonObject>;

// The sort key placed first and the id given to a single limit without a string "limitId".
const QString codexLimitId = QStringLiteral("codex");
// Longer windows are not plausible rate limits: treat them as unknown length.
constexpr double longestWindowMinutes = 525600;

// "codex" first, the rest by code point (not by UTF-16 unit).
bool limitComesBefore(const Limit &left, const Limit &right)
{
    // The "codex" limit comes before any other, and two "codex" entries never compare as less.
    if (left.first == codexLimitId || right.first == codexLimitId)
        return left.first == codexLimitId && right.first != codexLimitId;
    // Comparing code points puts U+10000 after U+E000. Comparing UTF-16 units would put it first,
    // since its leading surrogate is 0xD800.
    return left.first.toUcs4() < right.first.toUcs4();
}

// The map is used only when it is non-empty and every member is an object. A single non-object
// member discards the whole map and falls back to "rateLimits". If neither exists, the list is
// empty.
QList<Limit> chosenLimits(const QJsonObject &result)
{
    QList<Limit> limits;
    const QJsonValue byId = result.value(QStringLiteral("rateLimitsByLimitId"));
    if (byId.isObject()) {
        const QJsonObject members = byId.toObject();
        bool allObjects = !members.isEmpty();
        for (auto it = members.begin(); it != members.end() && allObjects; ++it) {
            allObjects = it.value().isObject();
            limits.append({it.key(), it.value().toObject()});
        }
        if (allObjects) {
            std::sort(limits.begin(), limits.end(), limitComesBefore);
            return limits;
        }
        limits.clear();
    }
    const QJsonValue single = result.value(QStringLiteral("rateLimits"));
    if (single.isObject()) {
        const QJsonObject limit = single.toObject();
        const QJsonValue limitId = limit.value(QStringLiteral("limitId"));
        limits.append({limitId.isString() ? limitId.toString() : codexLimitId, limit});
    }
    return limits;
}

struct WindowLength
{
    QString baseName;
    std::optional<double> durationSeconds;
};

// Missing, zero, negative or over-long durations give the generic primary or secondary name and no
// duration. Otherwise: 300 gives the hour name with 5, 90 the minute name with 90, 2880 the day
// name with 2, and 1500 the day name with 1. A fractional 30.5 is named as 30 minutes but lasts
// 1830 seconds.
WindowLength lengthFor(const QJsonValue &minutesValue, bool primary)
{
    const auto m = QuotaParser::number(minutesValue);
    if (!m || !(*m > 0) || *m > longestWindowMinutes)
        return {primary ? QStringLiteral("当前额度") : QStringLiteral("长期额度"), std::nullopt};
    const double seconds = *m * 60.0;
    // m lies in (0, 525600], so every cast below fits.
    const qint64 wholeMinutes = checkedIntegerCast<qint64>(std::trunc(*m)).value_or(0);
    // 10080 minutes is seven days; checked before the day rule, which would otherwise name it by
    // its day count.
    if (*m == 10080)
        return {QStringLiteral("每周额度"), seconds};
    if (*m >= 1440)
        return {QString::number(wholeMinutes / 1440) + QStringLiteral("天额度"), seconds};
    if (*m >= 60 && std::fmod(*m, 60.0) == 0)
        return {QString::number(wholeMinutes / 60) + QStringLiteral("小时额度"), seconds};
    return {QString::number(wholeMinutes) + QStringLiteral("分钟额度"), seconds};
}

} // namespace

// `isDouble` holds for every JSON number, so integers pass. NaN and infinities are rejected.
std::optional<double> QuotaParser::number(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double result = value.toDouble();
    if (!std::isfinite(result))
        return std::nullopt;
    return result;
}

QList<QuotaWindow> QuotaParser::codex(const QJsonObject &result)
{
    static const std::array<QString, 2> windowKeys {QStringLiteral("primary"), QStringLiteral("secondary")};
    const QList<Limit> limits = chosenLimits(result);
    QList<QuotaWindow> windows;
    for (const auto &[limitId, limit] : limits) {
        QString prefix;
        // A single limit, or the "codex" limit among several, gets no prefix. Others use their
        // "limitName" string or their id, followed by " · ".
        if (limits.size() >= 2 && limitId != codexLimitId) {
            const QJsonValue limitName = limit.value(QStringLiteral("limitName"));
            prefix = (limitName.isString() ? limitName.toString() : limitId) + QStringLiteral(" · ");
        }
        for (const QString &key : windowKeys) {
            const QJsonValue windowValue = limit.value(key);
            if (!windowValue.isObject())
                continue;
            const QJsonObject window = windowValue.toObject();
            const WindowLength length
                = lengthFor(window.value(QStringLiteral("windowDurationMins")), key == windowKeys[0]);
            QuotaWindow built;
            built.id = limitId + u'.' + key;
            built.name = prefix + length.baseName;
            built.usedPercent = number(window.value(QStringLiteral("usedPercent")));
            if (const auto resetsAt = number(window.value(QStringLiteral("resetsAt"))))
                built.resetsAt = Date::fromSeconds(*resetsAt);
            built.durationSeconds = length.durationSeconds;
            windows.append(built);
        }
    }
    return windows;
}

// The count is kept only when it is a non-negative whole number: 3.0 gives 3, while 2.5, -1 or a
// missing member leave it empty.
CodexAccountSnapshot QuotaParser::codexSnapshot(const QJsonObject &result)
{
    CodexAccountSnapshot snapshot;
    snapshot.windows = codex(result);
    const QJsonValue credits = result.value(QStringLiteral("rateLimitResetCredits"));
    if (credits.isObject()) {
        const auto n = number(credits.toObject().value(QStringLiteral("availableCount")));
        if (n && *n >= 0 && std::trunc(*n) == *n)
            snapshot.resetCreditCount = checkedIntegerCast<qint64>(*n);
    }
    return snapshot;
}
