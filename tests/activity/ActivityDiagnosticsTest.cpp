/*
 * Checks the pure functions that turn quota and reset-news state into JSON diagnostic objects, and
 * those that build, bound and accept the JSON payload of a diagnostic request. Each test feeds
 * hand-made state with edge values, such as too many windows, an overlong id, percentages out of
 * range or NaN, a reference period of zero length, and payloads at and one byte past
 * maximumPayloadBytes. It then compares the exact JSON that comes out. The tests share no state,
 * and every function takes all its input, the current time included, as arguments.
 */
#include "activity/ActivityDiagnostics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace ActivityDiagnostics;

TEST(ActivityDiagnosticsTest, QuotaSnapshotKeepsTwelveWindowsAndClampsWhatRemains)
{
    ProviderState state;
    state.updatedAt = Date(1000.5);
    // The five used values cover above 100, below 0, absent, NaN and an ordinary 40.
    const std::optional<double> used[] = {120.0, -5.0, std::nullopt, std::numeric_limits<double>::quiet_NaN(), 40.0};
    for (int i = 0; i < 15; ++i) {
        QuotaWindow window;
        window.id = i == 0 ? QString(100, u'w') : QStringLiteral("window-%1").arg(i);
        // std::min(i, 4) gives every window from index 4 to 14 the last value, 40.
        window.usedPercent = used[std::min(i, 4)];
        window.resetsAt = i == 4 ? std::optional<Date>(Date(2000.0)) : std::nullopt;
        window.durationSeconds = i == 4 ? std::optional<double>(18000.0) : std::nullopt;
        state.windows.append(window);
    }
    const QJsonObject snapshot = quotaSnapshot(state);
    EXPECT_EQ(snapshot.value("updatedAt"), 1000.5);
    EXPECT_EQ(snapshot.value("isLoading"), false);
    const QJsonArray windows = snapshot.value("windows").toArray();
    // Only the first 12 of the 15 windows are kept, in their original order, so index 11 is still
    // window-11.
    ASSERT_EQ(windows.size(), 12);
    // The 100-character id comes back cut to its first 80 characters.
    EXPECT_EQ(windows.at(0).toObject().value("id"), QString(80, u'w'));
    EXPECT_EQ(windows.at(11).toObject().value("id"), "window-11");
    // remainingPercent is 100 minus used, clamped to 0..100. So 120 gives -20 and clamps to 0, -5
    // gives 105 and clamps to 100, and 40 gives 60. An absent or NaN used value gives null.
    const QJsonValue remaining[] = {0.0, 100.0, QJsonValue::Null, QJsonValue::Null, 60.0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(windows.at(i).toObject().value("remainingPercent"), remaining[i]) << i;
    // An absent used percent is written as an explicit null, not dropped.
    EXPECT_EQ(windows.at(2).toObject().value("usedPercent"), QJsonValue::Null);
    // Window 4 is the only one with a reset time and a duration, so it shows every key a window
    // can carry.
    EXPECT_EQ(windows.at(4).toObject(),
              (QJsonObject {{"id", "window-4"},
                            {"usedPercent", 40.0},
                            {"remainingPercent", 60.0},
                            {"resetsAt", 2000.0},
                            {"durationSeconds", 18000.0}}));
    // A default ProviderState has no updatedAt, and that gives null.
    EXPECT_EQ(quotaSnapshot(ProviderState()).value("updatedAt"), QJsonValue::Null);
}

TEST(ActivityDiagnosticsTest, ResetNewsSnapshot)
{
    ResetNewsState state;
    // Empty state gives false flags and null values, whatever the time.
    EXPECT_EQ(resetNewsSnapshot(state, Date(0)),
              (QJsonObject {{"canShowReference", false},
                            {"reference", QJsonValue::Null},
                            {"updatedAt", QJsonValue::Null},
                            {"isLoading", false},
                            {"sourceIsStale", false},
                            {"hasError", false}}));
    // Any message counts as an error, even one that is only blanks.
    state.message = QStringLiteral("  ");
    EXPECT_EQ(resetNewsSnapshot(state, Date(0)).value("hasError"), true);

    const double now = 1'800'000'000.0;
    state.message.reset();
    state.updatedAt = Date(now - 60);
    // The first two dates set the span used for the remaining share, from now - 100 to now + 300.
    state.reference = WebsiteResetReference(Date(now - 100), Date(now + 300), Date(now - 100), Date(now + 900),
                                            WebsiteResetReference::TargetKind::deadline, 80.0);
    // At now, 300 of the 400 seconds remain, which is the expected 75 percent.
    const QJsonObject snapshot = resetNewsSnapshot(state, Date(now));
    EXPECT_EQ(snapshot.value("canShowReference"), true);
    EXPECT_EQ(snapshot.value("reference").toObject(),
              (QJsonObject {{"kind", "deadline"},
                            {"confidence", WebsiteResetReference::rawValue(state.reference->confidence())},
                            {"confidencePercent", 80.0},
                            {"startAt", now - 100},
                            {"targetAt", now + 300},
                            {"remainingPercent", 75.0}}));

    // A reference that starts where it ends: all of it remains until then, none after.
    state.reference
        = WebsiteResetReference(Date(now), Date(now), Date(now), Date(now), WebsiteResetReference::TargetKind::center);
    const auto remainingAt = [&](double at) {
        return resetNewsSnapshot(state, Date(at)).value("reference").toObject().value("remainingPercent");
    };
    EXPECT_EQ(remainingAt(now - 1), 100.0);
    EXPECT_EQ(remainingAt(now), 100.0);
    EXPECT_EQ(remainingAt(now + 1), 0.0);
}

TEST(ActivityDiagnosticsTest, PayloadCarriesItsOwnKeysWithinTheCap)
{
    // The caller's schemaVersion 7 and version "x" are overwritten by the payload's own values (1
    // and the version argument), and observedAt is added. The keys come out sorted, in compact
    // JSON.
    const auto made = payload({{"schemaVersion", 7}, {"version", "x"}, {"claudeSource", "official"}}, Date(12.5),
                              QStringLiteral("0.7.0"));
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, R"({"claudeSource":"official","observedAt":12.5,"schemaVersion":1,"version":"0.7.0"})");
    // Even an empty object gets the three keys, and an observedAt of 1 is printed as an integer.
    EXPECT_EQ(payload({}, Date(1), "unknown"), R"({"observedAt":1,"schemaVersion":1,"version":"unknown"})");

    // Padded to exactly the cap, and one byte past it.
    const qsizetype overhead = payload({{"pad", ""}}, Date(1), "v")->size();
    // The overhead is the byte size with an empty pad, so a pad of maximumPayloadBytes - overhead
    // one-byte 'x' characters lands exactly on the cap.
    const auto exact = payload({{"pad", QString(maximumPayloadBytes - overhead, u'x')}}, Date(1), "v");
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), maximumPayloadBytes);
    EXPECT_TRUE(acceptsPayload(QString::fromUtf8(*exact)));
    // One byte over the cap and payload returns no value.
    EXPECT_FALSE(payload({{"pad", QString(maximumPayloadBytes - overhead + 1, u'x')}}, Date(1), "v"));
    // acceptsPayload applies the same cap: a single trailing blank after an exact-size payload is
    // refused.
    EXPECT_FALSE(acceptsPayload(QString::fromUtf8(*exact) + u' '));
}

