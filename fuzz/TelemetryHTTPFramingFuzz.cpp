// Cuts arbitrary bytes into requests twice: whole with next(), and a few bytes
// at a time with the remembering Framer, which must agree call for call.
// Aborts on any disagreement or on a buffer changed against the rules.
#include "activity/hook/TelemetryHTTPFraming.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using TelemetryHTTPFraming::Outcome;

void require(bool holds)
{
    if (!holds)
        std::abort();
}

void frameWhole(const std::string &input)
{
    std::string buffer = input;
    while (true) {
        const std::string before = buffer;
        const TelemetryHTTPFraming::Step step = TelemetryHTTPFraming::next(buffer);
        if (step.outcome != Outcome::request) {
            require(buffer == before);
            return;
        }
        // Only the request's own bytes leave, from the front.
        require(buffer.size() < before.size());
        require(std::string_view(before).ends_with(buffer));
        require(step.request.body.size() <= TelemetryHTTPFraming::maximumBodyBytes);
    }
}

void frameInPieces(const std::string &input, size_t piece)
{
    TelemetryHTTPFraming::Framer framer;
    size_t start = 0;
    size_t received = 0;
    while (received < input.size()) {
        received = std::min(input.size(), received + piece);
        while (true) {
            const std::string_view bytes = std::string_view(input).substr(start, received - start);
            size_t consumed = 0;
            const TelemetryHTTPFraming::Step step = framer.next(bytes, consumed);
            std::string buffer(bytes);
            require(step == TelemetryHTTPFraming::next(buffer));
            if (step.outcome != Outcome::request) {
                if (step.outcome != Outcome::needMore)
                    return;
                break;
            }
            require(consumed == bytes.size() - buffer.size());
            start += consumed;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses how the bytes arrive.
    const size_t piece = 1 + data[0] % 16;
    const std::string input(reinterpret_cast<const char *>(data + 1), size - 1);
    frameWhole(input);
    frameInPieces(input, piece);
    return 0;
}
