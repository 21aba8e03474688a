// Standard error caught in a temporary file. Diagnostics leave through a
// writer thread of their own, so a test waits for the line it expects
// rather than reading at once.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>

namespace lumvera::testing {

class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    std::fclose(file_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Everything written so far, once it holds a match for pattern or the
  // timeout has passed.
  std::string waitFor(const std::regex& pattern, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const std::string text = written();
      if (std::regex_search(text, pattern) || std::chrono::steady_clock::now() > deadline) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  std::string written() {
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
      const ssize_t count = ::pread(::fileno(file_), buffer, sizeof buffer, offset);
      if (count <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(count));
      offset += count;
    }
  }

  std::FILE* file_;
  int saved_ = -1;
};

}  // namespace lumvera::testing
