// Random bytes and the local clock.
#include "platform/platform.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <random>

namespace lumvera::platform {

void randomBytes(std::span<unsigned char> out) {
  while (!out.empty()) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size(), 1u << 30));
    if (BCryptGenRandom(nullptr, out.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
      break;
    }
    out = out.subspan(chunk);
  }
  // The bytes only make multipart boundaries unguessable; should the system
  // source ever fail, another one still beats failing the reply.
  if (!out.empty()) {
    std::random_device device;
    for (auto& byte : out) byte = static_cast<unsigned char>(device());
  }
}

std::string localTimestamp() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char text[32];
  std::snprintf(text, sizeof text, "%04u/%02u/%02u %02u:%02u:%02u", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond);
  return text;
}

}  // namespace lumvera::platform
