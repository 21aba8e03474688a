#include "site/loopback_host.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "text/ascii.h"

namespace lumvera {

namespace {

// An IPv4 address in strict dotted-decimal form: four parts of one to three
// digits, each at most 255, without leading zeros. Other forms ("0x7f.1",
// "2130706433", "0177.0.0.1") are read differently by different resolvers,
// and a browser never sends them: it writes every address it sends out in
// this form.
std::optional<std::array<std::uint8_t, 4>> parseIpv4(std::string_view text) {
  std::array<std::uint8_t, 4> out{};
  for (std::size_t part = 0; part < 4; ++part) {
    const auto dot = text.find('.');
    if ((part < 3) == (dot == std::string_view::npos)) return std::nullopt;
    const std::string_view digits = text.substr(0, dot);
    const auto value = parseDigits(digits);
    if (!value || digits.size() > 3 || *value > 255) return std::nullopt;
    if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
    out[part] = static_cast<std::uint8_t>(*value);
    text.remove_prefix(part < 3 ? dot + 1 : text.size());
  }
  return out;
}

// An IPv6 address in any text form of RFC 4291 2.2: eight groups of one to
// four hex digits, one "::" standing for one or more zero groups, the last
// 32 bits optionally as a dotted IPv4 address.
std::optional<std::array<std::uint16_t, 8>> parseIpv6(std::string_view text) {
  std::array<std::uint16_t, 8> groups{};
  std::size_t count = 0;
  std::optional<std::size_t> gap;
  if (text.starts_with("::")) {
    gap = 0;
    text.remove_prefix(2);
  }
  while (!text.empty()) {
    const auto colon = text.find(':');
    const std::string_view piece = text.substr(0, colon);
    if (colon == std::string_view::npos && piece.find('.') != std::string_view::npos) {
      const auto ipv4 = parseIpv4(piece);
      if (!ipv4 || count > 6) return std::nullopt;
      groups[count++] = static_cast<std::uint16_t>((*ipv4)[0] << 8 | (*ipv4)[1]);
      groups[count++] = static_cast<std::uint16_t>((*ipv4)[2] << 8 | (*ipv4)[3]);
      break;
    }
    if (piece.empty() || piece.size() > 4 || count == 8) return std::nullopt;
    std::uint16_t value = 0;
    for (char c : piece) {
      const int digit = hexDigitValue(c);
      if (digit < 0) return std::nullopt;
      value = static_cast<std::uint16_t>(value << 4 | digit);
    }
    groups[count++] = value;
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
    if (text.starts_with(':')) {
      if (gap) return std::nullopt;
      gap = count;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return std::nullopt;  // a single ":" at the end
    }
  }
  if (!gap) {
    if (count != 8) return std::nullopt;
    return groups;
  }
  if (count > 7) return std::nullopt;
  // Move the groups after the gap to the end; the gap is zeros.
  std::array<std::uint16_t, 8> out{};
  const std::size_t tail = count - *gap;
  for (std::size_t i = 0; i < *gap; ++i) out[i] = groups[i];
  for (std::size_t i = 0; i < tail; ++i) out[8 - tail + i] = groups[*gap + i];
  return out;
}

bool isLoopbackName(std::string_view name) {
  if (equalsIgnoringAsciiCase(name, "localhost") || equalsIgnoringAsciiCase(name, "localhost.")) return true;
  const auto ipv4 = parseIpv4(name);
  return ipv4 && (*ipv4)[0] == 127;
}

bool isIpv6Loopback(std::string_view literal) {
  static constexpr std::array<std::uint16_t, 8> loopback{0, 0, 0, 0, 0, 0, 0, 1};
  const auto address = parseIpv6(literal);
  return address && *address == loopback;
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
  // RFC 3986 3.2.3: a port is any run of digits, the empty run included.
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !std::ranges::all_of(rest.substr(1), isAsciiDigit))) return false;
    return isIpv6Loopback(host.substr(1, close - 1));
  }
  const auto colon = host.find(':');
  if (colon != std::string_view::npos && !std::ranges::all_of(host.substr(colon + 1), isAsciiDigit)) return false;
  return isLoopbackName(host.substr(0, colon));
}

bool namesLoopbackHost(const Request& request) {
  // RFC 9112 3.2.2: an absolute-form target's authority overrides Host.
  if (request.form == TargetForm::absolute) return isLoopbackHost(request.authority);
  for (const auto& field : request.headers)
    if (equalsIgnoringAsciiCase(field.name, "Host")) return isLoopbackHost(field.value);
  return !request.isAtLeast11();
}

}  // namespace lumvera
