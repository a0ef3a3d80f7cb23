#pragma once

#include "history/HistoryCalendar.h"
#include "history/HistoryRecords.h"

#include <QByteArrayView>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The history readers as they stood before the streaming readers replaced
// them: a byte reader that left lines with escaped keys to QJsonDocument,
// records collected in a list, and a chart fold keyed by text. Kept only as
// the reference that the comparison test and the read benchmarks hold the
// current readers against; nothing in the program uses it.
namespace HistoryReference {

// Which decoder took the line: the byte reader, or QJsonDocument for a line with an escaped key.
enum class DecodePath { bytes, document };

// Throws HistoryDecodingError.
UsageHistoryRecord decodeUsageRecord(QByteArrayView json, DecodePath *path = nullptr);
HistoryResetRecord decodeResetRecord(QByteArrayView json, DecodePath *path = nullptr);
// The QJsonObject decoder that lines with escaped keys went to.
UsageHistoryRecord usageRecordFromObject(const QJsonObject &object);

void streamRecords(const QString &path, const std::function<void(UsageHistoryRecord &&)> &consume);
QList<UsageHistoryRecord> read(const QString &directory, Date start, Date end);
void forEachArchivedRecord(const QString &directory, const std::function<void(UsageHistoryRecord &&)> &consume);
QList<UsageHistoryRecord> readForChart(const QString &directory, Date start, Date end,
                                       std::optional<double> aggregationSeconds, const HistoryCalendar &calendar);

} // namespace HistoryReference
