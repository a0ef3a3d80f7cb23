#pragma once

#include "activity/hook/TelemetryHTTPFraming.h"

#include <cstdint>
#include <string_view>

// What the telemetry receiver answers to one framed request. Only Claude
// Code's own exports are taken: a web page open in the user's browser can
// reach the loopback port too, but its posts carry an "Origin", cannot send
// "application/json" without asking first, and under a rebound name carry a
// foreign "Host".
namespace TelemetryRequestCheck {

struct Answer final
{
    // Status code and reason phrase, such as "200 OK".
    std::string_view status;
    // The body is parsed as telemetry.
    bool ingest = false;
    bool close = false;

    bool operator==(const Answer &) const = default;
};

// `port` is the port the receiver listens on: "Host" must name it.
Answer answer(const TelemetryHTTPFraming::Request &request, uint16_t port);

// "127.0.0.1" or "localhost" with the port.
bool isLoopbackHost(std::string_view host, uint16_t port);
// "application/json", with or without parameters such as a character set.
bool isJson(std::string_view contentType);

} // namespace TelemetryRequestCheck
