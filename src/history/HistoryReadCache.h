#pragma once

#include "platform/Date.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

// What the readers learnt of the closed monthly usage files during this run,
// kept in memory only (nothing is written to the history folder): whether a
// file's lines are in time order, and the chart summaries built from it. A
// file counts as closed when its month lies before the current UTC month and
// it has not changed for a few seconds (the reader's settling time); whatever
// is kept of it is dropped as soon as its size, modification time, change time
// or inode differ from when it was read, and a deletion of history drops
// everything of its folder.
// Shared by all threads behind one lock; bounded in memory, least recently
// used summaries going first.
namespace HistoryReadCache {

// Enough of a file's status to tell that it has not changed since.
struct Identity
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;

    bool operator==(const Identity &) const = default;
};

// The identity of the file at `path` when it is a closed monthly file whose
// contents may be remembered, as of `now`; nothing otherwise (the current or a
// later month, a file changed less than `settlingSeconds` ago, a file that is
// gone or not regular).
std::optional<Identity> closedIdentity(const QString &path, Date now, double settlingSeconds);
// The same for an open descriptor of that file.
std::optional<Identity> closedIdentity(int fd, const QString &path, Date now, double settlingSeconds);

// What one whole read of a file showed.
struct Facts
{
    // Every valid record starts no earlier than the one before it (lines
    // skimmed as outside a read's span count as records too).
    bool ordered = true;
    // The longest interval of a valid record or a skimmed line, in seconds.
    double longestInterval = 0;
};

std::optional<Facts> facts(const QString &path, const Identity &identity);
void rememberFacts(const QString &path, const Identity &identity, const Facts &facts);

// A summary of the file built for `key`; nothing when there is none for this identity.
std::shared_ptr<const void> summary(const QString &path, const Identity &identity, const QByteArray &key);
// Keeps a summary that takes about `bytes` of memory.
void rememberSummary(const QString &path, const Identity &identity, const QByteArray &key,
                     std::shared_ptr<const void> summary, std::size_t bytes);

// Drops everything kept of the files in `directory`.
void forget(const QString &directory);
// Drops everything.
void clear();

// Forgets the folder when made and again when it goes: held across a change
// of the folder's files, so that nothing read during it is kept either.
class Forgetting final
{
public:
    explicit Forgetting(QString directory) : m_directory(std::move(directory)) { forget(m_directory); }
    ~Forgetting() { forget(m_directory); }
    Forgetting(const Forgetting &) = delete;
    Forgetting &operator=(const Forgetting &) = delete;

private:
    QString m_directory;
};

// The memory the kept summaries take, by their own estimate.
std::size_t summaryBytes();
// The most the summaries may take; the default is 32 MiB.
void setSummaryLimit(std::size_t bytes);
std::size_t summaryLimit();

} // namespace HistoryReadCache
