/*
 * Parses the port variable; other text, a number below 1024 or one above 65535 (from_chars reports
 * it out of range) gives the default, so "+8080" gives 8080 and "80" the default.
 */
#include "activity/hook/ClaudeTelemetryPort.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

uint16_t ClaudeTelemetryPort::fromValue(const char *value)
{
    if (!value)
        return defaultPort;
    std::string_view text(value);
    if (text.starts_with('+'))
        text.remove_prefix(1);
    uint16_t port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || port < lowestPort)
        return defaultPort;
    return port;
}

uint16_t ClaudeTelemetryPort::configured()
{
    return fromValue(std::getenv("KAVELIN_TELEMETRY_PORT"));
}
