#pragma once

#include <QString>

#include <array>
#include <exception>

// Why a Claude Code usage read failed. Thrown as it stands by the probe and
// the parser; `message()` is the text shown to the user, `name()` the case
// name used in diagnostics.
class ClaudeUsageError final : public std::exception
{
public:
    enum Case {
        executableMissing,
        timedOut,
        unavailable,
        invalidResponse,
        rateLimited,
        unconfirmed,
        serviceRejected,
        endpointUnavailable,
        signedOut,
        noSubscriptionLimits,
    };

    // Every case, in declaration order.
    static constexpr std::array<Case, 10> allCases = {
        executableMissing, timedOut,        unavailable,         invalidResponse, rateLimited,
        unconfirmed,       serviceRejected, endpointUnavailable, signedOut,       noSubscriptionLimits,
    };

    ClaudeUsageError(Case value) : m_case(value) { }

    constexpr Case value() const { return m_case; }
    QString message() const;
    QString name() const;
    const char *what() const noexcept override;

    constexpr bool operator==(const ClaudeUsageError &other) const { return m_case == other.m_case; }
    constexpr bool operator==(Case other) const { return m_case == other; }

private:
    Case m_case;
};

inline size_t qHash(const ClaudeUsageError &error, size_t seed = 0) noexcept
{
    return static_cast<size_t>(error.value()) ^ seed;
}
