#pragma once

#include <QString>
#include <array>

// The provider identity of icons and colours; Codex is always listed first.
enum class ProviderBrand {
    codex,
    claude,
};

inline constexpr std::array<ProviderBrand, 2> allProviderBrands {ProviderBrand::codex, ProviderBrand::claude};

// "codex" or "claude", as diagnostics write it.
inline QString providerBrandName(ProviderBrand brand)
{
    return brand == ProviderBrand::codex ? QStringLiteral("codex") : QStringLiteral("claude");
}

inline constexpr std::size_t providerBrandIndex(ProviderBrand brand)
{
    return brand == ProviderBrand::codex ? 0 : 1;
}
