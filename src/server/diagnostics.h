// The HTTP facility's diagnostic lines on standard error, written by a thread
// of their own: a console with a text selection (QuickEdit on Windows) holds
// every write until the selection ends, and the service threads must not
// wait for it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace lumvera {

// Hands lines to one writer thread through a bounded queue. A line that finds
// the queue full is dropped and counted; once the queue has drained, the
// writer notes how many were lost.
class DiagnosticWriter {
 public:
  using Sink = std::function<void(std::string_view text)>;
  // A thread that cannot start is tried again at the next post.
  DiagnosticWriter(std::size_t capacity, Sink sink);
  // Writes what is still queued, then ends the thread.
  ~DiagnosticWriter();
  DiagnosticWriter(const DiagnosticWriter&) = delete;
  DiagnosticWriter& operator=(const DiagnosticWriter&) = delete;

  // Never waits for the sink. Drops the text when no thread can be started
  // for it.
  void post(std::string text);

 private:
  bool startThread();  // mutex_ held
  void run();

  const std::size_t capacity_;
  const Sink sink_;
  std::mutex mutex_;
  std::condition_variable filled_;
  std::deque<std::string> queue_;
  std::uint64_t droppedUnreported_ = 0;
  bool stopping_ = false;
  std::thread thread_;  // last: started once everything else is there
};

// One line prefixed with the local date and time and ended by a line feed.
std::string diagnosticText(std::string_view line);

// Writes one line as diagnosticText makes it through the process's writer
// to standard error; a line that cannot be queued is dropped.
void logDiagnostic(std::string_view line) noexcept;

}  // namespace lumvera
