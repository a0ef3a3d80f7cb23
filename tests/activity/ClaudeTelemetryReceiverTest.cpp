// The receiver on a port the system chooses, driven over loopback by a plain
// blocking client, as Claude Code's exporter (or a browser) would reach it.
#include "activity/widgets/ClaudeTelemetryReceiver.h"
#include "activity/hook/ClaudeActivityFiles.h"
#include "support/LoopbackHttpClient.h"
#include "support/LoopbackListener.h"
#include "support/TestSupport.h"

#include <QJsonObject>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace {

using LoopbackHttpClient::Answer;
using Client = LoopbackHttpClient::Client;

// A fixed clock value shared by every receiver built here and every diagnostics call, so times the
// receiver records can be compared exactly with this same number.
constexpr double now = 1'800'000'000.0;

// Builds one JSON log batch in the OpenTelemetry resourceLogs/scopeLogs/logRecords shape, holding
// a single api_request record; the token count goes in as a quoted intValue, as that encoding
// writes 64-bit integers. The session text is spliced in unescaped, so it must not hold quotes or
// backslashes.
std::string apiRequestBatch(const std::string &session, int outputTokens)
{
    return R"({"resourceLogs":[{"resource":{"attributes":[{"key":"service.name","value":{"stringValue":"claude-code"}}]},)"
           R"("scopeLogs":[{"logRecords":[{"attributes":[)"
           R"({"key":"event.name","value":{"stringValue":"api_request"}},)"
           R"({"key":"session.id","value":{"stringValue":")"
        + session + R"("}},{"key":"output_tokens","value":{"intValue":")" + std::to_string(outputTokens)
        + R"("}}]}]}]}]})";
}

// Owns one receiver per test. startReceiver must run first, since host() and post() build their
// text from the port it records.
class ClaudeTelemetryReceiverTest : public ::testing::Test
{
protected:
    // Port 0 lets the system choose a free port, which the receiver reports only once it listens,
    // so the helper waits for it. A failed ASSERT here returns only from this helper and leaves
    // m_port at 0. The callback counts batches that carried events.
    void startReceiver(ClaudeTelemetryLimits limits = {})
    {
        m_receiver = std::make_unique<ClaudeTelemetryReceiver>(0, limits, [] { return now; });
        m_receiver->start([this] { ++m_events; });
        ASSERT_TRUE(TestSupport::processEventsUntil([this] { return m_receiver->listeningPort() != 0; }));
        m_port = m_receiver->listeningPort();
    }

    // The one Host value every accepted request here carries: numeric loopback with the listening
    // port. The refusal cases alter exactly this text.
    std::string host() const { return "127.0.0.1:" + std::to_string(m_port); }

    // fields are extra header lines, each ending in CRLF, placed after Content-Length and before
    // the blank line. Content-Length comes from body.size(), so a body of "{}" declares 2.
    std::string post(const std::string &body, const std::string &fields = {}) const
    {
        return "POST /v1/logs HTTP/1.1\r\nHost: " + host() + "\r\nContent-Type: application/json\r\nContent-Length: "
            + std::to_string(body.size()) + "\r\n" + fields + "\r\n" + body;
    }

    // A failed send is recorded as a test failure but the answer is still read; an empty optional
    // means no answer arrived.
    std::optional<Answer> exchange(Client &client, const std::string &request)
    {
        EXPECT_TRUE(client.send(request));
        return client.answer();
    }

    std::unique_ptr<ClaudeTelemetryReceiver> m_receiver;
    uint16_t m_port = 0;
    // Atomic, so the receiver's callback can increment it and the test can read it without a lock.
    std::atomic<int> m_events {0};
};

} // namespace

