// The program's own path and read access to files. Paths arrive as UTF-8 and
// cross into Windows as UTF-16. Files are opened shared for reading, writing
// and deletion, so a file being served can still be replaced or removed.
#include "platform/platform.h"
#include "platform/file_calls.h"
#include "platform/windows/file_time.h"
#include "platform/windows/long_path.h"
#include "platform/windows/text.h"

#include <windows.h>

#include <algorithm>
#include <utility>

namespace lumvera::platform {
namespace {

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

FileError fileErrorFrom(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_NOT_READY:
      return FileError::notFound;
    // A file another program holds without sharing is not denied to this
    // one; it fails for now, like any other failure.
    case ERROR_ACCESS_DENIED:
      return FileError::accessDenied;
    default:
      return FileError::other;
  }
}

struct OpenResult {
  HANDLE handle = INVALID_HANDLE_VALUE;
  FileError error = FileError::none;
};

// The full path in the extended-length form, so that a web root nested deep
// enough to put its files past MAX_PATH still serves them. GetFullPathNameW
// rewrites the path the way the system would for any call, so the form names
// the same file the plain path does when it is short.
std::optional<std::wstring> systemPath(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return std::nullopt;
    if (length < full.size()) {
      full.resize(length);
      // A device name in a web folder must not open the device itself.
      if (windows::entersDeviceNamespace(path, full)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return std::nullopt;
      }
      return windows::extendedLengthPath(full);
    }
    full.resize(length);  // the size needed, terminator included
  }
  return std::nullopt;
}

// Links are followed; FILE_FLAG_BACKUP_SEMANTICS lets folders be opened too.
OpenResult openExisting(std::string_view path, DWORD access) {
  const auto widePath = windows::toWidePath(path);
  if (!widePath || widePath->empty()) return {INVALID_HANDLE_VALUE, FileError::notFound};
  const auto fullPath = systemPath(*widePath);
  if (!fullPath) return {INVALID_HANDLE_VALUE, fileErrorFrom(GetLastError())};
  const HANDLE handle = CreateFileW(fullPath->c_str(), access, shareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {handle, fileErrorFrom(GetLastError())};
  return {handle, FileError::none};
}

}  // namespace

std::optional<std::string> ownProgramPath() {
  // Long paths do not fit MAX_PATH; grow until the name is not cut off.
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return windows::toUtf8(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::nullopt;
}

std::string absolutePath(std::string_view path) {
  const std::optional<std::wstring> wide = windows::toWidePath(path);
  if (!wide) return std::string(path);
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    const DWORD length = GetFullPathNameW(wide->c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) return std::string(path);
    if (length < buffer.size()) {
      buffer.resize(length);
      return windows::toUtf8(buffer);
    }
    buffer.resize(length);
  }
  return std::string(path);
}

PathStatus pathStatus(std::string_view path) {
  noteFileCall(path);
  const OpenResult opened = openExisting(path, FILE_READ_ATTRIBUTES);
  if (opened.error != FileError::none) return {opened.error, false};
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(opened.handle, &info) != 0;
  const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  CloseHandle(opened.handle);
  if (!ok) return {fileErrorFrom(error), false};
  return {FileError::none, (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
}

struct FileOpener {
  static OpenedFile open(std::string_view path) {
    OpenResult opened = openExisting(path, GENERIC_READ);
    if (opened.error != FileError::none) return {File(), opened.error};
    File file;
    file.handle_ = reinterpret_cast<std::intptr_t>(opened.handle);
    // Devices (consoles, pipes, NUL) are no files of the web root; a read
    // from one could block a connection for good.
    if (GetFileType(opened.handle) != FILE_TYPE_DISK) return {File(), FileError::notFound};
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(opened.handle, &info)) {
      return {File(), fileErrorFrom(GetLastError())};
    }
    file.size_ = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                           info.nFileSizeLow);
    const auto modified = windows::unixTimeFromFileTime(
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
        info.ftLastWriteTime.dwLowDateTime);
    file.modifiedSeconds_ = modified.seconds;
    file.modifiedNanoseconds_ = modified.nanoseconds;
    file.isDirectory_ = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    file.identity_.volume = info.dwVolumeSerialNumber;
    file.identity_.number = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return {std::move(file), FileError::none};
  }
};

OpenedFile openFile(std::string_view path) {
  noteFileCall(path);
  return FileOpener::open(path);
}

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      size_(other.size_),
      modifiedSeconds_(other.modifiedSeconds_),
      modifiedNanoseconds_(other.modifiedNanoseconds_),
      isDirectory_(other.isDirectory_),
      identity_(other.identity_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (isOpen()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = std::exchange(other.handle_, -1);
    size_ = other.size_;
    modifiedSeconds_ = other.modifiedSeconds_;
    modifiedNanoseconds_ = other.modifiedNanoseconds_;
    isDirectory_ = other.isDirectory_;
    identity_ = other.identity_;
  }
  return *this;
}

File::~File() { closeFile(handle_); }

bool File::isOpen() const { return handle_ != -1; }

std::intptr_t File::release() { return std::exchange(handle_, -1); }

// The change time is not among what opening reads, and only replies that
// carry a tag need it: asked here, at their cost alone.
FileIdentity File::identity() const {
  FileIdentity identity = identity_;
  FILE_BASIC_INFO basic{};
  if (isOpen() &&
      GetFileInformationByHandleEx(reinterpret_cast<HANDLE>(handle_), FileBasicInfo, &basic, sizeof basic)) {
    const auto changed = windows::unixTimeFromFileTime(static_cast<std::uint64_t>(basic.ChangeTime.QuadPart));
    identity.changedSeconds = changed.seconds;
    identity.changedNanoseconds = changed.nanoseconds;
  }
  return identity;
}

std::ptrdiff_t File::readAt(std::int64_t offset, std::span<char> buffer) const {
  return readFileAt(handle_, offset, buffer);
}

void closeFile(std::intptr_t handle) {
  if (handle != -1) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

std::ptrdiff_t readFileAt(std::intptr_t handle, std::int64_t offset, std::span<char> buffer) {
  if (handle == -1 || offset < 0) return -1;
  if (buffer.empty()) return 0;
  // The offset travels with the call, so no shared file position is involved.
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xffffffffu);
  position.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  DWORD count = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(handle), buffer.data(), wanted, &count, &position)) {
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return static_cast<std::ptrdiff_t>(count);
}

SendResult sendFileBytes(std::intptr_t, std::intptr_t, std::int64_t, std::size_t) {
  return {0, std::make_error_code(std::errc::operation_not_supported)};
}

bool sendsFilesZeroCopy() { return false; }


}  // namespace lumvera::platform
