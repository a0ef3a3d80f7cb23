#pragma once

#include "platform/Date.h"
#include "reset_news/ResetNewsError.h"
#include "reset_news/ResetNewsState.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QTimeZone>
#include <functional>
#include <optional>
#include <variant>

// The pure rules of the website client, reachable without a network.
namespace ResetNewsService {

// Bodies longer than this are refused, counted after decompression.
inline constexpr qsizetype maximumBodyBytes = 0xFFFFF;

// Seconds to wait after a throttling reply, from its Retry-After header.
double retryDelay(const std::optional<QString> &retryAfter, Date at);
// How long an answer stays fresh, from its Cache-Control and Age headers.
double cacheLifetime(const std::optional<QString> &cacheControl, const std::optional<QString> &age);
// Whether `newDocument` was generated strictly before `cached`.
bool isOlderSnapshot(const QJsonObject &newDocument, const QJsonObject &cached);
// Whether a Warning header marks the answer as stale (warn codes 110 and 111).
bool isStaleWarning(const std::optional<QString> &warning);

} // namespace ResetNewsService

// One HTTP answer of the website, as far as the client reads it.
struct ResetNewsResponse final
{
    int statusCode = 0;
    QByteArray body;
    std::optional<QString> retryAfter;
    std::optional<QString> cacheControl;
    std::optional<QString> age;
    std::optional<QString> warning;
    std::optional<QByteArray> etag;
};

// The last accepted status document with its entity tag and freshness, and
// what each new answer does to it. Lives in memory only; a failed answer or
// an older snapshot leaves it as it was.
class ResetNewsCache final
{
public:
    // The zone of the date labels, asked at each answer: the user may change it while the program runs.
    using TimeZoneSource = std::function<QTimeZone()>;

    explicit ResetNewsCache(TimeZoneSource timeZone = &QTimeZone::systemTimeZone) : m_timeZone(std::move(timeZone)) { }
    explicit ResetNewsCache(QTimeZone fixed) : m_timeZone([fixed] { return fixed; }) { }

    // Sent back verbatim in If-None-Match.
    const std::optional<QByteArray> &etag() const { return m_etag; }
    const std::optional<QJsonObject> &cachedBody() const { return m_cachedBody; }
    const std::optional<QString> &cacheControl() const { return m_cacheControl; }
    const std::optional<Date> &cachedExpiry() const { return m_cachedExpiry; }
    bool cachedIsStale() const { return m_cachedIsStale; }

    // `now` is the time the answer arrived.
    std::variant<ResetNewsState, ResetNewsError> apply(const ResetNewsResponse &response, Date now);

private:
    void clear();

    TimeZoneSource m_timeZone;
    std::optional<QJsonObject> m_cachedBody;
    std::optional<QByteArray> m_etag;
    std::optional<QString> m_cacheControl;
    std::optional<Date> m_cachedExpiry;
    bool m_cachedIsStale = false;
};
