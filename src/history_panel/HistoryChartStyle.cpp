/*
 * Builds the shared texts, colours and assistive-tool elements of the history charts. Percentages
 * are rounded and checked before printing, with "—" when the check yields nothing. A reset group's
 * colour, title and summary come from its primary event and from whether the group holds a
 * recovery. Labelled values are built first and then packed into an element, whose label is the
 * first value and whose value is the rest.
 */
#include "history_panel/HistoryChartStyle.h"

#include "history_panel/HistoryTimeScale.h"

#include <QStringList>
#include <cmath>

using Kind = HistoryResetEvent::Kind;

QString HistoryChartStyle::percent(double value)
{
    // std::round takes halves away from zero, so 49.5 becomes 50 and -0.5 becomes -1; the checked
    // cast yields nothing for values it cannot represent, which gives the dash.
    const auto whole = checkedIntegerCast<qint64>(std::round(value));
    if (!whole)
        return QStringLiteral("—");
    return QString::number(*whole) + QLatin1Char('%');
}

QString HistoryChartStyle::providerName(ProviderBrand provider)
{
    return provider == ProviderBrand::codex ? QStringLiteral("Codex") : QStringLiteral("Claude");
}

Tint HistoryChartStyle::accent(ProviderBrand provider)
{
    return Tint::of(provider == ProviderBrand::codex ? PaletteColor::codexGreen : PaletteColor::claudeOrange);
}

Tint HistoryChartStyle::eventColor(const HistoryPlot::Event &group)
{
    // A recovery outranks the primary's kind, so a recovering group is purple even when its
    // primary changed the deadline.
    if (group.hasRecovery())
        return Tint::of(PaletteColor::websitePurple);
    if (group.primary().kind == Kind::deadlineChanged)
        return Tint::of(PaletteColor::timeBlue);
    return Tint::secondary();
}

QString HistoryChartStyle::eventTitle(const HistoryPlot::Event &group)
{
    const HistoryResetEvent &primary = group.primary();
    if (group.hasRecovery()) {
        // A recovery is called early only when it was observed before the previous scheduled reset
        // time; without a previous time it takes the plain recovery title.
        if (primary.previousResetsAt && primary.observedAt < *primary.previousResetsAt)
            return QStringLiteral("提前额度恢复");
        return QStringLiteral("额度恢复");
    }
    if (primary.kind == Kind::deadlineChanged)
        return QStringLiteral("重置计划更新");
    return QStringLiteral("计划重置已到期");
}

QString HistoryChartStyle::kindText(Kind kind)
{
    switch (kind) {
    case Kind::usageDrop:
        return QStringLiteral("已使用比例下降");
    case Kind::deadlineChanged:
        return QStringLiteral("重置时间变化");
    case Kind::priorDeadlinePassed:
        return QStringLiteral("原计划已到期");
    }
    // Reached only for a value outside the three listed kinds, which yields an empty text.
    return {};
}

QString HistoryChartStyle::kindTexts(const HistoryPlot::Event &group, const QString &separator)
{
    QStringList texts;
    for (const auto &event : group.events)
        texts.append(kindText(event.kind));
    return texts.join(separator);
}

QString HistoryChartStyle::eventSummary(const HistoryPlot::Event &group, const QTimeZone &timeZone)
{
    const HistoryResetEvent &primary = group.primary();
    // The time, then the primary's drop from its previous to its current used percentage, then
    // every event's kind joined by "、".
    return HistoryTimeScales::format(primary.observedAt, QStringLiteral("MM/dd HH:mm"), timeZone) + QStringLiteral("，")
        + percent(primary.previousUsedPercent) + QStringLiteral(" 至 ") + percent(primary.usedPercent)
        + QStringLiteral("；") + kindTexts(group, QStringLiteral("、"));
}

QString HistoryChartStyle::labelledDate(const QString &label, Date date, const QTimeZone &timeZone)
{
    return label + QLatin1Char(' ') + HistoryTimeScales::format(date, QStringLiteral("MM/dd HH:mm"), timeZone);
}

QString HistoryChartStyle::labelledPercent(const QString &label, double value)
{
    return label + QLatin1Char(' ') + percent(value);
}

QString HistoryChartStyle::labelledNumber(const QString &label, qint64 value)
{
    return label + QLatin1Char(' ') + QString::number(value);
}

HistoryChartElement HistoryChartStyle::element(const QStringList &values, Date fromX, Date toX,
                                               std::optional<double> fromY, std::optional<double> toY)
{
    HistoryChartElement element {{}, {}, fromX, toX, fromY, toY};
    // An empty list leaves both texts empty; a single value gives a label and an empty value.
    if (!values.isEmpty()) {
        element.label = values.constFirst();
        element.value = values.mid(1).join(QStringLiteral("，"));
    }
    return element;
}

// Both ends of x and of y are the same, so a missing y gives a zero-width element spanning the
// plot's height, as a rule does.
HistoryChartElement HistoryChartStyle::element(const QStringList &values, Date x, std::optional<double> y)
{
    return element(values, x, x, y, y);
}
