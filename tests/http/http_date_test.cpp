#include "http/http_date.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumvera {
namespace {

std::string formatted(std::int64_t seconds) {
  char text[httpDateLength];
  formatHttpDate(seconds, text);
  return std::string(text, sizeof text);
}

TEST(FormatHttpDate, WritesImfFixdateInUtc) {
  struct Case {
    std::int64_t seconds;
    std::string_view want;
  };
  const Case cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {4107542399, "Sun, 28 Feb 2100 23:59:59 GMT"},
      {4107542400, "Mon, 01 Mar 2100 00:00:00 GMT"},
      {-62167219200, "Sat, 01 Jan 0000 00:00:00 GMT"},
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
      // Beyond four-digit years the date is clamped, never overflows the field.
      {-62167219201, "Sat, 01 Jan 0000 00:00:00 GMT"},
      {253402300800, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {INT64_MIN, "Sat, 01 Jan 0000 00:00:00 GMT"},
      {INT64_MAX, "Fri, 31 Dec 9999 23:59:59 GMT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(formatted(c.seconds), c.want);
  }
}

TEST(ParseHttpDate, ReadsTheThreeForms) {
  struct Case {
    std::string_view text;
    std::int64_t want;
  };
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Sun Nov 06 08:49:37 1994", 784111777},
      {"Wed Nov 16 08:49:37 1994", 784975777},
      // Two-digit years: 70-99 are 19xx, 00-69 are 20xx.
      {"Thursday, 01-Jan-70 00:00:00 GMT", 0},
      {"Tuesday, 31-Dec-69 23:59:59 GMT", 3155759999},
      {"Saturday, 01-Jan-00 00:00:00 GMT", 946684800},
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
      {"Sat, 01 Jan 0000 00:00:00 GMT", -62167219200},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
      // A leap second has no Unix time of its own; it stays in its minute.
      {"Sat, 31 Dec 2016 23:59:60 GMT", 1483228799},
      // The day name is not checked against the date.
      {"Mon, 06 Nov 1994 08:49:37 GMT", 784111777},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseHttpDate(c.text), std::optional<std::int64_t>(c.want));
  }
}

TEST(ParseHttpDate, RejectsAnythingElse) {
  const std::string_view cases[] = {
      "",
      "784111777",
      "Sun, 06 Nov 1994 08:49:37 GMT ",
      " Sun, 06 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37 UTC",
      "Sun, 06 Nov 1994 08:49:37 gmt",
      "sun, 06 Nov 1994 08:49:37 GMT",
      "Sun, 06 nov 1994 08:49:37 GMT",
      "Sun, 6 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 94 08:49:37 GMT",
      "Sun, 06 Nov 1994 8:49:37 GMT",
      "Sun, 06 Nov 1994 08:49 GMT",
      "Sun, 06 Nov 1994 08:49:37 +0000",
      "Sun, 06-Nov-1994 08:49:37 GMT",
      "Sunday, 06 Nov 1994 08:49:37 GMT",
      "Sun, 06-Nov-94 08:49:37 GMT",
      "Sunday, 06-Nov-94 08:49:37",
      "Sun Nov 6 08:49:37 1994",
      "Sun Nov  6 08:49:37 94",
      "Sun Nov  6 08:49:37 1994 GMT",
      "Sun, 06 Foo 1994 08:49:37 GMT",
      "Xyz, 06 Nov 1994 08:49:37 GMT",
      "Sun, +6 Nov 1994 08:49:37 GMT",
      // Fields out of range.
      "Sun, 00 Nov 1994 08:49:37 GMT",
      "Sun, 31 Nov 1994 08:49:37 GMT",
      "Sun, 29 Feb 1900 08:49:37 GMT",
      "Sun, 32 Jan 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Sun, 06 Nov 1994 08:60:00 GMT",
      "Sun, 06 Nov 1994 08:49:61 GMT",
      "Sunday, 31-Apr-94 08:49:37 GMT",
      "Sun Feb 29 08:49:37 2100",
  };
  for (const auto text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseHttpDate(text), std::nullopt);
  }
}

TEST(ParseHttpDate, ReadsBackWhatItFormats) {
  // Steps of a prime number of seconds visit every time of day and weekday
  // across the whole range of four-digit years.
  constexpr std::int64_t first = -62167219200;
  constexpr std::int64_t last = 253402300799;
  constexpr std::int64_t step = 86400 * 97 + 3607;
  for (std::int64_t seconds = first; seconds <= last; seconds += step) {
    const std::string text = formatted(seconds);
    ASSERT_EQ(parseHttpDate(text), std::optional<std::int64_t>(seconds)) << text;
  }
  EXPECT_EQ(parseHttpDate(formatted(last)), std::optional<std::int64_t>(last));
}

TEST(FormatHttpDate, FillsExactlyTheFixedWidthBuffer) {
  char buffer[httpDateLength + 1];
  buffer[httpDateLength] = '#';
  formatHttpDate(784111777, buffer);
  EXPECT_EQ(std::string_view(buffer, httpDateLength), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(buffer[httpDateLength], '#');
}

}  // namespace
}  // namespace lumvera
