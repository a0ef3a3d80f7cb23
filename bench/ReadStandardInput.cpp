// The smallest useful process: reads standard input to its end and exits.
// The start-up benchmark runs it beside `kavelin` as the floor that any
// executable pays for being started at all.
#include <unistd.h>

int main()
{
    char buffer[4096];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) { }
    return 0;
}
