#pragma once

#include "platform/Date.h"
#include "quota/QuotaTypes.h"

#include <QJsonObject>
#include <QJsonValue>

#include <optional>

// Turns Claude Code's "get_usage" answer into the provider state. Stateless.
namespace ClaudeUsageParser {

// The windows of the answer, with `capturedAt` as the update time. Throws
// ClaudeUsageError: unavailable when the answer carries no usable limits,
// invalidResponse when no window could be read.
ProviderState parse(const QJsonObject &answer, Date capturedAt);

// A reset time: only an internet date-time text is read, fractional seconds
// (up to nine digits) kept; anything else gives nothing.
std::optional<Date> date(const QJsonValue &value);

} // namespace ClaudeUsageParser
