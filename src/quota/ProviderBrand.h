#pragma once

#include <QString>
#include <QStringView>
#include <array>
#include <optional>

// The two providers Kavelin follows: the identity of their cards, icons,
// colours, activity and quota history. Codex is always listed first.
enum class ProviderBrand {
    codex,
    claude,
};

inline constexpr std::array<ProviderBrand, 2> allProviderBrands {ProviderBrand::codex, ProviderBrand::claude};

// "codex" or "claude": the text the history files store (and the first half
// of a window key) and diagnostics write.
inline QString rawValue(ProviderBrand brand)
{
    return brand == ProviderBrand::codex ? QStringLiteral("codex") : QStringLiteral("claude");
}

// Exactly "codex" or "claude"; anything else (including "Codex") gives nothing.
inline std::optional<ProviderBrand> providerBrandFromRawValue(QStringView raw)
{
    if (raw == u"codex")
        return ProviderBrand::codex;
    if (raw == u"claude")
        return ProviderBrand::claude;
    return std::nullopt;
}

inline constexpr std::size_t providerBrandIndex(ProviderBrand brand)
{
    return brand == ProviderBrand::codex ? 0 : 1;
}
