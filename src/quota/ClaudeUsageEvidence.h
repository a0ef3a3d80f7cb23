#pragma once

#include <QRegularExpression>
#include <QString>

#include <optional>

// What Claude Code's debug lines have shown during one usage read: whether
// the figures were fetched just now or answered from a recent snapshot, or
// why loading them failed. Flags only ever turn on.
struct ClaudeUsageEvidence final
{
    bool sawFreshFetch = false;
    // Age of the snapshot the tool answered from, at most 300 s.
    std::optional<double> snapshotAgeSeconds;
    bool sawLoadFailure = false;
    bool sawRateLimit = false;
    bool sawRejection = false;
    bool sawSignedOut = false;
    bool sawFetchAttempt = false;
    bool sawEndpointFailure = false;
    // Set by the probe when standard error ends, never by a line.
    bool diagnosticsEnded = false;

    bool operator==(const ClaudeUsageEvidence &) const = default;

    // Updates the record from one debug line (without its line feed).
    void observe(const QString &line);

    // Built once; null when the expression could not be built.
    static const QRegularExpression *snapshotPattern();
};
