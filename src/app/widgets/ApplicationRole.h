#pragma once

// The roles that live in the application module: the menu-bar application
// and the diagnostics request to a running instance.
namespace ApplicationRole {
int run(int argc, char **argv);
int activityStatus(int argc, char **argv);
} // namespace ApplicationRole
