/*
 * Decides where the panel's globe link leads and what its hover text says. destination() prefers
 * the news's source address when isOpenable accepts it, otherwise the website's page, and
 * websiteTooltip names that destination's host first.
 */
#include "panel/ResetNewsLink.h"

#include "panel/PanelTexts.h"
#include "reset_news/ResetNewsWebsite.h"

#include <QStringList>

namespace ResetNewsLink {

bool isOpenable(const QUrl &url)
{
    const QUrl site(ResetNewsWebsite::origin());
    // QUrl lower-cases scheme and host, so their comparison ignores case.
    return url.isValid() && url.scheme() == QLatin1String("https") && url.host() == site.host()
        && url.userInfo().isEmpty() && (url.port() == -1 || url.port() == 443);
}

QUrl destination(const ResetNewsState &state)
{
    if (state.sourceURL && isOpenable(*state.sourceURL))
        return *state.sourceURL;
    // The fallback page is returned without going through isOpenable.
    return ResetNewsWebsite::pageURL();
}

QString websiteTooltip(const ResetNewsState &state, Date now, const QTimeZone &timeZone)
{
    const QUrl target = destination(state);
    QStringList lines;
    lines.append(QStringLiteral("打开第三方公共重置消息：")
                 + (target.host().isEmpty() ? ResetNewsWebsite::hostName() : target.host()));
    if (state.updatedAt)
        lines.append(QStringLiteral("更新：") + PanelTexts::dateLabel(*state.updatedAt, timeZone));
    if (state.isLoading)
        lines.append(QStringLiteral("正在同步…"));
    if (state.message && !state.message->isEmpty())
        lines.append(*state.message);
    // The snapshot counts as out of date when flagged stale or once its expiry time is at or
    // before `now`.
    if (state.sourceIsStale || (state.expiresAt && !(*state.expiresAt > now)))
        lines.append(QStringLiteral("网站快照已过期 · 公共消息仅供参考"));
    return lines.join(QLatin1Char('\n'));
}

} // namespace ResetNewsLink
