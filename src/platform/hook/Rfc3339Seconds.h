#pragma once

#include <optional>
#include <string_view>

// The strict internet date-time reader in plain C++ (the hook path has no Qt):
// "2026-12-14T17:23:32Z" or with a numeric offset, fractional seconds optional
// (1 to 9 digits). A text without a zone, a date alone, any other variant or
// any byte outside ASCII is refused. Rfc3339::parse in Rfc3339.h reads through it.
namespace Rfc3339 {
// Seconds since 1970.
std::optional<double> parseSeconds(std::string_view text);
} // namespace Rfc3339
