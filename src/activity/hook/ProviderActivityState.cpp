/*
 * Derives what the icon shows from a ProviderActivityState: its rotation period, its tooltip, and
 * a copy merged with a quota-based consumption rate. In all three, a positive local token rate
 * takes precedence over the quota rate.
 */
#include "activity/hook/ProviderActivityState.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

constexpr double distantPast = -62135769600.0;

bool positiveFinite(const std::optional<double> &value)
{
    return value && std::isfinite(*value) && *value > 0;
}

// printf's "%.Nf" without the C locale's say in the decimal point.
std::string fixed(double value, int decimals)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

} // namespace

std::optional<double> ProviderActivityState::rotationDuration() const
{
    if (runningTaskCount < 1)
        return std::nullopt;
    double x = 0;
    if (positiveFinite(tokensPerSecond))
        x = *tokensPerSecond / 100.0;
    else if (positiveFinite(quotaPercentPerMinute))
        x = 2.0 * *quotaPercentPerMinute;
    else
        return 12.0;
    // Example: 400 tokens/s gives x 4 and 12/3 = 4 s; 0.5%/min gives x 1 and 6 s; a huge rate is
    // held at 2 s.
    const double period = 12.0 / (std::sqrt(x) + 1.0);
    // A rate so small that x is 0 gives exactly 12, which falls back to 12 here.
    if (!(period < 12.0))
        return 12.0;
    return std::round(std::max(period, 2.0) * 2.0) / 2.0;
}

std::string ProviderActivityState::helpText() const
{
    if (runningTaskCount <= 0)
        return statusNote.value_or("空闲");
    const std::string base
        = runningTaskCount == 1 ? std::string("正在运行") : std::to_string(runningTaskCount) + " 个任务正在运行";
    if (positiveFinite(tokensPerSecond)) {
        const double rate = *tokensPerSecond;
        // One decimal below 10 tokens/s and none from 10 up: 3.27 shows as 3.3, and 42.6 as 43.
        return base + " · 近期约 " + fixed(rate, rate < 10 ? 1 : 0) + " token/s（按输出折算）";
    }
    if (positiveFinite(quotaPercentPerMinute))
        return (isInferredFromQuota ? std::string("近期额度消耗估计") : base) + " · 约 "
            + fixed(*quotaPercentPerMinute, 2) + "%/分";
    return base + " · 等待用量计数";
}

ProviderActivityState ProviderActivityState::mergingQuotaEstimate(double percentPerMinute, double sampledFrom) const
{
    ProviderActivityState merged = *this;
    if (!std::isfinite(percentPerMinute) || !(percentPerMinute > 0))
        return merged;
    if (runningTaskCount == 0) {
        // A local task event at or after the sample's start explains the use better.
        if (isPaused || !(lastTaskEventAt.value_or(distantPast) < sampledFrom))
            return merged;
        merged.runningTaskCount = 1;
        merged.isInferredFromQuota = true;
        merged.statusNote.reset();
    }
    // A present local token rate keeps the quota rate out.
    if (!merged.tokensPerSecond)
        merged.quotaPercentPerMinute = percentPerMinute;
    return merged;
}
