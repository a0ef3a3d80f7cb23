#pragma once

#include "platform/Date.h"
#include "quota/QuotaTypes.h"
#include "reset_news/ResetNewsState.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

// The live state that a running instance hands to "--activity-status": the
// payload's form and checks, shared by both ends of the exchange
// (ActivityDiagnosticsExchange.h carries it between the processes).
namespace ActivityDiagnostics {

inline constexpr char requestName[] = "local.kavelin.activity-status.request";
inline constexpr char responseName[] = "local.kavelin.activity-status.response";
inline constexpr qsizetype maximumPayloadBytes = 32768;
inline constexpr int maximumWindows = 12;
inline constexpr qsizetype maximumWindowIdLength = 80;

QJsonObject quotaSnapshot(const ProviderState &state);
QJsonObject resetNewsSnapshot(const ResetNewsState &state, Date now);

// The provider's entries plus "schemaVersion", "version" and "observedAt"
// (these three win), compact with sorted keys; nothing when the text would
// exceed the size cap.
std::optional<QByteArray> payload(QJsonObject provided, Date observedAt, const QString &version);

// A request id: the 36-character text of a UUID.
bool isRequestId(const QString &object);
// An answer the reader takes: within the size cap, a JSON object of schema 1.
bool acceptsPayload(const QString &text);
// The reader's wait: the timeout kept within 0.1 to 10 seconds (10 when it is not a number).
double waitSeconds(double timeout);

} // namespace ActivityDiagnostics
