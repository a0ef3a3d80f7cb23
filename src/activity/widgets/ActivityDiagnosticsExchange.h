#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace Notifications {
class Observer;
}

// Carries the activity diagnostics between processes of the user over the
// session bus: "--activity-status" asks, the running instance answers.
namespace ActivityDiagnosticsExchange {

// Builds the payload's content on the main thread at the moment a request is answered.
using Provider = std::function<QJsonObject()>;

// Answers the requests until it is destroyed. It listens from the start,
// before there is anything to answer with: a request that comes while there
// is no provider yet is held and answered once one is handed over.
class Responder final : public QObject
{
    Q_OBJECT

public:
    Responder(Provider provider, const QString &version);
    ~Responder() override;

    // Answers the held requests, and from now on every request.
    void setProvider(Provider provider);

private:
    void received(const QString &object);
    void answer(const QString &requestId);

    Provider m_provider;
    QString m_version;
    QStringList m_held;
    std::unique_ptr<Notifications::Observer> m_requests;
};

// Answers every request until the returned object is destroyed; returns once
// the bus passes the requests on to it. Without a provider, requests are held
// until Responder::setProvider(). The version text goes into each payload.
std::unique_ptr<Responder> installResponseHandler(Provider provider, const QString &version);

// Asks the running instance and waits at most `timeout` seconds (kept within
// 0.1 to 10), turning the event loop meanwhile; the payload text, or nothing.
// The request goes out again every half second with the same id, so an
// instance that starts listening while the reader waits still answers it.
// Needs a QCoreApplication.
std::optional<QString> readRunningApp(double timeout);

} // namespace ActivityDiagnosticsExchange
