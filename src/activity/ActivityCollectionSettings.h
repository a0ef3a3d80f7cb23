#pragma once

// The settings the shell writes that decide what is collected of Claude.
struct ActivityCollectionSettings final
{
    bool claudeActivityDisabled = false;
    // The Claude Code hooks are installed.
    bool claudeActivityEnabled = false;
    // The telemetry export to the local receiver is installed.
    bool claudeTelemetryEnabled = false;

    // From the user defaults, re-read from the file: other processes write
    // them. A missing key reads false.
    static ActivityCollectionSettings read();
};
