/*
 * Drives ResetNewsService::Client against a local fake HTTP server to check the request headers it
 * sends, how it turns answers into a ResetNewsState or an error, and how the stored document and
 * its tag survive failures. Each test queues canned answers on FakeWebsite and builds a client
 * with a fixed clock and UTC zone through makeClient. It then calls readOnce, which spins a local
 * event loop until the client's callback fires. FakeWebsite records each request's header block,
 * so a test can inspect what the client sent on the latest read.
 */
#include "reset_news/widgets/ResetNewsService.h"

#include "platform/Rfc3339.h"
#include "reset_news/StatusDocument.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QLocale>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <deque>
#include <memory>

namespace {

// Fixed clock instant shared by makeClient and statusBody, so expiry and throttle expectations can
// be written as second offsets from it.
const Date now = *Rfc3339::parse(u"2026-12-14T12:00:00Z");

// One canned reply for FakeWebsite; hang makes the server consume the request and never write
// anything, which drives the timeout test.
struct Answer
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool hang = false; // never answer
};

// A small website on 127.0.0.1 that gives the queued answers in turn and
// keeps the header block of every request.
class FakeWebsite final : public QObject
{
public:
    FakeWebsite()
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Drains all pending connections, since one newConnection signal can stand for
            // several; parenting each socket to the website ties its lifetime to the test's
            // website object.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            }
        });
    }

    QUrl origin() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }
    void enqueue(Answer answer) { m_answers.push_back(std::move(answer)); }
    const QList<QByteArray> &requests() const { return m_requests; }

    // The value of `name` in the last request, if sent.
    std::optional<QByteArray> lastHeader(const QByteArray &name) const
    {
        // Header lines keep their trailing carriage return, which trimmed() strips along with
        // spaces, and names compare case-insensitively. It calls last() on the request list, so at
        // least one request must have been recorded.
        for (const QByteArray &line : m_requests.last().split('\n')) {
            const qsizetype colon = line.indexOf(':');
            // colon > 0 skips lines with no name before a colon, such as the request line.
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                return line.mid(colon + 1).trimmed();
        }
        return std::nullopt;
    }

private:
    void serve(QTcpSocket *socket)
    {
        // Bytes can arrive over several readyRead signals, so they pile up per socket until the
        // blank line that ends the headers appears. Only the header block is kept; any request
        // body is discarded.
        QByteArray &pending = m_buffers[socket];
        pending.append(socket->readAll());
        const qsizetype end = pending.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        m_requests.append(pending.left(end));
        pending.clear();
        // A request with no queued answer fails the test and aborts the connection, so an extra
        // retry or a followed redirect shows up as a failure.
        if (m_answers.empty()) {
            ADD_FAILURE() << "unexpected request";
            socket->abort();
            return;
        }
        const Answer answer = m_answers.front();
        m_answers.pop_front();
        if (answer.hang)
            return;
        QByteArray reply = "HTTP/1.1 " + QByteArray::number(answer.status) + " Answer\r\n";
        for (const auto &[name, value] : answer.headers)
            reply += name + ": " + value + "\r\n";
        // Content-Length plus Connection: close lets the client know exactly where the body ends,
        // and each connection carries one answer before the server disconnects.
        reply += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
        socket->write(reply + answer.body);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    std::deque<Answer> m_answers;
    QList<QByteArray> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

// A value of -60 yields a status document generated one minute before the fixed clock; the
// remaining fields come from the three-argument statusBody.
QByteArray statusBody(double generatedSecondsFromNow)
{
    return statusBody(now, generatedSecondsFromNow, 70);
}

Answer ok(const QByteArray &body, QList<QPair<QByteArray, QByteArray>> headers = {})
{
    return Answer {200, std::move(headers), body, false};
}

Answer status(int code, QList<QPair<QByteArray, QByteArray>> headers = {})
{
    return Answer {code, std::move(headers), {}, false};
}

// Both timeouts share one value, so the slow-answer test can shorten them to 400 ms while other
// tests keep a generous default.
std::unique_ptr<ResetNewsService::Client> makeClient(const FakeWebsite &website, int timeoutMs = 15000)
{
    ResetNewsService::ClientOptions options;
    options.clock = [] { return now; };
    options.timeZone = [] { return QTimeZone::utc(); };
    options.requestTimeoutMs = timeoutMs;
    options.resourceTimeoutMs = timeoutMs;
    return std::make_unique<ResetNewsService::Client>(website.origin(), options);
}

// One read, waiting (generously) for its result on this thread.
ResetNewsReadResult readOnce(ResetNewsService::Client &client)
{
    std::optional<ResetNewsReadResult> result;
    QEventLoop loop;
    QObject context;
    // The stack QObject scopes the callback to this call; the lambda stores the result and stops
    // the loop.
    client.read(&context, [&](const ResetNewsReadResult &r) {
        result = r;
        loop.quit();
    });
    // Safety net so a hung client cannot block the test run; the expectation below then reports
    // the missing result and substitutes a transport error so callers still get a value.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(result.has_value()) << "no answer";
    return result.value_or(ResetNewsTransportError {"no answer"});
}

// Null unless the read produced a state, so ASSERT_TRUE(state(r)) checks the variant before later
// lines dereference it.
const ResetNewsState *state(const ResetNewsReadResult &result)
{
    return std::get_if<ResetNewsState>(&result);
}

std::optional<ResetNewsError> error(const ResetNewsReadResult &result)
{
    if (const ResetNewsError *e = std::get_if<ResetNewsError>(&result))
        return *e;
    return std::nullopt;
}

} // namespace