TEST_F(ClaudeTelemetryReceiverTest, AnswersByMethodCodingAndFraming)
{
    startReceiver();
    Client client(m_port);
    ASSERT_TRUE(client.connected());
    const std::string batch = apiRequestBatch("session-1", 500);

    // The answer comes only after the callback has run, which is why m_events can be checked right
    // after it.
    auto answer = exchange(client, post(batch));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, "200 OK");
    EXPECT_EQ(answer->body, "{}");
    EXPECT_EQ(answer->connection, "keep-alive");
    EXPECT_EQ(m_events, 1);

    // A GET on the same connection, which then stays open.
    answer = exchange(client, "GET /v1/logs HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, "405 Method Not Allowed");
    EXPECT_EQ(answer->connection, "keep-alive");

    // Only identity coding is taken; gzip is refused before the body is looked at, and the
    // connection stays usable for the next request.
    answer = exchange(client, post(batch, "Content-Encoding: gzip\r\n"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, "415 Unsupported Media Type");

    // Any path is taken like "/v1/logs"; a request that asks to close is closed after its answer.
    answer = exchange(client, "POST /elsewhere" + post(batch, "Connection: close\r\n").substr(13));
    // The substr(13) above drops "POST /v1/logs", which is 13 characters, so the request line
    // becomes "POST /elsewhere HTTP/1.1" while the rest of the request stays as post() built it.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, "200 OK");
    EXPECT_EQ(answer->connection, "close");
    // No second answer follows: the receiver closed the connection after the 200.
    EXPECT_TRUE(client.closedWithoutAnswer());
    // Still two: the 405 and 415 answers never reach the callback.
    EXPECT_EQ(m_events, 2);

    // Each refusal gets a fresh connection, because every one of them is answered with a close.
    struct Refusal
    {
        const char *name;
        std::string request;
        const char *status;
    } refusals[] = {
        {"malformed request line", "POST /v1/logs\r\n\r\n", "400 Bad Request"},
        {"declared body over 8 MiB", post("").replace(post("").find("Length: 0"), 9, "Length: 8388609"),
         "413 Payload Too Large"},
        {"header block over 16 KiB", "POST / HTTP/1.1\r\nX: " + std::string(16400, 'x') + "\r\n\r\n",
         "413 Payload Too Large"},
    };
    // The limits are checked one past their edges: 8388609 is one byte over 8 MiB (8388608), and
    // 16400 header bytes exceed 16 KiB (16384) before the blank line arrives.
    for (const Refusal &r : refusals) {
        Client other(m_port);
        answer = exchange(other, r.request);
        ASSERT_TRUE(answer) << r.name;
        EXPECT_EQ(answer->status, r.status) << r.name;
        EXPECT_EQ(answer->connection, "close") << r.name;
        EXPECT_TRUE(other.closedWithoutAnswer()) << r.name;
    }
    // Only the two 200 answers count as received batches; the GET, the gzip request and the
    // refusals do not.
    EXPECT_EQ(m_receiver->diagnostics(now).receivedBatches, 2);
}

TEST_F(ClaudeTelemetryReceiverTest, RefusesWhatABrowserCanSend)
{
    startReceiver();
    const std::string batch = apiRequestBatch("session-1", 500);
    // The request head without a Content-Type and without its closing blank line, so typed() can
    // add any fields and then end the head.
    const std::string withoutType
        = "POST /v1/logs HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: " + std::to_string(batch.size()) + "\r\n";
    const auto typed = [&](const std::string &fields) { return withoutType + fields + "\r\n" + batch; };
    const auto hosted = [&](const std::string &hostField) {
        std::string request = post(batch);
        return request.replace(request.find("Host: " + host()), 6 + host().size(), hostField);
    };
    struct Case
    {
        const char *name;
        std::string request;
        const char *status;
    } cases[] = {
        {"cross-site form as text", typed("Content-Type: text/plain\r\nOrigin: https://site.example\r\n"),
         "403 Forbidden"},
        {"JSON with an origin", post(batch, "Origin: https://site.example\r\n"), "403 Forbidden"},
        {"opaque origin", post(batch, "Origin: null\r\n"), "403 Forbidden"},
        {"form fields without an origin", typed("Content-Type: application/x-www-form-urlencoded\r\n"),
         "415 Unsupported Media Type"},
        {"multipart form", typed("Content-Type: multipart/form-data; boundary=x\r\n"), "415 Unsupported Media Type"},
        {"plain text", typed("Content-Type: text/plain\r\n"), "415 Unsupported Media Type"},
        {"no content type", typed(""), "415 Unsupported Media Type"},
        {"a rebound name", hosted("Host: site.example:" + std::to_string(m_port)), "403 Forbidden"},
        {"loopback without the port", hosted("Host: 127.0.0.1"), "403 Forbidden"},
        {"another port", hosted("Host: 127.0.0.1:1"), "403 Forbidden"},
        {"no host", hosted("X-Host: none"), "403 Forbidden"},
    };
    // An Origin header draws 403 whatever the content type; without one, any type other than
    // application/json draws 415. A Host that is not loopback with this exact port draws 403.
    for (const Case &c : cases) {
        Client client(m_port);
        const auto answer = exchange(client, c.request);
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->status, c.status) << c.name;
    }
    // No refused request counted as a batch or called back.
    EXPECT_EQ(m_receiver->diagnostics(now).receivedBatches, 0);
    EXPECT_EQ(m_events, 0);

    // What the exporter sends is taken, under either loopback name and with a character set.
    Client client(m_port);
    // Both accepted requests share one keep-alive connection.
    EXPECT_EQ(exchange(client, hosted("Host: localhost:" + std::to_string(m_port)))->status, "200 OK");
    EXPECT_EQ(exchange(client, typed("Content-Type: application/json; charset=utf-8\r\n"))->status, "200 OK");
    EXPECT_EQ(m_events, 2);
}

