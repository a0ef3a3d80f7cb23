/*
 * Copies each value the panel reads from the store into a plain HistoryStoreSnapshot, one getter
 * per field, so the panel's rules can work from the snapshot alone.
 */
#include "history_panel/HistoryStoreSnapshot.h"

#include "history/UsageHistoryStore.h"

HistoryStoreSnapshot HistoryStoreSnapshot::of(const UsageHistoryStore &store)
{
    HistoryStoreSnapshot snapshot;
    snapshot.records = store.records();
    snapshot.resetHistory = store.resetHistory();
    snapshot.isLoadingResetHistory = store.isLoadingResetHistory();
    snapshot.liveWindows = store.liveWindows();
    snapshot.liveUpdatedAt = store.liveUpdatedAt();
    snapshot.websiteReference = store.websiteReference();
    snapshot.liveNow = store.liveNow();
    snapshot.firstRecordedAt = store.firstRecordedAt();
    snapshot.recordingEnabled = store.recordingEnabled();
    snapshot.isLoading = store.isLoading();
    snapshot.errorMessage = store.errorMessage();
    return snapshot;
}
