// The telemetry receiver as Claude Code's exporters load it, over loopback.
//
// Posts: eight keep-alive connections each post real-shaped OTLP/JSON log
// batches one after another (each waits for its answer), every batch naming
// a session of its own; the callbacks, one per batch whose events arrived,
// tell what was lost. Prints posts per second, events lost and the growth of
// the resident set.
//
// Connections: 2,000 posts, each on a connection of its own, one after
// another; every connection is checked at accept. Prints posts per second.
//
// Chunked: one 1 MiB chunked body, its chunks 1 byte and then 64 KiB long,
// each chunk in a send of its own, and a 256 KiB one in 1-byte chunks; prints
// the time until the answer.
//
// Sessions: 100 posts of 4,096 new session ids each, as anyone on the machine
// could send them; prints the resident memory they add, the time of a
// diagnostics request right after, and the memory once they have expired.
//
//   TelemetryReceiverBench [posts per connection]      (default 2500)
#include "activity/widgets/ClaudeTelemetryReceiver.h"
#include "support/LoopbackHttpClient.h"

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using LoopbackHttpClient::Client;
using Clock = std::chrono::steady_clock;

constexpr int connections = 8;
constexpr int eventsPerBatch = 5;

double seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

long residentKiB()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The resident set now, unlike getrusage's peak.
long currentResidentKiB()
{
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

std::string attribute(const std::string &key, const std::string &value)
{
    return R"({"key":")" + key + R"(","value":{"stringValue":")" + value + R"("}})";
}

std::string intAttribute(const std::string &key, long value)
{
    return R"({"key":")" + key + R"(","value":{"intValue":")" + std::to_string(value) + R"("}})";
}

// One export as Claude Code sends it: the resource's attributes, then an API
// call among the prompt, tool decision and tool result events of one session.
std::string batch(const std::string &session, long timeNanos)
{
    const std::string time = std::to_string(timeNanos);
    std::string records;
    const char *const names[eventsPerBatch]
        = {"user_prompt", "api_request", "tool_decision", "tool_result", "api_request"};
    for (int i = 0; i < eventsPerBatch; ++i) {
        std::string attributes = attribute("user.id", std::string(64, 'a')) + "," + attribute("session.id", session)
            + "," + attribute("terminal.type", "xterm-256color") + "," + attribute("event.name", names[i]);
        if (std::string_view(names[i]) == "api_request")
            attributes += "," + attribute("model", "claude-sonnet-4") + "," + intAttribute("input_tokens", 1200) + ","
                + intAttribute("output_tokens", 340) + "," + intAttribute("cache_read_tokens", 52000) + ","
                + intAttribute("cache_creation_tokens", 800) + "," + attribute("cost_usd", "0.0123") + ","
                + intAttribute("duration_ms", 4210);
        records += std::string(i ? "," : "") + R"({"timeUnixNano":")" + time + R"(","observedTimeUnixNano":")" + time
            + R"(","body":{"stringValue":"claude_code.)" + names[i] + R"("},"attributes":[)" + attributes + "]}";
    }
    return R"({"resourceLogs":[{"resource":{"attributes":[)" + attribute("service.name", "claude-code") + ","
        + attribute("service.version", "1.0.0") + "," + attribute("os.type", "linux")
        + R"(]},"scopeLogs":[{"scope":{"name":"com.anthropic.claude_code.events","version":"1.0.0"},"logRecords":[)"
        + records + "]}]}]}";
}

std::string post(uint16_t port, const std::string &body)
{
    return "POST /v1/logs HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
        + "\r\nContent-Type: application/json\r\nUser-Agent: OTel-OTLP-Exporter-JavaScript/0.57.2\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + body;
}

double nowSeconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void posts(ClaudeTelemetryReceiver &receiver, uint16_t port, int perConnection, std::atomic<long> &callbacks)
{
    const long timeNanos = static_cast<long>(nowSeconds() * 1e9);
    // Built before the clock starts: the receiver is measured, not the client.
    std::vector<std::vector<std::string>> requests(connections);
    size_t bytes = 0;
    for (int c = 0; c < connections; ++c)
        for (int i = 0; i < perConnection; ++i) {
            requests[c].push_back(post(port, batch("bench-" + std::to_string(c) + "-" + std::to_string(i), timeNanos)));
            bytes += requests[c].back().size();
        }
    const long before = residentKiB();
    std::atomic<long> failed {0};
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c)
        threads.emplace_back([&, c] {
            Client client(port);
            for (const std::string &request : requests[c])
                if (!client.send(request) || client.answer().value_or(LoopbackHttpClient::Answer {}).status != "200 OK")
                    ++failed;
        });
    for (std::thread &thread : threads)
        thread.join();
    const double elapsed = seconds(Clock::now() - start);
    const long total = long(connections) * perConnection;
    const ClaudeTelemetryDiagnostics counters = receiver.diagnostics(nowSeconds());
    const ClaudeTelemetrySnapshot recent = receiver.snapshot(nowSeconds());
    std::printf("posts: %d keep-alive connections, %ld batches of %d events (%zu bytes on average)\n", connections,
                total, eventsPerBatch, bytes / static_cast<size_t>(total));
    std::printf("  %.0f posts/s (%.2f s), answers other than 200: %ld\n", double(total) / elapsed, elapsed,
                failed.load());
    std::printf("  batches taken %lld, callbacks %ld: events lost %ld; sessions known %zu (kept at most 4096)\n",
                static_cast<long long>(counters.receivedBatches), callbacks.load(),
                (total - callbacks.load()) * eventsPerBatch, counters.knownSessions);
    std::printf("  deltas in the last minute %zu (kept at most 4096), resident set %ld KiB -> %ld KiB\n",
                recent.tokenDeltas.size(), before, residentKiB());
}