TEST_F(ClaudeTelemetryReceiverTest, RemembersEventsAndCallsBackAfterBatchesWithEvents)
{
    startReceiver();
    Client client(m_port);
    EXPECT_EQ(exchange(client, post(apiRequestBatch("session-1", 500)))->status, "200 OK");
    EXPECT_EQ(m_events, 1);
    // Events without tokens make their session known all the same.
    const std::string prompt = R"({"resourceLogs":[{"scopeLogs":[{"logRecords":[{"attributes":[)"
                               R"({"key":"event.name","value":{"stringValue":"user_prompt"}},)"
                               R"({"key":"session.id","value":{"stringValue":"session-2"}}]}]}]}]})";
    // This batch has no resource block and no token attribute, yet it still counts as carrying an
    // event.
    EXPECT_EQ(exchange(client, post(prompt))->status, "200 OK");
    EXPECT_EQ(m_events, 2);
    // A body without events is answered and counted, and calls nobody.
    EXPECT_EQ(exchange(client, post("not json"))->status, "200 OK");
    EXPECT_EQ(m_events, 2);

    // Sessions appear under ClaudeActivityFiles::hash of their id, never the raw id.
    const ClaudeTelemetrySnapshot snapshot = m_receiver->snapshot(now);
    const std::string first = ClaudeActivityFiles::hash("session-1");
    const std::string second = ClaudeActivityFiles::hash("session-2");
    // Only the api_request record leaves a token delta; the prompt record only makes session-2
    // known.
    EXPECT_EQ(snapshot.tokenDeltas, (std::vector<ActivityTokenDelta> {{first, now, 500, 500.0}}));
    EXPECT_EQ(snapshot.knownSessionIDs, (std::set<std::string> {first, second}));
    EXPECT_EQ(snapshot.recentSessionIDs, snapshot.knownSessionIDs);
    // "port" reads 0, the value the receiver was built with, while listeningPort() gives the
    // chosen one.
    EXPECT_EQ(m_receiver->diagnosticSnapshot(now),
              (QJsonObject {{"listening", true},
                            {"port", 0},
                            {"receivedBatches", 3},
                            {"knownSessions", 2},
                            {"recentSessions", 2},
                            {"lastEventAt", now},
                            {"listenError", QJsonValue()}}));
}

