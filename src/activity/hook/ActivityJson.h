#pragma once

#include <simdjson.h>

// The JSON reading of the activity code: one parser per thread, reused by the
// event, the snapshot and the transcript lines in turn (a hook process parses
// them one after the other), so its buffers are allocated once. A document
// stays valid only until the next parse on the same thread.
namespace ActivityJson {

simdjson::dom::parser &parser();

// The top-level object of the text, or an error. `padded` says the
// simdjson::SIMDJSON_PADDING bytes after the text may be read.
simdjson::simdjson_result<simdjson::dom::object> parseObject(std::string_view text, bool padded = false);

} // namespace ActivityJson
