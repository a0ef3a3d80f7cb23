/*
 * Builds a compact JSON status body with a meta block, whose generation time is offset from `now`,
 * and a data block whose only filled entry is a strong, observed active watch that can optionally
 * carry a reset chance.
 */
#pragma once

#include "platform/Rfc3339.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <optional>

// A valid "/api/v1/status" body with an observed watch, generated the given
// number of seconds from `now`.
inline QByteArray statusBody(Date now, double generatedSecondsFromNow, std::optional<int> resetChancePercent = {})
{
    // The watch was observed ten minutes before `now` and expires fifty minutes after it, so `now`
    // always falls inside its span.
    QJsonObject watch {{"level", "strong"},
                       {"observed_at", Rfc3339::format(now.addingSeconds(-600))},
                       {"expires_at", Rfc3339::format(now.addingSeconds(3000))},
                       {"forecast_window", "within 1 hour"},
                       {"source", QJsonObject {{"type", "observed"}}}};
    // Without a percentage the key is left out entirely rather than written as null.
    if (resetChancePercent)
        watch.insert(QStringLiteral("reset_chance_percent"), *resetChancePercent);
    const QJsonObject document {
        {"meta",
         QJsonObject {{"api_version", "v1"},
                      {"generated_at", Rfc3339::format(now.addingSeconds(generatedSecondsFromNow))}}},
        {"data",
         QJsonObject {{"stats", QJsonObject {}},
                      {"latest_reset", QJsonValue::Null},
                      {"scheduled_reset", QJsonValue::Null},
                      {"active_watch", watch}}}};
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}
