#pragma once

#include "quota/QuotaTypes.h"

#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

class Cancellation;

// Reads Claude Code's subscription usage through the tool's stream-json
// control mode, and accepts the figures only once its debug output confirms
// they were fetched just now or come from a recent snapshot.
namespace ClaudeUsageProbe {

// Blocks for up to `timeoutSeconds` plus about a second of clean-up; the
// child never outlives the call. Throws ClaudeUsageError; a cancelled
// `cancellation` ends the read at once as unavailable.
ProviderState read(double timeoutSeconds, const Cancellation *cancellation = nullptr);

// The tool's arguments, in order.
QStringList arguments();

// Changes to the inherited environment: a value sets, none removes.
std::vector<std::pair<QString, std::optional<QString>>> environmentEdits();

} // namespace ClaudeUsageProbe
