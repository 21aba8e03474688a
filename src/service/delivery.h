// File delivery: the ".." rule, the index redirect, conditional requests and
// byte ranges for one file of the web root.
#pragma once

#include <string>

#include "platform/platform.h"
#include "service/reply.h"
#include "service/request.h"

namespace lumvera {

// A file of the site as found on disk: its path, and the file opened, or
// why it could not be.
struct FoundFile {
  std::string path;
  platform::File file;
  platform::FileError openError = platform::FileError::none;
};

// The reply for a found file. The body stays on disk, described by pieces
// for the connection to send; the reply owns the open file.
Reply deliver(const Request& request, FoundFile found);

}  // namespace lumvera
