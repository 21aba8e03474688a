#include "http/reply.h"

#include <algorithm>
#include <cassert>

namespace lumvera {

void Reply::setHeader(std::string_view name, HeaderValue value) {
  auto it = std::lower_bound(headers.begin(), headers.end(), name,
                             [](const ReplyHeader& h, std::string_view n) { return h.name < n; });
  if (it != headers.end() && it->name == name) {
    it->value = std::move(value);
    return;
  }
  headers.insert(it, ReplyHeader{name, std::move(value)});
}

void Reply::addHeader(std::string_view name, HeaderValue value) {
  assert(headers.empty() || headers.back().name < name);
  headers.push_back(ReplyHeader{name, std::move(value)});
}

const HeaderValue* Reply::findHeader(std::string_view name) const {
  for (const auto& h : headers)
    if (h.name == name) return &h.value;
  return nullptr;
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 412: return "Precondition Failed";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 500: return "Internal Server Error";
    default: return "";
  }
}

}  // namespace lumvera
