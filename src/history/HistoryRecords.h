#pragma once

#include "platform/Date.h"
#include "quota/ProviderBrand.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>
#include <stdexcept>

// Length of one sampling bucket; the raw value is in minutes.
enum class HistorySamplingInterval {
    oneMinute = 1,
    fiveMinutes = 5,
    fifteenMinutes = 15,
    thirtyMinutes = 30,
    oneHour = 60
};

inline constexpr std::array<HistorySamplingInterval, 5> allHistorySamplingIntervals {
    HistorySamplingInterval::oneMinute, HistorySamplingInterval::fiveMinutes, HistorySamplingInterval::fifteenMinutes,
    HistorySamplingInterval::thirtyMinutes, HistorySamplingInterval::oneHour};
int rawValue(HistorySamplingInterval interval);
std::optional<HistorySamplingInterval> historySamplingIntervalFromRawValue(qint64 minutes);
// "15 分钟", or "1 小时" for the hour.
QString label(HistorySamplingInterval interval);

// A point in time that the history files may hold: finite, not before 1970
// and before the year 10000 (UTC).
bool isValidHistoryDate(Date date);

// Not every double of seconds has a double of milliseconds that divides back
// to it. The recorder passes the times it takes in through this, so that
// what it writes reads back exactly and a rewrite keeps every byte.
Date representableHistoryDate(Date date);

// Thrown when a record cannot be written: a non-finite number would otherwise
// end up as `null` in the file and make the line unreadable.
class HistoryEncodingError final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Thrown by the strict decoders: wrong JSON type, missing required key,
// non-integral integer, unknown raw value, unusable date.
class HistoryDecodingError final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct HistoryResetEvent
{
    enum class Kind { usageDrop, deadlineChanged, priorDeadlinePassed };

    QUuid id;
    Kind kind = Kind::usageDrop;
    Date observedAt;
    Date previousObservedAt;
    double previousUsedPercent = 0.0;
    double usedPercent = 0.0;
    std::optional<Date> previousResetsAt;
    std::optional<Date> resetsAt;

    bool operator==(const HistoryResetEvent &) const = default;

    QByteArray toJson() const;
};

QString rawValue(HistoryResetEvent::Kind kind);
std::optional<HistoryResetEvent::Kind> historyResetEventKindFromRawValue(QStringView raw);

// One finished sampling bucket of one quota window: one line of a monthly usage file.
struct UsageHistoryRecord
{
    QUuid id;
    qint64 schemaVersion = 1;
    ProviderBrand provider = ProviderBrand::codex;
    QString windowID;
    QString windowName;
    Date intervalStart;
    Date intervalEnd;
    Date firstObservedAt;
    Date lastObservedAt;
    double peakUsedPercent = 0.0;
    double lastUsedPercent = 0.0;
    std::optional<Date> resetsAt;
    std::optional<double> durationSeconds;
    QList<HistoryResetEvent> resetEvents;
    qint64 sampleCount = 0;
    qint64 intervalMinutes = 0;
    std::optional<Date> peakObservedAt;

    bool operator==(const UsageHistoryRecord &) const = default;

    // One compact JSON object with sorted keys, no line feed. Throws HistoryEncodingError.
    QByteArray toJson() const;
    // Throws HistoryDecodingError.
    static UsageHistoryRecord fromJson(QByteArrayView json);
};

// The rule every usage-file reader applies to a decoded record: records that
// break it are dropped silently.
bool isValidUsageRecord(const UsageHistoryRecord &record);

// One detected quota reset of one window: one line of a monthly reset file.
struct HistoryResetRecord
{
    QUuid id;
    qint64 schemaVersion = 1;
    ProviderBrand provider = ProviderBrand::codex;
    QString windowID;
    QString windowName;
    Date observedAt;
    Date previousObservedAt;
    double previousUsedPercent = 0.0;
    double usedPercent = 0.0;
    std::optional<Date> previousResetsAt;
    std::optional<Date> resetsAt;
    std::optional<double> durationSeconds;

    bool operator==(const HistoryResetRecord &) const = default;

    QByteArray toJson() const;
    // Throws HistoryDecodingError.
    static HistoryResetRecord fromJson(QByteArrayView json);
};

// Their members are all relocatable, so lists of records grow by moving bytes
// instead of copying each record (a month of one-minute history is 200,000 records).
Q_DECLARE_TYPEINFO(HistoryResetEvent, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(UsageHistoryRecord, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(HistoryResetRecord, Q_RELOCATABLE_TYPE);

// One window reading handed to the recorder; never stored.
struct HistoryObservation
{
    QString windowID;
    QString name;
    std::optional<double> usedPercent;
    std::optional<Date> resetsAt;
    std::optional<double> durationSeconds;

    bool operator==(const HistoryObservation &) const = default;
};
