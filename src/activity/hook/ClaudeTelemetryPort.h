#pragma once

#include <cstdint>

// The loopback port of the telemetry receiver, which the telemetry installer
// also writes into Claude Code's settings: "KAVELIN_TELEMETRY_PORT" when it
// names a port above 1023, else the default.
namespace ClaudeTelemetryPort {

inline constexpr uint16_t defaultPort = 47318;
inline constexpr uint16_t lowestPort = 1024;

// Reads the environment afresh on every call.
uint16_t configured();
// The same from the variable's value (null when it is not set): an optional
// "+" and decimal digits, nothing else.
uint16_t fromValue(const char *value);

} // namespace ClaudeTelemetryPort
