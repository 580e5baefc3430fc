// Conversions between the times a caller of the record layer holds (seconds since 1970
// in UTC, or a date as days since 1899-12-30 in a double) and the timestamps the database
// keeps (UTC, no time zone). Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "platform/odbc/odbc.h"

namespace database {

odbc::Timestamp TimestampFromUnixSeconds(std::int64_t seconds);
std::int64_t UnixSecondsFromTimestamp(const odbc::Timestamp& timestamp);

odbc::Timestamp TimestampFromDate(double date);
double DateFromTimestamp(const odbc::Timestamp& timestamp);

// "YYYY-MM-DD hh:mm:ss".
std::u16string TimestampText(const odbc::Timestamp& timestamp);

}  // namespace database
