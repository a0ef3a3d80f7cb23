/*
 * Decides the answer to one framed request. A method other than POST gets 405. A request with an
 * Origin, or whose Host is not the loopback name with the listening port, gets 403 and always
 * closes. A compressed or non-JSON body gets 415. Anything else gets 200, and its body is taken
 * in. Except for 403, each answer keeps the request's own closesConnection.
 */
#include "activity/hook/TelemetryRequestCheck.h"

#include <string>

namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

std::string_view trimmedSpaces(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

bool TelemetryRequestCheck::isLoopbackHost(std::string_view host, uint16_t port)
{
    // The port is the text after the last colon, compared exactly: "localhost:8080" matches port
    // 8080, but "localhost:08080" and a bare "localhost" do not.
    const size_t colon = host.rfind(':');
    if (colon == std::string_view::npos || host.substr(colon + 1) != std::to_string(port))
        return false;
    const std::string_view name = host.substr(0, colon);
    return name == "127.0.0.1" || equalIgnoringCase(name, "localhost");
}

bool TelemetryRequestCheck::isJson(std::string_view contentType)
{
    return equalIgnoringCase(trimmedSpaces(contentType.substr(0, contentType.find(';'))), "application/json");
}

TelemetryRequestCheck::Answer TelemetryRequestCheck::answer(const TelemetryHTTPFraming::Request &request, uint16_t port)
{
    if (request.method != "POST")
        return {"405 Method Not Allowed", false, request.closesConnection};
    // A browser names the page a request comes from; Claude Code never does.
    if (request.origin || !request.host || !isLoopbackHost(*request.host, port))
        return {"403 Forbidden", false, true};
    if (request.isCompressed || !request.contentType || !isJson(*request.contentType))
        return {"415 Unsupported Media Type", false, request.closesConnection};
    return {"200 OK", true, request.closesConnection};
}
