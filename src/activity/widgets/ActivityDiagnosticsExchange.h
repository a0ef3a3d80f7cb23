#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// Carries the activity diagnostics between processes of the user over the
// session bus: "--activity-status" asks, the running instance answers.
namespace ActivityDiagnosticsExchange {

// Builds the payload's content on the main thread at the moment a request is answered.
using Provider = std::function<QJsonObject()>;

// Answers every request until the returned object is destroyed. The version
// text goes into each payload.
std::unique_ptr<QObject> installResponseHandler(Provider provider, const QString &version);

// Asks the running instance and waits at most `timeout` seconds (kept within
// 0.1 to 10), turning the event loop meanwhile; the payload text, or nothing.
// Needs a QCoreApplication.
std::optional<QString> readRunningApp(double timeout);

} // namespace ActivityDiagnosticsExchange
