/*
 * Turns time points into UTC text and back, whatever the local time zone. Writing splits the time
 * with utc_parts and fills a strftime pattern; format_utc_offset adds its fraction by hand, since
 * strftime has none. Reading goes by plain arithmetic: parse_rfc3339 checks the fields and
 * days_from_civil turns the date into a day count.
 */
#include "agent/util/clock.hpp"

#include <cstdio>
#include <ctime>

namespace orvane::agent::util {
namespace {

std::tm utc_parts(TimePoint t) {
  // Floor, not truncation: half a second before 1970 belongs to 23:59:59 of the day before, while
  // cutting toward zero would give 00:00:00.
  const std::time_t secs =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm parts{};
#ifdef _WIN32
  gmtime_s(&parts, &secs);
#else
  gmtime_r(&secs, &parts);
#endif
  return parts;
}

std::string format(TimePoint t, const char* pattern) {
  const std::tm parts = utc_parts(t);
  // strftime returns 0 when the result does not fit, which would give an empty string; the longest
  // form here takes 31 characters.
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, pattern, &parts);
  return std::string(buf, n);
}

}  // namespace

// Howard Hinnant's algorithm.
long long days_from_civil(long long y, unsigned m, unsigned d) {
  // Years run from March, so January and February count to the year before and a leap day comes
  // last. For 1 March 2026: era 5, yoe 26, doy 0, doe 9496, and 5 * 146097 + 9496 - 719468 =
  // 20513.
  y -= m <= 2;
  // Division cuts toward zero, so negative years are shifted by 399 to round down, which keeps yoe
  // within 0 to 399.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

const Clock& system_clock() {
  // Never destroyed: threads that are not waited for at exit may still read the time.
  static const auto* const clock = new SystemClock;
  return *clock;
}

TimePoint from_unix_seconds(long long seconds) { return TimePoint(std::chrono::seconds(seconds)); }

long long to_unix_seconds(TimePoint t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::string format_utc_z(TimePoint t) { return format(t, "%Y-%m-%dT%H:%M:%SZ"); }

std::string format_utc_compact(TimePoint t) { return format(t, "%Y%m%dT%H%M%SZ"); }

std::string format_rfc5322(TimePoint t) { return format(t, "%a, %d %b %Y %H:%M:%S +0000"); }

std::string format_utc_offset(TimePoint t) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          t - std::chrono::floor<std::chrono::seconds>(t))
                          .count();
  std::string out = format(t, "%Y-%m-%dT%H:%M:%S");
  if (micros != 0) {
    // Sized for any long long, not only the 0..999999 the arithmetic above yields.
    char frac[24];
    std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(micros));
    out += frac;
  }
  return out + "+00:00";
}

std::optional<TimePoint> parse_rfc3339(std::string_view text) {
  int y, mo, d, h, mi, s;
  int consumed = 0;
  const std::string str(text);
  // "2026-3-01T09:05:07" fills all six fields but consumes only 18 characters, so the count
  // refuses it.
  if (std::sscanf(str.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &consumed) !=
          6 ||
      consumed != 19) {
    return std::nullopt;
  }
  size_t pos = 19;
  long long micros = 0;
  if (pos < str.size() && str[pos] == '.') {
    ++pos;
    long long scale = 100000;
    while (pos < str.size() && str[pos] >= '0' && str[pos] <= '9') {
      // ".5" gives 500000. From the seventh digit on the scale is 0, so finer digits are read but
      // dropped.
      micros += (str[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
  }
  long long offset_seconds = 0;
  if (pos < str.size() && (str[pos] == 'Z' || str[pos] == 'z')) {
    ++pos;
  } else if (pos + 6 == str.size() && (str[pos] == '+' || str[pos] == '-') && str[pos + 3] == ':') {
    int oh = 0, om = 0;
    if (std::sscanf(str.c_str() + pos + 1, "%2d:%2d", &oh, &om) != 2) return std::nullopt;
    // Subtracted below: 10:05:07+01:00 becomes 09:05:07 UTC.
    offset_seconds = (oh * 3600LL + om * 60LL) * (str[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Second 60 is let through for leap seconds and counts on into the next minute.
  if (pos != str.size() || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) {
    return std::nullopt;
  }
  const long long secs =
      days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600LL +
      mi * 60LL + s - offset_seconds;
  return TimePoint(std::chrono::seconds(secs)) + std::chrono::microseconds(micros);
}

}  // namespace orvane::agent::util
