#include "quota/ClaudeUsageEvidence.h"

#include <gtest/gtest.h>

namespace {

enum Flag : unsigned {
    fresh = 1,
    loadFailure = 2,
    rateLimit = 4,
    rejection = 8,
    signedOut = 16,
    attempt = 32,
    endpointFailure = 64,
};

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
    struct Case
    {
        const char *line;
        unsigned flags;
        std::optional<double> snapshot = std::nullopt;
    } cases[] = {
        {"[DEBUG] fetchUtilization: 200 after 1 attempt(s)", fresh},
        {"fetchUtilization: 200 after 12 attempt(s) in 80ms", fresh},
        {"FETCHUTILIZATION: 200 after 1 attempt(s)", 0},
        {"fetchUtilization: 200 after attempt(s)", 0},
        {"Usage read answered from a snapshot 120s old; endpoint not asked", 0, 120.0},
        {"x Usage read answered from a snapshot 300s old; endpoint not asked y", 0, 300.0},
        {"Usage read answered from a snapshot 301s old; endpoint not asked", 0},
        {"Usage read answered from a snapshot 12345678s old; endpoint not asked", 0},
        {"[DEBUG] fetchUtilization: GET https://host/api/oauth/usage", attempt},
        {"fetchUtilization: GET", 0},
        {"Usage endpoint gave a fieldless or non-object body", loadFailure},
        {"Failed to load usage data: Request failed with status code 401", loadFailure | signedOut},
        {"FAILED TO LOAD USAGE DATA: auth error", loadFailure | signedOut},
        {"failed to load usage data: endpoint answered 401", loadFailure | signedOut},
        {"Failed to load usage data: status code 429", loadFailure | rateLimit},
        {"fetchUtilization: 429 after 3 attempt(s)", rateLimit},
        {"something else 429", 0},
        {"Failed to load usage data: Request failed with status code 403", loadFailure | rejection},
        {"fetchUtilization: answered 403", rejection},
        {"fetchUtilization: 403 remembered for this bearer", rejection},
        {"fetchUtilization: 403 once", 0},
        {"proxy answered 403", 0},
        {"usage: non-object body (in-band error)", rejection},
        {"Failed to load usage data: socket hang up", loadFailure | endpointFailure},
    };
    for (const Case &c : cases) {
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
    evidence.observe(QStringLiteral("Usage read answered from a snapshot 900s old; endpoint not asked"));
    evidence.observe(QStringLiteral("nothing to see"));
    EXPECT_TRUE(evidence.sawFreshFetch);
    EXPECT_EQ(evidence.snapshotAgeSeconds, 7.0);
    EXPECT_FALSE(evidence.diagnosticsEnded);
    EXPECT_NE(ClaudeUsageEvidence::snapshotPattern(), nullptr);
}
