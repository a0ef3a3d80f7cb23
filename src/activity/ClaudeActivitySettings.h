#pragma once

// The user defaults that say which parts of Claude task tracking are
// installed, as the command-line modes and the menu toggle record them. The
// activity worker reads them on every read, from another process too.
namespace ClaudeActivitySettings {

// Both flags as stored now (absent reads false), re-read from the file.
struct Installed final
{
    bool hooks = false;
    bool telemetry = false;
};
Installed installed();

// After a successful command-line install or removal.
void hooksInstalled();
// Local activity stays on exactly while telemetry still feeds it.
void hooksRemoved();
void telemetryInstalled();
void telemetryRemoved();

// After the menu toggle: each flag follows its installer's success, and an
// enable that got anywhere switches local activity back on.
void toggled(bool enable, bool hooksSucceeded, bool telemetrySucceeded);

} // namespace ClaudeActivitySettings
