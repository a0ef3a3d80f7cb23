#pragma once

#include "quota/QuotaTypes.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

// Reading the files that the Claude Code status-line bridge writes into the
// data directory: the quota snapshot and the bridge's own diagnostics. Both
// come from another process, so they are opened without following a link,
// must be regular files and are read only up to a size cap.
namespace ClaudeStatusLine {

inline constexpr qsizetype snapshotSizeCap = 1024 * 1024;
inline constexpr qsizetype diagnosticsSizeCap = 4096;

QString snapshotPath(const QString &dataDirectory);
QString diagnosticsPath(const QString &dataDirectory);

// The notice shown while no quota is known, from the diagnostics file's bytes
// (nothing: the file could not be read).
QString diagnosticMessage(const std::optional<QByteArray> &diagnosticsBytes);
// Reads the diagnostics file of `dataDirectory` and returns its notice.
QString readDiagnosticMessage(const QString &dataDirectory);

// What one read of the snapshot means for the store.
struct SnapshotReading final
{
    enum class Outcome {
        Unreadable, // missing, not a regular file, unreadable or too large
        Unchanged, // the same bytes as the last snapshot applied
        Invalid, // not a JSON object of schema 1 with a numeric "capturedAt"
        Applied, // a valid snapshot: `claude` is the new state
    };
    Outcome outcome = Outcome::Unreadable;
    // The Claude state to publish (the current one with its notice updated,
    // or the state built from a valid snapshot).
    ProviderState claude;
    // Unreadable or Invalid: call ProviderActivityStore::resetClaudeQuota.
    bool resetActivity = false;
    // Applied: call ProviderActivityStore::observeClaudeQuota, then
    // UsageHistoryStore::observe, both with `claude`.
    bool observe = false;
    // Applied: the bytes to keep as the last snapshot applied.
    std::optional<QByteArray> appliedBytes;
};

// One status-line read: reads "claude-quota.json" in `dataDirectory` and
// decides, from the current Claude state and the bytes last applied, what the
// store should publish and call. Reads the diagnostics file only when a notice
// needs it. Small synchronous file reads: fine on the main thread.
SnapshotReading readSnapshot(const QString &dataDirectory, const ProviderState &current,
                             const std::optional<QByteArray> &lastAppliedBytes);

// The same decision for bytes already read (nothing: the file was unreadable);
// `diagnostics` is asked only when a notice needs it.
SnapshotReading interpretSnapshot(const std::optional<QByteArray> &bytes, const ProviderState &current,
                                  const std::optional<QByteArray> &lastAppliedBytes,
                                  const std::function<QString()> &diagnostics);

} // namespace ClaudeStatusLine
