/*
 * Converts between seconds since 1970, calendar fields and formatted text, and supplies the
 * current time. The time comes from a replaceable source, or from the system clock when none is
 * set. toFields and fromFields are the two directions between seconds and fields, in UTC or local
 * time, and both NSCalendar and NSDateFormatter go through them. The formatter first cuts its
 * pattern into tokens, which then drive both writing and reading.
 */
#include "platform/foundation/Date.h"

#include "platform/foundation/RunLoop.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

Date Date::date() { return Date(timeIntervalSince1970Now()); }

// Positive for a date in the future, negative for one in the past.
double Date::timeIntervalSinceNow() const { return since1970_ - timeIntervalSince1970Now(); }

namespace {
std::mutex& sourceMutex() {
  static std::mutex m;
  return m;
}
// Null means the system clock. Access needs sourceMutex().
std::shared_ptr<TimeSource>& sourceSlot() {
  static std::shared_ptr<TimeSource> s;
  return s;
}
}  // namespace

// An empty source brings the system clock back.
void setTimeSource(TimeSource source) {
  std::lock_guard<std::mutex> g(sourceMutex());
  sourceSlot() = source ? std::make_shared<TimeSource>(std::move(source)) : nullptr;
}

// Fixes the loop's time at this call and adds what has passed since: made with 100 when the loop
// stands at 5, it returns 102.5 once the loop reaches 7.5.
TimeSource timeSourceFollowingRunLoop(double secondsSince1970) {
  double loopStart = RunLoop::main().now();
  return [secondsSince1970, loopStart] { return secondsSince1970 + (RunLoop::main().now() - loopStart); };
}

double timeIntervalSince1970Now() {
  std::shared_ptr<TimeSource> source;
  {
    std::lock_guard<std::mutex> g(sourceMutex());
    // Copying the pointer lets the source run outside the lock, so it may call setTimeSource
    // itself, and it stays alive if another thread replaces it meanwhile.
    source = sourceSlot();
  }
  if (source) return (*source)();
  using namespace std::chrono;
  return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
}

namespace {

bool toFields(double t, bool utc, DateComponents& c) {
  // floor, not a cast, so that times before 1970 get a positive fraction: -0.5 becomes second -1
  // and 500000000 nanoseconds.
  double whole = std::floor(t);
  time_t secs = static_cast<time_t>(whole);
  struct tm tmv {};
  if (utc ? !gmtime_r(&secs, &tmv) : !localtime_r(&secs, &tmv)) return false;
  c.year = tmv.tm_year + 1900;
  c.month = tmv.tm_mon + 1;
  c.day = tmv.tm_mday;
  c.hour = tmv.tm_hour;
  c.minute = tmv.tm_min;
  c.second = tmv.tm_sec;
  c.weekday = tmv.tm_wday + 1;
  c.nanosecond = static_cast<int>(std::lround((t - whole) * 1e9));
  // Rounding can reach a full second, as with a fraction of 0.9999999999; it is held at the last
  // nanosecond because the other fields are already set.
  if (c.nanosecond >= 1000000000) c.nanosecond = 999999999;
  return true;
}

// Gives nothing for fields out of range or a day that the month lacks. Second 60 is let through
// for leap seconds.
std::optional<double> fromFields(const DateComponents& c, bool utc) {
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31 || c.hour < 0 || c.hour > 23 ||
      c.minute < 0 || c.minute > 59 || c.second < 0 || c.second > 60)
    return std::nullopt;
  struct tm tmv {};
  tmv.tm_year = c.year - 1900;
  tmv.tm_mon = c.month - 1;
  tmv.tm_mday = c.day;
  tmv.tm_hour = c.hour;
  tmv.tm_min = c.minute;
  tmv.tm_sec = c.second;
  // Lets mktime work out whether daylight saving time applies on that local date.
  tmv.tm_isdst = -1;
  // Both calls normalize tmv in place: 31 February 2023 turns into 3 March, and the changed day
  // gives it away below.
  time_t t = utc ? timegm(&tmv) : mktime(&tmv);
  if (tmv.tm_mday != c.day) return std::nullopt;  // 31 February and the like
  return static_cast<double>(t) + c.nanosecond / 1e9;
}

// A pattern split into letter runs and literal text.
struct Token {
  char letter;  // 0 for literal
  int count;
  std::string literal;
};

// "yyyy-MM" becomes y with count 4, the literal "-" and M with count 2. Neighbouring literals are
// joined into one token, so a token after a literal is always a letter run.
std::vector<Token> tokenize(const std::string& format) {
  std::vector<Token> out;
  size_t i = 0;
  auto addLiteral = [&](const std::string& s) {
    if (!out.empty() && out.back().letter == 0) out.back().literal += s;
    else out.push_back({0, 0, s});
  };
  while (i < format.size()) {
    char ch = format[i];
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) {
      size_t j = i;
      while (j < format.size() && format[j] == ch) ++j;
      out.push_back({ch, static_cast<int>(j - i), {}});
      i = j;
    } else if (ch == '\'') {
      // Two quotes in a row stand for one quote character, here outside quoted text and below
      // inside it.
      if (i + 1 < format.size() && format[i + 1] == '\'') {
        addLiteral("'");
        i += 2;
        continue;
      }
      size_t j = i + 1;
      std::string lit;
      while (j < format.size()) {
        if (format[j] == '\'') {
          if (j + 1 < format.size() && format[j + 1] == '\'') { lit += '\''; j += 2; continue; }
          break;
        }
        lit += format[j++];
      }
      addLiteral(lit);
      // Steps over the closing quote. With no closing quote the literal takes the rest of the
      // pattern, and i lands past the end, which stops the loop.
      i = j + 1;
    } else {
      addLiteral(std::string(1, ch));
      ++i;
    }
  }
  return out;
}

