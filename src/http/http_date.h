#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumvera {

// Length of an IMF-fixdate such as "Sun, 06 Nov 1994 08:49:37 GMT".
inline constexpr std::size_t httpDateLength = 29;

// Writes unixSeconds as an IMF-fixdate (RFC 9110 5.6.7) into out, without a
// terminating NUL; times outside the years 0000..9999 are clamped to them.
void formatHttpDate(std::int64_t unixSeconds, char out[httpDateLength]);

// Returns the Unix time of an IMF-fixdate, RFC 850 or asctime date, or nullopt
// when the text fits none of them exactly.
std::optional<std::int64_t> parseHttpDate(std::string_view text);

}  // namespace lumvera
