// The history record schema over JsonByteReader: which members each record
// has, their types and limits, and the fast path for lines exactly as this
// program writes them.
#include "history/HistoryRecordParser.h"

#include "history/JsonByteReader.h"
#include "platform/hook/UuidText.h"

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace {

constexpr double maximumDateMilliseconds = 8.64e15;

[[noreturn]] void fail(const char *what)
{
    throw HistoryDecodingError(what);
}

// Field readers: each refuses null for a required field and a wrong type.
struct Fields
{
    JsonByteReader &r;

    QString string()
    {
        if (r.peek() != '"')
            fail("not a string");
        return r.string();
    }
    void text(QString &target)
    {
        if (r.peek() != '"')
            fail("not a string");
        r.stringInto(target);
    }
    double number()
    {
        const char c = r.peek();
        if (c != '-' && (c < '0' || c > '9'))
            fail("not a number");
        return r.number();
    }
    qint64 integer()
    {
        const double value = number();
        if (std::trunc(value) != value)
            fail("not an integer");
        const auto cast = checkedIntegerCast<qint64>(value);
        if (!cast)
            fail("integer out of range");
        return *cast;
    }
    Date date()
    {
        const double milliseconds = number();
        if (std::fabs(milliseconds) > maximumDateMilliseconds)
            fail("date out of range");
        return Date::fromMilliseconds(milliseconds);
    }
    std::optional<Date> optionalDate()
    {
        if (r.null())
            return std::nullopt;
        return date();
    }
    std::optional<double> optionalNumber()
    {
        if (r.null())
            return std::nullopt;
        return number();
    }
    QUuid uuid()
    {
        QUuid fast;
        if (r.plainUuid(fast))
            return fast;
        // Written with escapes: read as text, then held to the plain form.
        const QString text = string();
        if (!isUuidText(text.toUtf8().toStdString()))
            fail("not a UUID");
        return QUuid::fromString(text);
    }
    ProviderBrand provider()
    {
        if (r.plainString("codex"))
            return ProviderBrand::codex;
        if (r.plainString("claude"))
            return ProviderBrand::claude;
        const auto value = providerBrandFromRawValue(string());
        if (!value)
            fail("unknown provider");
        return *value;
    }
    HistoryResetEvent::Kind kind()
    {
        if (r.plainString("usageDrop"))
            return HistoryResetEvent::Kind::usageDrop;
        const auto value = historyResetEventKindFromRawValue(string());
        if (!value)
            fail("unknown kind");
        return *value;
    }
};

// The member names of the three objects, told apart by length first.
enum class Name {
    other,
    durationSeconds,
    firstObservedAt,
    id,
    intervalEnd,
    intervalMinutes,
    intervalStart,
    kind,
    lastObservedAt,
    lastUsedPercent,
    observedAt,
    peakObservedAt,
    peakUsedPercent,
    previousObservedAt,
    previousResetsAt,
    previousUsedPercent,
    provider,
    resetEvents,
    resetsAt,
    sampleCount,
    schemaVersion,
    usedPercent,
    windowID,
    windowName,
};

Name nameOf(std::string_view key)
{
    switch (key.size()) {
    case 2:
        return key == "id" ? Name::id : Name::other;
    case 4:
        return key == "kind" ? Name::kind : Name::other;
    case 8:
        if (key == "provider")
            return Name::provider;
        if (key == "windowID")
            return Name::windowID;
        return key == "resetsAt" ? Name::resetsAt : Name::other;
    case 10:
        if (key == "windowName")
            return Name::windowName;
        return key == "observedAt" ? Name::observedAt : Name::other;
    case 11:
        if (key == "intervalEnd")
            return Name::intervalEnd;
        if (key == "resetEvents")
            return Name::resetEvents;
        if (key == "sampleCount")
            return Name::sampleCount;
        return key == "usedPercent" ? Name::usedPercent : Name::other;
    case 13:
        if (key == "intervalStart")
            return Name::intervalStart;
        return key == "schemaVersion" ? Name::schemaVersion : Name::other;
    case 14:
        if (key == "lastObservedAt")
            return Name::lastObservedAt;
        return key == "peakObservedAt" ? Name::peakObservedAt : Name::other;
    case 15:
        switch (key[0]) {
        case 'd':
            return key == "durationSeconds" ? Name::durationSeconds : Name::other;
        case 'f':
            return key == "firstObservedAt" ? Name::firstObservedAt : Name::other;
        case 'i':
            return key == "intervalMinutes" ? Name::intervalMinutes : Name::other;
        case 'l':
            return key == "lastUsedPercent" ? Name::lastUsedPercent : Name::other;
        case 'p':
            return key == "peakUsedPercent" ? Name::peakUsedPercent : Name::other;
        default:
            return Name::other;
        }
    case 16:
        return key == "previousResetsAt" ? Name::previousResetsAt : Name::other;
    case 18:
        return key == "previousObservedAt" ? Name::previousObservedAt : Name::other;
    case 19:
        return key == "previousUsedPercent" ? Name::previousUsedPercent : Name::other;
    default:
        return Name::other;
    }
}

HistoryResetEvent readEvent(JsonByteReader &r, std::string &decoded)
{
    Fields f {r};
    HistoryResetEvent event;
    unsigned seen = 0;
    r.expect('{');
    if (!r.consume('}')) {
        do {
            switch (nameOf(r.key(decoded))) {
            case Name::id:
                event.id = f.uuid();
                seen |= 1;
                break;
            case Name::kind:
                event.kind = f.kind();
                seen |= 2;
                break;
            case Name::observedAt:
                event.observedAt = f.date();
                seen |= 4;
                break;
            case Name::previousObservedAt:
                event.previousObservedAt = f.date();
                seen |= 8;
                break;
            case Name::previousUsedPercent:
                event.previousUsedPercent = f.number();
                seen |= 16;
                break;
            case Name::usedPercent:
                event.usedPercent = f.number();
                seen |= 32;
                break;
            case Name::previousResetsAt:
                event.previousResetsAt = f.optionalDate();
                break;
            case Name::resetsAt:
                event.resetsAt = f.optionalDate();
                break;
            default:
                r.skipValue(1);
            }
        } while (r.consume(','));
        r.expect('}');
    }
    if (seen != 63)
        fail("missing key");
    return event;
}

// The events of a resetEvents array, its opening bracket already read; they replace those in `events`.
void readEvents(JsonByteReader &r, QList<HistoryResetEvent> &events, std::string &decoded)
{
    events.clear();
    if (r.consume(']'))
        return;
    do {
        if (r.peek() != '{')
            fail("resetEvents: not an object");
        events.append(readEvent(r, decoded));
    } while (r.consume(','));
    r.expect(']');
}

using HistoryRecordParser::Outcome;

// The start of the names of both interval bounds: a line is passed over early
// only when the rest of it can name neither.
constexpr std::string_view eitherBound = "\"interval";

// A line exactly as the writer lays it out: keys in ascending order, no
// spaces, optional fields present or left out but never null. Every such line
// reads here member by member in that order, without looking keys up. False,
// with `record` in no particular state, at the first byte that departs from
// that layout: the general reader below then reads the line from the start.
// What fails here fails there at the same member, so failing is as good as
// the general reader's own failure.
bool readWrittenLayout(QByteArrayView json, UsageHistoryRecord &record, const HistoryRecordParser::Span *span,
                       Outcome &outcome)
{
    JsonByteReader r(json);
    Fields f {r};
    const auto present = [&r] { return r.peek() != 'n'; }; // a null is left to the general reader
    if (!r.next("{"))
        return false;
    if (r.next("\"durationSeconds\":")) {
        if (!present())
            return false;
        record.durationSeconds = f.number();
        if (!r.next(","))
            return false;
    } else {
        record.durationSeconds.reset();
    }
    if (!r.next("\"firstObservedAt\":"))
        return false;
    record.firstObservedAt = f.date();
    if (!r.next(",\"id\":"))
        return false;
    record.id = f.uuid();
    if (!r.next(",\"intervalEnd\":"))
        return false;
    record.intervalEnd = f.date();
    if (!r.next(",\"intervalMinutes\":"))
        return false;
    record.intervalMinutes = f.integer();
    if (!r.next(",\"intervalStart\":"))
        return false;
    record.intervalStart = f.date();
    // Both bounds are read before a line is passed over, so that a reader
    // skimming a file still learns the order of its lines; and the rest must
    // name neither again, so that they are the line's own.
    if (span && (record.intervalEnd < span->start || record.intervalStart > span->end)
        && r.restCannotName(eitherBound)) {
        outcome = Outcome::outside;
        return true;
    }
    if (!r.next(",\"lastObservedAt\":"))
        return false;
    record.lastObservedAt = f.date();
    if (!r.next(",\"lastUsedPercent\":"))
        return false;
    record.lastUsedPercent = f.number();
    if (r.next(",\"peakObservedAt\":")) {
        if (!present())
            return false;
        record.peakObservedAt = f.date();
    } else {
        record.peakObservedAt.reset();
    }
    if (!r.next(",\"peakUsedPercent\":"))
        return false;
    record.peakUsedPercent = f.number();
    if (!r.next(",\"provider\":"))
        return false;
    record.provider = f.provider();
    if (!r.next(",\"resetEvents\":["))
        return false;
    std::string decoded;
    readEvents(r, record.resetEvents, decoded);
    if (r.next(",\"resetsAt\":")) {
        if (!present())
            return false;
        record.resetsAt = f.date();
    } else {
        record.resetsAt.reset();
    }
    if (!r.next(",\"sampleCount\":"))
        return false;
    record.sampleCount = f.integer();
    if (!r.next(",\"schemaVersion\":"))
        return false;
    record.schemaVersion = f.integer();
    if (!r.next(",\"windowID\":"))
        return false;
    f.text(record.windowID);
    if (!r.next(",\"windowName\":"))
        return false;
    f.text(record.windowName);
    if (!r.next("}"))
        return false;
    if (!r.atEnd())
        fail("trailing bytes");
    outcome = Outcome::decoded;
    return true;
}

// Reads the members of one object, handing each name to `member`, which
// reads the value; `member` returns false to stop at once (then so does this).
template<typename Member> bool readMembers(JsonByteReader &r, std::string &decoded, Member member)
{
    r.expect('{');
    if (r.consume('}'))
        return true;
    do {
        if (!member(nameOf(r.key(decoded))))
            return false;
    } while (r.consume(','));
    r.expect('}');
    return true;
}

// The members that usage and reset records share, read alike; the required
// ones mark the same five bits of `seen`. False for any other name.
template<typename Record> bool readSharedMember(Name name, Fields &f, Record &record, unsigned &seen)
{
    switch (name) {
    case Name::id:
        record.id = f.uuid();
        seen |= 1u << 0;
        return true;
    case Name::schemaVersion:
        record.schemaVersion = f.integer();
        seen |= 1u << 1;
        return true;
    case Name::provider:
        record.provider = f.provider();
        seen |= 1u << 2;
        return true;
    case Name::windowID:
        f.text(record.windowID);
        seen |= 1u << 3;
        return true;
    case Name::windowName:
        f.text(record.windowName);
        seen |= 1u << 4;
        return true;
    case Name::resetsAt:
        record.resetsAt = f.optionalDate();
        return true;
    case Name::durationSeconds:
        record.durationSeconds = f.optionalNumber();
        return true;
    default:
        return false;
    }
}

void finishObject(JsonByteReader &r, unsigned seen, unsigned required)
{
    if (!r.atEnd())
        fail("trailing bytes");
    if (seen != required)
        fail("missing key");
}

// Reads the usage record; with a span, stops early at a line that lies outside it (see decodeUsageLine).
HistoryRecordParser::Outcome readUsageRecord(QByteArrayView json, UsageHistoryRecord &record,
                                             const HistoryRecordParser::Span *span)
{
    Outcome outcome;
    if (readWrittenLayout(json, record, span, outcome))
        return outcome;
    JsonByteReader r(json);
    Fields f {r};
    std::string decoded;
    unsigned seen = 0;
    // Not a number until read: a line passed over early tells which bounds it gave.
    record.intervalStart = Date(std::numeric_limits<double>::quiet_NaN());
    record.intervalEnd = Date(std::numeric_limits<double>::quiet_NaN());
    record.resetsAt.reset();
    record.durationSeconds.reset();
    record.peakObservedAt.reset();
    record.resetEvents.clear();
    const bool whole = readMembers(r, decoded, [&](Name name) {
        if (readSharedMember(name, f, record, seen))
            return true;
        switch (name) {
        case Name::intervalStart:
            record.intervalStart = f.date();
            seen |= 1u << 5;
            // Whatever else the line holds, only a later intervalStart could bring it back into the span.
            return !(span && record.intervalStart > span->end && r.restCannotName(eitherBound));
        case Name::intervalEnd:
            record.intervalEnd = f.date();
            seen |= 1u << 6;
            return !(span && record.intervalEnd < span->start && r.restCannotName(eitherBound));
        case Name::firstObservedAt:
            record.firstObservedAt = f.date();
            seen |= 1u << 7;
            return true;
        case Name::lastObservedAt:
            record.lastObservedAt = f.date();
            seen |= 1u << 8;
            return true;
        case Name::peakUsedPercent:
            record.peakUsedPercent = f.number();
            seen |= 1u << 9;
            return true;
        case Name::lastUsedPercent:
            record.lastUsedPercent = f.number();
            seen |= 1u << 10;
            return true;
        case Name::sampleCount:
            record.sampleCount = f.integer();
            seen |= 1u << 11;
            return true;
        case Name::intervalMinutes:
            record.intervalMinutes = f.integer();
            seen |= 1u << 12;
            return true;
        case Name::resetEvents:
            if (r.peek() != '[')
                fail("resetEvents: not an array");
            r.expect('[');
            readEvents(r, record.resetEvents, decoded);
            seen |= 1u << 13;
            return true;
        case Name::peakObservedAt:
            record.peakObservedAt = f.optionalDate();
            return true;
        default:
            r.skipValue(1);
            return true;
        }
    });
    if (!whole)
        return Outcome::outside;
    finishObject(r, seen, (1u << 14) - 1);
    return Outcome::decoded;
}

HistoryResetRecord readResetRecord(QByteArrayView json)
{
    JsonByteReader r(json);
    Fields f {r};
    std::string decoded;
    HistoryResetRecord record;
    unsigned seen = 0;
    readMembers(r, decoded, [&](Name name) {
        if (readSharedMember(name, f, record, seen))
            return true;
        switch (name) {
        case Name::observedAt:
            record.observedAt = f.date();
            seen |= 1u << 5;
            return true;
        case Name::previousObservedAt:
            record.previousObservedAt = f.date();
            seen |= 1u << 6;
            return true;
        case Name::previousUsedPercent:
            record.previousUsedPercent = f.number();
            seen |= 1u << 7;
            return true;
        case Name::usedPercent:
            record.usedPercent = f.number();
            seen |= 1u << 8;
            return true;
        case Name::previousResetsAt:
            record.previousResetsAt = f.optionalDate();
            return true;
        default:
            r.skipValue(1);
            return true;
        }
    });
    finishObject(r, seen, (1u << 9) - 1);
    return record;
}

} // namespace

namespace HistoryRecordParser {

Outcome decodeUsageLine(QByteArrayView line, UsageHistoryRecord &record, const Span *span)
{
    return readUsageRecord(line, record, span);
}

} // namespace HistoryRecordParser

UsageHistoryRecord UsageHistoryRecord::fromJson(QByteArrayView json)
{
    UsageHistoryRecord record;
    readUsageRecord(json, record, nullptr);
    return record;
}

HistoryResetRecord HistoryResetRecord::fromJson(QByteArrayView json)
{
    return readResetRecord(json);
}
