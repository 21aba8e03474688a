// The one home of the small ASCII rules every part reads text with: letter
// case, digits, hexadecimal digits, trimming and HTTP tokens.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace lumvera {

constexpr char toAsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

constexpr bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr bool isAsciiAlphaNumeric(char c) { return isAsciiLetter(c) || isAsciiDigit(c); }

// A byte table for hot loops: letters, digits and the given others.
constexpr std::array<bool, 256> asciiByteTable(std::string_view others) {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = isAsciiAlphaNumeric(static_cast<char>(c));
  for (char c : others) t[static_cast<unsigned char>(c)] = true;
  return t;
}

constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (toAsciiLower(a[i]) != toAsciiLower(b[i])) return false;
  return true;
}

// The value of a text of decimal digits alone; nullopt for an empty text,
// any other byte (a sign or a blank included) and a value beyond 64 bits.
constexpr std::optional<std::uint64_t> parseDigits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (!isAsciiDigit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The value of a hexadecimal digit, or -1 for any other byte.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends the two hexadecimal digits of a byte, upper or lower case.
inline void appendHexByte(std::string& out, unsigned char byte, bool upperCase) {
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  out.push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 15]);
}

// Appends "%XX" for a byte (RFC 3986 2.1 prefers upper-case digits).
inline void appendPercentEscape(std::string& out, unsigned char byte) {
  out.push_back('%');
  appendHexByte(out, byte, true);
}

inline void appendDecimal(std::string& out, std::int64_t value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Strips the given bytes at both ends.
constexpr std::string_view trimBytes(std::string_view s, std::string_view blanks) {
  const std::size_t begin = s.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(blanks) - begin + 1);
}

// Strips spaces and tabs at both ends (RFC 9110 OWS).
constexpr std::string_view trimHttpWhiteSpace(std::string_view s) { return trimBytes(s, " \t"); }

// RFC 9110 5.6.2 token characters.
constexpr bool isTokenCharacter(char c) {
  return isAsciiAlphaNumeric(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace lumvera
