// The open file a reply's body comes from, as the wire sees it: a handle and
// the calls its opener supplies for it. The wire reads a small body in
// through them; the sender hands the handle to the system for the rest; the
// reply closes it when it goes. So nothing in the wire layer knows what a
// file is on this system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lumvera {

class BodyFile {
 public:
  // What can be done with a handle, supplied by whoever opened it.
  struct Calls {
    // Up to buffer.size() bytes at offset; 0 at the end, -1 on failure.
    std::ptrdiff_t (*readAt)(std::intptr_t handle, std::int64_t offset, std::span<char> buffer);
    void (*close)(std::intptr_t handle);
  };

  BodyFile() = default;
  BodyFile(std::intptr_t handle, const Calls& calls) : handle_(handle), calls_(&calls) {}
  BodyFile(BodyFile&& other) noexcept : handle_(other.handle_), calls_(other.calls_) { other.calls_ = nullptr; }
  BodyFile& operator=(BodyFile&& other) noexcept {
    if (this != &other) {
      closeHandle();
      handle_ = other.handle_;
      calls_ = other.calls_;
      other.calls_ = nullptr;
    }
    return *this;
  }
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;
  ~BodyFile() { closeHandle(); }

  bool isOpen() const { return calls_ != nullptr; }
  std::intptr_t handle() const { return handle_; }
  std::ptrdiff_t readAt(std::int64_t offset, std::span<char> buffer) const {
    return calls_->readAt(handle_, offset, buffer);
  }

 private:
  void closeHandle() {
    if (calls_) calls_->close(handle_);
  }

  std::intptr_t handle_ = -1;
  const Calls* calls_ = nullptr;
};

}  // namespace lumvera
