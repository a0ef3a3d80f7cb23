/*
 * Writes the history JSON by hand into a caller's QByteArray and reads single members back from a
 * parsed QJsonObject. An ObjectWriter's lifetime brackets one object: its constructor opens the
 * brace, its destructor closes it, and each member goes through key, which places the commas.
 * Numbers are formatted by JsonWriting, and dates first pass through millisecondsForDate so they
 * read back to the same seconds. Every reader funnels through requiredValue and numberValue and
 * throws HistoryDecodingError naming the member, while the optional readers treat an absent member
 * and a JSON null alike.
 */
#include "history/HistoryJson.h"

#include "history/HistoryRecords.h"
#include "platform/hook/JsonWriting.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>
#include <limits>

namespace HistoryJson {

namespace {

// Beyond this many milliseconds no calendar can place a date; such a value
// can only come from a damaged or hostile file.
constexpr double maximumDateMilliseconds = 8.64e15;

// Plain digits in the range where dates and percentages live, like every
// other JSON writer; exponents only for the extremes.
int formatNumber(char (&buffer)[JsonWriting::numberCapacity], double value)
{
    // The returned length is the count of characters written into the buffer, which callers hand
    // straight to QByteArray::append.
    return static_cast<int>(JsonWriting::formatNumber(buffer, value, 1e21));
}

// The message reads as the member name, a colon and the fault, such as "name: missing" for a
// member that is absent or null.
[[noreturn]] void fail(const char *name, const char *what)
{
    throw HistoryDecodingError(std::string(name) + ": " + what);
}

} // namespace

// The writer holds `out` by reference, so the array must outlive it.
ObjectWriter::ObjectWriter(QByteArray &out) : m_out(out)
{
    m_out.append('{');
}

// The closing brace is written only here. Nested writers on the same array must therefore be
// destroyed innermost first, or the braces interleave.
ObjectWriter::~ObjectWriter()
{
    m_out.append('}');
}

// `name` is copied without escaping, so it must already be valid JSON string text.
void ObjectWriter::key(const char *name)
{
    if (!m_first)
        m_out.append(',');
    m_first = false;
    m_out.append('"');
    m_out.append(name);
    m_out.append("\":");
}

void ObjectWriter::string(const char *name, QStringView value)
{
    key(name);
    appendString(m_out, value);
}

void ObjectWriter::number(const char *name, double value)
{
    key(name);
    appendNumber(m_out, value);
}

void ObjectWriter::integer(const char *name, qint64 value)
{
    key(name);
    m_out.append(QByteArray::number(value));
}

void ObjectWriter::date(const char *name, Date value)
{
    key(name);
    appendDate(m_out, value);
}

void ObjectWriter::uuid(const char *name, const QUuid &value)
{
    key(name);
    appendUuid(m_out, value);
}

void ObjectWriter::optionalNumber(const char *name, const std::optional<double> &value)
{
    if (value)
        number(name, *value);
}

void ObjectWriter::optionalDate(const char *name, const std::optional<Date> &value)
{
    if (value)
        date(name, *value);
}

// `json` is appended unchecked; the caller must supply one complete JSON value.
void ObjectWriter::raw(const char *name, const QByteArray &json)
{
    key(name);
    m_out.append(json);
}

void appendString(QByteArray &out, QStringView value)
{
    const QByteArray utf8 = value.toUtf8();
    // The reservation covers the text and its two quotes; escapes can still grow the array past
    // it.
    out.reserve(out.size() + utf8.size() + 2);
    JsonWriting::appendString(out, std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())),
                              JsonWriting::Escapes::slashAndShortForms);
}

void appendNumber(QByteArray &out, double value)
{
    // The check comes before anything is appended, so `out` is left unchanged when it throws.
    if (!std::isfinite(value))
        throw HistoryEncodingError("a non-finite number cannot be written");
    char buffer[JsonWriting::numberCapacity];
    out.append(buffer, formatNumber(buffer, value));
}

