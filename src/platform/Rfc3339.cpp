#include "platform/Rfc3339.h"

#include <QDate>
#include <QTime>

namespace {

bool readDigits(QStringView text, qsizetype &pos, int count, int &out)
{
    if (pos + count > text.size())
        return false;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const QChar c = text[pos + i];
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c.unicode() - u'0');
    }
    pos += count;
    out = value;
    return true;
}

bool expect(QStringView text, qsizetype &pos, char16_t c)
{
    if (pos >= text.size() || text[pos] != c)
        return false;
    ++pos;
    return true;
}

} // namespace

std::optional<Date> Rfc3339::parse(QStringView text)
{
    qsizetype pos = 0;
    int year, month, day, hour, minute, second;
    if (!readDigits(text, pos, 4, year) || !expect(text, pos, u'-') || !readDigits(text, pos, 2, month)
        || !expect(text, pos, u'-') || !readDigits(text, pos, 2, day))
        return std::nullopt;
    if (pos >= text.size() || (text[pos] != u'T' && text[pos] != u't'))
        return std::nullopt;
    ++pos;
    if (!readDigits(text, pos, 2, hour) || !expect(text, pos, u':') || !readDigits(text, pos, 2, minute)
        || !expect(text, pos, u':') || !readDigits(text, pos, 2, second))
        return std::nullopt;

    double fraction = 0.0;
    if (pos < text.size() && text[pos] == u'.') {
        ++pos;
        int digits = 0;
        double scale = 0.1;
        while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9') {
            if (++digits > 9)
                return std::nullopt;
            fraction += (text[pos].unicode() - u'0') * scale;
            scale /= 10.0;
            ++pos;
        }
        if (digits == 0)
            return std::nullopt;
    }

    int offsetSeconds = 0;
    if (pos >= text.size())
        return std::nullopt;
    if (text[pos] == u'Z' || text[pos] == u'z') {
        ++pos;
    } else if (text[pos] == u'+' || text[pos] == u'-') {
        const int sign = text[pos] == u'+' ? 1 : -1;
        ++pos;
        int offsetHours, offsetMinutes;
        if (!readDigits(text, pos, 2, offsetHours) || !expect(text, pos, u':')
            || !readDigits(text, pos, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
    } else {
        return std::nullopt;
    }
    if (pos != text.size())
        return std::nullopt;

    const QDate date(year, month, day);
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const double days = static_cast<double>(date.toJulianDay() - QDate(1970, 1, 1).toJulianDay());
    const double seconds = days * 86400.0 + hour * 3600.0 + minute * 60.0 + second - offsetSeconds;
    return Date(seconds + fraction);
}

QString Rfc3339::format(Date date)
{
    const auto dateTime = date.toDateTime();
    if (!dateTime)
        return QString();
    return dateTime->toString(u"yyyy-MM-dd'T'HH:mm:ss'Z'");
}
