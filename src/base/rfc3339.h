#pragma once
// RFC 3339 date-time ("1985-04-12T23:20:50.52Z", "1996-12-19T16:39:57-08:00"),
// parsed strictly by its grammar: "T"/"t" separator, "Z"/"z" or a numeric
// offset, real calendar dates, and a leap second only at 23:59:60 UTC.

#include "base/error.h"

#include <chrono>
#include <cstdint>
#include <string_view>

namespace ferlix {

struct DateTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0; // 60 for a leap second
    uint32_t nanosecond = 0; // the fraction, truncated to nine digits
    int offset_minutes = 0; // local time minus UTC; 0 for "Z"

    // The instant in UTC to the microsecond (a nanosecond count could not hold
    // years 0000-9999); a leap second counts as the first instant of the next minute.
    std::chrono::sys_time<std::chrono::microseconds> time() const;

    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Parses a date-time; the error text says what is wrong ("invalid month", ...).
Result<DateTime> parse_rfc3339(std::string_view text);

} // namespace ferlix
