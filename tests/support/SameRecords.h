/*
 * Compares two lists of decoded usage records for a test assertion, first by count and then record
 * by record, reporting the first mismatch with both records' written JSON.
 */
#pragma once

#include "history/HistoryRecords.h"

#include <QList>
#include <gtest/gtest.h>

namespace TestSupport {

// Decoded records compare as values and as the bytes they write, which tells 0 from -0.
inline ::testing::AssertionResult sameRecords(const QList<UsageHistoryRecord> &expected,
                                              const QList<UsageHistoryRecord> &actual)
{
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure() << expected.size() << " records expected, " << actual.size() << " read";
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // A record that differs only in its written form still fails here, and the failure message
        // shows both encodings.
        if (!(expected[i] == actual[i]) || expected[i].toJson() != actual[i].toJson())
            return ::testing::AssertionFailure() << "record " << i << " differs:\n"
                                                 << expected[i].toJson().constData() << "\n"
                                                 << actual[i].toJson().constData();
    }
    return ::testing::AssertionSuccess();
}

} // namespace TestSupport