TEST(ActivityDiagnosticsTest, RequestsAndAnswersThatAreIgnored)
{
    // An upper-case UUID without braces, 36 characters long, is accepted.
    EXPECT_TRUE(isRequestId(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()));
    EXPECT_FALSE(isRequestId("abc"));
    // The length alone is not enough: 36 characters that are not hex digits and dashes are
    // refused.
    EXPECT_FALSE(isRequestId(QString(36, u'z')));
    EXPECT_FALSE(isRequestId(QUuid::createUuid().toString())); // braces make 38
    // Any UUID text is an id, the nil one and lower-case ones included.
    EXPECT_TRUE(isRequestId("00000000-0000-0000-0000-000000000000"));
    EXPECT_TRUE(isRequestId("3f6c2a4e-8b1d-4c7e-9f20-5a1b3c4d5e6f"));
    // A payload is accepted only as a JSON object whose schemaVersion is the number 1.
    EXPECT_TRUE(acceptsPayload(R"({"schemaVersion":1})"));
    // Version 2, version as text, an array, truncated JSON and empty text are all refused.
    for (const char *text : {R"({"schemaVersion":2})", R"({"schemaVersion":"1"})", "[1]", "{", ""})
        EXPECT_FALSE(acceptsPayload(text)) << text;

    // The wait is clamped to 0.1..10 seconds, and NaN falls to the upper end.
    EXPECT_EQ(waitSeconds(0), 0.1);
    EXPECT_EQ(waitSeconds(5), 5.0);
    EXPECT_EQ(waitSeconds(60), 10.0);
    EXPECT_EQ(waitSeconds(std::nan("")), 10.0);
}