TEST_F(ClaudeTelemetryReceiverTest, StartsOnceAndStopsForgettingAllButTheCount)
{
    startReceiver();
    std::atomic<int> newer {0};
    // A second start on a running receiver keeps its port but takes the new callback: the batch
    // below reaches newer and not m_events.
    m_receiver->start([&newer] { ++newer; });
    {
        // The scope closes this client before stop().
        Client client(m_port);
        EXPECT_EQ(exchange(client, post(apiRequestBatch("session-1", 500)))->status, "200 OK");
    }
    EXPECT_EQ(m_receiver->listeningPort(), m_port);
    EXPECT_EQ(newer, 1);
    EXPECT_EQ(m_events, 0);

    m_receiver->stop();
    // Stopping clears sessions and deltas back to a default snapshot, but receivedBatches keeps
    // its count: it reads 2 after the restart below.
    EXPECT_EQ(m_receiver->snapshot(now), ClaudeTelemetrySnapshot {});
    EXPECT_FALSE(m_receiver->diagnostics(now).listening);

    // Restarted without a callback; the one given before stop is not kept.
    m_receiver->start();
    ASSERT_TRUE(TestSupport::processEventsUntil([this] { return m_receiver->listeningPort() != 0; }));
    Client client(m_receiver->listeningPort());
    // The new port may differ, so m_port is updated before post() builds a Host line the receiver
    // accepts.
    m_port = m_receiver->listeningPort();
    EXPECT_EQ(exchange(client, post(apiRequestBatch("session-1", 500)))->status, "200 OK");
    // The callback went with the stop.
    EXPECT_EQ(newer, 1);
    EXPECT_EQ(m_receiver->diagnostics(now).receivedBatches, 2);
}

TEST_F(ClaudeTelemetryReceiverTest, AnswersSplitAndPipelinedRequestsInOrder)
{
    startReceiver();
    Client client(m_port);
    const std::string request = post(apiRequestBatch("session-1", 500));
    // One byte per send makes the receiver assemble the request across many reads.
    for (const char byte : request)
        ASSERT_TRUE(client.send(std::string_view(&byte, 1)));
    EXPECT_EQ(client.answer()->status, "200 OK");

    const std::string get = "GET / HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    // Three requests in one write; their answers must come back in request order.
    ASSERT_TRUE(client.send(get + request + get));
    EXPECT_EQ(client.answer()->status, "405 Method Not Allowed");
    EXPECT_EQ(client.answer()->status, "200 OK");
    EXPECT_EQ(client.answer()->status, "405 Method Not Allowed");
    // One answer per request: the split one was not answered twice.
    EXPECT_EQ(m_receiver->diagnostics(now).receivedBatches, 2);
}

TEST_F(ClaudeTelemetryReceiverTest, ServesAtMost64ConnectionsAtOnce)
{
    startReceiver();
    std::vector<std::unique_ptr<Client>> open;
    // Each client stays in the vector, keeping 64 connections open at once.
    for (int i = 0; i < 64; ++i) {
        open.push_back(std::make_unique<Client>(m_port));
        const auto answer = exchange(*open.back(), post("{}"));
        ASSERT_TRUE(answer) << i;
        EXPECT_EQ(answer->status, "200 OK");
    }
    // The 65th connection is closed with no answer.
    Client refused(m_port);
    refused.send(post("{}"));
    EXPECT_TRUE(refused.closedWithoutAnswer());

    // Once one closes, a new one is served (as soon as the receiver has seen the close).
    open.erase(open.begin());
    // Retried up to 200 times, because the receiver may not yet have seen the erased client's
    // close.
    bool served = false;
    for (int attempt = 0; attempt < 200 && !served; ++attempt) {
        Client next(m_port);
        served = next.send(post("{}")) && next.answer().has_value();
    }
    EXPECT_TRUE(served);
}

TEST_F(ClaudeTelemetryReceiverTest, CutsOffSlowAndIdlePeers)
{
    ClaudeTelemetryLimits limits;
    // The whole request must arrive within 300 ms of the connection opening.
    limits.requestDeadline = std::chrono::milliseconds(300);
    // Long enough that a loaded machine does not take a fresh connection for an idle one.
    limits.idleTimeout = std::chrono::milliseconds(3000);
    startReceiver(limits);

    // Only part of the head is sent, so the deadline runs out; the peer gets 408 and then a close.
    Client slow(m_port);
    ASSERT_TRUE(slow.send("POST /v1/logs HTTP/1.1\r\nHost: "));
    const auto answer = slow.answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, "408 Request Timeout");
    EXPECT_TRUE(slow.closedWithoutAnswer());

    Client idle(m_port);
    // After this answer nothing more is sent, so once the idle timeout passes the receiver closes
    // the connection.
    EXPECT_EQ(exchange(idle, post("{}"))->status, "200 OK");
    EXPECT_TRUE(idle.closedWithoutAnswer());
}

