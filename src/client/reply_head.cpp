#include "client/reply_head.h"

#include <algorithm>

#include "text/ascii.h"

namespace lumvera {
namespace {

// "HTTP/1.x SP 3DIGIT [SP reason]"; the reason may be missing altogether, as
// some servers send it.
bool parseStatusLine(std::string_view line, ReplyHead& head) {
  if (line.size() < 12 || !line.starts_with("HTTP/1.") || !isAsciiDigit(line[7]) || line[8] != ' ') {
    return false;
  }
  head.versionMinor = line[7] - '0';
  const auto code = parseDigits(line.substr(9, 3));
  if (!code || *code < 100) return false;
  head.status = static_cast<int>(*code);
  auto rest = line.substr(12);
  if (!rest.empty() && rest.front() != ' ') return false;
  if (!rest.empty()) rest.remove_prefix(1);
  if (std::ranges::any_of(rest, [](char c) { return c == '\0'; })) return false;
  head.reason = std::string(rest);
  return true;
}

bool parseFieldLine(std::string_view line, ReplyHead& head) {
  if (std::ranges::any_of(line, [](char c) { return c == '\0'; })) return false;
  // Obsolete line folding: RFC 9112 section 5.2 has a user agent replace it
  // with a space.
  if (line.front() == ' ' || line.front() == '\t') {
    if (head.fields.empty()) return false;
    auto& value = head.fields.back().second;
    auto more = trimHttpWhiteSpace(line);
    if (!more.empty()) value += (value.empty() ? "" : " ") + std::string(more);
    return true;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  auto name = line.substr(0, colon);
  if (!std::ranges::all_of(name, isTokenCharacter)) return false;
  head.fields.emplace_back(std::string(name),
                           std::string(trimHttpWhiteSpace(line.substr(colon + 1))));
  return true;
}

}  // namespace

std::optional<std::string> ReplyHead::fieldValue(std::string_view name) const {
  std::optional<std::string> joined;
  for (const auto& [fieldName, value] : fields) {
    if (!equalsIgnoringAsciiCase(fieldName, name)) continue;
    if (joined) {
      *joined += ", " + value;
    } else {
      joined = value;
    }
  }
  return joined;
}

std::optional<std::string_view> ReplyHead::firstFieldValue(std::string_view name) const {
  for (const auto& [fieldName, value] : fields) {
    if (equalsIgnoringAsciiCase(fieldName, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::size_t> findReplyHeadEnd(std::string_view bytes, std::size_t from) {
  for (auto newline = bytes.find('\n', from); newline != std::string_view::npos;
       newline = bytes.find('\n', newline + 1)) {
    auto after = bytes.substr(newline + 1);
    if (after.starts_with('\n')) return newline + 2;
    if (after.starts_with("\r\n")) return newline + 3;
  }
  return std::nullopt;
}

ReplyHeadResult parseReplyHead(std::string_view bytes, std::size_t alreadySeen) {
  ReplyHeadResult result;
  // Refusing a foreign protocol at its first bytes spares waiting for a blank
  // line that will never come.
  constexpr std::string_view prefix = "HTTP/";
  if (!prefix.starts_with(bytes.substr(0, prefix.size()))) {
    result.state = HeadParse::error;
    return result;
  }
  // A blank line cut by the last read began at most two bytes before its end.
  auto end = findReplyHeadEnd(bytes, alreadySeen > 2 ? alreadySeen - 2 : 0);
  if (!end) {
    if (bytes.size() > maxReplyHeadBytes) result.state = HeadParse::error;
    return result;
  }
  if (*end > maxReplyHeadBytes) {
    result.state = HeadParse::error;
    return result;
  }

  std::string_view rest = bytes.substr(0, *end);
  bool isStatusLine = true;
  for (;;) {
    auto newline = rest.find('\n');
    auto line = rest.substr(0, newline);
    rest.remove_prefix(newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) break;
    // A bare CR inside a line: RFC 9112 section 2.2 lets the element be
    // refused.
    bool ok = line.find('\r') == std::string_view::npos &&
              (isStatusLine ? parseStatusLine(line, result.head) : parseFieldLine(line, result.head));
    if (!ok) {
      result.state = HeadParse::error;
      return result;
    }
    isStatusLine = false;
  }
  if (isStatusLine) {
    result.state = HeadParse::error;
    return result;
  }
  result.state = HeadParse::complete;
  result.length = *end;
  return result;
}

}  // namespace lumvera
