/*
 * Converts sampling intervals and reset kinds to and from their raw values, writes records as JSON
 * objects with keys in ascending order, and checks decoded usage records against the ranges and
 * date order a valid record keeps. The toJson functions write the same member sequence that
 * readWrittenLayout in the parser walks through, and isValidUsageRecord combines the date, percent
 * and interval checks defined here.
 */
#include "history/HistoryRecords.h"

#include "history/HistoryJson.h"

using namespace HistoryJson;

int rawValue(HistorySamplingInterval interval)
{
    return static_cast<int>(interval);
}

// A linear scan of every known interval; a minute count matching none gives nothing, which makes
// isValidUsageRecord refuse the record.
std::optional<HistorySamplingInterval> historySamplingIntervalFromRawValue(qint64 minutes)
{
    for (const HistorySamplingInterval interval : allHistorySamplingIntervals) {
        if (rawValue(interval) == minutes)
            return interval;
    }
    return std::nullopt;
}

QString label(HistorySamplingInterval interval)
{
    // oneHour gets a fixed label; every other interval shows its minute count followed by a minute
    // unit.
    if (interval == HistorySamplingInterval::oneHour)
        return QStringLiteral("1 小时");
    return QString::number(rawValue(interval)) + QStringLiteral(" 分钟");
}

bool isValidHistoryDate(Date date)
{
    const double seconds = date.secondsSince1970();
    // Not a number, infinities, negative values and anything at or past the upper bound all fail.
    return std::isfinite(seconds) && seconds >= 0.0 && seconds < 253402300800.0;
}

Date representableHistoryDate(Date date)
{
    if (!date.isFinite())
        return date;
    // The date as it reads back after being written as milliseconds; non-finite dates are returned
    // as they are.
    return Date::fromMilliseconds(HistoryJson::millisecondsForDate(date));
}

QString rawValue(HistoryResetEvent::Kind kind)
{
    switch (kind) {
    case HistoryResetEvent::Kind::usageDrop:
        return QStringLiteral("usageDrop");
    case HistoryResetEvent::Kind::deadlineChanged:
        return QStringLiteral("deadlineChanged");
    case HistoryResetEvent::Kind::priorDeadlinePassed:
        return QStringLiteral("priorDeadlinePassed");
    }
    // Reached only by a value outside the three enumerators, and then gives an empty string.
    return {};
}

std::optional<HistoryResetEvent::Kind> historyResetEventKindFromRawValue(QStringView raw)
{
    if (raw == u"usageDrop")
        return HistoryResetEvent::Kind::usageDrop;
    if (raw == u"deadlineChanged")
        return HistoryResetEvent::Kind::deadlineChanged;
    if (raw == u"priorDeadlinePassed")
        return HistoryResetEvent::Kind::priorDeadlinePassed;
    return std::nullopt;
}

QByteArray HistoryResetEvent::toJson() const
{
    QByteArray out;
    {
        ObjectWriter writer(out);
        writer.uuid("id", id);
        writer.string("kind", rawValue(kind));
        writer.date("observedAt", observedAt);
        writer.date("previousObservedAt", previousObservedAt);
        writer.optionalDate("previousResetsAt", previousResetsAt);
        writer.number("previousUsedPercent", previousUsedPercent);
        writer.optionalDate("resetsAt", resetsAt);
        writer.number("usedPercent", usedPercent);
    }
    return out;
}

QByteArray UsageHistoryRecord::toJson() const
{
    // Keys follow the exact sequence readWrittenLayout expects; a line that departs from it still
    // decodes, but through the slower general reader.
    QByteArray out;
    // Only a capacity hint; a longer record simply grows the buffer.
    out.reserve(512);
    {
        ObjectWriter writer(out);
        writer.optionalNumber("durationSeconds", durationSeconds);
        writer.date("firstObservedAt", firstObservedAt);
        writer.uuid("id", id);
        writer.date("intervalEnd", intervalEnd);
        writer.integer("intervalMinutes", intervalMinutes);
        writer.date("intervalStart", intervalStart);
        writer.date("lastObservedAt", lastObservedAt);
        writer.number("lastUsedPercent", lastUsedPercent);
        writer.optionalDate("peakObservedAt", peakObservedAt);
        writer.number("peakUsedPercent", peakUsedPercent);
        writer.string("provider", rawValue(provider));
        // The array is written by hand: the key through the writer, then each event's own object,
        // comma separated; no events gives [], which readEvents accepts.
        writer.key("resetEvents");
        out.append('[');
        for (qsizetype i = 0; i < resetEvents.size(); ++i) {
            if (i > 0)
                out.append(',');
            out.append(resetEvents.at(i).toJson());
        }
        out.append(']');
        writer.optionalDate("resetsAt", resetsAt);
        writer.integer("sampleCount", sampleCount);
        writer.integer("schemaVersion", schemaVersion);
        writer.string("windowID", windowID);
        writer.string("windowName", windowName);
    }
    return out;
}