TEST_F(ClaudeTelemetryReceiverTest, BoundsTheBytesItBuffers)
{
    ClaudeTelemetryLimits limits;
    // A 60000-byte body is over this limit and draws 503 and a close; a 40000-byte body fits.
    limits.maximumBufferedBytes = 50000;
    startReceiver(limits);
    Client greedy(m_port);
    const auto answer = exchange(greedy, post(std::string(60000, ' ')));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, "503 Service Unavailable");
    EXPECT_TRUE(greedy.closedWithoutAnswer());

    // Its bytes were let go: the next request fits again.
    Client next(m_port);
    EXPECT_EQ(exchange(next, post(std::string(40000, ' ')))->status, "200 OK");
}

TEST_F(ClaudeTelemetryReceiverTest, ServesOnlyItsOwnUsersConnections)
{
    startReceiver();
    const std::string batch = post(apiRequestBatch("session-1", 500));
    // Our own connection, also from an IPv6 socket, which the kernel lists in its other table.
    for (const bool dualStack : {false, true}) {
        // With dualStack the client connects from an IPv6 socket; both kinds are served for our
        // own uid.
        Client client(m_port, dualStack);
        ASSERT_TRUE(client.connected()) << dualStack;
        EXPECT_EQ(exchange(client, batch)->status, "200 OK") << dualStack;
    }
    // The rest runs only as root, since switching to another account needs it.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can connect as another user";
    // Another account's process is cut off before a byte of it is read.
    const uint16_t port = m_port;
    // runUnprivileged runs the lambda under another account and returns its result; each
    // connection that got an answer adds 1, so 0 means both were refused.
    const int status = TestSupport::runUnprivileged([&] {
        int answered = 0;
        for (const bool dualStack : {false, true}) {
            Client client(port, dualStack);
            client.send(batch);
            answered += client.closedWithoutAnswer() ? 0 : 1;
        }
        return answered;
    });
    EXPECT_EQ(status, 0);
    // Still 2: the other account's batches were never counted.
    EXPECT_EQ(m_receiver->diagnostics(now).receivedBatches, 2);
    EXPECT_EQ(m_events, 2);
}

// A client that ends its side once its request is out (as "nc -N" does) still
// waits for the answer: the end of its stream ends the request, not the exchange.
TEST_F(ClaudeTelemetryReceiverTest, AnswersPeersThatEndTheirSideAfterTheRequest)
{
    startReceiver();
    // Many, one after another: whether the receiver looks before or after the end arrives is a race.
    constexpr int posts = 100;
    for (int i = 0; i < posts; ++i) {
        // Odd rounds connect from an IPv6 socket, so both kinds of socket are tried with an early
        // end.
        Client client(m_port, i % 2 == 1);
        ASSERT_TRUE(client.send(post(apiRequestBatch("session-" + std::to_string(i), 500))));
        // After finishSending the answer is still awaited, and the receiver then closes.
        ASSERT_TRUE(client.finishSending());
        const auto answer = client.answer();
        ASSERT_TRUE(answer) << i;
        EXPECT_EQ(answer->status, "200 OK") << i;
        EXPECT_TRUE(client.closedWithoutAnswer()) << i;
    }
    EXPECT_EQ(m_events, posts);

    // Pipelined requests before the end are all answered; a request cut short by it is not.
    Client pipelined(m_port);
    const std::string get = "GET / HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    const std::string request = post(apiRequestBatch("session-x", 500));
    // A POST, a GET, then the POST once more without its last body byte; the end of the stream
    // arrives before that body is complete, so it gets no answer.
    ASSERT_TRUE(pipelined.send(request + get + request.substr(0, request.size() - 1)));
    ASSERT_TRUE(pipelined.finishSending());
    EXPECT_EQ(pipelined.answer()->status, "200 OK");
    EXPECT_EQ(pipelined.answer()->status, "405 Method Not Allowed");
    EXPECT_TRUE(pipelined.closedWithoutAnswer());
    // Only the complete POST of this connection was counted.
    EXPECT_EQ(m_receiver->diagnostics(now).receivedBatches, posts + 1);
    EXPECT_EQ(m_events, posts + 1);

    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can connect as another user";
    // Another account's client that ends its side still holds a socket of its own uid.
    const uint16_t port = m_port;
    // Ending its side early does not let another account's client through; both kinds are refused.
    const int answered = TestSupport::runUnprivileged([&] {
        int count = 0;
        for (const bool dualStack : {false, true}) {
            Client client(port, dualStack);
            client.send(request);
            client.finishSending();
            count += client.closedWithoutAnswer() ? 0 : 1;
        }
        return count;
    });
    EXPECT_EQ(answered, 0);
    EXPECT_EQ(m_receiver->diagnostics(now).receivedBatches, posts + 1);
}

