/*
 * Finds a role's shared library next to the running executable or in its installed modules folder,
 * loads it and calls the named entry point with the process's own arguments. executableDirectory
 * resolves the base folder, fileName maps the module to a file, and run tries each candidate in
 * turn.
 */
#include "app/hook/ModuleLoader.h"

#include "Version.h"

#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace {

std::string executableDirectory()
{
    char buffer[4096];
    // One byte is held back and readlink writes no terminator, so the returned length alone builds
    // the string. An error or empty result falls back to the current directory.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return ".";
    std::string path(buffer, static_cast<size_t>(length));
    const auto slash = path.rfind('/');
    // For example "/opt/k/bin/kavelin" gives "/opt/k/bin"; a path with no slash gives ".".
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

} // namespace

const char *ModuleLoader::fileName(Module module)
{
    switch (module) {
    case Module::CommandLine:
        return "kavelin-cli.so";
    case Module::Application:
        return "kavelin-app.so";
    }
    return "";
}

int ModuleLoader::run(Module module, const char *symbol, int argc, char **argv)
{
    const std::string directory = executableDirectory();
    const std::string name = fileName(module);
    // The build tree keeps the modules beside the executable; an installation
    // under the library folder it was configured with.
    const std::string candidates[] = {
        directory + "/" + name,
        directory + "/" KAVELIN_INSTALLED_MODULES "/" + name,
    };
    for (const std::string &candidate : candidates) {
        // An unreadable candidate is skipped. A readable one that then fails to load or lacks the
        // symbol ends the search with 1, without trying the next.
        if (::access(candidate.c_str(), R_OK) != 0)
            continue;
        // RTLD_NOW resolves all symbols at load, so unresolved ones fail here. The handle is kept
        // open while the entry point runs.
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
    // Reached only when neither candidate is readable.
    std::fprintf(stderr, "kavelin: 找不到模块 %s\n", name.c_str());
    return 1;
}
