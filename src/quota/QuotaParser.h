#pragma once

#include "quota/QuotaTypes.h"

#include <QJsonObject>
#include <QJsonValue>
#include <optional>

// One parsed Codex rate-limit reading.
struct CodexAccountSnapshot final
{
    QList<QuotaWindow> windows;
    std::optional<qint64> resetCreditCount;

    bool operator==(const CodexAccountSnapshot &) const = default;
};

// Turns the providers' rate-limit answers into quota windows. Stateless.
namespace QuotaParser {

// A finite JSON number (not a Boolean); everything else, numeric text
// included, gives nothing. A missing member is QJsonValue::Undefined.
std::optional<double> number(const QJsonValue &value);

// The windows of the "account/rateLimits/read" result, "codex" limit first.
// Unusable input gives an empty list.
QList<QuotaWindow> codex(const QJsonObject &result);

// The windows plus the banked reset credits.
CodexAccountSnapshot codexSnapshot(const QJsonObject &result);

} // namespace QuotaParser
