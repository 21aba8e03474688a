// The host check against the system's own address parser: a bare name is
// loopback exactly when it is "localhost" or inet_pton reads it as an
// address in 127.0.0.0/8, and a bracketed literal exactly when inet_pton
// reads it as ::1; a port never changes the answer, and no name below a
// loopback host passes.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "site/loopback_host.h"
#include "text/ascii.h"

using namespace lumvera;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const bool loopback = isLoopbackHost(input);
  if (loopback) {
    for (char c : input) FUZZ_CHECK(isAsciiAlphaNumeric(c) || c == '.' || c == ':' || c == '[' || c == ']');
    FUZZ_CHECK(!isLoopbackHost(input + ".example"));
  }
  if (input.find('\0') != std::string::npos || input.find_first_of("[]") != std::string::npos) return 0;

  if (input.find(':') == std::string::npos) {
    unsigned char ipv4[4];
    const bool want = equalsIgnoringAsciiCase(input, "localhost") || equalsIgnoringAsciiCase(input, "localhost.") ||
                      (::inet_pton(AF_INET, input.c_str(), ipv4) == 1 && ipv4[0] == 127);
    FUZZ_CHECK(loopback == want);
    FUZZ_CHECK(isLoopbackHost(input + ":18767") == want);
  }

  unsigned char ipv6[16];
  static constexpr unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const bool want = ::inet_pton(AF_INET6, input.c_str(), ipv6) == 1 && std::memcmp(ipv6, one, 16) == 0;
  FUZZ_CHECK(isLoopbackHost("[" + input + "]") == want);
  FUZZ_CHECK(isLoopbackHost("[" + input + "]:80") == want);
  return 0;
}
