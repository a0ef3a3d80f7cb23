#include "activity/CodexStateDatabase.h"

#include <memory>
#include <optional>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

constexpr const char *query = "SELECT rollout_path FROM threads WHERE id = ? AND archived = 0";

struct CloseDatabase
{
    void operator()(sqlite3 *database) const { sqlite3_close(database); }
};
struct FinalizeStatement
{
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};

// Consulted by SQLite every so many steps of a query.
struct Watch final
{
    std::chrono::steady_clock::time_point deadline;
    const std::function<bool()> &interrupted;

    bool over() const { return std::chrono::steady_clock::now() >= deadline || (interrupted && interrupted()); }
};

// Steps of SQLite's machine between two looks at the watch: a few microseconds.
constexpr int stepsBetweenLooks = 1000;

int stopWhenOver(void *watch)
{
    return static_cast<const Watch *>(watch)->over() ? 1 : 0;
}

bool exists(const std::string &path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

// Nothing when the database cannot be opened or the query not prepared.
std::optional<std::map<std::string, std::string>> lookUp(const std::string &databasePath,
                                                         const std::set<std::string> &ids, bool immutable, Watch &watch)
{
    const std::string uri = CodexStateDatabase::uriOf(databasePath) + (immutable ? "?immutable=1" : "?readonly_shm=1");
    sqlite3 *opened = nullptr;
    const int status
        = sqlite3_open_v2(uri.c_str(), &opened,
                          SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW, nullptr);
    const std::unique_ptr<sqlite3, CloseDatabase> database(opened);
    if (status != SQLITE_OK)
        return std::nullopt;
    sqlite3_progress_handler(database.get(), stepsBetweenLooks, stopWhenOver, &watch);
    sqlite3_stmt *prepared = nullptr;
    if (sqlite3_prepare_v2(database.get(), query, -1, &prepared, nullptr) != SQLITE_OK || !prepared)
        return std::nullopt;
    const std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement(prepared);

    std::map<std::string, std::string> paths;
    for (const std::string &id : ids) {
        sqlite3_reset(statement.get());
        sqlite3_clear_bindings(statement.get());
        if (sqlite3_bind_text(statement.get(), 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT)
            != SQLITE_OK)
            continue;
        const int stepped = sqlite3_step(statement.get());
        // Out of time or stopping: the rest of the ids would be cut off at once too.
        if (stepped == SQLITE_INTERRUPT)
            return std::map<std::string, std::string>();
        if (stepped != SQLITE_ROW || sqlite3_column_type(statement.get(), 0) == SQLITE_NULL)
            continue;
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement.get(), 0));
        if (!text)
            continue;
        paths[id] = std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement.get(), 0)));
    }
    return paths;
}

} // namespace

std::string CodexStateDatabase::uriOf(const std::string &path)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
            || byte == '/' || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (plain) {
            uri.push_back(c);
        } else {
            uri.push_back('%');
            uri.push_back(digits[byte >> 4]);
            uri.push_back(digits[byte & 0x0F]);
        }
    }
    return uri;
}

std::map<std::string, std::string> CodexStateDatabase::rolloutPaths(const std::string &databasePath,
                                                                    const std::set<std::string> &ids,
                                                                    const QueryLimits &limits)
{
    Watch watch {std::chrono::steady_clock::now() + limits.budget, limits.interrupted};
    // SQLite would wait on a FIFO; a link is not Codex's database.
    struct stat status;
    if (ids.empty() || ::lstat(databasePath.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    // While Codex writes, the newest rows may still sit in the write-ahead
    // log, which only the live index reads; an immutable read sees the
    // database file alone.
    if (exists(databasePath + "-wal") && exists(databasePath + "-shm")) {
        if (auto paths = lookUp(databasePath, ids, false, watch))
            return std::move(*paths);
    }
    if (watch.over())
        return {};
    return lookUp(databasePath, ids, true, watch).value_or(std::map<std::string, std::string>());
}
