#pragma once

#include "reset_news/ResetNewsError.h"
#include "reset_news/ResetNewsState.h"

#include <QObject>
#include <QString>
#include <functional>
#include <variant>

// The website could not be reached at all: no network, time-out, TLS failure
// or cancellation. Callers treat it like `ResetNewsError::unavailable`.
struct ResetNewsTransportError final
{
    QString description;
};

// A complete state (not loading, no message), or why there is none.
using ResetNewsReadResult = std::variant<ResetNewsState, ResetNewsError, ResetNewsTransportError>;

// What the store needs of the website client, so that tests can hand it a fake.
class ResetNewsReader
{
public:
    virtual ~ResetNewsReader() = default;

    // Starts one read of the status document. `done` is called once, on the
    // thread of `context` (which must be the reader's own thread), unless
    // `context` is destroyed first.
    virtual void read(QObject *context, std::function<void(const ResetNewsReadResult &)> done) = 0;
};