std::string padded(long v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*ld", width, v);
  return buf;
}

const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* kWeekdaysLong[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

DateComponents NSCalendar::components(const Date& date) const {
  DateComponents c;
  toFields(date.timeIntervalSince1970(), utc_, c);
  return c;
}

std::optional<Date> NSCalendar::dateFromComponents(const DateComponents& c) const {
  auto t = fromFields(c, utc_);
  if (!t) return std::nullopt;
  return Date::dateWithTimeIntervalSince1970(*t);
}

// Letters without a meaning here are written as they stand, as often as they occur. A time that
// can't be turned into fields gives an empty string.
std::string NSDateFormatter::stringFromDate(const Date& date) const {
  DateComponents c;
  double t = date.timeIntervalSince1970();
  // Fractional seconds are truncated (never rounded up into the next second).
  double whole = std::floor(t);
  if (!toFields(whole, utc_, c)) return {};
  double frac = t - whole;
  std::string out;
  for (const Token& tk : tokenize(format_)) {
    switch (tk.letter) {
      case 0: out += tk.literal; break;
      case 'y': out += tk.count == 2 ? padded(c.year % 100, 2) : padded(c.year, tk.count); break;
      case 'M':
        if (tk.count >= 3) out += kMonths[c.month - 1];
        else out += padded(c.month, tk.count);
        break;
      case 'd': out += padded(c.day, tk.count); break;
      case 'H': out += padded(c.hour, tk.count); break;
      // Hours 0 and 12 both show as 12, and 13 shows as 1.
      case 'h': out += padded(c.hour % 12 == 0 ? 12 : c.hour % 12, tk.count); break;
      case 'm': out += padded(c.minute, tk.count); break;
      case 's': out += padded(c.second, tk.count); break;
      case 'S': {
        // The small addition makes up for binary fractions: 0.29 times 100 is 28.999999999999996,
        // which floor alone would turn into 28. The limit then keeps a fraction just under one
        // second from gaining a digit.
        double scaled = std::floor(frac * std::pow(10.0, tk.count) + 1e-6);
        long limit = static_cast<long>(std::pow(10.0, tk.count)) - 1;
        out += padded(std::min(static_cast<long>(scaled), limit), tk.count);
        break;
      }
      case 'a': out += c.hour < 12 ? "AM" : "PM"; break;
      case 'E': out += tk.count >= 4 ? kWeekdaysLong[c.weekday - 1] : kWeekdays[c.weekday - 1]; break;
      default: out += std::string(static_cast<size_t>(tk.count), tk.letter); break;
    }
  }
  return out;
}

// Fields that the pattern does not name keep the defaults set here, so a time alone falls on 1
// January 1970. Month and weekday names are not read: those letters expect digits, and E fails
// even then.
std::optional<Date> NSDateFormatter::dateFromString(std::string_view text) const {
  DateComponents c;
  c.year = 1970;
  c.month = 1;
  c.day = 1;
  bool pm = false, hasAmPm = false;
  double frac = 0;
  size_t pos = 0;
  auto tokens = tokenize(format_);
  for (size_t ti = 0; ti < tokens.size(); ++ti) {
    const Token& tk = tokens[ti];
    if (tk.letter == 0) {
      if (text.substr(pos, tk.literal.size()) != tk.literal) return std::nullopt;
      pos += tk.literal.size();
      continue;
    }
    if (tk.letter == 'a') {
      auto s = text.substr(pos, 2);
      if (s == "AM" || s == "am") { hasAmPm = true; pm = false; }
      else if (s == "PM" || s == "pm") { hasAmPm = true; pm = true; }
      else return std::nullopt;
      pos += 2;
      continue;
    }
    // Numbers: exactly `count` digits when the next token is another number (e.g. "yyyyMMdd"),
    // otherwise as many as there are.
    bool fixed = ti + 1 < tokens.size() && tokens[ti + 1].letter != 0;
    size_t maxDigits = fixed ? static_cast<size_t>(tk.count) : 10;
    size_t start = pos;
    long v = 0;
    while (pos < text.size() && pos - start < maxDigits && text[pos] >= '0' && text[pos] <= '9')
      v = v * 10 + (text[pos++] - '0');
    size_t digits = pos - start;
    if (digits == 0 || (fixed && digits != static_cast<size_t>(tk.count))) return std::nullopt;
    switch (tk.letter) {
      // Two-digit years all belong to the 2000s, so "99" is 2099.
      case 'y': c.year = static_cast<int>(tk.count == 2 ? 2000 + v : v); break;
      case 'M': c.month = static_cast<int>(v); break;
      case 'd': c.day = static_cast<int>(v); break;
      case 'H': case 'h': c.hour = static_cast<int>(v); break;
      case 'm': c.minute = static_cast<int>(v); break;
      case 's': c.second = static_cast<int>(v); break;
      // Divides by the digits actually read, so "5" is half a second even under "SSS".
      case 'S': frac = v / std::pow(10.0, static_cast<double>(digits)); break;
      default: return std::nullopt;
    }
  }
  // Text left over after the last token makes the whole parse fail.
  if (pos != text.size()) return std::nullopt;
  if (hasAmPm) {
    // 12 AM becomes 0 and 12 PM becomes 0 + 12. An hour such as 13 PM comes to 25, which
    // fromFields refuses.
    if (c.hour == 12) c.hour = 0;
    if (pm) c.hour += 12;
  }
  auto t = fromFields(c, utc_);
  if (!t) return std::nullopt;
  return Date::dateWithTimeIntervalSince1970(*t + frac);
}

}  // namespace platform
