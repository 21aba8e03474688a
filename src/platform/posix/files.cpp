// Files on POSIX. The program's paths are Windows-style texts; their "\"
// separators become "/" here, at the boundary.
#include <fcntl.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "platform/platform.h"
#include "platform/file_calls.h"

namespace lumvera::platform {

namespace {

// SIGPIPE is ignored for the whole process, from before main, and decided
// here alone: sendfile raises it on a peer that has gone, and a write to a
// closed console pipe would too. Both failures come back as errors instead,
// to be answered or ignored; neither may end the program.
[[maybe_unused]] const bool brokenPipeIgnored = [] {
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}();

std::string toNativePath(std::string_view path) {
  std::string native(path);
  for (char& c : native)
    if (c == '\\') c = '/';
  return native;
}

FileError mapError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return FileError::notFound;
    case EACCES:
    case EPERM:
      return FileError::accessDenied;
    default:
      return FileError::other;
  }
}

}  // namespace

struct FileOpener {
  static OpenedFile open(std::string_view path) {
    OpenedFile result;
    const std::string native = toNativePath(path);
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
      result.error = mapError(errno);
      return result;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
      result.error = mapError(errno);
      ::close(fd);
      return result;
    }
    // Reads of regular files ignore O_NONBLOCK; it only keeps a FIFO from
    // blocking the open.
    result.file.handle_ = fd;
    result.file.size_ = S_ISREG(status.st_mode) ? static_cast<std::int64_t>(status.st_size) : 0;
    result.file.modifiedSeconds_ = static_cast<std::int64_t>(status.st_mtim.tv_sec);
    result.file.modifiedNanoseconds_ = static_cast<std::int32_t>(status.st_mtim.tv_nsec);
    result.file.isDirectory_ = S_ISDIR(status.st_mode);
    result.file.identity_ = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                             static_cast<std::int64_t>(status.st_ctim.tv_sec),
                             static_cast<std::int32_t>(status.st_ctim.tv_nsec)};
    return result;
  }
};

File::File(File&& other) noexcept { *this = std::move(other); }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    size_ = other.size_;
    modifiedSeconds_ = other.modifiedSeconds_;
    modifiedNanoseconds_ = other.modifiedNanoseconds_;
    isDirectory_ = other.isDirectory_;
    identity_ = other.identity_;
    other.handle_ = -1;
  }
  return *this;
}

File::~File() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool File::isOpen() const { return handle_ >= 0; }

std::intptr_t File::release() { return std::exchange(handle_, -1); }

FileIdentity File::identity() const { return identity_; }

std::ptrdiff_t File::readAt(std::int64_t offset, std::span<char> buffer) const {
  return readFileAt(handle_, offset, buffer);
}

std::ptrdiff_t readFileAt(std::intptr_t handle, std::int64_t offset, std::span<char> buffer) {
  for (;;) {
    const ssize_t count = ::pread(static_cast<int>(handle), buffer.data(), buffer.size(), offset);
    if (count < 0 && errno == EINTR) continue;
    return count;
  }
}

void closeFile(std::intptr_t handle) {
  if (handle >= 0) ::close(static_cast<int>(handle));
}

OpenedFile openFile(std::string_view path) {
  noteFileCall(path);
  return FileOpener::open(path);
}

PathStatus pathStatus(std::string_view path) {
  noteFileCall(path);
  struct stat status {};
  if (::stat(toNativePath(path).c_str(), &status) != 0) return {mapError(errno), false};
  return {FileError::none, S_ISDIR(status.st_mode)};
}

std::optional<std::string> ownProgramPath() {
  char buffer[PATH_MAX + 1];
  const ssize_t count = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  if (count <= 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(count));
}

std::string absolutePath(std::string_view path) {
  std::string native = toNativePath(path);
  if (!native.empty() && native.front() == '/') return native;
  char buffer[PATH_MAX + 1];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return native;
  std::string absolute(buffer);
  if (native == ".") return absolute;
  if (absolute.back() != '/') absolute.push_back('/');
  return absolute + native;
}

SendResult sendFileBytes(std::intptr_t socketHandle, std::intptr_t fileHandle, std::int64_t offset,
                         std::size_t count) {
  off_t position = static_cast<off_t>(offset);
  for (;;) {
    const ssize_t sent = ::sendfile(static_cast<int>(socketHandle), static_cast<int>(fileHandle), &position, count);
    if (sent >= 0) return {static_cast<std::size_t>(sent), {}};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {0, std::make_error_code(std::errc::operation_would_block)};
    if (errno == EINVAL || errno == ENOSYS) return {0, std::make_error_code(std::errc::operation_not_supported)};
    return {0, std::error_code(errno, std::generic_category())};
  }
}

bool sendsFilesZeroCopy() { return true; }

SendResult sendBytesBeforeMore(std::intptr_t socketHandle, std::string_view bytes) {
  for (;;) {
    const ssize_t sent = ::send(static_cast<int>(socketHandle), bytes.data(), bytes.size(), MSG_MORE | MSG_NOSIGNAL);
    if (sent >= 0) return {static_cast<std::size_t>(sent), {}};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {0, std::make_error_code(std::errc::operation_would_block)};
    return {0, std::error_code(errno, std::generic_category())};
  }
}

}  // namespace lumvera::platform
