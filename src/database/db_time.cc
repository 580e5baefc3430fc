/*
 * Converts Unix seconds and day-count doubles to calendar timestamps and back by plain arithmetic,
 * without the C library or a time zone. DaysFromCivil and CivilFromDays do the calendar work for
 * both forms. TimestampFromDate shifts its day count to 1970 and then reuses
 * TimestampFromUnixSeconds.
 */
#include "database/db_time.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace database {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// Days from 1970-01-01 back to 1899-12-30, the origin of the date form.
constexpr std::int64_t kDateOriginDays = 25569;

// Days since 1970-01-01 of a civil date (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years run from March here, so a leap day falls at the very end; January and February count to
  // the year before.
  y -= m <= 2;
  // An era is 400 years or 146097 days. Subtracting 399 makes the division round down for negative
  // years: -1 gives era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: April
  // gives 155 / 5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections keep a leap day in its own year: day 1460 gives 1459 / 365 = 3, where a plain
  // division would give 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

// Rounds toward minus infinity, where C++ division rounds toward zero: -1 over 86400 gives -1.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

odbc::Timestamp TimestampFromUnixSeconds(std::int64_t seconds) {
  odbc::Timestamp t;
  const std::int64_t days = FloorDiv(seconds, kSecondsPerDay);
  // Lies in 0 to 86399 because the day was rounded down: -1 second becomes 23:59:59 on 1969-12-31.
  const std::int64_t rest = seconds - days * kSecondsPerDay;
  CivilFromDays(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

std::int64_t UnixSecondsFromTimestamp(const odbc::Timestamp& t) {
  return DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) * kSecondsPerDay +
         t.hour * 3600 + t.minute * 60 + t.second;
}

odbc::Timestamp TimestampFromDate(double date) {
  // The whole part counts days from the origin (either way); the fraction is the time of
  // day, also for dates before the origin.
  const double whole = std::trunc(date);
  // -1.25 is day -1 at a quarter past its start, so 1899-12-29 06:00.
  const double fraction = std::fabs(date - whole);
  auto ms = static_cast<std::int64_t>(std::llround(fraction * kSecondsPerDay * 1000.0));
  // A fraction just under 1 can round up to a full day; it is held at 23:59:59.999 so the date
  // stays the same.
  if (ms >= kSecondsPerDay * 1000) ms = kSecondsPerDay * 1000 - 1;
  const std::int64_t days = static_cast<std::int64_t>(whole) - kDateOriginDays;
  odbc::Timestamp t = TimestampFromUnixSeconds(days * kSecondsPerDay + ms / 1000);
  t.fraction_ns = static_cast<std::uint32_t>(ms % 1000) * 1000000u;
  return t;
}

double DateFromTimestamp(const odbc::Timestamp& t) {
  const std::int64_t days = DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) +
                            kDateOriginDays;
  const double fraction = (t.hour * 3600.0 + t.minute * 60.0 + t.second + t.fraction_ns / 1e9) / kSecondsPerDay;
  // Mirrors TimestampFromDate: before the origin the fraction is subtracted, so 1899-12-29 06:00
  // gives -1.25 again.
  return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

std::u16string TimestampText(const odbc::Timestamp& t) {
  char text[48];
  int n = std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                        t.second);
  if (n < 0) n = 0;
  return std::u16string(text, text + std::min<std::size_t>(static_cast<std::size_t>(n), sizeof(text) - 1));
}

}  // namespace database