TEST(ResetNewsServiceTest, ConditionalReadsAndTheCache)
{
    FakeWebsite website;
    auto client = makeClient(website);

    // First read: no tag to send; the fixed request headers.
    website.enqueue(
        ok(statusBody(-60),
           {{"ETag", "\"a1\""}, {"Cache-Control", "max-age=120"}, {"Age", "30"}, {"Set-Cookie", "session=1"}}));
    ResetNewsReadResult result = readOnce(*client);
    ASSERT_TRUE(state(result));
    // max-age 120 minus Age 30 leaves 90 seconds of freshness from now.
    EXPECT_EQ(state(result)->expiresAt, now.addingSeconds(90));
    EXPECT_TRUE(state(result)->reference);
    EXPECT_FALSE(state(result)->isLoading);
    EXPECT_FALSE(state(result)->message);
    EXPECT_TRUE(website.requests().last().startsWith("GET /api/v1/status HTTP/1.1"));
    EXPECT_EQ(website.lastHeader("User-Agent"), "Kavelin/0.7.0 (personal macOS desktop widget)");
    EXPECT_EQ(website.lastHeader("Accept"), "application/json");
    EXPECT_EQ(website.lastHeader("Cache-Control"), "no-cache");
    EXPECT_FALSE(website.lastHeader("If-None-Match"));

    // 304: the tag went along, the stored document answers, no cookie came back.
    website.enqueue(status(304));
    result = readOnce(*client);
    ASSERT_TRUE(state(result));
    EXPECT_EQ(website.lastHeader("If-None-Match"), "\"a1\"");
    EXPECT_FALSE(website.lastHeader("Cookie"));
    EXPECT_EQ(state(result)->expiresAt, now.addingSeconds(120)); // stored Cache-Control, no Age

    // Failures keep the cache: the next 304 still answers with the stored document.
    const struct
    {
        const char *name;
        Answer answer;
        std::optional<ResetNewsError> expected;
    } failures[] = {
        {"server error", status(500), ResetNewsError::unavailable()},
        {"not json", ok("{not json"), ResetNewsError::unavailable()},
        {"array", ok("[1, 2]"), ResetNewsError::unavailable()},
        {"not a document", ok("{\"meta\": {}}"), ResetNewsError::unavailable()},
        {"throttled for seconds", status(429, {{"Retry-After", "120"}}), ResetNewsError::throttled(120.0)},
        {"throttled until a date", status(429, {{"Retry-After", "Mon, 14 Dec 2026 12:10:00 GMT"}}),
         ResetNewsError::throttled(600.0)},
        {"throttled without a delay", status(429), ResetNewsError::throttled(300.0)},
        {"redirect", status(302, {{"Location", "/elsewhere"}}), ResetNewsError::unavailable()},
    };
    // Each failure must cost exactly one request that still carries the stored tag, so the
    // redirect is not followed and the cache is not dropped. Retry-After of 120 passes through as
    // 120 seconds, an HTTP date ten minutes after the clock gives 600, and a missing header
    // defaults to 300.
    for (const auto &[name, answer, expected] : failures) {
        SCOPED_TRACE(name);
        const qsizetype before = website.requests().size();
        website.enqueue(answer);
        EXPECT_EQ(error(readOnce(*client)), expected) << answer.status;
        EXPECT_EQ(website.requests().size(), before + 1) << "a redirect was followed";
        EXPECT_EQ(website.lastHeader("If-None-Match"), "\"a1\"");
    }
    website.enqueue(status(304));
    EXPECT_TRUE(state(readOnce(*client)));

    // An older snapshot is dropped: the stored one answers, the tag stays.
    website.enqueue(ok(statusBody(-61), {{"ETag", "\"old\""}}));
    result = readOnce(*client);
    ASSERT_TRUE(state(result));
    // The answer generated 61 s ago is older than the stored one from 60 s ago, so updatedAt keeps
    // the stored document's time.
    EXPECT_EQ(state(result)->updatedAt, now.addingSeconds(-60));
    website.enqueue(status(304));
    EXPECT_TRUE(state(readOnce(*client)));
    EXPECT_EQ(website.lastHeader("If-None-Match"), "\"a1\"");

    // A stale warning hides the reference.
    website.enqueue(ok(statusBody(-50), {{"ETag", "\"b2\""}, {"Warning", "299 - \"note\", 110 - \"stale\""}}));
    result = readOnce(*client);
    ASSERT_TRUE(state(result));
    // Warning code 110 marks the source stale even when it is listed after another warning in the
    // same header.
    EXPECT_TRUE(state(result)->sourceIsStale);
    EXPECT_FALSE(state(result)->reference);

    // no-store clears everything; a 304 then has nothing to answer with.
    website.enqueue(ok(statusBody(-40), {{"ETag", "\"c3\""}, {"Cache-Control", "private, No-Store"}}));
    result = readOnce(*client);
    ASSERT_TRUE(state(result));
    // This request carries b2, so the document that came with the stale warning was stored even
    // though its reference was hidden.
    EXPECT_EQ(website.lastHeader("If-None-Match"), "\"b2\"");
    EXPECT_FALSE(state(result)->reference);
    website.enqueue(status(304));
    // After no-store nothing remains, so the 304 has no document to return and the next request
    // sends no tag. The directive is matched within a list and regardless of case.
    EXPECT_EQ(error(readOnce(*client)), ResetNewsError::unavailable());
    EXPECT_FALSE(website.lastHeader("If-None-Match"));
}

