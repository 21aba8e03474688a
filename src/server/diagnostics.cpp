#include "server/diagnostics.h"

#include <system_error>

#include "platform/platform.h"

namespace lumvera {

DiagnosticWriter::DiagnosticWriter(std::size_t capacity, Sink sink) : capacity_(capacity), sink_(std::move(sink)) {
  std::lock_guard lock(mutex_);
  startThread();
}

DiagnosticWriter::~DiagnosticWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  filled_.notify_one();
  if (thread_.joinable()) thread_.join();
}

// The writer is no part of the service: when its thread cannot start, the
// line that needed it is lost, and the next line tries again.
bool DiagnosticWriter::startThread() {
  if (thread_.joinable()) return true;
  try {
    thread_ = std::thread([this] { run(); });
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void DiagnosticWriter::post(std::string text) {
  {
    std::lock_guard lock(mutex_);
    if (!startThread()) return;
    if (queue_.size() >= capacity_) {
      ++droppedUnreported_;
      return;
    }
    queue_.push_back(std::move(text));
  }
  filled_.notify_one();
}

void DiagnosticWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    filled_.wait(lock, [this] { return stopping_ || !queue_.empty() || droppedUnreported_ != 0; });
    std::string text;
    if (!queue_.empty()) {
      text = std::move(queue_.front());
      queue_.pop_front();
    } else if (droppedUnreported_ != 0) {
      text = platform::localTimestamp() + " http: " + std::to_string(droppedUnreported_) +
             " diagnostic lines dropped while standard error was blocked\n";
      droppedUnreported_ = 0;
    } else {
      return;  // stopping, and nothing left
    }
    lock.unlock();
    sink_(text);
    lock.lock();
  }
}

std::string diagnosticText(std::string_view line) {
  std::string text = platform::localTimestamp();
  text.push_back(' ');
  text.append(line);
  if (text.back() != '\n') text.push_back('\n');
  return text;
}

void logDiagnostic(std::string_view line) noexcept {
  try {
    std::string text = diagnosticText(line);
    // Never destroyed: at exit its thread may still be held by a blocked
    // console, and nothing may wait for it then.
    static auto* const writer = new DiagnosticWriter(256, platform::writeError);
    writer->post(std::move(text));
  } catch (...) {
    // Memory ran short for the line: it is dropped, like a line that finds
    // the queue full.
  }
}

}  // namespace lumvera