namespace {

// What a receiver tells about its port: the terminal's lines and the desktop's notices.
struct Told
{
    // Guards both vectors, since the receiver may report from its own thread; the test takes it
    // before reading them.
    std::mutex lock;
    std::vector<std::string> lines;
    std::vector<std::pair<QString, QString>> notices;

    // The returned callback keeps this pointer, so a Told must outlive any receiver given it; the
    // tests declare it first for that reason.
    auto report()
    {
        return [this](const std::string &line) {
            const std::lock_guard guard(lock);
            lines.push_back(line);
        };
    }
    auto notify()
    {
        return [this](const QString &summary, const QString &body) {
            const std::lock_guard guard(lock);
            notices.emplace_back(summary, body);
        };
    }
};

// The one summary expected for both the taken-port and the other-account cases.
const QString noticeSummary = QStringLiteral("Kavelin 的 token 遥测端口不可用");

// A program of another account (nobody) listening on 127.0.0.1 while the object lives.
class OtherUsersListener final
{
public:
    // Forks a child that drops to uid and gid 65534 ("nobody"), listens on loopback, sends its
    // port up one pipe and then blocks reading the other until the parent closes it. If a pipe
    // cannot be made, no child is forked and the port stays 0.
    OtherUsersListener()
    {
        int toParent[2];
        int toChild[2];
        // O_CLOEXEC keeps these pipe ends out of any program exec'd from this process.
        if (::pipe2(toParent, O_CLOEXEC) != 0 || ::pipe2(toChild, O_CLOEXEC) != 0)
            return;
        m_child = ::fork();
        if (m_child == 0) {
            ::close(toParent[0]);
            ::close(toChild[1]);
            constexpr uid_t nobody = 65534;
            // The groups are dropped and the gid set before setuid; once the uid is no longer root
            // the process cannot change its groups.
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                ::_exit(1);
            const LoopbackListener listener;
            const uint16_t port = listener.listening() ? listener.port() : 0;
            char end = 0;
            // Listens until the parent closes its end.
            if (::write(toParent[1], &port, sizeof port) == sizeof port)
                while (::read(toChild[0], &end, 1) < 0 && errno == EINTR) { }
            ::_exit(0);
        }
        ::close(toParent[1]);
        ::close(toChild[0]);
        m_toChild = toChild[1];
        // If the fork failed, m_child is -1 and the port stays 0; otherwise this read blocks until
        // the child writes its port or exits.
        if (m_child > 0 && ::read(toParent[0], &m_port, sizeof m_port) != sizeof m_port)
            m_port = 0;
        ::close(toParent[0]);
    }
    // Closing m_toChild first makes the child's read return and the child exit; waiting before
    // that close would hang.
    ~OtherUsersListener()
    {
        if (m_toChild >= 0)
            ::close(m_toChild);
        if (m_child > 0)
            ::waitpid(m_child, nullptr, 0);
    }
    // Two copies would close the same descriptor and wait for the same child twice.
    OtherUsersListener(const OtherUsersListener &) = delete;
    OtherUsersListener &operator=(const OtherUsersListener &) = delete;

