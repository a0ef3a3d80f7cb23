/*
 * Shared helpers for the activity tests. They provide a scratch directory created with mkdtemp
 * under the system temp folder and removed recursively when it goes out of scope, and small
 * whole-file write, append and read helpers. They also provide a listing of a folder's names and a
 * ClaudeActivitySnapshot whose fields are set to pass validation.
 */
#pragma once

#include "activity/hook/ClaudeActivityFiles.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <unistd.h>

// A scratch folder removed with everything in it, and small file helpers for
// the activity tests.
class TemporaryFolder final
{
public:
    TemporaryFolder()
    {
        // mkdtemp replaces the XXXXXX in place, so after the call pattern holds the real folder
        // path.
        std::string pattern = (std::filesystem::temp_directory_path() / "kavelin-activity-XXXXXX").string();
        // A failure throws, so no test runs without its folder.
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp");
        m_path = pattern;
    }
    ~TemporaryFolder()
    {
        // The error_code overload keeps the destructor from throwing, even if the folder is
        // already gone.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // Copying is deleted because two copies would each remove the same folder.
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;

    const std::string &path() const { return m_path; }
    std::string file(const std::string &relative) const { return m_path + "/" + relative; }

private:
    std::string m_path;
};

inline void writeFile(const std::string &path, const std::string &bytes)
{
    // trunc replaces the whole file, and binary keeps the bytes unchanged.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline void appendFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << bytes;
}

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // This reads the whole file. A missing file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in a folder.
inline std::set<std::string> entriesOf(const std::string &folder)
{
    std::set<std::string> names;
    // The names come back sorted by the set, without "." or "..".
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A snapshot that passes every check, built around `at`.
inline ClaudeActivitySnapshot validSnapshot(double at = 1'800'000'000.0)
{
    ClaudeActivitySnapshot snapshot;
    snapshot.sessionHash = ClaudeActivityFiles::hash("session");
    // The owner's start time is an hour and a quarter second before at, so the encoded form shows
    // 1799996399.75 for the default at.
    snapshot.owner = ClaudeActivityOwner {4242, at - 3600.25};
    snapshot.createdAt = at - 60;
    snapshot.capturedAt = at;
    snapshot.heartbeatAt = at - 1;
    snapshot.phase = ClaudeActivityPhase::active;
    snapshot.weightedTokens = 0.0;
    return snapshot;
}
