/*
 * Feeds each debug line of one usage read through observe, which only turns flags on or records a
 * snapshot age, so the final record reflects every line seen. Two fixed patterns detect a fresh
 * fetch and a snapshot age; the failure flags come from phrase matches on the lowercased line.
 */
#include "quota/ClaudeUsageEvidence.h"

namespace {

constexpr double maximumSnapshotAge = 300.0;

const QRegularExpression &freshFetchPattern()
{
    static const QRegularExpression pattern(QStringLiteral("fetchUtilization: 200 after [0-9]+ attempt\\(s\\)"));
    return pattern;
}

} // namespace

const QRegularExpression *ClaudeUsageEvidence::snapshotPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("Usage read answered from a snapshot ([0-9]{1,7})s old; endpoint not asked"));
    // Callers must handle null: observe then records no snapshot age at all.
    return pattern.isValid() ? &pattern : nullptr;
}

void ClaudeUsageEvidence::observe(const QString &line)
{
    if (freshFetchPattern().match(line).hasMatch())
        sawFreshFetch = true;

    if (const QRegularExpression *pattern = snapshotPattern()) {
        const QRegularExpressionMatch match = pattern->match(line);
        bool ok = false;
        // The capture is at most seven digits; a line reading 120s old records 120, while 400s old
        // exceeds the 300 s limit and leaves any earlier age as it was.
        const double age = match.hasMatch() ? match.captured(1).toDouble(&ok) : 0.0;
        if (ok && age <= maximumSnapshotAge)
            snapshotAgeSeconds = age;
    }

    // The failure phrases come from several layers of the tool with varying
    // capitalisation, so they are matched without regard to case.
    const QString lower = line.toLower();
    const auto has = [&lower](const char *text) { return lower.contains(QLatin1String(text)); };
    const bool failedLoad = has("failed to load usage data");
    const bool mentionsFetch = has("fetchutilization");

    if (has("fetchutilization: get "))
        sawFetchAttempt = true;
    if (has("fieldless or non-object body") || failedLoad)
        sawLoadFailure = true;
    // A 429 counts only on lines about the fetch or a load failure, so a 429 elsewhere in the log
    // does not mark a rate limit.
    if ((mentionsFetch || failedLoad) && has("429"))
        sawRateLimit = true;
    const bool forbidden = has("status code 403") || has("answered 403")
        || (has("fetchutilization: 403") && has("remembered for this bearer"));
    if (has("non-object body (in-band error)") || (forbidden && (failedLoad || mentionsFetch)))
        sawRejection = true;
    // A load failure is put down to sign-out on a 401 or an auth error; otherwise, when it is
    // neither a 429 nor a 403, it is taken as the endpoint failing.
    if (failedLoad) {
        if (has("auth error") || has("status code 401") || has("answered 401"))
            sawSignedOut = true;
        else if (!has("429") && !forbidden)
            sawEndpointFailure = true;
    }
}
