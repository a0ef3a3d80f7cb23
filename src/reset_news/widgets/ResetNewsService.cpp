/*
 * Implements the website client. read records the callback under a fresh id and queues that id to
 * a Worker living on the client's own thread; the Worker fetches the status document one request
 * at a time, turns the reply into a result through its answer cache, and queues the result back to
 * Client::deliver. deliver looks the id up and calls the callback unless its context has been
 * destroyed. The Worker alone touches the cache and the network objects, and Client alone touches
 * the pending table, so only ids and results cross between the threads. One shared client is made
 * on demand and deleted by shutdown.
 */
#include "reset_news/widgets/ResetNewsService.h"

#include "reset_news/ResetNewsWebsite.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <deque>

namespace {

const QByteArray userAgent = QByteArrayLiteral("Kavelin/0.7.0 (personal macOS desktop widget)");

// Decoded as Latin-1; a missing header gives nothing, while a present but empty one gives an empty
// string.
std::optional<QString> header(const QNetworkReply *reply, const char *name)
{
    if (!reply->hasRawHeader(name))
        return std::nullopt;
    return QString::fromLatin1(reply->rawHeader(name));
}

} // namespace

// Lives on the client's thread. One read at a time; each read gets a fresh
// network manager, so nothing (cookies, connections, credentials) outlives it.
class ResetNewsService::Client::Worker final : public QObject
{
public:
    // m_cache is built from m_options.timeZone after m_options has taken the moved options, which
    // relies on m_options being declared before m_cache.
    Worker(const QUrl &origin, ClientOptions options, Client *client)
        : m_origin(origin), m_options(std::move(options)), m_client(client), m_cache(m_options.timeZone)
    {
    }

    // Runs on the worker thread through a queued call. With a reply in flight the id only waits;
    // complete() starts it after the current read.
    void enqueue(quint64 id)
    {
        m_queue.push_back(id);
        if (!m_reply)
            startNext();
    }

private:
    void startNext()
    {
        if (m_queue.empty())
            return;
        // Every per-read field is reset here, so nothing from the previous reply leaks into this
        // one.
        m_currentId = m_queue.front();
        m_queue.pop_front();
        m_body.clear();
        m_tooLarge = false;
        m_timedOut = false;

        QUrl url = m_origin;
        url.setPath(ResetNewsWebsite::statusPath());
        QNetworkRequest request(url);
        request.setRawHeader("User-Agent", userAgent);
        request.setRawHeader("Accept", "application/json");
        request.setRawHeader("Cache-Control", "no-cache");
        // A stored ETag makes the request conditional, so the server may answer that the document
        // is unchanged.
        if (m_cache.etag())
            request.setRawHeader("If-None-Match", *m_cache.etag());
        // Qt's own cache is neither read nor written, and cookies and credentials are left to
        // manual handling, so with a fresh manager per read none are carried over.
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        // A redirect is an answer like any other, not a new place to go.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // The transfer timeout fires only after this long without data; the whole exchange is
        // capped separately by the timer started below.
        request.setTransferTimeout(m_options.requestTimeoutMs);

        // The reply and the deadline timer hang from the manager, so deleting the manager in
        // complete() releases all three.
        m_manager = new QNetworkAccessManager(this);
        m_reply = m_manager->get(request);
        // Caps Qt's internal buffer at 64 KiB, so unread data waits in the socket until receive
        // takes it.
        m_reply->setReadBufferSize(64 * 1024);
        connect(m_reply, &QNetworkReply::readyRead, this, &Worker::receive);
        connect(m_reply, &QNetworkReply::finished, this, &Worker::complete);
        m_deadline = new QTimer(m_manager);
        m_deadline->setSingleShot(true);
        // The flag is set before aborting so that outcome reports a time-out rather than the
        // abort's own error.
        connect(m_deadline, &QTimer::timeout, this, [this] {
            m_timedOut = true;
            if (m_reply)
                m_reply->abort();
        });
        m_deadline->start(m_options.resourceTimeoutMs);
    }

    // 0 when the reply carries no HTTP status, as when the connection fails before any headers.
    int statusCode() const
    {
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        return status.isValid() ? status.toInt() : 0;
    }

    // The limit holds for the decompressed bytes as they arrive, so an
    // endless or highly compressed body never fills memory.
    void receive()
    {
        // Skips once the body was dropped for size or the reply was closed by an abort.
        if (!m_reply || m_tooLarge || !m_reply->isOpen())
            return;
        const QByteArray chunk = m_reply->readAll();
        // The chunk is still drained above, so a body of any other status is thrown away instead
        // of piling up.
        if (statusCode() != 200)
            return; // only a 200 body is ever read
        // Past the limit the whole body is dropped and the reply aborted; outcome then reports the
        // site as unavailable.
        if (m_body.size() + chunk.size() > maximumBodyBytes) {
            m_tooLarge = true;
            m_body.clear();
            m_reply->abort();
            return;
        }
        m_body.append(chunk);
    }