void connectionEach(uint16_t port)
{
    constexpr int count = 2000;
    const std::string request = post(port, batch("bench-connections", static_cast<long>(nowSeconds() * 1e9)));
    long failed = 0;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < count; ++i) {
        Client client(port);
        if (!client.send(request) || client.answer().value_or(LoopbackHttpClient::Answer {}).status != "200 OK")
            ++failed;
    }
    const double elapsed = seconds(Clock::now() - start);
    std::printf("connections: %d posts on a connection each: %.0f posts/s (%.2f s), answers other than 200: %ld\n",
                count, count / elapsed, elapsed, failed);
}

void chunked(uint16_t port, size_t bodyBytes, size_t piece)
{
    char sizeLine[32];
    std::snprintf(sizeLine, sizeof sizeLine, "%zx\r\n", piece);
    const std::string chunk = sizeLine + std::string(piece, 'x') + "\r\n";
    const std::string head = "POST /v1/logs HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
        + "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    Client client(port);
    const Clock::time_point start = Clock::now();
    bool sent = client.send(head);
    for (size_t at = 0; sent && at < bodyBytes; at += piece)
        sent = client.send(chunk);
    sent = sent && client.send("0\r\n\r\n");
    const std::optional<LoopbackHttpClient::Answer> answer = sent ? client.answer() : std::nullopt;
    const std::string status = answer ? answer->status : "no answer";
    std::printf("chunked %zu KiB body in %zu-byte chunks: %.3f s (%s)\n", bodyBytes >> 10, piece,
                seconds(Clock::now() - start), status.c_str());
}

// One body of `count` prompt events, each of a session never seen before.
std::string newSessions(int post, int count)
{
    std::string records;
    for (int i = 0; i < count; ++i)
        records += std::string(i ? "," : "") + R"({"attributes":[)" + attribute("event.name", "user_prompt") + ","
            + attribute("session.id", "flood-" + std::to_string(post) + "-" + std::to_string(i)) + "]}";
    return R"({"resourceLogs":[{"scopeLogs":[{"logRecords":[)" + records + "]}]}]}";
}

void sessions()
{
    constexpr int posts = 100;
    constexpr int perPost = 4096;
    const double start = nowSeconds();
    ClaudeTelemetryReceiver receiver(0, {}, [start] { return start; });
    receiver.start();
    while (receiver.listeningPort() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const uint16_t port = receiver.listeningPort();
    Client client(port);
    long failed = 0;
    const long before = currentResidentKiB();
    for (int p = 0; p < posts; ++p)
        if (!client.send(post(port, newSessions(p, perPost)))
            || client.answer().value_or(LoopbackHttpClient::Answer {}).status != "200 OK")
            ++failed;
    const long after = currentResidentKiB();
    const Clock::time_point asked = Clock::now();
    const QJsonObject diagnostics = receiver.diagnosticSnapshot(start);
    const double diagnosticsSeconds = seconds(Clock::now() - asked);
    std::printf("sessions: %d posts of %d new session ids, answers other than 200: %ld\n", posts, perPost, failed);
    std::printf("  resident set %ld KiB -> %ld KiB (+%.1f MiB), sessions known %lld\n", before, after,
                double(after - before) / 1024.0, diagnostics.value(QStringLiteral("knownSessions")).toInteger());
    std::printf("  diagnostics right after: %.3f ms\n", diagnosticsSeconds * 1e3);
    receiver.diagnosticSnapshot(start + 601);
    std::printf("  once expired: resident set %ld KiB\n", currentResidentKiB());

    receiver.stop();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int perConnection = argc > 1 ? std::atoi(argv[1]) : 2500;
    std::atomic<long> callbacks {0};
    ClaudeTelemetryReceiver receiver(0);
    receiver.start([&] { ++callbacks; });
    while (receiver.listeningPort() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const uint16_t port = receiver.listeningPort();

    posts(receiver, port, perConnection, callbacks);
    connectionEach(port);
    // Linear time shows as a quarter of the time for a quarter of the body.
    chunked(port, size_t(256) << 10, 1);
    chunked(port, size_t(1) << 20, 1);
    chunked(port, size_t(1) << 20, 65536);
    receiver.stop();
    sessions();
    return 0;
}
