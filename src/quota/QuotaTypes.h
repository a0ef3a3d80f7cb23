#pragma once

#include "platform/Date.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

// Pace of use against an even spend through a window.
enum class QuotaPace {
    ahead,
    balanced,
    behind,
    unknown,
};

// "ahead", "balanced", "behind" or "unknown".
QString quotaPaceRawValue(QuotaPace pace);
// Nothing for any text but the four raw values.
std::optional<QuotaPace> quotaPaceFromRawValue(QStringView rawValue);

// One rate-limit window of one provider. A changed window is a new value.
struct QuotaWindow final
{
    // Codex: limit id, "." and "primary" or "secondary"; Claude: the window key.
    QString id;
    QString name;
    // As the provider reports it, never clamped: readers clamp what they derive.
    std::optional<double> usedPercent;
    std::optional<Date> resetsAt;
    std::optional<double> durationSeconds;
    // Set only when a refill anchored a shorter cycle.
    std::optional<Date> cycleStartedAt;

    bool operator==(const QuotaWindow &) const = default;

    // Share of the cycle still ahead at `at`, 0 to 100.
    std::optional<double> timeRemainingPercent(Date at) const;
    QuotaPace paceLevel(Date at) const;
    QString countdown(Date at) const;
};

// One provider's current reading as the panel shows it.
struct ProviderState final
{
    QString name;
    QList<QuotaWindow> windows;
    std::optional<Date> updatedAt;
    std::optional<QString> message;
    bool isLoading = false;
    // Banked reset credits of the Codex account.
    std::optional<qint64> resetCreditCount;

    bool operator==(const ProviderState &) const = default;

    QString ageText(Date at) const;
};
