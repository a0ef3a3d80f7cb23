/*
 * Checks the globe link of the reset-news panel: which URLs may be opened, which address a
 * ResetNewsState leads to, and the tooltip built from a state at a fixed moment. The fixture pins
 * TZ to the Shanghai zone so that times format the same way on any machine. Each tooltip case
 * starts from a default state, applies one change and compares the result with its expected lines
 * joined by newlines.
 */
#include "panel/ResetNewsLink.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <time.h>

namespace {

// 2024-05-14 02:30:00 UTC, 10:30 in Shanghai.
constexpr double base = 1715653800.0;
// A fixed Date rather than the real clock, so the tooltip times and the expiry comparisons give
// the same result on every run.
const Date now(base);

class ResetNewsLinkTest : public ::testing::Test
{
protected:
    // Members are built before SetUp runs, so tzset here sees the TZ value that `zone` has already
    // set.
    void SetUp() override { tzset(); }
    void TearDown() override { tzset(); }
    TestSupport::ScopedEnvironment zone {"TZ", QByteArray("Asia/Shanghai")};
};

} // namespace

TEST_F(ResetNewsLinkTest, OpensOnlyTheWebsitesOwnPagesOverHttps)
{
    // Accepted: https to the exact host in any letter case, on the default port or an explicit
    // 443. Rejected: plain http, any other port, user info, a host that only begins with the right
    // name, other hosts and schemes, and a relative path.
    const struct
    {
        const char *url;
        bool openable;
    } cases[] = {
        {"https://reset-status.kavelin.app/zh-CN", true},
        {"HTTPS://Reset-Status.Kavelin.App/news/42", true},
        {"https://reset-status.kavelin.app:443/zh-CN", true},
        {"http://reset-status.kavelin.app/zh-CN", false},
        {"https://reset-status.kavelin.app:8443/zh-CN", false},
        {"https://user@reset-status.kavelin.app/zh-CN", false},
        {"https://reset-status.kavelin.app.evil.example/zh-CN", false},
        {"https://news.example.org/zh-CN", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"/zh-CN", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ResetNewsLink::isOpenable(QUrl(QString::fromLatin1(c.url))), c.openable) << c.url;

    ResetNewsState state;
    // A default state has no sourceURL, so destination falls back to the website's zh-CN page.
    EXPECT_EQ(ResetNewsLink::destination(state), QUrl(QStringLiteral("https://reset-status.kavelin.app/zh-CN")));
    state.sourceURL = QUrl(QStringLiteral("https://reset-status.kavelin.app/news/42"));
    // An openable sourceURL is returned unchanged.
    EXPECT_EQ(ResetNewsLink::destination(state), *state.sourceURL);
    // Another site's address is not followed: the globe leads to the website itself.
    state.sourceURL = QUrl(QStringLiteral("https://news.example.org/zh-CN"));
    EXPECT_EQ(ResetNewsLink::destination(state), QUrl(QStringLiteral("https://reset-status.kavelin.app/zh-CN")));
}

TEST_F(ResetNewsLinkTest, TooltipLines)
{
    const QString source = QStringLiteral("打开第三方公共重置消息：reset-status.kavelin.app");
    const QString stale = QStringLiteral("网站快照已过期 · 公共消息仅供参考");
    // Builds a default ResetNewsState, lets the lambda change it, and renders the tooltip at the
    // fixed `now`.
    const auto with = [](auto change) {
        ResetNewsState state;
        change(state);
        return ResetNewsLink::websiteTooltip(state, now);
    };
    const struct
    {
        const char *name;
        QString tooltip;
        QStringList lines;
    } cases[] = {
        {"source only", with([](ResetNewsState &) {}), {source}},
        {"updated and loading",
         with([](ResetNewsState &s) {
             // This is 600 seconds before the 10:30 local base, so the update line shows 10:20. A
             // null message adds no line, and isLoading adds the syncing line after the update
             // line.
             s.updatedAt = now.addingSeconds(-600);
             s.isLoading = true;
             s.message = QString();
         }),
         {source, QStringLiteral("更新：05/14 10:20"), QStringLiteral("正在同步…")}},
        {"message",
         with([](ResetNewsState &s) { s.message = QStringLiteral("公共重置信息暂不可用 · 稍后自动重试"); }),
         {source, QStringLiteral("公共重置信息暂不可用 · 稍后自动重试")}},
        {"expired", with([](ResetNewsState &s) { s.expiresAt = now; }), {source, stale}},
        {"not yet expired", with([](ResetNewsState &s) { s.expiresAt = now.addingSeconds(1); }), {source}},
        {"stale source",
         with([](ResetNewsState &s) {
             // An expiry one second ahead adds nothing on its own, as the case above shows, but
             // sourceIsStale still adds the stale line.
             s.expiresAt = now.addingSeconds(1);
             s.sourceIsStale = true;
         }),
         {source, stale}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing against the joined list checks the order of the lines and also that no extra
        // line appears.
        EXPECT_EQ(c.tooltip, c.lines.join(QLatin1Char('\n')));
    }
}
