/*
 * Parses a date-time in one pass from left to right. A small cursor consumes fixed-width numbers
 * and literals, fields are range-checked as they are read, and the first failure ends the parse
 * with its own message. The leap-second rule comes last because it needs the offset. Conversion to
 * a UTC instant is a separate step that relies on the fields forming a real date.
 */
#include "base/rfc3339.h"

#include <string>

namespace ferlix {

namespace {

// Cursor over the caller's text, which must outlive it. A failed digits() or literal() leaves the
// position unchanged, so another alternative can be tried at the same place.
class Reader {
public:
    explicit Reader(std::string_view text)
        : m_text(text)
    {
    }

    // Exactly `count` ASCII digits.
    bool digits(int count, int& value)
    {
        if (m_pos + static_cast<size_t>(count) > m_text.size())
            return false;
        int v = 0;
        for (int i = 0; i < count; ++i) {
            const char c = m_text[m_pos + static_cast<size_t>(i)];
            if (c < '0' || c > '9')
                return false;
            v = v * 10 + (c - '0');
        }
        m_pos += static_cast<size_t>(count);
        value = v;
        return true;
    }

    bool literal(char c)
    {
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    bool either(char a, char b) { return literal(a) || literal(b); }
    bool at_end() const { return m_pos == m_text.size(); }
    char peek() const { return m_pos < m_text.size() ? m_text[m_pos] : '\0'; }
    // Has no bounds check: call it after peek() has shown a real character. At the end peek()
    // gives '\0', which matches nothing the parser looks for.
    void skip() { ++m_pos; }

private:
    std::string_view m_text;
    size_t m_pos = 0;
};

bool is_leap_year(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// `m` must be 1 to 12, or the table is read out of bounds; the parser checks the month before the
// day for this reason.
int days_in_month(int y, int m)
{
    static constexpr int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    return (m == 2 && is_leap_year(y)) ? 29 : days[m - 1];
}

} // namespace

std::chrono::sys_time<std::chrono::microseconds> DateTime::time() const
{
    using namespace std::chrono;
    const sys_days date = year_month_day { std::chrono::year { year },
        std::chrono::month { static_cast<unsigned>(month) }, std::chrono::day { static_cast<unsigned>(day) } };
    // Subtracting the offset turns local time into UTC: 16:39:57 at -480 minutes becomes 00:39:57
    // on the next day.
    const sys_seconds whole
        = date + hours { hour } + minutes { minute } + seconds { second } - minutes { offset_minutes };
    return time_point_cast<microseconds>(whole) + microseconds { nanosecond / 1000 };
}

Result<DateTime> parse_rfc3339(std::string_view text)
{
    Reader r(text);
    DateTime t;
    if (!r.digits(4, t.year))
        return fail("invalid year: four digits expected");
    if (!r.literal('-') || !r.digits(2, t.month))
        return fail("invalid month: \"-\" and two digits expected");
    if (t.month < 1 || t.month > 12)
        return fail("invalid month");
    if (!r.literal('-') || !r.digits(2, t.day))
        return fail("invalid day: \"-\" and two digits expected");
    if (t.day < 1 || t.day > days_in_month(t.year, t.month))
        return fail("invalid day of the month");
    if (!r.either('T', 't'))
        return fail("invalid separator: \"T\" expected between date and time");
    if (!r.digits(2, t.hour) || t.hour > 23)
        return fail("invalid hour");
    if (!r.literal(':') || !r.digits(2, t.minute) || t.minute > 59)
        return fail("invalid minute");
    if (!r.literal(':') || !r.digits(2, t.second) || t.second > 60)
        return fail("invalid second");
    if (r.literal('.')) {
        int digits = 0;
        uint32_t fraction = 0;
        while (r.peek() >= '0' && r.peek() <= '9') {
            // Digits after the ninth are consumed but dropped, which keeps the value below 10^9
            // and within 32 bits.
            if (digits < 9)
                fraction = fraction * 10 + static_cast<uint32_t>(r.peek() - '0');
            ++digits;
            r.skip();
        }
        if (digits == 0)
            return fail("invalid fraction of a second: digits expected after \".\"");
        // Scales to nanoseconds: ".52" is read as 52 with two digits, and seven more factors of
        // ten give 520000000.
        for (int i = digits; i < 9; ++i)
            fraction *= 10;
        t.nanosecond = fraction;
    }
    if (r.either('Z', 'z')) {
        t.offset_minutes = 0;
    } else if (r.peek() == '+' || r.peek() == '-') {
        const int sign = r.peek() == '-' ? -1 : 1;
        r.skip();
        int oh = 0;
        int om = 0;
        if (!r.digits(2, oh) || !r.literal(':') || !r.digits(2, om))
            return fail("invalid offset: \"hh:mm\" expected");
        if (oh > 23 || om > 59)
            return fail("invalid offset");
        // The sign covers hours and minutes alike: "-08:30" gives -510.
        t.offset_minutes = sign * (oh * 60 + om);
    } else {
        return fail("missing offset: \"Z\" or \"+hh:mm\" expected");
    }
    if (!r.at_end())
        return fail("unexpected characters after the date-time");
    if (t.second == 60) {
        // The double remainder maps the result into 0 to 1439 across midnight. 08:59:60 at +09:00
        // gives 539 - 540 = -1, which becomes 1439, the last minute of the UTC day.
        const int utc_minute = ((t.hour * 60 + t.minute - t.offset_minutes) % 1440 + 1440) % 1440;
        if (utc_minute != 23 * 60 + 59)
            return fail("invalid leap second: only 23:59:60 UTC exists");
    }
    return t;
}

} // namespace ferlix
