/*
 * Builds and checks the JSON that a running instance hands to the activity-status reader. Quota
 * and reset-news state become snapshot objects whose window lists and ids are cut to the header's
 * limits. payload stamps the schema fields onto the provider's object and refuses text over the
 * byte cap. The reader side uses isRequestId, acceptsPayload and waitSeconds to validate what it
 * sends and takes back.
 */
#include "activity/ActivityDiagnostics.h"

#include "platform/hook/UuidText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cmath>

namespace ActivityDiagnostics {

namespace {

// An absent value becomes JSON null rather than a missing key, so the reader sees the same keys
// every time.
QJsonValue optionalDate(const std::optional<Date> &date)
{
    return date ? QJsonValue(date->secondsSince1970()) : QJsonValue(QJsonValue::Null);
}

QJsonValue optionalNumber(const std::optional<double> &number)
{
    return number ? QJsonValue(*number) : QJsonValue(QJsonValue::Null);
}

double clampedPercent(double value)
{
    return std::clamp(value, 0.0, 100.0);
}

QJsonObject windowSnapshot(const QuotaWindow &window)
{
    QJsonValue remaining(QJsonValue::Null);
    // Derived only from a finite used percent: used 130 gives 100 − 130 = −30, clamped to 0; a
    // missing or non-finite value gives null.
    if (window.usedPercent && std::isfinite(*window.usedPercent))
        remaining = clampedPercent(100.0 - *window.usedPercent);
    return {
        {QStringLiteral("id"), window.id.left(maximumWindowIdLength)},
        {QStringLiteral("usedPercent"), optionalNumber(window.usedPercent)},
        {QStringLiteral("remainingPercent"), remaining},
        {QStringLiteral("resetsAt"), optionalDate(window.resetsAt)},
        {QStringLiteral("durationSeconds"), optionalNumber(window.durationSeconds)},
    };
}

QJsonObject referenceSnapshot(const WebsiteResetReference &reference, Date now)
{
    // The share of the start-to-target span still ahead of now, as a percent: start 0, target 100,
    // now 25 gives (100 − 25) / (100 − 0) · 100 = 75. When start, target and now are all equal,
    // 0/0 gives NaN, which is reported as 100.
    const double share = reference.referenceAt().timeIntervalSince(now)
        / reference.referenceAt().timeIntervalSince(reference.startAt()) * 100.0;
    return {
        {QStringLiteral("kind"), WebsiteResetReference::rawValue(reference.targetKind())},
        {QStringLiteral("confidence"), WebsiteResetReference::rawValue(reference.confidence())},
        {QStringLiteral("confidencePercent"), optionalNumber(reference.confidencePercent())},
        {QStringLiteral("startAt"), reference.startAt().secondsSince1970()},
        {QStringLiteral("targetAt"), reference.referenceAt().secondsSince1970()},
        {QStringLiteral("remainingPercent"), std::isnan(share) ? 100.0 : clampedPercent(share)},
    };
}

} // namespace

QJsonObject quotaSnapshot(const ProviderState &state)
{
    QJsonArray windows;
    // Only the first maximumWindows (12) windows are reported; any later ones are dropped.
    for (const QuotaWindow &window : state.windows.first(std::min<qsizetype>(state.windows.size(), maximumWindows)))
        windows.append(windowSnapshot(window));
    return {
        {QStringLiteral("updatedAt"), optionalDate(state.updatedAt)},
        {QStringLiteral("isLoading"), state.isLoading},
        {QStringLiteral("windows"), windows},
    };
}

QJsonObject resetNewsSnapshot(const ResetNewsState &state, Date now)
{
    return {
        {QStringLiteral("canShowReference"), state.canShowReference(now)},
        {QStringLiteral("reference"),
         state.reference ? QJsonValue(referenceSnapshot(*state.reference, now)) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("updatedAt"), optionalDate(state.updatedAt)},
        {QStringLiteral("isLoading"), state.isLoading},
        {QStringLiteral("sourceIsStale"), state.sourceIsStale},
        // Not trimmed: a message of blanks is still a message.
        {QStringLiteral("hasError"), state.message.has_value() && !state.message->isEmpty()},
    };
}

std::optional<QByteArray> payload(QJsonObject provided, Date observedAt, const QString &version)
{
    // insert replaces an existing key, which is how these three overwrite any entries of the same
    // name from the provider.
    provided.insert(QStringLiteral("schemaVersion"), 1);
    provided.insert(QStringLiteral("version"), version);
    provided.insert(QStringLiteral("observedAt"), observedAt.secondsSince1970());
    QByteArray bytes = QJsonDocument(provided).toJson(QJsonDocument::Compact);
    // The cap applies to the compact bytes, the exact text that is sent.
    if (bytes.size() > maximumPayloadBytes)
        return std::nullopt;
    return bytes;
}

bool isRequestId(const QString &object)
{
    return isUuidText(object.toUtf8().toStdString());
}

bool acceptsPayload(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    // Checked before parsing, so oversized text is never parsed at all.
    if (bytes.size() > maximumPayloadBytes)
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QJsonValue version = document.object().value(QLatin1String("schemaVersion"));
    // A document that is not an object yields an empty object, so the version is undefined and
    // fails; a version given as the string "1" fails too.
    return document.isObject() && version.isDouble() && version.toDouble() == 1.0;
}

double waitSeconds(double timeout)
{
    // std::clamp would return NaN unchanged, so it is caught first; infinities clamp to 0.1 or 10.
    if (std::isnan(timeout))
        return 10.0;
    return std::clamp(timeout, 0.1, 10.0);
}

} // namespace ActivityDiagnostics