double millisecondsForDate(Date date)
{
    // seconds * 1000 does not always divide back to the same seconds, and a
    // value read from a file (milliseconds / 1000) does not always multiply
    // back to the same milliseconds. Among the doubles next to the product,
    // take the one with the shortest text that divides back exactly: the
    // date then survives every write and read, and a file this program wrote
    // is rewritten byte for byte.
    const double seconds = date.secondsSince1970();
    const double product = seconds * 1000.0;
    // An infinite product is returned as it is; writing it through appendNumber then throws.
    if (!std::isfinite(product))
        return product;
    char buffer[JsonWriting::numberCapacity];
    double best = product;
    // When the product itself does not divide back to `seconds`, a length of 1000 lets any
    // neighbour that does divide back win. If none does, the product is returned anyway.
    int bestLength = product / 1000.0 == seconds ? formatNumber(buffer, product) : 1000;
    double up = product;
    double down = product;
    // Three steps in each direction test six neighbours. The comparison is strict, so on equal
    // lengths the earlier candidate is kept, and `up` is tried before `down`.
    for (int step = 0; step < 3; ++step) {
        up = std::nextafter(up, std::numeric_limits<double>::infinity());
        down = std::nextafter(down, -std::numeric_limits<double>::infinity());
        for (const double candidate : {up, down}) {
            if (candidate / 1000.0 != seconds)
                continue;
            const int length = formatNumber(buffer, candidate);
            if (length < bestLength) {
                best = candidate;
                bestLength = length;
            }
        }
    }
    return best;
}

void appendDate(QByteArray &out, Date date)
{
    appendNumber(out, millisecondsForDate(date));
}

void appendUuid(QByteArray &out, const QUuid &value)
{
    out.append('"');
    // The UUID is written in upper case and without braces.
    out.append(value.toByteArray(QUuid::WithoutBraces).toUpper());
    out.append('"');
}

QJsonObject parseObject(QByteArrayView json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray(), &error);
    // Qt's own parse message is carried in the error text.
    if (error.error != QJsonParseError::NoError)
        throw HistoryDecodingError("not JSON: " + error.errorString().toStdString());
    if (!document.isObject())
        throw HistoryDecodingError("not a JSON object");
    return document.object();
}

const QJsonValue requiredValue(const QJsonObject &object, const char *name)
{
    const auto it = object.constFind(QLatin1StringView(name));
    // A null member counts as missing, the same rule isAbsent applies.
    if (it == object.constEnd() || it->isNull())
        fail(name, "missing");
    return *it;
}

bool isAbsent(const QJsonObject &object, const char *name)
{
    const auto it = object.constFind(QLatin1StringView(name));
    return it == object.constEnd() || it->isNull();
}

QString requiredString(const QJsonObject &object, const char *name)
{
    const QJsonValue value = requiredValue(object, name);
    if (!value.isString())
        fail(name, "not a string");
    return value.toString();
}

double numberValue(const QJsonValue &value, const char *name)
{
    if (!value.isDouble())
        fail(name, "not a number");
    const double number = value.toDouble();
    if (!std::isfinite(number))
        fail(name, "not finite");
    return number;
}

qint64 integerValue(const QJsonValue &value, const char *name)
{
    const double number = numberValue(value, name);
    // Values such as 1.5 are rejected here, before any conversion is attempted.
    if (std::trunc(number) != number)
        fail(name, "not an integer");
    // Qt keeps integers that fit exactly; use that form when it is there.
    const qint64 exact = value.toInteger(std::numeric_limits<qint64>::min());
    if (exact != std::numeric_limits<qint64>::min())
        return exact;
    const auto cast = checkedIntegerCast<qint64>(number);
    if (!cast)
        fail(name, "integer out of range");
    return *cast;
}

Date dateValue(const QJsonValue &value, const char *name)
{
    const double milliseconds = numberValue(value, name);
    // fabs bounds negative dates by the same limit as positive ones.
    if (std::fabs(milliseconds) > maximumDateMilliseconds)
        fail(name, "date out of range");
    return Date::fromMilliseconds(milliseconds);
}

double requiredNumber(const QJsonObject &object, const char *name)
{
    return numberValue(requiredValue(object, name), name);
}

qint64 requiredInteger(const QJsonObject &object, const char *name)
{
    return integerValue(requiredValue(object, name), name);
}

Date requiredDate(const QJsonObject &object, const char *name)
{
    return dateValue(requiredValue(object, name), name);
}

std::optional<double> optionalNumber(const QJsonObject &object, const char *name)
{
    if (isAbsent(object, name))
        return std::nullopt;
    // A member that is present but of the wrong type still throws here rather than yielding
    // nullopt.
    return requiredNumber(object, name);
}

std::optional<Date> optionalDate(const QJsonObject &object, const char *name)
{
    if (isAbsent(object, name))
        return std::nullopt;
    return requiredDate(object, name);
}

} // namespace HistoryJson
