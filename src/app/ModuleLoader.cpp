/*
 * Loads the application module at run time and calls one of its entry points. executableDirectory
 * finds the running program's folder through /proc/self/exe. runInModule tries three places for
 * kavelin-app.so relative to that folder and returns whatever the named entry returns. printLine
 * writes one line to standard output.
 */
#include "app/CommandLineModes.h"

#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace {

std::string executableDirectory()
{
    char buffer[4096];
    // readlink writes no terminating NUL, so the length it returns sets the string's size. A
    // failure falls back to ".", the current directory.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return ".";
    std::string path(buffer, static_cast<size_t>(length));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

} // namespace

int CommandLineModes::runInModule(const char *symbol, int argc, char **argv)
{
    const std::string directory = executableDirectory();
    // The build tree keeps the module beside the executable; an installation under lib/kavelin.
    const std::string candidates[] = {
        directory + "/kavelin-app.so",
        directory + "/../lib/kavelin/kavelin-app.so",
        directory + "/../lib/x86_64-linux-gnu/kavelin/kavelin-app.so",
    };
    // Only the first readable candidate is tried. If dlopen or dlsym fails on it, the later
    // candidates are skipped and 1 is returned.
    for (const std::string &candidate : candidates) {
        if (::access(candidate.c_str(), R_OK) != 0)
            continue;
        // RTLD_NOW resolves every symbol at load, so unresolved ones fail here rather than
        // mid-run. RTLD_LOCAL keeps the module's symbols out of the global namespace.
        void *handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            std::fprintf(stderr, "kavelin: %s\n", ::dlerror());
            return 1;
        }
        using EntryPoint = int (*)(int, char **);
        auto entry = reinterpret_cast<EntryPoint>(::dlsym(handle, symbol));
        if (!entry) {
            std::fprintf(stderr, "kavelin: %s\n", ::dlerror());
            return 1;
        }
        return entry(argc, argv);
    }
    std::fprintf(stderr, "kavelin: 找不到应用模块 kavelin-app.so\n");
    return 1;
}

void CommandLineModes::printLine(const QByteArray &text)
{
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fputc('\n', stdout);
    // Flushing makes the line appear at once, even when standard output is a pipe or a file.
    std::fflush(stdout);
}
