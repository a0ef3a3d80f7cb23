// Both ends of the exchange in one process, over a session bus of its own.
#include "activity/widgets/ActivityDiagnosticsExchange.h"
#include "activity/ActivityDiagnostics.h"
#include "platform/widgets/Notifications.h"
#include "support/PrivateSessionBusTest.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

class ActivityDiagnosticsExchangeTest : public PrivateSessionBusTest
{
};

} // namespace

// A responder and a reader in one process: the reader's request must reach the handler and come
// back as one JSON payload.
TEST_F(ActivityDiagnosticsExchangeTest, TheRunningInstanceAnswersWithTheProvidersEntries)
{
    int calls = 0;
    const auto responder = ActivityDiagnosticsExchange::installResponseHandler(
        [&calls] {
            ++calls;
            return QJsonObject {{"claudeSource", "statusline"}, {"schemaVersion", 9}};
        },
        QStringLiteral("0.7.0"));
    const std::optional<QString> answer = ActivityDiagnosticsExchange::readRunningApp(5.0);
    ASSERT_TRUE(answer);
    const QJsonObject payload = QJsonDocument::fromJson(answer->toUtf8()).object();
    EXPECT_EQ(payload.value("claudeSource"), "statusline");
    // The provider returned 9, yet the payload says 1: the exchange sets the schema version and
    // adds the version and time fields itself.
    EXPECT_EQ(payload.value("schemaVersion"), 1);
    EXPECT_EQ(payload.value("version"), "0.7.0");
    EXPECT_TRUE(payload.value("observedAt").isDouble());
    EXPECT_GE(calls, 1);
}

// The reader must keep repeating its request until an answer comes from a responder that has a
// provider.
TEST_F(ActivityDiagnosticsExchangeTest, ARequestMadeWhileTheInstanceStartsIsAnsweredFromItsStore)
{
    // The instance starts listening only after the first request went out,
    // and has its store (the provider) only at the third.
    std::unique_ptr<ActivityDiagnosticsExchange::Responder> responder;
    Notifications::Observer requests(QString::fromLatin1(ActivityDiagnostics::requestName));
    int seen = 0;
    QObject::connect(&requests, &Notifications::Observer::posted, [&] {
        ++seen;
        // The first request triggers the install, so that request is sent before anyone listens.
        if (seen == 1)
            responder = ActivityDiagnosticsExchange::installResponseHandler({}, QStringLiteral("0.7.0"));
        else if (seen == 3)
            responder->setProvider([] { return QJsonObject {{"claudeSource", "official"}}; });
    });
    const std::optional<QString> answer = ActivityDiagnosticsExchange::readRunningApp(5.0);
    ASSERT_TRUE(answer);
    // At least three requests went out, and the answer taken carries the provider's entry set at
    // the third.
    EXPECT_GE(seen, 3);
    EXPECT_EQ(QJsonDocument::fromJson(answer->toUtf8()).object().value("claudeSource"), "official");
}

TEST_F(ActivityDiagnosticsExchangeTest, AnAnswerOfAnotherSchemaIsNotTaken)
{
    // A stranger on the bus answers every request with a payload of schema 2.
    Notifications::Observer requests(QString::fromLatin1(ActivityDiagnostics::requestName));
    // Every request gets a reply at once, but with a schema the reader must refuse.
    QObject::connect(&requests, &Notifications::Observer::posted, [](const QString &object) {
        Notifications::post(QString::fromLatin1(ActivityDiagnostics::responseName), object,
                            {{"payload", R"({"schemaVersion":2})"}});
    });
    QElapsedTimer clock;
    clock.start();
    // A refused reply does not end the wait early: the reader runs out its half second and returns
    // nothing. 450 ms leaves room for timer slack.
    EXPECT_EQ(ActivityDiagnosticsExchange::readRunningApp(0.5), std::nullopt);
    EXPECT_GE(clock.elapsed(), 450);
}
