#pragma once

#include "history/UsageHistoryStore.h"
#include "support/HistoryDemoData.h"

#include <QDir>
#include <QString>

// The pictures' history: the demo history of a year and more in `folder`,
// seen from a clock that stands at `now`, its queries answered at once.
inline UsageHistoryStore::Options demoHistoryStoreOptions(const QString &folder, Date now)
{
    UsageHistoryStore::Options options;
    options.directory = QDir(folder).filePath(QStringLiteral("History"));
    options.demo = true;
    options.demoRecords = HistoryDemoData::history(now, 400);
    options.clock = [now] { return now; };
    options.queryDelayMilliseconds = 0;
    return options;
}
