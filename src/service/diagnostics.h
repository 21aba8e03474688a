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
  DiagnosticWriter(std::size_t capacity, Sink sink);
  // Writes what is still queued, then ends the thread.
  ~DiagnosticWriter();
  DiagnosticWriter(const DiagnosticWriter&) = delete;
  DiagnosticWriter& operator=(const DiagnosticWriter&) = delete;

  // Never waits for the sink.
  void post(std::string text);
  std::uint64_t dropped() const;

 private:
  void run();

  const std::size_t capacity_;
  const Sink sink_;
  mutable std::mutex mutex_;
  std::condition_variable filled_;
  std::deque<std::string> queue_;
  std::uint64_t dropped_ = 0;
  std::uint64_t droppedUnreported_ = 0;
  bool stopping_ = false;
  std::thread thread_;  // last: started once everything else is there
};

// Writes one line, prefixed with the local date and time and ended by a line
// feed, through the process's writer to standard error.
void logDiagnostic(std::string_view line);

}  // namespace lumvera
