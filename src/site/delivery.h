// File delivery: the replies about one file of the web root, with its
// conditional requests and byte ranges.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "http/reply.h"
#include "http/request.h"

namespace lumvera {

// A file of the site as found on disk: its path, and the file opened, or
// why it could not be.
struct FoundFile {
  std::string path;
  platform::File file;
  platform::FileError openError = platform::FileError::none;
};

// A reply with the site's own headers, carried by every reply about a file
// but the error replies: no caching, no sniffing, and the file's type when a
// body of that type may follow (none on a 304).
Reply siteReply(int status, std::string_view contentType);

// The reply for a found file: why it could not be opened, what its
// conditions answer, or its content. The body stays on disk, described by
// pieces for the connection to send; the reply owns the open file.
Reply deliver(const Request& request, FoundFile found);

}  // namespace lumvera
