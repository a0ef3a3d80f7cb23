/*
 * Locates the claude tool by probing candidate paths, runs its auth status command with standard
 * output captured, and reads a Boolean loggedIn from the JSON it prints. candidates builds the
 * ordered path list, executable picks the first runnable one, isLoggedIn launches the tool and
 * collects its output, and loggedInFromOutput parses that output. A failure at any step yields
 * nothing rather than a guess.
 */
#include "quota/ClaudeAuthProbe.h"

#include "platform/ChildProcess.h"
#include "platform/Paths.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Output beyond 64 KiB makes the answer unusable rather than being cut short and parsed.
constexpr qsizetype outputCap = 65536;

// Keeps an unset PATH (nothing) apart from an empty one, which is an empty value that adds no
// entries.
std::optional<QByteArray> pathVariable()
{
    if (!qEnvironmentVariableIsSet("PATH"))
        return std::nullopt;
    return qgetenv("PATH");
}

} // namespace

QStringList ClaudeAuthProbe::candidates(const QString &homeDirectory, const std::optional<QByteArray> &pathValue)
{
    QStringList result {QStringLiteral("/opt/homebrew/bin/claude"), QStringLiteral("/usr/local/bin/claude")};
    if (!homeDirectory.isEmpty())
        result.append(homeDirectory + QStringLiteral("/.local/bin/claude"));
    if (pathValue) {
        // Splitting on ':' leaves empty pieces for leading, trailing or doubled colons, and those
        // are skipped: "/a::/b" gives /a/claude and /b/claude.
        for (const QByteArray &entry : pathValue->split(':')) {
            if (!entry.isEmpty())
                result.append(QString::fromLocal8Bit(entry) + QStringLiteral("/claude"));
        }
    }
    return result;
}

std::optional<QString> ClaudeAuthProbe::executable()
{
    for (const QString &candidate : candidates(Paths::homeDirectory(), pathVariable())) {
        if (ChildProcess::isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<bool> ClaudeAuthProbe::loggedInFromOutput(const QByteArray &output)
{
    const QJsonDocument document = QJsonDocument::fromJson(output);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue loggedIn = object.value(QStringLiteral("loggedIn"));
    if (object.isEmpty() || !loggedIn.isBool())
        return std::nullopt;
    return loggedIn.toBool();
}

std::optional<bool> ClaudeAuthProbe::isLoggedIn(std::chrono::milliseconds timeout, const Cancellation *cancellation)
{
    const std::optional<QString> path = executable();
    if (!path)
        return std::nullopt;

    ChildProcess child;
    ChildProcess::Options options;
    options.executable = *path;
    options.arguments = {QStringLiteral("auth"), QStringLiteral("status")};
    options.standardInput = ChildProcess::Channel::NullDevice;
    options.standardOutput = ChildProcess::Channel::Pipe;
    options.standardError = ChildProcess::Channel::NullDevice;
    options.cancellation = cancellation;
    if (!child.start(options))
        return std::nullopt;

    // Only the output counts, never the exit status; a tool still writing at
    // the deadline leaves a partial text that normally does not parse.
    const ChildProcess::Collected collected = child.collect(ChildProcess::SteadyClock::now() + timeout, outputCap, 0);
    child.stop();
    // A capped or cancelled read is discarded even if the part that arrived would parse.
    if (collected.capExceeded || collected.cancelled)
        return std::nullopt;
    return loggedInFromOutput(collected.standardOutput);
}
