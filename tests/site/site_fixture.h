// A scratch folder holding a web root, the site handler called on it the way
// a connection calls it, and the few request helpers the site's tests share.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "http/http_date.h"
#include "http/reply_writer.h"
#include "http/request_parser.h"
#include "server/respond.h"
#include "launcher/launcher_routes.h"
#include "site/routes.h"
#include "site/site.h"
#include "support/test_server.h"

namespace lumvera::testing {

class WebTree {
 public:
  WebTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumvera-site-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    base_ = pattern;
    std::filesystem::create_directories(web());
  }
  ~WebTree() {
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }
  WebTree(const WebTree&) = delete;
  WebTree& operator=(const WebTree&) = delete;

  const std::filesystem::path& base() const { return base_; }
  std::filesystem::path web() const { return base_ / "web"; }
  // The web root as the program holds it: "\" separators, as the folder
  // choice writes it.
  std::string webRoot() const {
    std::string text = web().string();
    for (char& c : text)
      if (c == '/') c = '\\';
    return text;
  }

  // Writes a file below the web root (parents created); returns its path.
  std::filesystem::path write(const std::string& relative, std::string_view content) const {
    return writeAt(web() / relative, content);
  }
  // Writes a file beside the web root, where no request may reach.
  std::filesystem::path writeOutside(const std::string& relative, std::string_view content) const {
    return writeAt(base_ / relative, content);
  }
  void makeFolder(const std::string& relative) const { std::filesystem::create_directories(web() / relative); }

  static std::filesystem::path writeAt(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
    return path;
  }

  static void setModified(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds = 0) {
    const timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                               {static_cast<time_t>(seconds), nanoseconds}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
  }

 private:
  std::filesystem::path base_;
};

// One HTTP/1.1 request; extraHeaders are whole lines with their CRLF.
inline std::string request(std::string_view method, std::string_view target, std::string_view extraHeaders = {}) {
  std::string text(method);
  text += ' ';
  text += target;
  text += " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  text += extraHeaders;
  text += "\r\n";
  return text;
}

inline std::optional<RawReply> get(unsigned short port, std::string_view target, std::string_view extraHeaders = {}) {
  return fetch(port, request("GET", target, extraHeaders));
}

// The site without a socket: a request's text parsed and answered by the
// steps a connection takes (respond, frame, write), any file body read in,
// then the bytes read back as a client reads them.
class DirectSite {
 public:
  explicit DirectSite(std::string webRoot, const VendorSettings& settings = {})
      : handler_{launcherHandler(std::move(webRoot), settings)} {}

  std::optional<RawReply> fetch(std::string_view requestText) const {
    Request request;
    if (parseRequestHead(requestText, request).status != ParseStatus::complete) return std::nullopt;
    const std::optional<Reply> reply = respond(request, handler_, {});
    if (!reply) return std::nullopt;
    const Framing framing = frameReply(*reply, requestFacts(request), !request.hasBody(), false);
    std::string wire;
    if (writeReply(*reply, framing, wire, std::numeric_limits<std::int64_t>::max()) != WrittenReply::whole)
      return std::nullopt;
    return parseRawReply(wire, request.isHead());
  }

 private:
  Handler handler_;
};

inline std::optional<RawReply> get(const DirectSite& site, std::string_view target,
                                   std::string_view extraHeaders = {}) {
  return site.fetch(request("GET", target, extraHeaders));
}

}  // namespace lumvera::testing
