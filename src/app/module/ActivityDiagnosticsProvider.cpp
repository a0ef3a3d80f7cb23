/*
 * Builds the JSON answer to an activity-status request from the store: Claude's quota and source,
 * its refresh schedule, reset news judged against the current date, and the brand icons' states.
 */
#include "app/module/ActivityDiagnosticsProvider.h"

#include "activity/ActivityDiagnostics.h"
#include "panel/ProviderBrandLayerView.h"
#include "store/KavelinStore.h"

QJsonObject ActivityDiagnosticsProvider::snapshot(const KavelinStore *store)
{
    // A null store yields an empty object instead of being read.
    if (!store)
        return {};
    return {
        {QStringLiteral("claudeQuota"), ActivityDiagnostics::quotaSnapshot(store->claude())},
        {QStringLiteral("claudeSource"),
         store->claudeUsesStatusLine() ? QStringLiteral("statusline") : QStringLiteral("official")},
        {QStringLiteral("claudeRefresh"), store->claudeRefreshDiagnosticSnapshot()},
        {QStringLiteral("resetNews"), ActivityDiagnostics::resetNewsSnapshot(store->resetNews(), Date::now())},
        {QStringLiteral("icons"), ProviderBrandLayerView::diagnosticSnapshots()},
    };
}
