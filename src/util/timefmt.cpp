/*
 * Converts between Unix seconds and RFC 3339 text with its own calendar arithmetic. Formatting
 * goes through dateTime, which splits the seconds into a day number and a time of day and turns
 * the day into a date. Parsing checks the fixed columns, then the fraction and the zone, and goes
 * back through daysFromCivil. Times before 1970 are split by rounding down, which keeps the time
 * of day and the nanoseconds from turning negative.
 */
#include "util/timefmt.h"

#include <cstdio>

namespace corvane {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

struct Civil {
  std::int64_t year;
  int month;
  int day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
Civil civilFromDays(std::int64_t z) {
  // Counts from 0000-03-01 instead. Years that begin in March have the leap day at their end, and
  // the calendar repeats every 400 years, or 146097 days. Day 0 gives era 4, doe 135080, yoe 369,
  // doy 306 and mp 10, which is 1 January 1970.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so their calendar year is one higher.
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// The inverse of civilFromDays. It does not check the date; parseRfc3339 does so before the call.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Rounds down where / rounds towards zero: floorDiv(-1, 86400) is -1, so the second before 1970
// falls at 23:59:59 of the day before.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) {
    --q;
  }
  return q;
}

std::string dateTime(std::int64_t unixSeconds) {
  const std::int64_t days = floorDiv(unixSeconds, kSecondsPerDay);
  const std::int64_t secs = unixSeconds - days * kSecondsPerDay;
  const Civil c = civilFromDays(days);
  const int hour = static_cast<int>(secs / 3600);
  const int minute = static_cast<int>(secs / 60 % 60);
  const int second = static_cast<int>(secs % 60);
  // The digit-by-digit path below has room for exactly four year digits and no sign.
  if (c.year < 0 || c.year > 9999) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d",
                  static_cast<long long>(c.year), c.month, c.day, hour, minute, second);
    return buf;
  }
  // Every log line carries one, so the common years are written digit by
  // digit rather than through a format string.
  const auto year = static_cast<int>(c.year);
  std::string out = "0000-00-00T00:00:00";
  const auto put = [&out](std::size_t at, int value) {
    out[at] = static_cast<char>('0' + value / 10);
    out[at + 1] = static_cast<char>('0' + value % 10);
  };
  put(0, year / 100);
  put(2, year % 100);
  put(5, c.month);
  put(8, c.day);
  put(11, hour);
  put(14, minute);
  put(17, second);
  return out;
}

}  // namespace

Timestamp Timestamp::fromSystem(std::chrono::system_clock::time_point t) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  Timestamp out;
  // One nanosecond before 1970 gives -1 second and 999'999'999 nanoseconds, which keeps nanos in
  // its range.
  out.unixSeconds = floorDiv(ns, 1'000'000'000);
  out.nanos = static_cast<std::int32_t>(ns - out.unixSeconds * 1'000'000'000);
  return out;
}

std::string formatRfc3339Nano(Timestamp t) {
  std::string out = dateTime(t.unixSeconds);
  if (t.nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09d", t.nanos);
    std::string f(frac);
    // The loop ends at a digit, before the point, because nanos is not 0 here: 123456700 becomes
    // .1234567.
    while (f.back() == '0') {
      f.pop_back();
    }
    out += f;
  }
  out += 'Z';
  return out;
}

std::string formatRfc3339Seconds(Timestamp t, int offsetSeconds) {
  std::string out = dateTime(t.unixSeconds + offsetSeconds);
  if (offsetSeconds == 0) {
    out += 'Z';
    return out;
  }
  const char sign = offsetSeconds < 0 ? '-' : '+';
  // The sign is written separately, so the division works on a positive number: -12600 gives
  // -03:30.
  const int abs = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", sign, abs / 3600, abs / 60 % 60);
  out += zone;
  return out;
}

namespace {

// Reads exactly n digits at pos; out keeps its value when the text is too short or holds another
// character.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) {
    return false;
  }
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') {
      return false;
    }
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<Timestamp> parseRfc3339(std::string_view s) {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  // The length test comes before the first direct index. The shortest form has 20 characters, 19
  // for date and time and one for Z, so s[19] below exists too.
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
      !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  // The month is checked before daysInMonth uses it as a table index. A leap second, written as
  // 60, is refused.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (s[pos] == '.') {
    ++pos;
    std::size_t count = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are read but dropped, so a longer fraction is cut, not rounded.
      if (count < 9) {
        nanos = nanos * 10 + (s[pos] - '0');
      }
      ++count;
      ++pos;
    }
    if (count == 0) {
      return std::nullopt;
    }
    // Scales a short fraction to nanoseconds: .5 has one digit and is multiplied by 10 eight
    // times.
    for (std::size_t i = count; i < 9; ++i) {
      nanos *= 10;
    }
  }
  if (pos >= s.size()) {
    return std::nullopt;
  }
  int offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh = 0;
    int om = 0;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) {
    return std::nullopt;
  }
  Timestamp t;
  // The text shows local time, so the offset is subtracted: 12:20:30+02:00 is 10:20:30 in UTC.
  t.unixSeconds = daysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 +
                  second - offset;
  t.nanos = static_cast<std::int32_t>(nanos);
  return t;
}

}  // namespace corvane
