#include "paths/file_names.h"

#include <gtest/gtest.h>

namespace lumvera {
namespace {

TEST(RefusedFileName, RefusesStreamsAndDevices) {
  struct Case { std::string_view name; bool refused; };
  const Case cases[] = {
      {"index.html", false},
      {"app.js", false},
      {"", false},
      {".", false},
      {"..", false},
      // Alternate data streams.
      {"index.html:secret", true},
      {"index.html::$DATA", true},
      {":", true},
      // Devices, in any case, with extensions, trailing dots and spaces.
      {"CON", true},
      {"con", true},
      {"PrN", true},
      {"aux", true},
      {"NUL", true},
      {"nul.txt", true},
      {"CON.tar.gz", true},
      {"nul ", true},
      {"con..", true},
      {"aux .txt", true},
      {"nul. ", true},
      {"nul  .  txt", true},
      {"COM0", true},
      {"com1", true},
      {"COM9.log", true},
      {"LPT0", true},
      {"lpt5", true},
      {"LPT9 ", true},
      {"COM\xC2\xB9", true},   // superscript digits
      {"com\xC2\xB2.txt", true},
      {"COM\xC2\xB3", true},
      {"LPT\xC2\xB9", true},
      {"lpt\xC2\xB2", true},
      {"LPT\xC2\xB3 .x", true},
      {"CONIN$", true},
      {"conout$", true},
      {"CONOUT$.txt", true},
      // Near misses are plain files.
      {"COM", false},
      {"LPT", false},
      {"COM10", false},
      {"LPTA", false},
      {"COM\xC2\xB4", false},   // acute accent, not a superscript digit
      {"COM\xC2", false},
      {"CONX", false},
      {"nul_", false},
      {"xnul", false},
      {" nul", false},          // leading spaces are part of the name
      {"console.log", false},
      {"auxiliary.js", false},
      {"CONIN", false},
      {"conin$$", false},
      {".nul", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isRefusedFileName(c.name), c.refused);
  }
}

}  // namespace
}  // namespace lumvera
