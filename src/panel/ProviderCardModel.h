#pragma once

#include "look/Palette.h"
#include "look/Tint.h"
#include "panel/RatioRowRules.h"
#include "platform/Date.h"
#include "quota/ProviderBrand.h"
#include "quota/QuotaTypes.h"
#include "reset_news/ResetNewsState.h"

#include <QList>
#include <QString>
#include <QTimeZone>
#include <optional>

// What one provider card shows, worked out from the store's values and the
// panel clock's time without a display. The card widget applies the content
// to the children it already has, so a tick only changes texts and values.

// One reset-time button: two lines (date, countdown) and its details.
struct ResetButtonContent final
{
    QString slotLabel;
    QString title;
    std::optional<Date> timestamp;
    QString description;
    Tint color;

    bool operator==(const ResetButtonContent &) const = default;
};

struct WindowRowContent final
{
    QString id;
    ResetButtonContent resetButton;
    RatioRowContent quota;
    RatioRowContent time;

    bool operator==(const WindowRowContent &) const = default;
};

// One entry of the details popover: a line, a window's two lines, or a divider.
struct DetailLine final
{
    enum class Style {
        title, // 16, semibold
        body, // 14
        digits, // 14, the numbers of a date
        secondary, // 14, dimmed
        warning, // 14, orange
        windowName, // 14, semibold
        footnote, // 12, dimmed
    };

    QString text;
    Style style = Style::body;

    bool operator==(const DetailLine &) const = default;
};

struct DetailItem final
{
    // A divider has no lines; a window block has two, set closer together.
    bool isDivider = false;
    QList<DetailLine> lines;

    bool operator==(const DetailItem &) const = default;
};

struct ProviderCardInput final
{
    ProviderState state;
    PaletteColor accent = PaletteColor::codexGreen;
    bool compact = false;
    Date now;
    // The zone of every date and countdown the card writes.
    QTimeZone timeZone = QTimeZone::systemTimeZone();
    QString sourceDescription;
    std::optional<ResetNewsState> websiteNews;
    std::optional<QString> setupMessage;
    bool isConnecting = false;
    // Whether the connect and login actions are offered at all.
    bool hasConnect = false;
    bool hasLogin = false;
};

struct ProviderCardContent final
{
    QString providerWord;
    ProviderBrand brand = ProviderBrand::codex;
    QList<WindowRowContent> windows;
    std::optional<ResetButtonContent> websiteButton;
    std::optional<RatioRowContent> websiteRow;
    // "待定" in the left column: no windows and no forecast.
    bool showsPendingText = false;
    std::optional<RatioRowContent> emptyRow;
    QString brandTooltip;
    QString brandAccessibilityLabel;
    std::optional<qint64> resetCreditCount;
    bool showsActions = false;
    bool showsConnect = false;
    QString connectSymbol;
    bool connectEnabled = true;
    bool showsLogin = false;

    bool operator==(const ProviderCardContent &) const = default;
};

namespace ProviderCardModel {

// Compact cards show the first two of three or more windows.
QList<QuotaWindow> shownWindows(const ProviderState &state, bool compact);
// The state's message, then the setup message, each when not empty, a line feed apart.
QString status(const ProviderState &state, const std::optional<QString> &setupMessage);
// "Claude" when the name begins with it, else "Codex".
QString providerWord(const QString &name);
ProviderBrand brand(const QString &name);
// The forecast when the news is present and may show it at `now`.
std::optional<WebsiteResetReference> visibleReference(const std::optional<ResetNewsState> &news, Date now);
bool isExpired(const QuotaWindow &window, Date now);
Tint paceTint(QuotaPace pace);
Tint confidenceTint(WebsiteResetReference::Confidence confidence);
// 100 − used, clamped to 0…100; nothing for a missing or infinite use.
std::optional<double> quotaRemaining(const QuotaWindow &window);
// Share of the forecast window still ahead, 0 to 100.
double websiteRemaining(const WebsiteResetReference &reference, Date now);

// The countdown, the reset date and the time zone; "重置时间待定" without a date.
QString resetDescription(const QuotaWindow &window, Date now, const QTimeZone &timeZone = QTimeZone::systemTimeZone());
// "Codex · 5分钟前同步", then the status on its own line.
QString providerTooltip(const ProviderState &state, Date now, const QString &status);
// The lines of the details popover; every window of the state, compact or not.
QList<DetailItem> providerDetails(const ProviderState &state, Date now, const QString &sourceDescription,
                                  const QString &status, const QTimeZone &timeZone = QTimeZone::systemTimeZone());

// Badge texts of the banked reset credits.
QString resetCreditTooltip(qint64 count);
QString resetCreditAccessibilityLabel(qint64 count);

ProviderCardContent content(const ProviderCardInput &input);

} // namespace ProviderCardModel
