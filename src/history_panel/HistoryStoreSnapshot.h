#pragma once

#include "history/HistoryRecords.h"
#include "quota/QuotaTypes.h"
#include "reset_news/ResetNewsState.h"

#include <QList>
#include <QMap>
#include <QString>
#include <optional>

class UsageHistoryStore;

// The published values of the history store that the panel reads, copied at
// one moment (the lists are shared, so a copy costs little). The panel's
// rules take this instead of the store, so tests can state them directly.
struct HistoryStoreSnapshot
{
    QList<UsageHistoryRecord> records;
    QList<HistoryResetRecord> resetHistory;
    bool isLoadingResetHistory = false;
    QMap<ProviderBrand, QList<QuotaWindow>> liveWindows;
    QMap<ProviderBrand, Date> liveUpdatedAt;
    std::optional<WebsiteResetReference> websiteReference;
    Date liveNow;
    std::optional<Date> firstRecordedAt;
    bool recordingEnabled = true;
    bool isLoading = false;
    std::optional<QString> errorMessage;

    static HistoryStoreSnapshot of(const UsageHistoryStore &store);
};
