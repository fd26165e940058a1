#pragma once
// Dates, date formatters and the calendar fields the app reads.
//
// What this stand-in leaves out: calendars other than the Gregorian one, locales (the patterns are
// formatted with digits and the literal text of the pattern, whatever the locale), time zones other
// than the process's local zone (TZ) and UTC, and the era/week/quarter pattern letters.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Seconds from 1970-01-01 00:00:00 UTC and from 2001-01-01 00:00:00 UTC (the reference date).
inline constexpr double kTimeIntervalSince1970At2001 = 978307200.0;

class Date {
 public:
  Date() = default;
  // The current moment (the time source: the wall clock unless a test set another).
  static Date date();
  static Date now() { return date(); }
  static Date dateWithTimeIntervalSince1970(double seconds) { return Date(seconds); }
  static Date dateWithTimeIntervalSinceReferenceDate(double seconds) {
    return Date(seconds + kTimeIntervalSince1970At2001);
  }

  double timeIntervalSince1970() const { return since1970_; }
  double timeIntervalSinceReferenceDate() const { return since1970_ - kTimeIntervalSince1970At2001; }
  double timeIntervalSinceDate(const Date& other) const { return since1970_ - other.since1970_; }
  // Seconds from now (negative for a past date).
  double timeIntervalSinceNow() const;
  Date dateByAddingTimeInterval(double seconds) const { return Date(since1970_ + seconds); }

  bool operator==(const Date& o) const { return since1970_ == o.since1970_; }
  bool operator!=(const Date& o) const { return since1970_ != o.since1970_; }
  bool operator<(const Date& o) const { return since1970_ < o.since1970_; }

 private:
  explicit Date(double since1970) : since1970_(since1970) {}
  double since1970_ = 0;
};

// Seconds since 1970 as a double, with sub-second precision (what a "now" helper returns).
double timeIntervalSince1970Now();

// --- the source of "now" -------------------------------------------------------------------------
// Every "now" of the platform and the app (Date::date(), Date::now(), timeIntervalSinceNow(),
// timeIntervalSince1970Now()) reads the time source: the real wall clock unless a test sets one.
// A source answers seconds since 1970 and may be called from any thread.
using TimeSource = std::function<double()>;
// Sets the source; nullptr returns to the real clock.
void setTimeSource(TimeSource source);
// A source that reads `secondsSince1970` now and then moves with the main run loop's clock, so
// a test's advance(3600) (virtual clock) also moves "now" by an hour: token expiry, album dates.
TimeSource timeSourceFollowingRunLoop(double secondsSince1970);

// Calendar fields of a date in the local time zone (or UTC).
struct DateComponents {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, nanosecond = 0;
  int weekday = 0;  // 1 Sunday ... 7 Saturday
};
class NSCalendar {
 public:
  static NSCalendar currentCalendar() { return NSCalendar(false); }
  static NSCalendar utcCalendar() { return NSCalendar(true); }
  DateComponents components(const Date& date) const;
  // The date of the fields (weekday and nanosecond ignored); nullopt for impossible fields.
  std::optional<Date> dateFromComponents(const DateComponents& c) const;

 private:
  explicit NSCalendar(bool utc) : utc_(utc) {}
  bool utc_;
};

// Unicode date patterns: yyyy yy MM M dd d HH H hh h mm m ss s SSS (any count of S) a EEE,
// text in single quotes, '' for a quote; every other character (including "年", "月", "日", ".",
// "-", ":") is literal. Formats in the current time zone unless set to UTC.
class NSDateFormatter {
 public:
  NSDateFormatter() = default;
  explicit NSDateFormatter(std::string format) : format_(std::move(format)) {}
  void setDateFormat(std::string format) { format_ = std::move(format); }
  const std::string& dateFormat() const { return format_; }
  void setUTC(bool utc) { utc_ = utc; }
  bool isUTC() const { return utc_; }

  std::string stringFromDate(const Date& date) const;
  // The date the text spells in this pattern; nullopt when it does not match.
  std::optional<Date> dateFromString(std::string_view text) const;

 private:
  std::string format_;
  bool utc_ = false;
};

}  // namespace platform
