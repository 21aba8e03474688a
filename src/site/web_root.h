// Chooses the folder the site is served from, once at start-up.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumvera {

// The folder "web" beside the program file when it is a folder, else the
// relative "web" when that is a folder, else ".". isFolder answers false for
// anything it cannot tell, so the choice never fails.
std::string chooseWebDir(const std::optional<std::string>& programPath,
                         const std::function<bool(std::string_view)>& isFolder);

// chooseWebDir over the running program's own path and the file system.
std::string findWebDir();

// Whether the web root holds an "index.html" file for the browser to open.
bool holdsIndexPage(std::string_view webDir);

// Two lines for standard error, Chinese above English, for a web root
// without "index.html": most often the program was started from inside a
// zip archive, alone in a temporary folder, and serves that folder.
std::string missingIndexHint(std::string_view shownFolder);

}  // namespace lumvera
