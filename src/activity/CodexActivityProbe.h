#pragma once

#include "activity/hook/CodexRolloutTail.h"
#include "activity/hook/ProviderActivityState.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Tells from Codex's own folder ".codex", read only, which Codex threads run
// a task now and how many tokens they spent since the previous read: a thread
// counts while a Codex process holds its writer lock and its rollout file
// shows a task started and not ended. The state database maps a thread to its
// rollout file, with a search of the recent day folders as the fallback. The
// tails kept between reads make each read handle only the bytes appended
// since, so a fresh probe reports running threads but no deltas. Not safe for
// concurrent use: one caller at a time.
class CodexActivityProbe final
{
public:
    // `interrupted`, when given, is asked while the state database is read
    // and ends that read when true.
    explicit CodexActivityProbe(const std::string &homeDirectory, std::function<bool()> interrupted = {});

    // `now` in seconds since 1970. Never fails: every problem only narrows
    // what the reading finds.
    ProviderActivityReading read(double now);

    const std::string &codexDirectory() const { return m_codexDirectory; }
    const std::string &sessionsDirectory() const { return m_sessionsDirectory; }
    const std::string &locksDirectory() const { return m_locksDirectory; }
    const std::map<std::string, CodexRolloutTail::Tail> &tails() const { return m_tails; }

    // The steps of a read, apart for the tests.

    // Thread ids (as the lock files name them) whose writer lock is held.
    std::set<std::string> heldWriterIDs() const;
    // "state_N.sqlite" with the largest N, or nothing.
    std::optional<std::string> stateDatabasePath() const;
    // The rollout file of each id that has one: from the database, else from
    // the day folders of today and yesterday.
    std::map<std::string, std::string> rolloutPaths(const std::set<std::string> &ids,
                                                    const std::optional<std::string> &databasePath, double now) const;
    // Inside the sessions folder once links are resolved, a ".jsonl" file
    // whose name ends with the thread id.
    bool validRollout(const std::string &path, const std::string &id) const;
    // Today and yesterday in the local zone and in UTC, as "sessions/YYYY/MM/DD"
    // folders, oldest first.
    std::vector<std::string> recentSessionDirectories(double now) const;

    // True while some other open file holds an exclusive lock on the file; a
    // file that cannot be opened, a link or anything but a regular file is free.
    static bool writerLockHeld(const std::string &lockPath);

private:
    const std::string m_codexDirectory;
    const std::string m_sessionsDirectory;
    const std::string m_locksDirectory;
    const std::function<bool()> m_interrupted;
    std::map<std::string, CodexRolloutTail::Tail> m_tails;
};
