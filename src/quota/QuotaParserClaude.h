#pragma once

#include "quota/QuotaParser.h"
#include "quota/QuotaTypes.h"

#include <QJsonObject>

namespace QuotaParser {

// The Claude state of a status-line snapshot ("claude-quota.json"): the windows
// "five_hour", "seven_day" and "spend_limit" in that order, whatever the file's
// order. Never fails: unusable members count as absent.
ProviderState claude(const QJsonObject &snapshot);

} // namespace QuotaParser
