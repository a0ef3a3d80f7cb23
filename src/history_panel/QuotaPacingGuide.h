#pragma once

#include "history/HistoryRecords.h"
#include "history_panel/HistoryTimeScale.h"
#include "quota/QuotaTypes.h"
#include "reset_news/ResetNewsState.h"

#include <QList>
#include <QString>
#include <optional>

// A straight reference line through one quota window's current cycle, from 0 %
// at the cycle's start to 100 % at its end: a peak above it runs ahead of an
// even pace. Every window with a known reset gets an official guide; a Codex
// window may add one that ends at the reset the reset-status website expects.
struct QuotaPacingGuide
{
    enum class Source { official, codexResetForecast };
    // Which rule fixed `startAt`.
    enum class Anchor { liveCycleStart, officialWindowDuration, observedReset };

    struct Point
    {
        Date date;
        // 0 to 100.
        double usedPercent = 0.0;
        bool operator==(const Point &) const = default;
    };

    ProviderBrand provider = ProviderBrand::codex;
    QString windowID;
    Source source = Source::official;
    Anchor anchor = Anchor::officialWindowDuration;
    Date startAt;
    Date targetAt;
    // Only on a forecast guide.
    std::optional<WebsiteResetReference::Confidence> forecastConfidence;

    bool operator==(const QuotaPacingGuide &) const = default;

    // "codex|primary|official|1714633200.0|1714651200.0": provider, window,
    // source and both ends in the shortest text that reads back exactly.
    QString id() const;

    // The guides of `window` evaluated at `at`: none, the official one, or the
    // official one followed by the forecast. Every guide starts before it ends.
    static QList<QuotaPacingGuide> make(ProviderBrand provider, const QuotaWindow &window,
                                        const QList<HistoryResetRecord> &resetHistory,
                                        const std::optional<WebsiteResetReference> &reference, Date at);

    // The part of the line inside `range`: two points in time order, or none
    // when the guide and the range do not overlap by more than a touch.
    QList<Point> clippedPoints(const HistoryDateRange &range) const;
};

QString rawValue(QuotaPacingGuide::Source source);
QString rawValue(QuotaPacingGuide::Anchor anchor);
std::optional<QuotaPacingGuide::Source> quotaPacingGuideSourceFromRawValue(QStringView raw);
std::optional<QuotaPacingGuide::Anchor> quotaPacingGuideAnchorFromRawValue(QStringView raw);

// Seconds as the shortest decimal text that reads back to the same double,
// with ".0" after a whole number.
QString shortestSecondsText(double seconds);
