/*
 * Decides whether an item's "source" object is acceptable: either an "observed" source when the
 * caller allows one, or a post by the one trusted author at a status address on one of four hosts.
 * splitUrl cuts the raw address text into scheme, a user-info flag, host and path without
 * normalising it, once strict QUrl parsing has accepted the text as an address at all. validSource
 * then compares those parts exactly and checks the post id in the path against the item's own id.
 */
#include "reset_news/ResetNewsParser.h"

#include <QStringList>
#include <QUrl>
#include <array>

// Checking who reports an event or a watch. Addresses are checked on their raw
// text: QUrl lower-cases scheme and host, and both must match exactly here.

namespace {

// Compared exactly, both as the source's author field and as the first path segment of the
// address.
const QString trustedAuthor = QStringLiteral("quillamere");
// Matched exactly and case-sensitively against the host after splitUrl has dropped any port.
const std::array<QLatin1String, 4> allowedHosts = {QLatin1String("x.com"), QLatin1String("www.x.com"),
                                                   QLatin1String("twitter.com"), QLatin1String("www.twitter.com")};

// The views point into the caller's string, so a RawUrl is only usable while that string lives;
// validSource keeps `text` alive for the whole check.
struct RawUrl
{
    QStringView scheme;
    bool hasUserInfo = false;
    QStringView host;
    QStringView path;
};

// Gives text.size() when no character matches, so left() with the result keeps the whole text.
qsizetype firstOf(QStringView text, QStringView characters)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (characters.contains(text[i]))
            return i;
    }
    return text.size();
}

// Splits an absolute address into the parts checked below, without any
// normalisation. Nothing when it is not an address at all.
std::optional<RawUrl> splitUrl(QStringView text)
{
    // QUrl is used only to reject; its parsed and normalised result is discarded and the splitting
    // below reads the original characters.
    if (text.isEmpty() || !QUrl(text.toString(), QUrl::StrictMode).isValid())
        return std::nullopt;
    // A colon at index 0 or no colon at all is refused, so the scheme is never empty.
    const qsizetype colon = text.indexOf(u':');
    if (colon <= 0)
        return std::nullopt;
    RawUrl url;
    url.scheme = text.left(colon);
    QStringView rest = text.mid(colon + 1);
    if (rest.startsWith(u"//")) {
        rest = rest.mid(2);
        // The authority ends at the first "/", "?" or "#"; with none of them, everything left is
        // authority and the path comes out empty.
        const qsizetype authorityEnd = firstOf(rest, u"/?#");
        QStringView authority = rest.left(authorityEnd);
        rest = rest.mid(authorityEnd);
        // The last "@" is taken, so with several of them the host is whatever follows the final
        // one; any user info makes validSource refuse.
        const qsizetype at = authority.lastIndexOf(u'@');
        if (at >= 0) {
            url.hasUserInfo = true;
            authority = authority.mid(at + 1);
        }
        // A bracketed host keeps its brackets: "[::1]:443" gives "[::1]". An unclosed bracket
        // leaves the whole authority as host.
        if (authority.startsWith(u'[')) {
            const qsizetype close = authority.indexOf(u']');
            url.host = close < 0 ? authority : authority.left(close + 1);
        } else {
            // The last colon starts a port, so "h:443" gives "h". Without "//" the host stays
            // empty and isAllowedHost fails.
            const qsizetype portColon = authority.lastIndexOf(u':');
            url.host = portColon < 0 ? authority : authority.left(portColon);
        }
    }
    // The path stops at a query or fragment: "/a/status/9?s=1" gives "/a/status/9".
    url.path = rest.left(firstOf(rest, u"?#"));
    return url;
}

bool isAllowedHost(QStringView host)
{
    for (const QLatin1String &allowed : allowedHosts) {
        if (host == allowed)
            return true;
    }
    return false;
}

} // namespace

bool ResetNewsParser::validSource(const QJsonObject &item, bool allowObserved)
{
    const QJsonValue sourceValue = item.value(QLatin1String("source"));
    if (!sourceValue.isObject())
        return false;
    const QJsonObject source = sourceValue.toObject();
    const QJsonValue type = source.value(QLatin1String("type"));
    // An observed source is accepted on its type alone; author and address are not checked.
    if (allowObserved && type.isString() && type.toString() == QLatin1String("observed"))
        return true;
    if (!type.isString() || type.toString() != QLatin1String("x_post"))
        return false;
    const QJsonValue author = source.value(QLatin1String("author"));
    if (!author.isString() || author.toString() != trustedAuthor)
        return false;
    const QJsonValue urlValue = source.value(QLatin1String("url"));
    if (!urlValue.isString())
        return false;
    const QString text = urlValue.toString();
    const std::optional<RawUrl> url = splitUrl(text);
    if (!url || url->scheme != QLatin1String("https") || url->hasUserInfo || !isAllowedHost(url->host))
        return false;

    // Exactly "/<author>/status/<post id>".
    const QString prefix = QLatin1Char('/') + trustedAuthor + QStringLiteral("/status/");
    // Raw, case-sensitive comparison, so a capitalised or percent-encoded author name fails.
    if (!url->path.startsWith(prefix))
        return false;
    const QStringView rawPostId = url->path.mid(prefix.size());
    // "/<author>/status/123" leaves "123"; "/<author>/status/123/photo" is refused for the slash
    // left in the rest.
    if (rawPostId.isEmpty() || rawPostId.contains(u'/'))
        return false;
    // Decoding only after the raw check catches "%2F", which turns into a slash here and is
    // refused below.
    const QString postId = QUrl::fromPercentEncoding(rawPostId.toUtf8());
    if (postId.contains(u'/'))
        return false;
    const QJsonValue id = item.value(QLatin1String("id"));
    // A string id must equal the decoded post id exactly; without one, any non-empty post id
    // passes.
    if (id.isString())
        return postId == id.toString();
    return !postId.isEmpty();
}
