#include "app/widgets/ApplicationRole.h"

// The entry points that `kavelin` looks up with dlsym.
extern "C" __attribute__((visibility("default"))) int kavelin_run_application(int argc, char **argv)
{
    return ApplicationRole::run(argc, argv);
}

extern "C" __attribute__((visibility("default"))) int kavelin_activity_status(int argc, char **argv)
{
    return ApplicationRole::activityStatus(argc, argv);
}