    // 0 when it could not listen.
    uint16_t port() const { return m_port; }

private:
    pid_t m_child = -1;
    int m_toChild = -1;
    uint16_t m_port = 0;
};

} // namespace

TEST_F(ClaudeTelemetryReceiverTest, SaysOnceThatThePortIsTaken)
{
    // A listener in this process holds the port, so the receiver's listen fails with the address
    // in use.
    LoopbackListener otherProgram;
    ASSERT_TRUE(otherProgram.listening());
    const uint16_t taken = otherProgram.port();

    Told told;
    // Built on the taken port, with the line and notice sinks of told.
    ClaudeTelemetryReceiver receiver(
        taken, {}, [] { return now; }, told.report(), told.notify());
    const auto listenError = [&] { return receiver.diagnosticSnapshot(now).value("listenError"); };
    receiver.start();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return listenError() == QJsonValue("addressInUse"); }));
    EXPECT_FALSE(receiver.diagnosticSnapshot(now).value("listening").toBool());
    // Every read of the worker starts it again.
    receiver.start();
    // Two more starts while the port is still taken; the single line and notice checked below show
    // that repeated failures are told only once.
    receiver.start();

    // Once the port is free the next start listens (after the ones before it) and the reason goes.
    otherProgram.close();
    // This start comes after the port is freed and ends with the receiver listening on it and
    // listenError gone.
    receiver.start();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return receiver.listeningPort() == taken; }));
    EXPECT_EQ(listenError(), QJsonValue());
    // Taken before reading told, since the receiver's side writes under the same lock.
    const std::lock_guard guard(told.lock);
    EXPECT_EQ(told.lines,
              std::vector<std::string> {"Kavelin：端口 " + std::to_string(taken)
                                        + " 已被其他程序占用，收不到 Claude Code 的 token 遥测。"});
    // The desktop hears of it once too, where someone who never looks at a terminal sees it.
    EXPECT_EQ(told.notices,
              (std::vector<std::pair<QString, QString>> {
                  {noticeSummary,
                   QStringLiteral("端口 %1 已被其他程序占用，收不到 Claude Code 的 token 遥测。").arg(taken)}}));
}

// Claude Code's posts go to whoever listens on the port: when that is
// another account, the user is told so.
TEST_F(ClaudeTelemetryReceiverTest, SaysWhenAnotherUserHoldsThePort)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as another user";
    const OtherUsersListener other;
    // A port of 0 means the child could not listen.
    ASSERT_NE(other.port(), 0);

    Told told;
    ClaudeTelemetryReceiver receiver(
        other.port(), {}, [] { return now; }, told.report(), told.notify());
    receiver.start();
    ASSERT_TRUE(TestSupport::processEventsUntil(
        [&] { return receiver.diagnosticSnapshot(now).value("listenError") == QJsonValue("addressInUse"); }));
    receiver.stop();
    // The notice names the other account's uid, 65534, and the terminal line is the same sentence
    // with the prefix used in the taken-port case.
    const QString sentence
        = QStringLiteral("端口 %1 已被另一个用户（uid 65534）的程序占用，Claude Code 的 token 遥测会发给对方。")
              .arg(other.port());
    const std::lock_guard guard(told.lock);
    EXPECT_EQ(told.notices, (std::vector<std::pair<QString, QString>> {{noticeSummary, sentence}}));
    EXPECT_EQ(told.lines, std::vector<std::string> {("Kavelin：" + sentence).toStdString()});
}

TEST(ClaudeTelemetryReceiverPortTest, ReadsThePortFromTheEnvironmentEachTime)
{
    {
        TestSupport::ScopedEnvironment port("KAVELIN_TELEMETRY_PORT", QByteArray("+5000"));
        // Unset, the port falls back to the built-in default, 47318; each call reads the
        // environment anew, so the scoped change above is seen and then gone.
        EXPECT_EQ(ClaudeTelemetryReceiver::configuredPort(), 5000);
    }
    // The leading plus sign is accepted, and "+5000" reads as 5000.
    TestSupport::ScopedEnvironment unset("KAVELIN_TELEMETRY_PORT", std::nullopt);
    EXPECT_EQ(ClaudeTelemetryReceiver::configuredPort(), 47318);
}
