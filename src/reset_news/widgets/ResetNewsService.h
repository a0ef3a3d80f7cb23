#pragma once

#include "platform/Date.h"
#include "reset_news/ResetNewsCache.h"
#include "reset_news/ResetNewsReader.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimeZone>
#include <QUrl>

namespace ResetNewsService {

struct ClientOptions
{
    // No data for this long ends a read.
    int requestTimeoutMs = 12000;
    // The whole exchange may take no longer than this.
    int resourceTimeoutMs = 15000;
    // Read once when an answer arrives.
    Clock clock = &Date::now;
    // The zone of the date labels in the texts, asked at each answer.
    ResetNewsCache::TimeZoneSource timeZone = &QTimeZone::systemTimeZone;
};

// The reset-status website client. Reads run one after another on a thread
// of the client's own, which alone touches the answer cache; results come
// back on the thread that made the client. Every read goes to the network.
class Client final : public QObject, public ResetNewsReader
{
public:
    // `origin` is scheme and host ("https://reset-status.kavelin.app").
    explicit Client(const QUrl &origin, ClientOptions options = {}, QObject *parent = nullptr);
    ~Client() override;

    void read(QObject *context, std::function<void(const ResetNewsReadResult &)> done) override;

private:
    class Worker;
    struct Pending
    {
        QPointer<QObject> context;
        bool hasContext = false;
        std::function<void(const ResetNewsReadResult &)> done;
    };

    void deliver(quint64 id, const ResetNewsReadResult &result);

    QThread m_thread;
    Worker *m_worker = nullptr;
    quint64 m_nextId = 1;
    QHash<quint64, Pending> m_pending;
};

// The one client of the program, on the fixed origin, made on first use.
// Call from the main thread.
Client &client();
// Ends the shared client's thread. Call it before the application object goes:
// a request still starting while Qt unloads its network plugins would crash.
void shutdown();

} // namespace ResetNewsService
