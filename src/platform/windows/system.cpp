// Where libraries are loaded from, random bytes and the local clock.
#include "platform/platform.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <random>
#include <vector>

namespace lumvera::platform {

// Libraries come from the system folder only, never from the program's own
// folder, the current folder or the path.
constexpr DWORD librarySearchFlags = LOAD_LIBRARY_SEARCH_SYSTEM32;

void restrictLibrarySearch() { SetDefaultDllDirectories(librarySearchFlags); }

namespace {

using GenRandom = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);

// bcrypt.dll is no KnownDLL: imported, it would be looked for beside the
// program first. Taken from the system folder alone, it is the system's.
GenRandom systemGenRandom() {
  static const GenRandom function = [] {
    const HMODULE library = LoadLibraryExW(L"bcrypt.dll", nullptr, librarySearchFlags);
    if (library == nullptr) return GenRandom{nullptr};
    return reinterpret_cast<GenRandom>(
        reinterpret_cast<void*>(GetProcAddress(library, "BCryptGenRandom")));
  }();
  return function;
}

}  // namespace

void randomBytes(std::span<unsigned char> out) {
  const GenRandom genRandom = systemGenRandom();
  while (genRandom && !out.empty()) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size(), 1u << 30));
    if (genRandom(nullptr, out.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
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

// A process that spans several processor groups may run on every active
// processor of each; within one group its affinity mask says where.
unsigned usableCoreCount() {
  const HANDLE process = GetCurrentProcess();
  USHORT groupCount = 0;
  GetProcessGroupAffinity(process, &groupCount, nullptr);
  if (groupCount > 1) {
    std::vector<USHORT> groups(groupCount);
    if (GetProcessGroupAffinity(process, &groupCount, groups.data())) {
      unsigned count = 0;
      for (USHORT i = 0; i < groupCount; ++i) count += GetActiveProcessorCount(groups[i]);
      if (count > 0) return count;
    }
  }
  DWORD_PTR processMask = 0;
  DWORD_PTR systemMask = 0;
  if (GetProcessAffinityMask(process, &processMask, &systemMask) && processMask != 0)
    return static_cast<unsigned>(std::popcount(static_cast<std::uintptr_t>(processMask)));
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  return system.dwNumberOfProcessors > 0 ? system.dwNumberOfProcessors : 1u;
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
