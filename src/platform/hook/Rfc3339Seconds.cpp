/*
 * Reads a strict internet date-time into seconds since 1970. A cursor `pos` moves through the text
 * by way of readDigits and expect, which advance only on success. After the date and time it reads
 * an optional fraction and then a required zone. The text must end there, and only then are the
 * calendar ranges checked. The date becomes a day count through daysFromCivil, then the time of
 * day is added, the zone offset is subtracted and the fraction is added last.
 */
#include "platform/hook/Rfc3339Seconds.h"

#include <cstddef>
#include <cstdint>

namespace {

bool readDigits(std::string_view text, size_t &pos, int count, int &out)
{
    // The bounds are checked before any byte is read. On failure `pos` and `out` stay unchanged.
    if (pos + static_cast<size_t>(count) > text.size())
        return false;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char c = text[pos + static_cast<size_t>(i)];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    pos += static_cast<size_t>(count);
    out = value;
    return true;
}

bool expect(std::string_view text, size_t &pos, char c)
{
    if (pos >= text.size() || text[pos] != c)
        return false;
    ++pos;
    return true;
}

bool isLeapYear(int year)
{
    // 2000 is a leap year; 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The caller checks 1 <= month <= 12 earlier in the same || chain, so the table index stays in
    // range.
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the given proleptic Gregorian date.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day)
{
    // Counts years from March, so a leap day ends the year. For 1970-01-01: year 1969, era 4,
    // yearOfEra 369, dayOfYear 306, dayOfEra 135080, and 4*146097 + 135080 - 719468 = 0.
    year -= month <= 2 ? 1 : 0;
    // Floor division, so negative years fall into the era below.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

} // namespace

std::optional<double> Rfc3339::parseSeconds(std::string_view text)
{
    size_t pos = 0;
    int year, month, day, hour, minute, second;
    if (!readDigits(text, pos, 4, year) || !expect(text, pos, '-') || !readDigits(text, pos, 2, month)
        || !expect(text, pos, '-') || !readDigits(text, pos, 2, day))
        return std::nullopt;
    // A lower-case 't' is accepted as well.
    if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't'))
        return std::nullopt;
    ++pos;
    if (!readDigits(text, pos, 2, hour) || !expect(text, pos, ':') || !readDigits(text, pos, 2, minute)
        || !expect(text, pos, ':') || !readDigits(text, pos, 2, second))
        return std::nullopt;

    double fraction = 0.0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        int digits = 0;
        double scale = 0.1;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // A tenth digit is refused, and so is a '.' with no digits after it.
            if (++digits > 9)
                return std::nullopt;
            fraction += (text[pos] - '0') * scale;
            scale /= 10.0;
            ++pos;
        }
        if (digits == 0)
            return std::nullopt;
    }

    int offsetSeconds = 0;
    // A time without a zone is refused.
    if (pos >= text.size())
        return std::nullopt;
    if (text[pos] == 'Z' || text[pos] == 'z') {
        ++pos;
    } else if (text[pos] == '+' || text[pos] == '-') {
        const int sign = text[pos] == '+' ? 1 : -1;
        ++pos;
        int offsetHours, offsetMinutes;
        if (!readDigits(text, pos, 2, offsetHours) || !expect(text, pos, ':')
            || !readDigits(text, pos, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        // The offset is subtracted below: 12:00+02:00 is 10:00 in UTC.
        offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
    } else {
        return std::nullopt;
    }
    // Any byte after the zone is refused.
    if (pos != text.size())
        return std::nullopt;

    // Year 0 does not exist in the calendar the rest of the program formats with.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59
        || second > 59)
        return std::nullopt;
    const double days = static_cast<double>(daysFromCivil(year, month, day));
    const double seconds = days * 86400.0 + hour * 3600.0 + minute * 60.0 + second - offsetSeconds;
    return seconds + fraction;
}
