#include "http/request_target.h"

#include <array>

#include "text/ascii.h"

namespace lumvera {

namespace {

// What may stand in a percent-encoded path as it arrives (RFC 3986 pchar and
// "/"), escapes aside.
constexpr std::array<bool, 256> pathTable = asciiByteTable("-._~!$&'()*+,;=:@[]/");
// What a path keeps unescaped when it has to be encoded anew.
constexpr std::array<bool, 256> encodeKeepTable = asciiByteTable("-._~$&+,/:;=@");

bool hasControlByte(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

bool isValidlyEncodedPath(std::string_view path) {
  for (unsigned char c : path)
    if (!pathTable[c] && c != '%') return false;
  return true;
}

void encodePath(std::string_view decoded, std::string& out) {
  out.clear();
  for (unsigned char c : decoded) {
    if (encodeKeepTable[c]) out.push_back(static_cast<char>(c));
    else appendPercentEscape(out, c);
  }
}

}  // namespace

bool splitTarget(Request& request) {
  std::string_view target = request.target;
  if (target.empty() || hasControlByte(target)) return false;
  if (target == "*") {
    request.form = TargetForm::asterisk;
    request.rawPath = target;
    return true;
  }
  if (request.method == "CONNECT" && target.front() != '/') {
    // Host and port only: there is no path to serve.
    request.form = TargetForm::authority;
    request.authority = target;
    return true;
  }
  if (target.front() != '/') {
    // absolute-form: scheme "://" authority path-abempty [ "?" query ]
    const auto colon = target.find("://");
    if (colon == std::string_view::npos || colon == 0) return false;
    for (char c : target.substr(0, colon))
      if (!isAsciiAlphaNumeric(c) && c != '+' && c != '-' && c != '.') return false;
    target.remove_prefix(colon + 3);
    const auto pathStart = target.find_first_of("/?");
    request.authority = target.substr(0, pathStart);
    target = pathStart == std::string_view::npos ? std::string_view() : target.substr(pathStart);
    request.form = TargetForm::absolute;
  }
  const auto question = target.find('?');
  if (question != std::string_view::npos) {
    request.rawPath = target.substr(0, question);
    request.query = target.substr(question + 1);
  } else {
    request.rawPath = target;
  }
  if (!percentDecode(request.rawPath, request.decodedPath)) return false;
  if (isValidlyEncodedPath(request.rawPath))
    request.encodedPath.assign(request.rawPath);
  else
    encodePath(request.decodedPath, request.encodedPath);
  return true;
}

bool percentDecode(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    if (i + 2 >= in.size()) return false;
    const int high = hexDigitValue(in[i + 1]);
    const int low = hexDigitValue(in[i + 2]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

}  // namespace lumvera
