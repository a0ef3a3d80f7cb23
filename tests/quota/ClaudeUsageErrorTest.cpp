/*
 * Pins each ClaudeUsageError case in allCases to its position, its name (which what() returns too)
 * and its user message, and checks that the ten cases hash and compare as distinct values.
 */
#include "quota/ClaudeUsageError.h"

#include <gtest/gtest.h>

#include <QSet>

TEST(ClaudeUsageErrorTest, CasesKeepTheirOrderNamesAndTexts)
{
    const char *expected[][2] = {
        {"executableMissing", "未找到 Claude Code · 请先安装官方命令行工具"},
        {"timedOut", "Claude 额度查询超时 · 将自动重试"},
        {"unavailable", "Claude 暂未返回实时额度 · 请检查网络或现有登录"},
        {"invalidResponse", "当前 Claude Code 未返回可解析的实时额度"},
        {"rateLimited", "Claude 查询频率受限 · 稍后自动重试"},
        {"unconfirmed", "未确认 Claude 服务端更新 · 将自动重试"},
        {"serviceRejected", "Claude 用量接口暂时拒绝查询 · 稍后自动重试"},
        {"endpointUnavailable", "Claude 用量接口暂时无响应 · 将自动重试"},
        {"signedOut", "Claude Code 登录已失效 · 请重新登录"},
        {"noSubscriptionLimits", "Claude Code 当前登录不含订阅额度 · 请用 Pro/Max 等订阅账号登录"},
    };
    // A case added to allCases without a matching row here fails this size check first.
    ASSERT_EQ(std::size(expected), ClaudeUsageError::allCases.size());
    QSet<ClaudeUsageError> seen;
    for (size_t i = 0; i < std::size(expected); ++i) {
        const ClaudeUsageError error(ClaudeUsageError::allCases[i]);
        EXPECT_EQ(static_cast<size_t>(error.value()), i);
        EXPECT_EQ(error.name(), QString::fromLatin1(expected[i][0]));
        EXPECT_STREQ(error.what(), expected[i][0]);
        EXPECT_EQ(error.message(), QString::fromUtf8(expected[i][1]));
        seen.insert(error);
    }
    // Ten entries in the QSet show that no two cases compare equal.
    EXPECT_EQ(seen.size(), 10);
    EXPECT_TRUE(ClaudeUsageError(ClaudeUsageError::timedOut) == ClaudeUsageError::timedOut);
}