    void complete()
    {
        // A finished signal after the reply was handed off finds m_reply null and does nothing.
        if (!m_reply)
            return;
        // Takes any bytes that arrived together with the finished signal before the result is
        // computed.
        receive();
        m_deadline->stop();
        // The result is computed while the reply still exists, since outcome reads its status,
        // error and headers.
        const ResetNewsReadResult result = outcome();
        // Disconnected first so nothing from the reply reaches this worker while the manager is
        // being deleted.
        m_reply->disconnect(this);
        m_manager->deleteLater();
        m_manager = nullptr;
        m_reply = nullptr;
        m_deadline = nullptr;

        Client *client = m_client;
        const quint64 id = m_currentId;
        // The result is copied into the lambda and queued onto the client's thread, where deliver
        // runs.
        QMetaObject::invokeMethod(
            client, [client, id, result] { client->deliver(id, result); }, Qt::QueuedConnection);
        // The next queued id, if any, starts at once with a new manager.
        startNext();
    }

    ResetNewsReadResult outcome()
    {
        const int status = statusCode();
        // Checked first because the abort for size also leaves a network error on the reply.
        if (m_tooLarge)
            return ResetNewsError::unavailable();
        const QNetworkReply::NetworkError error = m_reply->error();
        const bool successStatus = status >= 200 && status < 300;
        // A transport failure is a time-out, or a network error with no HTTP status or with a 2xx
        // one. An error with another status, such as 404 or 503, falls through and the response
        // goes to the cache.
        if (m_timedOut || (error != QNetworkReply::NoError && (status == 0 || successStatus))) {
            if (status == 0 && error == QNetworkReply::NoError)
                return ResetNewsError::unavailable();
            return ResetNewsTransportError {m_timedOut ? QStringLiteral("timed out") : m_reply->errorString()};
        }
        if (status == 0)
            return ResetNewsError::unavailable(); // not an HTTP answer

        ResetNewsResponse response;
        response.statusCode = status;
        response.body = m_body;
        // Retry-After is kept only on a 429 answer.
        if (status == 429)
            response.retryAfter = header(m_reply, "Retry-After");
        response.cacheControl = header(m_reply, "Cache-Control");
        response.age = header(m_reply, "Age");
        response.warning = header(m_reply, "Warning");
        if (m_reply->hasRawHeader("ETag"))
            response.etag = m_reply->rawHeader("ETag");
        // The cache turns the response into a state or an error; both are copied into the wider
        // result type.
        const std::variant<ResetNewsState, ResetNewsError> applied = m_cache.apply(response, m_options.clock());
        if (const ResetNewsState *state = std::get_if<ResetNewsState>(&applied))
            return *state;
        return std::get<ResetNewsError>(applied);
    }

    QUrl m_origin;
    ClientOptions m_options;
    Client *m_client;
    ResetNewsCache m_cache;
    std::deque<quint64> m_queue;
    quint64 m_currentId = 0;
    QNetworkAccessManager *m_manager = nullptr;
    QNetworkReply *m_reply = nullptr;
    QTimer *m_deadline = nullptr;
    QByteArray m_body;
    bool m_tooLarge = false;
    bool m_timedOut = false;
};

// A null clock becomes Date::now before the Worker copies the options.
ResetNewsService::Client::Client(const QUrl &origin, ClientOptions options, QObject *parent) : QObject(parent)
{
    if (!options.clock)
        options.clock = &Date::now;
    m_thread.setObjectName(QStringLiteral("reset-news"));
    // The Worker gets no parent, since a child cannot move to another thread; it is deleted by
    // deleteLater when the thread finishes.
    m_worker = new Worker(origin, std::move(options), this);
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

ResetNewsService::Client::~Client()
{
    // Waiting ensures the worker thread has ended before the client's members are destroyed.
    m_thread.quit();
    m_thread.wait();
}

void ResetNewsService::Client::read(QObject *context, std::function<void(const ResetNewsReadResult &)> done)
{
    // Ids start at 1 and only grow. A null context means the callback runs whenever the result
    // comes; otherwise it is skipped once the context is gone.
    const quint64 id = m_nextId++;
    m_pending.insert(id, Pending {context, context != nullptr, std::move(done)});
    Worker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, id] { worker->enqueue(id); }, Qt::QueuedConnection);
}

void ResetNewsService::Client::deliver(quint64 id, const ResetNewsReadResult &result)
{
    // take removes the entry whether or not the callback runs, so each id is delivered at most
    // once; an unknown id yields an empty Pending and nothing is called.
    const Pending pending = m_pending.take(id);
    if (!pending.done || (pending.hasContext && !pending.context))
        return;
    pending.done(result);
}

namespace {
// Becomes null once the client is deleted, by shutdown or with the application, so client() can
// make a new one.
QPointer<ResetNewsService::Client> sharedClient;
}

ResetNewsService::Client &ResetNewsService::client()
{
    // Parented to the application so that its thread ends before the process.
    if (!sharedClient)
        sharedClient = new Client(QUrl(ResetNewsWebsite::origin()), {}, QCoreApplication::instance());
    return *sharedClient;
}

void ResetNewsService::shutdown()
{
    // Deleting a null pointer does nothing, so calling this with no client made yet, or twice, is
    // without effect.
    delete sharedClient.data();
}
