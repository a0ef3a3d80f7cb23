/*
 * Turns an EdgeQuotaSummary into the edge widget's visible texts, colours and hover and
 * accessibility strings. It also picks the widget's clock mode and decides which measured sizes
 * are worth reporting. Each function works alone on its arguments; tooltip also formats the reset
 * date in the given time zone.
 */
#include "panel/EdgeWidgetRules.h"

#include "panel/ProviderCardModel.h"
#include "platform/WidgetDateFormatter.h"
#include "reset_news/ResetNewsWebsite.h"

#include <cmath>

namespace EdgeWidgetRules {

namespace {

bool hasReset(const EdgeQuotaSummary &summary)
{
    return summary.window && summary.window->resetsAt;
}

} // namespace

QString timeText(const EdgeQuotaSummary &summary)
{
    if (!hasReset(summary))
        return QStringLiteral("待定");
    // Under a day daysText is absent, so the short hour text is used; a passed reset gives "—".
    return summary.daysText.value_or(summary.hourComponentText);
}

Tint timeTint(const EdgeQuotaSummary &summary)
{
    // The short hour text is "—" when the chosen window has ended or its reset cannot be measured.
    if (summary.hourComponentText == EdgeQuotaSummary::placeholder())
        return Tint::secondary();
    return Tint::of(PaletteColor::timeBlue);
}

Tint percentTint(const EdgeQuotaSummary &summary)
{
    // Without a measured percent, the pace colour is not used.
    if (!summary.remainingPercent)
        return Tint::secondary();
    return ProviderCardModel::paceTint(summary.pace);
}

QString tooltip(const QString &name, const EdgeQuotaSummary &summary, const QTimeZone &timeZone)
{
    const QString separator = QStringLiteral(" · ");
    QString text = name + separator + (summary.window ? summary.window->name : QStringLiteral("额度未知"))
        + QStringLiteral(" · 剩余 ") + summary.percentText;
    // Three cases: no reset time at all, a reset that is no longer ahead (the hours text stayed
    // "—"), or a live countdown with its local date and zone id.
    if (!hasReset(summary))
        return text + QStringLiteral("\n重置时间待定");
    if (summary.hoursText == EdgeQuotaSummary::placeholder())
        return text + QStringLiteral("\n窗口已结束 · 等待更新");
    return text + QStringLiteral("\n距离重置 ") + summary.hoursText + separator
        + WidgetDateFormatter::formatted(*summary.window->resetsAt, QStringLiteral("MM/dd HH:mm"), timeZone)
        + QLatin1Char(' ') + QString::fromUtf8(timeZone.id());
}

QString fullTooltip(const EdgeQuotaSummary &codex, const EdgeQuotaSummary &claude, const QTimeZone &timeZone)
{
    return tooltip(QStringLiteral("Codex"), codex, timeZone) + QLatin1Char('\n')
        + tooltip(QStringLiteral("Claude"), claude, timeZone);
}

QString summaryHelp(const QString &fullTooltip)
{
    return fullTooltip + QStringLiteral("\n双击展开额度小窗 · 拖动可移动");
}

QString summaryAccessibleLabel(const QString &fullTooltip)
{
    return QStringLiteral("双击展开额度小窗；") + fullTooltip;
}

QString linkHelp()
{
    return QStringLiteral("打开 ") + ResetNewsWebsite::hostName() + QStringLiteral(" 的第三方公共重置消息");
}

QString linkAccessibleLabel()
{
    return QStringLiteral("打开 Codex 公共重置消息");
}

WidgetClock::Input clockInput(bool clockEnabled, const ProviderState &codex, const ProviderState &claude)
{
    // The edge widget runs its clock in compact mode, unlike the panel's regular mode.
    return WidgetClock::Input(clockEnabled ? WidgetClock::Mode::compact : WidgetClock::Mode::stopped, {codex, claude});
}

std::optional<QSize> sizeToReport(QSizeF measured, QSize reported)
{
    const double w = std::ceil(measured.width());
    const double h = std::ceil(measured.height());
    // The negated comparisons also reject NaN sizes.
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h))
        return std::nullopt;
    // Both sides are whole numbers here, so any real change of a point or more is reported.
    // Example: 120.3×40 measured against a reported 121×40 gives nothing.
    if (std::abs(w - reported.width()) <= 0.5 && std::abs(h - reported.height()) <= 0.5)
        return std::nullopt;
    const auto width = checkedIntegerCast<int>(w);
    const auto height = checkedIntegerCast<int>(h);
    // A size the cast cannot turn into an int is not reported.
    if (!width || !height)
        return std::nullopt;
    return QSize(*width, *height);
}

} // namespace EdgeWidgetRules
