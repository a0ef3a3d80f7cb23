/*
 * Supplies the user-facing message and the diagnostic name of each ClaudeUsageError case from one
 * table indexed by the case value.
 */
#include "quota/ClaudeUsageError.h"

namespace {

struct Texts
{
    const char *name;
    const char *message;
};

// Rows must stay in the enum's declaration order, because each case's integer value indexes this
// array; the static_assert below checks only the count.
constexpr Texts texts[] = {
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

static_assert(std::size(texts) == ClaudeUsageError::allCases.size());

} // namespace

QString ClaudeUsageError::message() const
{
    return QString::fromUtf8(texts[m_case].message);
}

QString ClaudeUsageError::name() const
{
    return QString::fromLatin1(texts[m_case].name);
}

const char *ClaudeUsageError::what() const noexcept
{
    // Returns the table's static string, so the pointer stays valid after the error object is
    // gone.
    return texts[m_case].name;
}
