// UTC time in the text forms our files use, and a clock that tests can set.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::agent::util {

using TimePoint = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
};

// The real wall clock.
class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::system_clock::now(); }
};
const Clock& system_clock();

// A clock that stands still until told otherwise.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(TimePoint t) : t_(t) {}
  TimePoint now() const override { return t_; }
  void set(TimePoint t) { t_ = t; }
  void advance(std::chrono::microseconds d) { t_ += d; }

 private:
  TimePoint t_;
};

TimePoint from_unix_seconds(long long seconds);
long long to_unix_seconds(TimePoint t);

// 2026-03-01T09:05:07Z (seconds, no fraction)
std::string format_utc_z(TimePoint t);
// 2026-03-01T09:05:07.123456+00:00, or 2026-03-01T09:05:07+00:00 when the microseconds are 0
std::string format_utc_offset(TimePoint t);
// 20260301T090507Z
std::string format_utc_compact(TimePoint t);
// "Tue, 15 Dec 2026 18:30:00 +0000": the Date header of a mail message, in UTC.
std::string format_rfc5322(TimePoint t);

// Reads an RFC 3339 / ISO 8601 date-time with "Z" or a numeric offset, optional fraction.
std::optional<TimePoint> parse_rfc3339(std::string_view text);

// Days since 1970-01-01 of a civil date (proleptic Gregorian; month 1-12, day 1-31).
long long days_from_civil(long long year, unsigned month, unsigned day);

}  // namespace orvane::agent::util