QByteArray HistoryResetRecord::toJson() const
{
    QByteArray out;
    out.reserve(384);
    {
        ObjectWriter writer(out);
        writer.optionalNumber("durationSeconds", durationSeconds);
        writer.uuid("id", id);
        writer.date("observedAt", observedAt);
        writer.date("previousObservedAt", previousObservedAt);
        writer.optionalDate("previousResetsAt", previousResetsAt);
        writer.number("previousUsedPercent", previousUsedPercent);
        writer.string("provider", rawValue(provider));
        writer.optionalDate("resetsAt", resetsAt);
        writer.integer("schemaVersion", schemaVersion);
        writer.number("usedPercent", usedPercent);
        writer.string("windowID", windowID);
        writer.string("windowName", windowName);
    }
    return out;
}

namespace {

// Example with limit 128: 40 UTF-16 units give at most 120 bytes, accepted without encoding; 50
// units could reach 150, so the text is encoded and measured.
bool withinBytes(const QString &text, qsizetype limit)
{
    // A UTF-16 unit never becomes fewer than one or more than three UTF-8 bytes.
    if (text.size() * 3 <= limit)
        return true;
    return text.toUtf8().size() <= limit;
}

bool isPercent(double value)
{
    return value >= 0.0 && value <= 100.0;
}

} // namespace

bool isValidUsageRecord(const UsageHistoryRecord &r)
{
    if (r.schemaVersion != 1)
        return false;
    // windowID must be non-empty; windowName may be empty.
    if (r.windowID.isEmpty() || !withinBytes(r.windowID, 128) || !withinBytes(r.windowName, 256))
        return false;
    if (!isValidHistoryDate(r.intervalStart) || !isValidHistoryDate(r.intervalEnd) || r.intervalEnd < r.intervalStart)
        return false;
    // Negated comparisons make any pair the comparison cannot order fail too. firstObservedAt and
    // lastObservedAt are held inside the already validated interval bounds.
    if (!(r.firstObservedAt >= r.intervalStart) || !(r.lastObservedAt >= r.firstObservedAt)
        || !(r.lastObservedAt <= r.intervalEnd))
        return false;
    if (!isPercent(r.peakUsedPercent))
        return false;
    if (r.peakObservedAt
        && (!isValidHistoryDate(*r.peakObservedAt) || !(*r.peakObservedAt >= r.firstObservedAt)
            || !(*r.peakObservedAt <= r.lastObservedAt)))
        return false;
    // Together with the peak check this keeps lastUsedPercent within 0 to 100 and never above the
    // peak.
    if (!(r.lastUsedPercent >= 0.0 && r.lastUsedPercent <= r.peakUsedPercent))
        return false;
    if (r.resetsAt && !isValidHistoryDate(*r.resetsAt))
        return false;
    if (r.durationSeconds && !(std::isfinite(*r.durationSeconds) && *r.durationSeconds > 0.0))
        return false;
    // Between 1 and 100,000 samples, both inclusive.
    if (r.sampleCount < 1 || r.sampleCount > 100000)
        return false;
    if (!historySamplingIntervalFromRawValue(r.intervalMinutes))
        return false;
    if (r.resetEvents.size() > 10000)
        return false;
    for (const HistoryResetEvent &event : r.resetEvents) {
        if (!isValidHistoryDate(event.observedAt) || !isValidHistoryDate(event.previousObservedAt))
            return false;
        // An event's previous observation must come strictly before it, and the event must fall
        // within the record's observed span.
        if (!(event.previousObservedAt < event.observedAt))
            return false;
        if (!(event.observedAt >= r.firstObservedAt) || !(event.observedAt <= r.lastObservedAt))
            return false;
        if (!isPercent(event.previousUsedPercent) || !isPercent(event.usedPercent))
            return false;
        if ((event.previousResetsAt && !isValidHistoryDate(*event.previousResetsAt))
            || (event.resetsAt && !isValidHistoryDate(*event.resetsAt)))
            return false;
    }
    return true;
}
