#pragma once

#include "history/HistoryRecords.h"
#include "platform/Date.h"

#include <QByteArrayView>

// The one decoder of history lines, behind the fromJson functions of the
// records and the usage-file readers. It reads the bytes directly: a month of
// one-minute history is hundreds of thousands of lines.
namespace HistoryRecordParser {

// The closed bounds of a read: a record is wanted when its interval meets [start, end].
struct Span
{
    Date start;
    Date end;
};

enum class Outcome { decoded, outside };

// Decodes one usage-file line into `record`, reusing its storage; every field
// is set anew. With a span, a line whose interval certainly ends before the
// span or starts after it comes back as `outside` as soon as that is known,
// without the rest of it being decoded; a line that would not decode at all
// may also come back as `outside`. A line that comes back as `outside` has
// set the record's intervalStart and intervalEnd to the bounds it gives, or
// to a date that is not a number where it was passed over before reaching
// them. A line that does not decode throws HistoryDecodingError. Records that
// do decode are not checked against the span.
Outcome decodeUsageLine(QByteArrayView line, UsageHistoryRecord &record, const Span *span = nullptr);

} // namespace HistoryRecordParser
