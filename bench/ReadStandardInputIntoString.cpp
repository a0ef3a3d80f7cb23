// The floor for a hook process: a C++ program that reads its standard input
// into a std::string and exits, started the same way.
#include <string>
#include <unistd.h>

int main()
{
    std::string input;
    char buffer[65536];
    ssize_t count = 0;
    while ((count = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0)
        input.append(buffer, static_cast<size_t>(count));
    return input.empty() ? 1 : 0;
}
