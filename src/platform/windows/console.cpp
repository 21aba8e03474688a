// Console texts: UTF-16 through the console API when standard output is a
// console, so the Chinese texts show whatever the code page; the UTF-8 bytes
// unchanged when it is a file or a pipe. Every failure is ignored.
#include "platform/platform.h"
#include "platform/windows/text.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <span>

namespace lumvera::platform {
namespace {

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

bool isUsable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// Each call takes at most this many units; some consoles refuse very large
// writes outright.
constexpr DWORD maxChunk = 16 * 1024;

void writeWideToConsole(HANDLE console, std::wstring_view text) {
  while (!text.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), maxChunk));
    // Never split a surrogate pair between two writes.
    if (chunk < text.size() && IS_HIGH_SURROGATE(text[chunk - 1])) --chunk;
    DWORD written = 0;
    if (!WriteConsoleW(console, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(std::min<std::size_t>(written, text.size()));
  }
}

void writeBytes(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(std::min<std::size_t>(written, bytes.size()));
  }
}

// Reads until a chunk holds a line feed, the input ends or a read fails.
template <typename Unit, typename Read>
void readUntilLineFeed(std::span<Unit> buffer, Read read) {
  for (;;) {
    DWORD count = 0;
    if (!read(buffer.data(), static_cast<DWORD>(buffer.size()), &count) || count == 0) return;
    const auto taken = buffer.first(count);
    if (std::find(taken.begin(), taken.end(), Unit('\n')) != taken.end()) return;
  }
}

void writeText(DWORD stream, std::string_view utf8Text) {
  const HANDLE out = GetStdHandle(stream);
  if (!isUsable(out) || utf8Text.empty()) return;
  if (isConsole(out)) {
    writeWideToConsole(out, windows::toWideLenient(utf8Text));
  } else {
    writeBytes(out, utf8Text);
  }
}

}  // namespace

void writeConsole(std::string_view utf8Text) { writeText(STD_OUTPUT_HANDLE, utf8Text); }

void writeError(std::string_view utf8Text) { writeText(STD_ERROR_HANDLE, utf8Text); }

void readLineFromConsole() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (!isUsable(in)) return;
  // 4096 bytes either way: 2048 UTF-16 units from a console.
  if (isConsole(in)) {
    std::array<wchar_t, 2048> buffer;
    readUntilLineFeed<wchar_t>(buffer, [in](wchar_t* data, DWORD size, DWORD* count) {
      return ReadConsoleW(in, data, size, count, nullptr);
    });
  } else {
    std::array<char, 4096> buffer;
    readUntilLineFeed<char>(buffer, [in](char* data, DWORD size, DWORD* count) {
      return ReadFile(in, data, size, count, nullptr);
    });
  }
}

}  // namespace lumvera::platform
