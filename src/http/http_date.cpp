#include "http/http_date.h"

#include <algorithm>
#include <array>

#include "text/ascii.h"

namespace lumvera {
namespace {

constexpr std::array<std::string_view, 7> shortDayNames = {"Sun", "Mon", "Tue", "Wed",
                                                            "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> longDayNames = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> monthNames = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr std::int64_t secondsPerDay = 86400;

// Days since 1970-01-01 in the proleptic Gregorian calendar (H. Hinnant's
// days_from_civil), so no time zone or locale can creep in.
constexpr std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

struct CivilDate {
  std::int64_t year;
  int month;
  int day;
};

constexpr CivilDate civilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  return {yearOfEra + era * 400 + (month <= 2), month, day};
}

constexpr std::int64_t earliestSeconds = daysFromCivil(0, 1, 1) * secondsPerDay;
constexpr std::int64_t latestSeconds = daysFromCivil(9999, 12, 31) * secondsPerDay + secondsPerDay - 1;

constexpr bool isLeapYear(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

constexpr int daysInMonth(std::int64_t year, int month) {
  constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : lengths[month - 1];
}

void putDigits(char* out, std::int64_t value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// A cursor over the date text; every reader consumes exactly what its form
// allows and reports failure instead of skipping ahead.
class DateReader {
 public:
  explicit DateReader(std::string_view text) : text_(text) {}

  bool literal(std::string_view expected) {
    if (!text_.starts_with(expected)) return false;
    text_.remove_prefix(expected.size());
    return true;
  }

  std::optional<int> digits(std::size_t count) {
    if (text_.size() < count) return std::nullopt;
    const auto value = parseDigits(text_.substr(0, count));
    if (!value) return std::nullopt;
    text_.remove_prefix(count);
    return static_cast<int>(*value);
  }

  // Returns the index of the name the text continues with; names are
  // case-sensitive in HTTP dates.
  template <std::size_t N>
  std::optional<int> name(const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
      if (literal(names[i])) return static_cast<int>(i);
    }
    return std::nullopt;
  }

  bool atEnd() const { return text_.empty(); }

 private:
  std::string_view text_;
};

struct TimeOfDay {
  int hour;
  int minute;
  int second;
};

std::optional<TimeOfDay> readTimeOfDay(DateReader& reader) {
  const auto hour = reader.digits(2);
  if (!hour || !reader.literal(":")) return std::nullopt;
  const auto minute = reader.digits(2);
  if (!minute || !reader.literal(":")) return std::nullopt;
  const auto second = reader.digits(2);
  if (!second) return std::nullopt;
  // 60 is a leap second (RFC 9110 5.6.7); Unix time has no slot for it, so it
  // counts as the last second of its minute.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  return TimeOfDay{*hour, *minute, std::min(*second, 59)};
}

std::optional<std::int64_t> toUnixSeconds(std::int64_t year, int month, int day,
                                          const TimeOfDay& time) {
  if (day < 1 || day > daysInMonth(year, month)) return std::nullopt;
  return daysFromCivil(year, month, day) * secondsPerDay + time.hour * 3600 + time.minute * 60 +
         time.second;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" (IMF-fixdate: spaces, four-digit year) and
// "Sunday, 06-Nov-94 08:49:37 GMT" (RFC 850: dashes, two-digit year).
template <std::size_t N>
std::optional<std::int64_t> parseDayFirstDate(std::string_view text, const std::array<std::string_view, N>& dayNames,
                                              std::string_view separator, std::size_t yearDigits) {
  DateReader reader(text);
  if (!reader.name(dayNames) || !reader.literal(", ")) return std::nullopt;
  const auto day = reader.digits(2);
  if (!day || !reader.literal(separator)) return std::nullopt;
  const auto month = reader.name(monthNames);
  if (!month || !reader.literal(separator)) return std::nullopt;
  auto year = reader.digits(yearDigits);
  if (!year || !reader.literal(" ")) return std::nullopt;
  const auto time = readTimeOfDay(reader);
  if (!time || !reader.literal(" GMT") || !reader.atEnd()) return std::nullopt;
  // RFC 9110 resolves two-digit years against the current date, which would
  // make the answer depend on when it is asked; a fixed pivot keeps it stable.
  if (yearDigits == 2) *year += *year >= 70 ? 1900 : 2000;
  return toUnixSeconds(*year, *month + 1, *day, *time);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<std::int64_t> parseAsctimeDate(std::string_view text) {
  DateReader reader(text);
  if (!reader.name(shortDayNames) || !reader.literal(" ")) return std::nullopt;
  const auto month = reader.name(monthNames);
  if (!month || !reader.literal(" ")) return std::nullopt;
  const auto day = reader.literal(" ") ? reader.digits(1) : reader.digits(2);
  if (!day || !reader.literal(" ")) return std::nullopt;
  const auto time = readTimeOfDay(reader);
  if (!time || !reader.literal(" ")) return std::nullopt;
  const auto year = reader.digits(4);
  if (!year || !reader.atEnd()) return std::nullopt;
  return toUnixSeconds(*year, *month + 1, *day, *time);
}

}  // namespace

void formatHttpDate(std::int64_t unixSeconds, char out[httpDateLength]) {
  unixSeconds = std::clamp(unixSeconds, earliestSeconds, latestSeconds);
  std::int64_t days = unixSeconds / secondsPerDay;
  std::int64_t secondOfDay = unixSeconds % secondsPerDay;
  if (secondOfDay < 0) {
    secondOfDay += secondsPerDay;
    --days;
  }
  const CivilDate date = civilFromDays(days);
  // 1970-01-01 was a Thursday.
  const std::int64_t weekday = ((days % 7) + 7 + 4) % 7;

  std::copy_n(shortDayNames[weekday].data(), 3, out);
  out[3] = ',';
  out[4] = ' ';
  putDigits(out + 5, date.day, 2);
  out[7] = ' ';
  std::copy_n(monthNames[date.month - 1].data(), 3, out + 8);
  out[11] = ' ';
  putDigits(out + 12, date.year, 4);
  out[16] = ' ';
  putDigits(out + 17, secondOfDay / 3600, 2);
  out[19] = ':';
  putDigits(out + 20, secondOfDay / 60 % 60, 2);
  out[22] = ':';
  putDigits(out + 23, secondOfDay % 60, 2);
  std::copy_n(" GMT", 4, out + 25);
}

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
  // The comma position tells the forms apart: after three letters for
  // IMF-fixdate, after a long day name for RFC 850, nowhere for asctime.
  const std::size_t comma = text.find(',');
  if (comma == 3) return parseDayFirstDate(text, shortDayNames, " ", 4);
  if (comma != std::string_view::npos) return parseDayFirstDate(text, longDayNames, "-", 2);
  return parseAsctimeDate(text);
}

}  // namespace lumvera
