#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>

// Codex's state database, read without leaving a trace in ".codex". A plain
// read-only connection would create the "-wal" and "-shm" files beside the
// database and write its read marks into the shared index, so the database is
// read either through the live index without writing it (while Codex has both
// files open) or as an immutable file (otherwise, and when the live way
// fails). One prepared query, bound per thread id; no busy wait.
namespace CodexStateDatabase {

// The database is another program's file: a query over a view that never
// ends (a recursive one named `threads`, say) must not hold the reader.
struct QueryLimits final
{
    // For all the queries of one lookup together.
    std::chrono::milliseconds budget {1000};
    // Asked now and then while a query runs; true ends the lookup (the reader is stopping).
    std::function<bool()> interrupted;
};

// The "rollout_path" of each id's unarchived row in `threads`, as stored. A
// path that is not a regular file (a link, a folder, a FIFO), a database that
// cannot be opened, is damaged or of another schema, or a lookup that runs out
// of time or is interrupted gives nothing; a row that cannot be read leaves its id out.
std::map<std::string, std::string> rolloutPaths(const std::string &databasePath, const std::set<std::string> &ids,
                                                const QueryLimits &limits = {});

// The "file:" URI of a path, every byte outside the unreserved set escaped.
std::string uriOf(const std::string &path);

} // namespace CodexStateDatabase
