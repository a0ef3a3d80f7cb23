// Reads arbitrary bytes as a telemetry export and checks what every event
// promises, whatever the body held.
#include "activity/hook/ClaudeTelemetryParser.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// A broken promise aborts, which the fuzzer records as a crash together with the input that caused
// it.
void require(bool holds)
{
    if (!holds)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A fixed present moment, passed to the parser and used again as the bound that no event time
    // may pass by more than the future allowance.
    constexpr double now = 1'800'000'000.0;
    const std::string_view body(reinterpret_cast<const char *>(data), size);
    const std::vector<ClaudeTelemetryEvent> events = ClaudeTelemetryParser::events(body, now);
    require(events.size() <= ClaudeTelemetryParser::maximumEvents);
    for (const ClaudeTelemetryEvent &event : events) {
        require(!event.name.empty() && event.name.size() <= ClaudeTelemetryParser::maximumNameBytes);
        // Whatever session id the body held, each event that comes out carries one of exactly 64
        // characters.
        require(event.sessionID.size() == 64);
        require(std::isfinite(event.at) && event.at <= now + ClaudeTelemetryParser::futureAllowance);
        require(event.tokens >= 0 && event.tokens <= 3'000'000'000);
        require(std::isfinite(event.weightedTokens) && event.weightedTokens >= 0);
        // Only api_request events may carry tokens; every other name must come out with both
        // counts at zero.
        if (event.name != "api_request")
            require(event.tokens == 0 && event.weightedTokens == 0);
    }
    return 0;
}
