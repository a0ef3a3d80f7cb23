#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

// Running a program the way a shell would, for the benchmarks that time whole processes.
namespace SpawnedProgram {

// The current environment with the given "NAME=value" entries replacing their names.
inline std::vector<std::string> environmentWith(const std::vector<std::string> &overrides)
{
    std::vector<std::string> entries;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        bool replaced = false;
        for (const std::string &override : overrides)
            replaced = replaced || text.compare(0, override.find('=') + 1, override, 0, override.find('=') + 1) == 0;
        if (!replaced)
            entries.push_back(text);
    }
    entries.insert(entries.end(), overrides.begin(), overrides.end());
    return entries;
}

// Spawns the program with its standard streams on /dev/null (standard output
// into `standardOutput` when given) and waits for it.
inline bool runOnce(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                    const std::string &standardOutput = "/dev/null")
{
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char *> envp;
    for (const std::string &entry : env)
        envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, standardOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) { }
    return true;
}

} // namespace SpawnedProgram
