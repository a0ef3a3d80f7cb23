#include "activity/widgets/ActivityDiagnosticsExchange.h"

#include "activity/ActivityDiagnostics.h"
#include "platform/Date.h"
#include "platform/widgets/Notifications.h"

#include <QEventLoop>
#include <QTimer>
#include <QUuid>

namespace {

class Responder final : public QObject
{
public:
    Responder(ActivityDiagnosticsExchange::Provider provider, const QString &version)
        : m_provider(std::move(provider)), m_version(version),
          m_requests(QString::fromLatin1(ActivityDiagnostics::requestName), this)
    {
        connect(&m_requests, &Notifications::Observer::posted, this, &Responder::received);
    }

private:
    void received(const QString &object)
    {
        if (!ActivityDiagnostics::isRequestId(object))
            return;
        // The payload is built after this callback returns, from the state as it is then.
        QMetaObject::invokeMethod(
            this, [this, object] { answer(object); }, Qt::QueuedConnection);
    }

    void answer(const QString &requestId)
    {
        const std::optional<QByteArray> payload
            = ActivityDiagnostics::payload(m_provider ? m_provider() : QJsonObject(), Date::now(), m_version);
        if (!payload)
            return;
        Notifications::post(QString::fromLatin1(ActivityDiagnostics::responseName), requestId,
                            {{QStringLiteral("payload"), QString::fromUtf8(*payload)}});
    }

    ActivityDiagnosticsExchange::Provider m_provider;
    QString m_version;
    Notifications::Observer m_requests;
};

} // namespace

std::unique_ptr<QObject> ActivityDiagnosticsExchange::installResponseHandler(Provider provider, const QString &version)
{
    return std::make_unique<Responder>(std::move(provider), version);
}

std::optional<QString> ActivityDiagnosticsExchange::readRunningApp(double timeout)
{
    const QString requestId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    std::optional<QString> answer;
    QEventLoop loop;
    // Listening starts before the request goes out, so no answer can be missed.
    Notifications::Observer responses(QString::fromLatin1(ActivityDiagnostics::responseName));
    responses.setObjectFilter(requestId);
    QObject::connect(&responses, &Notifications::Observer::posted,
                     [&answer, &loop](const QString &, const QJsonObject &userInfo) {
                         const QJsonValue payload = userInfo.value(QLatin1String("payload"));
                         if (!payload.isString() || !ActivityDiagnostics::acceptsPayload(payload.toString()))
                             return;
                         answer = payload.toString();
                         loop.quit();
                     });
    if (!responses.isListening()
        || !Notifications::post(QString::fromLatin1(ActivityDiagnostics::requestName), requestId))
        return std::nullopt;

    if (answer) // delivered while the request was being posted
        return answer;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(static_cast<int>(ActivityDiagnostics::waitSeconds(timeout) * 1000.0));
    loop.exec();
    return answer;
}
