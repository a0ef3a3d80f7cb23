#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

class Cancellation;

// Finds Claude Code's command-line tool and asks it whether a user is signed
// in. Both calls block; keep them off the GUI thread.
namespace ClaudeAuthProbe {

// The places looked at, in order: fixed install locations first, then each
// non-empty PATH entry, used as it stands.
QStringList candidates(const QString &homeDirectory, const std::optional<QByteArray> &pathValue);

// The first candidate that is an executable file, as built (not resolved).
std::optional<QString> executable();

// The tool's "loggedIn" answer to "auth status"; nothing when it cannot be
// told. The child never outlives the call: a hung tool is ended and reaped.
// A cancelled `cancellation` ends the check at once with nothing.
std::optional<bool> isLoggedIn(std::chrono::milliseconds timeout = std::chrono::seconds(10),
                               const Cancellation *cancellation = nullptr);

// The answer read from the tool's output: a JSON object with a Boolean "loggedIn".
std::optional<bool> loggedInFromOutput(const QByteArray &output);

} // namespace ClaudeAuthProbe