TEST(ResetNewsServiceTest, BodyLimitWhileReceivingAndAfterDecompression)
{
    FakeWebsite website;
    auto client = makeClient(website);

    QByteArray body = statusBody(-60);
    // Space padding keeps the JSON valid while bringing the body to exactly maximumBodyBytes,
    // which is still accepted; the single extra byte below is rejected.
    body.append(QByteArray(ResetNewsService::maximumBodyBytes - body.size(), ' '));
    website.enqueue(ok(body));
    EXPECT_TRUE(state(readOnce(*client)));

    body.append(' ');
    website.enqueue(ok(body));
    EXPECT_EQ(error(readOnce(*client)), ResetNewsError::unavailable());

    // A few kilobytes on the wire that unpack to more than the limit.
    const auto deflated = [](const QByteArray &plain) { return qCompress(plain, 9).mid(4); };
    website.enqueue(ok(deflated(body), {{"Content-Encoding", "deflate"}}));
    EXPECT_EQ(error(readOnce(*client)), ResetNewsError::unavailable());
    // The compressed bytes are far below the limit, so the rejection above must come from the
    // unpacked size.
    ASSERT_LT(deflated(body).size(), 100000);

    // Back at exactly the limit, the same compressed path succeeds, which places the check at the
    // boundary after decompression.
    body.chop(1);
    website.enqueue(ok(deflated(body), {{"Content-Encoding", "deflate"}}));
    EXPECT_TRUE(state(readOnce(*client)));
}

TEST(ResetNewsServiceTest, SlowAnswerTimesOutAndKeepsTheCache)
{
    FakeWebsite website;
    auto client = makeClient(website, 400);

    website.enqueue(ok(statusBody(-60), {{"ETag", "\"a1\""}}));
    ASSERT_TRUE(state(readOnce(*client)));

    // The server takes this request and never replies, so the 400 ms timeout yields a transport
    // error rather than a ResetNewsError.
    website.enqueue(Answer {200, {}, {}, true});
    const ResetNewsReadResult result = readOnce(*client);
    EXPECT_TRUE(std::holds_alternative<ResetNewsTransportError>(result));

    // The tag and document survive the timeout, so the following 304 still resolves to a state.
    website.enqueue(status(304));
    EXPECT_TRUE(state(readOnce(*client)));
}

TEST(ResetNewsServiceTest, NoServerIsATransportError)
{
    quint16 port = 0;
    {
        // Listens only long enough to obtain a free port and closes at scope end, so the client
        // connects to a port with nothing behind it.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    // Built with default options instead of makeClient, since no request is ever answered.
    ResetNewsService::Client client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
    EXPECT_TRUE(std::holds_alternative<ResetNewsTransportError>(readOnce(client)));
}

TEST(ResetNewsServiceTest, ResultIsDroppedWhenItsContextIsGone)
{
    FakeWebsite website;
    auto client = makeClient(website);
    website.enqueue(ok(statusBody(-60)));
    website.enqueue(ok(statusBody(-60)));

    bool calledForGone = false;
    auto gone = std::make_unique<QObject>();
    // The context is destroyed before any event loop runs, so this callback must never fire even
    // though its queued answer is delivered.
    client->read(gone.get(), [&](const ResetNewsReadResult &) { calledForGone = true; });
    gone.reset();
    // Reads run in order, so once the second answers the first has been handled.
    EXPECT_TRUE(state(readOnce(*client)));
    EXPECT_FALSE(calledForGone);
}
