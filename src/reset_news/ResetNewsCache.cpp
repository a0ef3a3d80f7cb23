/*
 * Holds the client's HTTP header rules and the in-memory cache that applies each website answer.
 * apply decides by status. 429 becomes a throttle delay from Retry-After. 304 reuses the cached
 * body. 200 parses a fresh body, and any other status is unavailable. The chosen document is
 * parsed with an expiry built from Cache-Control and Age. It then replaces the cache, clears it on
 * no-store, or is set aside when the cache holds a newer snapshot.
 */
#include "reset_news/ResetNewsCache.h"

#include "reset_news/ResetNewsParser.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace {

constexpr double defaultRetryDelay = 300.0;
constexpr double minimumRetryDelay = 60.0;
constexpr double maximumRetryDelay = 86400.0;
constexpr double defaultMaxAge = 60.0;
constexpr double maximumMaxAge = 86400.0;

// A plain decimal number. Surrounding white space is refused, which
// QString::toDouble would otherwise skip.
std::optional<double> decimalNumber(const QString &text)
{
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// Only spaces and tabs are stripped, unlike QString::trimmed, which also drops line breaks and
// other white space.
QString trimmedOfSpacesAndTabs(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t'))
        ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(start, end - start);
}

// "Sun, 06 Nov 1994 08:49:37 GMT". Qt's "zzz" means milliseconds, so the
// zone is matched by hand; HTTP dates are always in GMT.
std::optional<Date> httpDate(const QString &text)
{
    QString rest = text;
    if (rest.endsWith(QLatin1String(" GMT")) || rest.endsWith(QLatin1String(" UTC")))
        rest.chop(4);
    else
        return std::nullopt;
    QDateTime dateTime = QLocale::c().toDateTime(rest, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
    if (!dateTime.isValid())
        return std::nullopt;
    // The parsed fields already are the UTC wall clock; changing the spec relabels them without
    // shifting the time.
    dateTime.setTimeSpec(Qt::UTC);
    return Date::fromDateTime(dateTime);
}

} // namespace

double ResetNewsService::retryDelay(const std::optional<QString> &retryAfter, Date at)
{
    if (!retryAfter)
        return defaultRetryDelay;
    const QString text = retryAfter->trimmed();
    double delay = 0.0;
    // Delay-seconds is tried before an HTTP date. "120" gives 120, and "5" is raised to 60. A date
    // 10 minutes after `at` gives 600, while a past date gives a negative value that is raised to
    // 60. Unparseable or infinite text gives the 300 default.
    if (const std::optional<double> seconds = decimalNumber(text); seconds && std::isfinite(*seconds)) {
        delay = *seconds;
    } else if (const std::optional<Date> date = httpDate(text)) {
        delay = date->timeIntervalSince(at);
    } else {
        return defaultRetryDelay;
    }
    return std::clamp(delay, minimumRetryDelay, maximumRetryDelay);
}

double ResetNewsService::cacheLifetime(const std::optional<QString> &cacheControl, const std::optional<QString> &age)
{
    QStringList directives;
    if (cacheControl) {
        for (const QString &piece : cacheControl->toLower().split(QLatin1Char(','), Qt::SkipEmptyParts))
            directives.append(trimmedOfSpacesAndTabs(piece));
    }
    // Directives match only as whole lowercase entries, so "No-Cache" counts but "no-cache=foo"
    // does not.
    if (directives.contains(QLatin1String("no-store")) || directives.contains(QLatin1String("no-cache")))
        return 0.0;

    double maxAge = defaultMaxAge;
    const auto maxAgeDirective = std::find_if(directives.cbegin(), directives.cend(), [](const QString &directive) {
        return directive.startsWith(QLatin1String("max-age="));
    });
    if (maxAgeDirective != directives.cend()) {
        // Eight characters skip "max-age=" and quotes are dropped, so max-age="120" reads as 120.
        // A negative value passes here and ends as lifetime 0 below.
        QString value = maxAgeDirective->mid(8);
        value.remove(QLatin1Char('"'));
        const std::optional<double> seconds = decimalNumber(value);
        if (seconds && std::isfinite(*seconds))
            maxAge = std::min(*seconds, maximumMaxAge);
    }

    double ageSeconds = 0.0;
    if (age) {
        // An unusable or negative Age is ignored rather than refusing the answer.
        const std::optional<double> seconds = decimalNumber(*age);
        if (seconds && std::isfinite(*seconds) && *seconds >= 0.0)
            ageSeconds = *seconds;
    }
    // Example: max-age=120 with Age 30 gives 90 seconds. No max-age with Age 90 gives max(60 − 90,
    // 0) = 0.
    return std::max(maxAge - ageSeconds, 0.0);
}

bool ResetNewsService::isOlderSnapshot(const QJsonObject &newDocument, const QJsonObject &cached)
{
    const auto generatedAt = [](const QJsonObject &document) {
        return ResetNewsParser::date(
            document.value(QLatin1String("meta")).toObject().value(QLatin1String("generated_at")));
    };
    const std::optional<Date> newDate = generatedAt(newDocument);
    const std::optional<Date> cachedDate = generatedAt(cached);
    // An undated document on either side never counts as older, and equal dates do not either.
    return newDate && cachedDate && *newDate < *cachedDate;
}

bool ResetNewsService::isStaleWarning(const std::optional<QString> &warning)
{
    if (!warning)
        return false;
    // Only each entry's leading warn-code is looked at; the agent and text after it are ignored.
    for (const QString &entry : warning->split(QLatin1Char(','))) {
        const QString code = trimmedOfSpacesAndTabs(entry);
        if (code.startsWith(QLatin1String("110")) || code.startsWith(QLatin1String("111")))
            return true;
    }
    return false;
}

std::variant<ResetNewsState, ResetNewsError> ResetNewsCache::apply(const ResetNewsResponse &response, Date now)
{
    using namespace ResetNewsService;
    // Throttling is checked first, so a 429 never touches the cache whatever its body.
    if (response.statusCode == 429)
        return ResetNewsError::throttled(retryDelay(response.retryAfter, now));

    QJsonObject document;
    // A 304 with nothing cached falls through to unavailable.
    if (response.statusCode == 304 && m_cachedBody) {
        document = *m_cachedBody;
    } else if (response.statusCode == 200) {
        // The size cap applies before parsing, so an oversized body is never parsed.
        if (response.body.size() > maximumBodyBytes)
            return ResetNewsError::unavailable();
        QJsonParseError error;
        const QJsonDocument json = QJsonDocument::fromJson(response.body, &error);
        if (error.error != QJsonParseError::NoError || !json.isObject())
            return ResetNewsError::unavailable();
        document = json.object();
    } else {
        return ResetNewsError::unavailable();
    }

    // An answer without Cache-Control keeps the directive stored with the cache in force, so a
    // bare 304 inherits the earlier freshness rules.
    const std::optional<QString> controlInForce = response.cacheControl ? response.cacheControl : m_cacheControl;
    const Date expiry = now.addingSeconds(cacheLifetime(controlInForce, response.age));
    const bool stale = isStaleWarning(response.warning);
    const QTimeZone timeZone = m_timeZone();
    // The new document is parsed before the age comparison, so a structurally broken answer is
    // unavailable even when a good cached one exists.
    std::optional<ResetNewsState> state = ResetNewsParser::parse(document, now, expiry, stale, timeZone);
    if (!state)
        return ResetNewsError::unavailable();

    // A cache or mirror in front of the website may hand out an older
    // snapshot; keep showing the newer one, cache untouched.
    if (response.statusCode == 200 && m_cachedBody && isOlderSnapshot(document, *m_cachedBody)) {
        // The kept snapshot is re-parsed at `now` with its own stored expiry and stale flag, not
        // this answer's.
        std::optional<ResetNewsState> kept
            = ResetNewsParser::parse(*m_cachedBody, now, m_cachedExpiry, m_cachedIsStale, timeZone);
        if (!kept)
            return ResetNewsError::unavailable();
        return *kept;
    }

    // This is a substring test on the raw directive. The state is still shown, but the body, tag
    // and stored directive are all dropped.
    if (controlInForce && controlInForce->toLower().contains(QLatin1String("no-store"))) {
        clear();
        return *state;
    }

    // A sent tag always wins. A 304 without one keeps the old tag, and a 200 without one clears
    // it.
    m_etag = response.etag ? response.etag : (response.statusCode == 304 ? m_etag : std::nullopt);
    m_cachedBody = document;
    m_cacheControl = controlInForce;
    m_cachedExpiry = expiry;
    m_cachedIsStale = stale;
    return *state;
}

void ResetNewsCache::clear()
{
    m_cachedBody.reset();
    m_etag.reset();
    m_cacheControl.reset();
    m_cachedExpiry.reset();
}
