#pragma once

#include "platform/Date.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringView>
#include <QUuid>

#include <optional>

// The JSON dialect of the history files. Written by hand rather than through
// QJsonDocument: doubles must keep full round-trip precision, a non-finite
// number must fail instead of turning into `null`, and slashes are escaped
// the way the existing files have them.
namespace HistoryJson {

// Appends `"key":` (with a leading comma after the first member).
class ObjectWriter final
{
public:
    explicit ObjectWriter(QByteArray &out);
    ~ObjectWriter();
    ObjectWriter(const ObjectWriter &) = delete;
    ObjectWriter &operator=(const ObjectWriter &) = delete;

    void key(const char *name);
    void string(const char *name, QStringView value);
    void number(const char *name, double value);
    void integer(const char *name, qint64 value);
    void date(const char *name, Date value);
    void uuid(const char *name, const QUuid &value);
    void optionalNumber(const char *name, const std::optional<double> &value);
    void optionalDate(const char *name, const std::optional<Date> &value);
    void raw(const char *name, const QByteArray &json);

private:
    QByteArray &m_out;
    bool m_first = true;
};

void appendString(QByteArray &out, QStringView value);
// Shortest text that reads back to the same binary64 value. Throws HistoryEncodingError when not finite.
void appendNumber(QByteArray &out, double value);
// A date as milliseconds since 1970 that reads back to exactly the same seconds.
double millisecondsForDate(Date date);
void appendDate(QByteArray &out, Date date);
void appendUuid(QByteArray &out, const QUuid &value);

// Strict readers of one member of the whole-file JSON documents (the
// checkpoint, the reset index); they throw HistoryDecodingError.
QJsonObject parseObject(QByteArrayView json);
const QJsonValue requiredValue(const QJsonObject &object, const char *name);
bool isAbsent(const QJsonObject &object, const char *name);
QString requiredString(const QJsonObject &object, const char *name);
double requiredNumber(const QJsonObject &object, const char *name);
qint64 requiredInteger(const QJsonObject &object, const char *name);
Date requiredDate(const QJsonObject &object, const char *name);
std::optional<double> optionalNumber(const QJsonObject &object, const char *name);
std::optional<Date> optionalDate(const QJsonObject &object, const char *name);
double numberValue(const QJsonValue &value, const char *name);
Date dateValue(const QJsonValue &value, const char *name);
qint64 integerValue(const QJsonValue &value, const char *name);

} // namespace HistoryJson
