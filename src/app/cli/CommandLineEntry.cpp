#include "app/CommandLineModes.h"

// The one entry point that `kavelin` looks up in the command-line module.
extern "C" __attribute__((visibility("default"))) int kavelin_run_command(int argc, char **argv)
{
    return CommandLineModes::run(argc, argv);
}
