#pragma once

#include <QJsonObject>

class KavelinStore;

// What the running instance answers to "--activity-status": its Claude quota
// and query schedule, reset news and brand icons, read from the store on the
// main thread when a request comes in.
namespace ActivityDiagnosticsProvider {

// Empty without a store; "activity" only while the store has its activity store.
QJsonObject snapshot(const KavelinStore *store);

} // namespace ActivityDiagnosticsProvider
