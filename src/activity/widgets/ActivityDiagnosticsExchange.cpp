#include "activity/widgets/ActivityDiagnosticsExchange.h"

#include "activity/ActivityDiagnostics.h"
#include "platform/Date.h"
#include "platform/widgets/Notifications.h"

#include <QEventLoop>
#include <QTimer>
#include <QUuid>
#include <utility>

namespace {

// Requests held while there is nothing to answer with yet; more than a start
// can bring are dropped (the asker asks again).
constexpr qsizetype maximumHeldRequests = 64;
// How often the reader asks again while no answer has come.
constexpr int askAgainMs = 500;

} // namespace

ActivityDiagnosticsExchange::Responder::Responder(Provider provider, const QString &version)
    : m_provider(std::move(provider)), m_version(version),
      m_requests(std::make_unique<Notifications::Observer>(QString::fromLatin1(ActivityDiagnostics::requestName)))
{
    connect(m_requests.get(), &Notifications::Observer::posted, this, &Responder::received);
}

ActivityDiagnosticsExchange::Responder::~Responder() = default;

void ActivityDiagnosticsExchange::Responder::setProvider(Provider provider)
{
    m_provider = std::move(provider);
    if (!m_provider)
        return;
    for (const QString &requestId : std::exchange(m_held, {}))
        received(requestId);
}

void ActivityDiagnosticsExchange::Responder::received(const QString &object)
{
    if (!ActivityDiagnostics::isRequestId(object))
        return;
    if (!m_provider) {
        // The asker repeats its request with the same id: one answer will do.
        if (!m_held.contains(object) && m_held.size() < maximumHeldRequests)
            m_held.append(object);
        return;
    }
    // The payload is built after this callback returns, from the state as it is then.
    QMetaObject::invokeMethod(
        this, [this, object] { answer(object); }, Qt::QueuedConnection);
}

void ActivityDiagnosticsExchange::Responder::answer(const QString &requestId)
{
    const std::optional<QByteArray> payload = ActivityDiagnostics::payload(m_provider(), Date::now(), m_version);
    if (!payload)
        return;
    Notifications::post(QString::fromLatin1(ActivityDiagnostics::responseName), requestId,
                        {{QStringLiteral("payload"), QString::fromUtf8(*payload)}});
}

std::unique_ptr<ActivityDiagnosticsExchange::Responder>
ActivityDiagnosticsExchange::installResponseHandler(Provider provider, const QString &version)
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
                         // Each request sent may be answered: the first answer taken stands.
                         if (answer || !payload.isString() || !ActivityDiagnostics::acceptsPayload(payload.toString()))
                             return;
                         answer = payload.toString();
                         loop.quit();
                     });
    const auto ask = [&requestId] {
        return Notifications::post(QString::fromLatin1(ActivityDiagnostics::requestName), requestId);
    };
    if (!responses.isListening() || !ask())
        return std::nullopt;

    if (answer) // delivered while the request was being posted
        return answer;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(static_cast<int>(ActivityDiagnostics::waitSeconds(timeout) * 1000.0));
    // An instance that was still starting when the request went out did not
    // hear it: ask again until the answer comes or the wait is over.
    QTimer askAgain;
    QObject::connect(&askAgain, &QTimer::timeout, [&ask, &answer] {
        if (!answer)
            ask();
    });
    askAgain.start(askAgainMs);
    loop.exec();
    return answer;
}
