#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

class Cancellation;

// Why a Codex rate-limit read failed; thrown by CodexProbe::read. `message()`
// is the fixed text the panel and "--probe" show.
class ProbeError final : public std::exception
{
public:
    enum Case {
        executableMissing,
        timedOut,
        serviceUnavailable,
        invalidResponse,
    };

    ProbeError(Case value) : m_case(value) { }

    constexpr Case value() const { return m_case; }
    QString message() const;
    const char *what() const noexcept override;

    constexpr bool operator==(const ProbeError &other) const { return m_case == other.m_case; }
    constexpr bool operator==(Case other) const { return m_case == other; }

private:
    Case m_case;
};

// Reads the account's rate limits through the Codex tool's app-server mode:
// one short-lived child process per read, spoken to in newline-delimited JSON-RPC.
namespace CodexProbe {

// The places looked at, in order: KAVELIN_CODEX when set, the usual install
// locations, then every PATH directory followed by "/codex".
QStringList candidates(const std::optional<QString> &override, const QString &homeDirectory,
                       const std::optional<QByteArray> &pathValue);

// The first candidate that is an executable file, from the current environment.
std::optional<QString> executable();

// The "result" object of "account/rateLimits/read". Blocks for up to
// `timeoutSeconds` plus about a second to stop the child; throws ProbeError.
// Never leaves a child running or unreaped. A cancelled `cancellation` ends
// the read at once as serviceUnavailable.
QJsonObject read(double timeoutSeconds, const Cancellation *cancellation = nullptr);

// Longest output line accepted before the answer counts as unusable.
constexpr qsizetype maximumPendingBytes = 4 * 1024 * 1024;

} // namespace CodexProbe
