/*
 * Builds the JSON reply to an activity-status request. It holds the same quota, source, refresh,
 * reset-news and icon entries as the module provider, plus an "activity" entry when the store's
 * activity object is a ProviderActivityStore.
 */
#include "app/widgets/ActivityDiagnosticsProvider.h"

#include "activity/ActivityDiagnostics.h"
#include "activity/ProviderActivityStore.h"
#include "look/widgets/ProviderBrandLayerView.h"
#include "store/KavelinStore.h"

QJsonObject ActivityDiagnosticsProvider::snapshot(const KavelinStore *store)
{
    if (!store)
        return {};
    QJsonObject snapshot {
        {QStringLiteral("claudeQuota"), ActivityDiagnostics::quotaSnapshot(store->claude())},
        {QStringLiteral("claudeSource"),
         store->claudeUsesStatusLine() ? QStringLiteral("statusline") : QStringLiteral("official")},
        {QStringLiteral("claudeRefresh"), store->claudeRefreshDiagnosticSnapshot()},
        {QStringLiteral("resetNews"), ActivityDiagnostics::resetNewsSnapshot(store->resetNews(), Date::now())},
        {QStringLiteral("icons"), ProviderBrandLayerView::diagnosticSnapshots()},
    };
    // dynamic_cast gives null for a missing activity object or one of another type; the key is
    // then left out.
    if (const auto *activity = dynamic_cast<const ProviderActivityStore *>(store->activity()))
        snapshot.insert(QStringLiteral("activity"), activity->diagnosticSnapshot());
    return snapshot;
}
