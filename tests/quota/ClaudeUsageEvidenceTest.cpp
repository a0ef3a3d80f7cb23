/*
 * Feeds single log lines to ClaudeUsageEvidence::observe and compares the whole resulting struct
 * with one built from bit flags, so a case also fails when an unexpected flag is set. A second
 * test feeds several lines to one object to show that flags only accumulate, while the snapshot
 * age follows the latest acceptable snapshot line.
 */
#include "quota/ClaudeUsageEvidence.h"

#include <gtest/gtest.h>

namespace {

// Each flag is a distinct bit, so a case can name several joined with |.
enum Flag : unsigned {
    fresh = 1,
    loadFailure = 2,
    rateLimit = 4,
    rejection = 8,
    signedOut = 16,
    attempt = 32,
    endpointFailure = 64,
};

// diagnosticsEnded is left at its default, so every case also expects observe not to set it.
ClaudeUsageEvidence expectedEvidence(unsigned flags, std::optional<double> snapshot)
{
    ClaudeUsageEvidence e;
    e.sawFreshFetch = (flags & fresh) != 0;
    e.snapshotAgeSeconds = snapshot;
    e.sawLoadFailure = (flags & loadFailure) != 0;
    e.sawRateLimit = (flags & rateLimit) != 0;
    e.sawRejection = (flags & rejection) != 0;
    e.sawSignedOut = (flags & signedOut) != 0;
    e.sawFetchAttempt = (flags & attempt) != 0;
    e.sawEndpointFailure = (flags & endpointFailure) != 0;
    return e;
}

} // namespace

TEST(ClaudeUsageEvidenceTest, EachLineSetsItsFlags)
{
    // fetchUtilization is matched case-sensitively, the load-failure prefix is not. A snapshot age
    // counts up to 300 s, and 301 s is ignored. 429 and 403 count only in load-failure or
    // fetchUtilization lines, and a fetchUtilization 403 only with answered or remembered.
    struct Case
    {
        const char *name;
        const char *line;
        unsigned flags;
        // Defaults to no snapshot age, so most rows give only a name, a line and flags.
        std::optional<double> snapshot = std::nullopt;
    } cases[] = {
        {"fresh answer", "[DEBUG] fetchUtilization: 200 after 1 attempt(s)", fresh},
        {"fresh answer after attempts", "fetchUtilization: 200 after 12 attempt(s) in 80ms", fresh},
        {"upper case", "FETCHUTILIZATION: 200 after 1 attempt(s)", 0},
        {"no attempt count", "fetchUtilization: 200 after attempt(s)", 0},
        {"snapshot 120 s old", "Usage read answered from a snapshot 120s old; endpoint not asked", 0, 120.0},
        {"snapshot 300 s old in a longer line", "x Usage read answered from a snapshot 300s old; endpoint not asked y",
         0, 300.0},
        {"snapshot too old", "Usage read answered from a snapshot 301s old; endpoint not asked", 0},
        {"snapshot far too old", "Usage read answered from a snapshot 12345678s old; endpoint not asked", 0},
        {"attempt", "[DEBUG] fetchUtilization: GET https://host/api/oauth/usage", attempt},
        {"attempt without a request", "fetchUtilization: GET", 0},
        {"load failure", "Usage endpoint gave a fieldless or non-object body", loadFailure},
        {"signed out", "Failed to load usage data: Request failed with status code 401", loadFailure | signedOut},
        {"signed out in upper case", "FAILED TO LOAD USAGE DATA: auth error", loadFailure | signedOut},
        {"signed out by 401", "failed to load usage data: endpoint answered 401", loadFailure | signedOut},
        {"rate limit on load", "Failed to load usage data: status code 429", loadFailure | rateLimit},
        {"rate limit after attempts", "fetchUtilization: 429 after 3 attempt(s)", rateLimit},
        {"stray 429", "something else 429", 0},
        {"rejected on load", "Failed to load usage data: Request failed with status code 403", loadFailure | rejection},
        {"rejected on answer", "fetchUtilization: answered 403", rejection},
        {"rejection remembered", "fetchUtilization: 403 remembered for this bearer", rejection},
        {"single 403", "fetchUtilization: 403 once", 0},
        {"403 from a proxy", "proxy answered 403", 0},
        {"in-band error", "usage: non-object body (in-band error)", rejection},
        {"endpoint failure", "Failed to load usage data: socket hang up", loadFailure | endpointFailure},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new evidence object for each case keeps one line's flags out of the next case.
        ClaudeUsageEvidence evidence;
        evidence.observe(QString::fromUtf8(c.line));
        EXPECT_EQ(evidence, expectedEvidence(c.flags, c.snapshot)) << c.line;
    }
}

TEST(ClaudeUsageEvidenceTest, FlagsStayAndALaterSnapshotReplacesTheAge)
{
    ClaudeUsageEvidence evidence;
    evidence.observe(QStringLiteral("fetchUtilization: 200 after 1 attempt(s)"));
    evidence.observe(QStringLiteral("Usage read answered from a snapshot 40s old; endpoint not asked"));
    evidence.observe(QStringLiteral("Usage read answered from a snapshot 7s old; endpoint not asked"));
    // 40 s was replaced by the later 7 s, while 900 s is above the 300 s limit and is ignored
    // without clearing the age, so 7 remains.
    evidence.observe(QStringLiteral("Usage read answered from a snapshot 900s old; endpoint not asked"));
    evidence.observe(QStringLiteral("nothing to see"));
    EXPECT_TRUE(evidence.sawFreshFetch);
    EXPECT_EQ(evidence.snapshotAgeSeconds, 7.0);
    EXPECT_FALSE(evidence.diagnosticsEnded);
    EXPECT_NE(ClaudeUsageEvidence::snapshotPattern(), nullptr);
}
