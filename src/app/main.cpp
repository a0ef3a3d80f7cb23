/*
 * Forwards the application's arguments to KavelinEntry::main and exits with its status.
 */
#include "app/KavelinEntry.h"

int main(int argc, char **argv)
{
    return KavelinEntry::main(argc, argv);
}
