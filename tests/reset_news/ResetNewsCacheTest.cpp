/*
 * Tests the reset-news cache together with ResetNewsService's static header helpers. The helpers
 * are retryDelay for Retry-After, cacheLifetime for Cache-Control and Age, isOlderSnapshot for
 * meta.generated_at, and isStaleWarning for Warning. SequenceOfAnswers sends one ResetNewsCache a
 * run of responses in order: each apply call either returns a ResetNewsState or a ResetNewsError,
 * and either updates or keeps the stored body, tag, control and expiry. Later steps rely on what
 * earlier steps stored. The last test changes TZ at run time to show that date labels follow the
 * zone in force at each apply.
 */
#include "reset_news/ResetNewsCache.h"

#include "platform/Rfc3339.h"

#include "reset_news/StatusDocument.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QLocale>
#include <ctime>

namespace {

// A fixed instant that all test bodies and expected expiries are measured from.
const Date now = *Rfc3339::parse(u"2026-12-14T12:00:00Z");

QByteArray statusBody(double generatedSecondsFromNow)
{
    return statusBody(now, generatedSecondsFromNow);
}

// Builds a 200 response with an optional Cache-Control and ETag; the Age and Warning fields stay
// unset.
ResetNewsResponse ok(const QByteArray &body, std::optional<QString> cacheControl = std::nullopt,
                     std::optional<QByteArray> etag = std::nullopt)
{
    ResetNewsResponse response;
    response.statusCode = 200;
    response.body = body;
    response.cacheControl = std::move(cacheControl);
    response.etag = std::move(etag);
    return response;
}

ResetNewsResponse status(int code)
{
    ResetNewsResponse response;
    response.statusCode = code;
    return response;
}

const ResetNewsState *state(const std::variant<ResetNewsState, ResetNewsError> &result)
{
    return std::get_if<ResetNewsState>(&result);
}

// Formats an HTTP date with English day and month names using the C locale; toDateTime is
// dereferenced because every date used here is representable.
QString httpDate(Date date)
{
    return QLocale::c().toString(*date.toDateTime(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")) + " GMT";
}

} // namespace

TEST(ResetNewsCacheTest, RetryDelay)
{
    // The delay is seconds or an HTTP date in GMT, measured from now and clamped to [60, 86 400].
    // Surrounding white space is allowed and fractions are kept. Anything unparsable, infinite or
    // in another zone gives the 300 s default, so 30 s becomes 60 s and a date 600 s in the past
    // also becomes 60 s.
    struct Case
    {
        const char *name;
        std::optional<QString> header;
        double expected;
    } cases[] = {
        {"no header", std::nullopt, 300.0},
        {"seconds", "120", 120.0},
        {"seconds with white space", " 120\r\n", 120.0},
        {"at least a minute", "30", 60.0},
        {"at most a day", "100000", 86400.0},
        {"fraction", "90.5", 90.5},
        {"word", "soon", 300.0},
        {"empty", "", 300.0},
        {"infinity", "inf", 300.0},
        {"date ahead", httpDate(now.addingSeconds(600)), 600.0},
        {"date past", httpDate(now.addingSeconds(-600)), 60.0},
        {"date far ahead", httpDate(now.addingSeconds(200000)), 86400.0},
        {"zone other than GMT", "Mon, 14 Dec 2026 12:10:00 PST", 300.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ResetNewsService::retryDelay(c.header, now), c.expected) << c.header.value_or("none").toStdString();
    }
}

TEST(ResetNewsCacheTest, CacheLifetime)
{
    // The lifetime is max-age minus Age, capped at 86 400 and floored at 0, and 60 s when there is
    // no usable max-age. For example, max-age=120 with Age 30 gives 90, and with Age 500 it gives
    // 0. A negative Age, or one with a leading space, is ignored, so 120 stays. Directive names
    // match in any case, and the first max-age wins. A quoted value is accepted, but spaces around
    // '=' are not. no-cache or no-store as whole words give 0.
    struct Case
    {
        const char *name;
        std::optional<QString> cacheControl;
        std::optional<QString> age;
        double expected;
    } cases[] = {
        {"no headers", std::nullopt, std::nullopt, 60.0},
        {"age subtracted", "max-age=120", "30", 90.0},
        {"quoted among others", "public, max-age=\"300\"", std::nullopt, 300.0},
        {"capped at a day", "max-age=999999", std::nullopt, 86400.0},
        {"not a number", "max-age=soon", std::nullopt, 60.0},
        {"older than the lifetime", "max-age=120", "500", 0.0},
        {"negative age", "max-age=120", "-5", 120.0},
        {"age with a space", "max-age=120", " 30", 120.0},
        {"first of repeated in upper case", "MAX-AGE=120 ,, max-age=10", std::nullopt, 120.0},
        {"no-cache in any case", "max-age=120, No-Cache", std::nullopt, 0.0},
        {"no-store in any case", "private, NO-STORE", std::nullopt, 0.0},
        {"longer word is not no-store", "no-store-please, max-age=30", std::nullopt, 30.0},
        {"spaces around the equals sign", "max-age = 30", std::nullopt, 60.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ResetNewsService::cacheLifetime(c.cacheControl, c.age), c.expected)
            << c.cacheControl.value_or("none").toStdString() << " / " << c.age.value_or("none").toStdString();
    }
}

TEST(ResetNewsCacheTest, SnapshotsAndWarnings)
{
    const auto doc = [](double seconds) { return QJsonDocument::fromJson(statusBody(seconds)).object(); };
    // A document counts as older only when its generated_at is strictly earlier. When either side
    // lacks a usable generated_at, the answer is false, so such a document is never treated as
    // older.
    EXPECT_TRUE(ResetNewsService::isOlderSnapshot(doc(-61), doc(-60)));
    EXPECT_FALSE(ResetNewsService::isOlderSnapshot(doc(-60), doc(-60)));
    EXPECT_FALSE(ResetNewsService::isOlderSnapshot(doc(-59), doc(-60)));
    EXPECT_FALSE(ResetNewsService::isOlderSnapshot(QJsonObject {}, doc(-60)));
    EXPECT_FALSE(ResetNewsService::isOlderSnapshot(doc(-61), QJsonObject {{"meta", 1}}));

    // Warning codes 110 and 111 count as stale wherever they appear in a comma-separated list;
    // other codes such as 214 do not.
    EXPECT_TRUE(ResetNewsService::isStaleWarning(QString("299 - \"x\", \t110 - \"Response is Stale\"")));
    EXPECT_TRUE(ResetNewsService::isStaleWarning(QString("111 proxy \"Revalidation Failed\"")));
    EXPECT_FALSE(ResetNewsService::isStaleWarning(QString("214 - \"Transformation Applied\"")));
    EXPECT_FALSE(ResetNewsService::isStaleWarning(std::nullopt));
}

TEST(ResetNewsCacheTest, SequenceOfAnswers)
{
    ResetNewsCache cache(QTimeZone::utc());

    // First answer: stored with its tag, control and expiry.
    ResetNewsResponse first = ok(statusBody(-60), QString("max-age=120"), QByteArray("\"v1\""));
    first.age = "30";
    auto result = cache.apply(first, now);
    ASSERT_TRUE(state(result));
    EXPECT_EQ(state(result)->expiresAt, now.addingSeconds(90));
    EXPECT_TRUE(state(result)->reference);
    EXPECT_EQ(cache.etag(), QByteArray("\"v1\""));
    EXPECT_EQ(cache.cacheControl(), QString("max-age=120"));
    EXPECT_EQ(cache.cachedExpiry(), now.addingSeconds(90));

    // Failures leave everything as it was.
    for (int code : {500, 404, 301, 204}) {
        EXPECT_EQ(std::get<ResetNewsError>(cache.apply(status(code), now)), ResetNewsError::unavailable()) << code;
    }
    EXPECT_EQ(std::get<ResetNewsError>(cache.apply(status(429), now)), ResetNewsError::throttled(300.0));
    for (const QByteArray &bad : {QByteArray("[1,2]"), QByteArray("{junk"), QByteArray("{}")})
        EXPECT_TRUE(std::holds_alternative<ResetNewsError>(cache.apply(ok(bad), now)));
    EXPECT_EQ(cache.etag(), QByteArray("\"v1\""));
    EXPECT_EQ(cache.cachedExpiry(), now.addingSeconds(90));

    // 304: the stored document at the new time, the stored tag kept, the
    // stored control applied again.
    const Date later = now.addingSeconds(100);
    // A 304 reuses the stored Cache-Control with no Age, so the expiry is later + 120 rather than
    // + 90.
    result = cache.apply(status(304), later);
    ASSERT_TRUE(state(result));
    EXPECT_EQ(state(result)->expiresAt, later.addingSeconds(120));
    EXPECT_EQ(cache.etag(), QByteArray("\"v1\""));
    EXPECT_EQ(cache.cachedExpiry(), later.addingSeconds(120));

    // A 304 with a new tag replaces it; a stale warning travels along.
    ResetNewsResponse revalidated = status(304);
    revalidated.etag = QByteArray("W/\"v2\"");
    revalidated.warning = "110 - \"stale\"";
    // The 110 warning marks the result and the cache as stale, and a stale result carries no
    // reference.
    result = cache.apply(revalidated, later);
    ASSERT_TRUE(state(result));
    EXPECT_TRUE(state(result)->sourceIsStale);
    EXPECT_FALSE(state(result)->reference);
    EXPECT_EQ(cache.etag(), QByteArray("W/\"v2\""));
    EXPECT_TRUE(cache.cachedIsStale());

    // An older snapshot is dropped: the stored document is shown with its
    // own expiry and stale flag, and the cache stays as it was.
    const Date expiryBefore = *cache.cachedExpiry();
    // The incoming generated_at is 61 s ago against the stored 60 s ago, so the stored document
    // wins with its own expiry, and its stale flag is still set from the warning above.
    result = cache.apply(ok(statusBody(-61), QString("max-age=5"), QByteArray("\"old\"")), later);
    ASSERT_TRUE(state(result));
    EXPECT_EQ(state(result)->expiresAt, expiryBefore);
    EXPECT_TRUE(state(result)->sourceIsStale);
    EXPECT_EQ(state(result)->updatedAt, now.addingSeconds(-60));
    EXPECT_EQ(cache.etag(), QByteArray("W/\"v2\""));

    // An equal snapshot counts as new; a 200 without a tag drops the tag.
    result = cache.apply(ok(statusBody(-60)), later);
    ASSERT_TRUE(state(result));
    EXPECT_FALSE(cache.etag());
    EXPECT_EQ(cache.cacheControl(), QString("max-age=120"));
    EXPECT_FALSE(cache.cachedIsStale());

    // no-cache: expiry now, no reference, still stored.
    result = cache.apply(ok(statusBody(-50), QString("no-cache")), later);
    ASSERT_TRUE(state(result));
    EXPECT_EQ(state(result)->expiresAt, later);
    EXPECT_FALSE(state(result)->reference);
    EXPECT_TRUE(cache.cachedBody());

    // no-store anywhere in the value clears the cache but still answers.
    result = cache.apply(ok(statusBody(-40), QString("private, No-Store, max-age=60"), QByteArray("\"x\"")), later);
    ASSERT_TRUE(state(result));
    EXPECT_FALSE(state(result)->reference);
    EXPECT_FALSE(cache.cachedBody());
    EXPECT_FALSE(cache.etag());
    EXPECT_FALSE(cache.cacheControl());
    EXPECT_FALSE(cache.cachedExpiry());
    EXPECT_EQ(std::get<ResetNewsError>(cache.apply(status(304), later)), ResetNewsError::unavailable());

    // With nothing stored, the default lifetime applies.
    result = cache.apply(ok(statusBody(-30)), later);
    ASSERT_TRUE(state(result));
    EXPECT_EQ(state(result)->expiresAt, later.addingSeconds(60));
}

TEST(ResetNewsCacheTest, BodySizeLimit)
{
    ResetNewsCache cache(QTimeZone::utc());
    QByteArray body = statusBody(-60);
    // Pads the body with trailing spaces up to exactly maximumBodyBytes; the JSON parser ignores
    // the white space.
    body.append(QByteArray(ResetNewsService::maximumBodyBytes - body.size(), ' '));
    ASSERT_EQ(body.size(), 1048575);
    EXPECT_TRUE(state(cache.apply(ok(body), now)));
    // One byte over the limit is rejected as unavailable, so the limit is inclusive.
    body.append(' ');
    EXPECT_EQ(std::get<ResetNewsError>(cache.apply(ok(body), now)), ResetNewsError::unavailable());
}

TEST(ResetNewsCacheTest, DateLabelsFollowTheTimeZoneInForceAtEachAnswer)
{
    QJsonObject document = QJsonDocument::fromJson(statusBody(-60)).object();
    QJsonObject data = document.value(QStringLiteral("data")).toObject();
    // A latest reset announced at 10:30 UTC with an observed source gives the "observed" headline
    // with a date label.
    data.insert(QStringLiteral("latest_reset"),
                QJsonObject {{"id", "r1"},
                             {"reset_type", "regular"},
                             {"announced_at", "2026-12-14T10:30:00Z"},
                             {"source", QJsonObject {{"type", "observed"}}}});
    document.insert(QStringLiteral("data"), data);
    const QByteArray body = QJsonDocument(document).toJson(QJsonDocument::Compact);

    // The user changes the zone while the program runs.
    TestSupport::ScopedEnvironment zone("TZ", QByteArray("UTC"));
    ::tzset();
    // The default-constructed cache reads the zone when each response is applied, not at
    // construction.
    ResetNewsCache cache;
    const auto first = cache.apply(ok(body), now);
    ASSERT_TRUE(state(first));
    EXPECT_EQ(state(first)->headline, QStringLiteral("网站观察到全局重置 · 12/14 10:30"));

    qputenv("TZ", "Asia/Shanghai");
    ::tzset();
    // The 304 re-renders the stored document under the new zone, so 10:30 UTC becomes 18:30 at
    // UTC+8.
    const auto second = cache.apply(status(304), now);
    ASSERT_TRUE(state(second));
    EXPECT_EQ(state(second)->headline, QStringLiteral("网站观察到全局重置 · 12/14 18:30"));
}
