// The only platform header the rest of the program includes. Everything here
// takes and returns standard types and knows nothing of HTTP. Paths are the
// program's own Windows-style texts ("\" separators); the POSIX layer maps
// them to "/" at the boundary.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace lumvera::platform {

// ---- Console -------------------------------------------------------------

// Writes one console text to standard output in one write (UTF-16 through
// the console API on a Windows console). Failures are ignored.
void writeConsole(std::string_view utf8Text);

// The same for standard error, where the HTTP facility's diagnostics go.
void writeError(std::string_view utf8Text);

// Reads standard input through a 4096-byte buffer until a line feed has been
// read, the input ends or a read fails. What was read is discarded.
void readLineFromConsole();

// ---- Stop signals --------------------------------------------------------

// Called once, as early as possible: installs whatever the platform needs so
// that stop signals keep their default handling until registerStopQueue.
void installStopHandler();

// From now on interrupt and termination are queued (one place, never
// unregistered) instead of ending the process.
void registerStopQueue();

// Blocks until a stop signal can be taken from the queue, and takes it.
void waitForStopSignal();

// ---- Processes -----------------------------------------------------------

// Hands a URL to the desktop's default browser without waiting; every
// failure is ignored.
void startBrowser(const std::string& url);

// Ends the process at once with the given status, running no clean-up.
[[noreturn]] void exitProcess(int status);

// ---- Program path and files ------------------------------------------------

// The running program's own file path, as the system reports it.
std::optional<std::string> ownProgramPath();

// A path as the user would type it: absolute, with the platform's own
// separators. The path itself when the system cannot tell.
std::string absolutePath(std::string_view path);

enum class FileError { none, notFound, accessDenied, other };

// What tells one file from another that took its place or was rewritten
// with the same size and modification time: the volume and the file's
// number on it, and when its status last changed (a write, a rename, a
// restored time). Zero where the system gives none.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t number = 0;
  std::int64_t changedSeconds = 0;
  std::int32_t changedNanoseconds = 0;
};

struct PathStatus {
  FileError error = FileError::none;
  bool isDirectory = false;
};

// The status of a path, links followed.
PathStatus pathStatus(std::string_view path);

// A file opened for reading. Move-only; closes on destruction.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool isOpen() const;
  std::int64_t size() const { return size_; }
  // Modification time as seconds and nanoseconds since the Unix epoch (UTC).
  std::int64_t modifiedSeconds() const { return modifiedSeconds_; }
  std::int32_t modifiedNanoseconds() const { return modifiedNanoseconds_; }
  bool isDirectory() const { return isDirectory_; }

  // Reads up to buffer.size() bytes at offset; 0 at the end of the file.
  // Returns the count, or -1 on failure.
  std::ptrdiff_t readAt(std::int64_t offset, std::span<char> buffer) const;

  // The descriptor or handle, for zero-copy sending.
  std::intptr_t nativeHandle() const { return handle_; }

  // Gives up the handle: the caller closes it with closeFile.
  std::intptr_t release();

  // The file's identity, asked of the open file where opening did not
  // already tell it; all zero when the system cannot say.
  FileIdentity identity() const;

 private:
  friend struct FileOpener;
  std::intptr_t handle_ = -1;
  std::int64_t size_ = 0;
  std::int64_t modifiedSeconds_ = 0;
  std::int32_t modifiedNanoseconds_ = 0;
  bool isDirectory_ = false;
  FileIdentity identity_;
};

// The calls of a File on a handle released from it.
std::ptrdiff_t readFileAt(std::intptr_t handle, std::int64_t offset, std::span<char> buffer);
void closeFile(std::intptr_t handle);

struct OpenedFile {
  File file;
  FileError error = FileError::none;
};

// Opens a file for reading and reads its status. Shared for reading, writing
// and deletion where the platform has such modes, so a served file can be
// replaced while it is sent.
OpenedFile openFile(std::string_view path);

// Tests only: the observer is told the path of every pathStatus and openFile
// call before it reaches the file system; nullptr stops it.
using FileCallObserver = void (*)(std::string_view path);
void observeFileCalls(FileCallObserver observer);

// ---- Sockets -----------------------------------------------------------------

// No child process inherits the listener or a served connection. A served
// connection has no Nagle delay and TCP keep-alive with these times. Linux
// hands the listener's TCP options down to every accepted socket, so there
// they are set once on the listener; elsewhere on each accepted socket.
inline constexpr std::chrono::seconds keepAliveIdle{15};
inline constexpr std::chrono::seconds keepAliveInterval{15};
void prepareAcceptedSocket(std::intptr_t handle);

struct ListeningSocket {
  std::intptr_t handle = -1;  // -1 when error is set
  std::error_code error;
};

// An IPv4 stream socket bound to address:port (both in host byte order) and
// listening with the backlog SOMAXCONN, prepared as above, still blocking
// and known to no reactor. A failure of any of these steps closes it again.
ListeningSocket openListeningSocket(std::uint32_t address, std::uint16_t port);

// Closes a socket that no reactor owns.
void closeSocket(std::intptr_t handle);

// A second handle of the same socket (the same listen queue, the same
// options), kept from child processes, so that each serving thread can wait
// on and accept from the one listener through a handle of its own.
// operation_not_supported where a copy cannot be waited on apart from the
// original.
struct SocketCopy {
  std::intptr_t handle = -1;  // -1 when error is set
  std::error_code error;
};
SocketCopy duplicateSocket(std::intptr_t handle);

// Why a listening socket could not be had, judged by the codes this
// platform's socket calls really report.
enum class ListenFailure {
  inUse,    // another socket listens on the port
  refused,  // the system does not let this program have the port
  other,
};
ListenFailure listenFailureKind(const std::error_code& error);

// The process that listens on the loopback port (on 127.0.0.1 or on every
// address), with the base name of its program file, or of its command where
// the system keeps no more; the name is empty when the system tells the
// process but not its program. Nothing when the system does not say: no
// such listener, another user's process, no rights to look.
struct PortOwner {
  std::uint32_t processId = 0;
  std::string programName;
};
std::optional<PortOwner> findLoopbackPortOwner(std::uint16_t port);

// The system the program runs on, for advice that names its own commands.
enum class HostSystem { windows, posix };
HostSystem hostSystem();

// Readies an opened, not yet connected client socket so that a connect to a
// closed port fails at once instead of retrying.
void prepareQuickConnect(std::intptr_t socketHandle);

// Whether an accept failure passes by itself (descriptors or memory running
// short, a peer that reset or gave up before it was accepted, a network
// error already pending on the new connection, an interrupted or would-block
// call), judged by the codes and categories this platform's
// socket layer really reports. Anything else ends the accept loop.
bool isTemporaryAcceptError(const std::error_code& error);

// ---- Memory ----------------------------------------------------------------

// Hands memory that the allocator holds free back to the system, so the
// process shrinks to what it still uses. Takes a moment on a large heap;
// call it when nothing waits.
void releaseFreeMemory();

// Called once at start: blocks the size of a connection's state that a burst
// of connections adds beyond the heap's room are kept out of the heap, so
// that memory goes back to the system once the burst is over.
void keepBurstsApartFromTheHeap();

// ---- Processors ------------------------------------------------------------

// How many processors this process may run on: its affinity, not the
// machine's count, so a program pinned to two cores of many sees two. At
// least 1.
unsigned usableCoreCount();

// ---- Misc ------------------------------------------------------------------

// Called first thing in the program: every library loaded from now on comes
// from the system folder, never from the program's own folder (a Downloads
// folder may hold anything beside it).
void restrictLibrarySearch();

// Fills the buffer with random bytes from the system's source.
void randomBytes(std::span<unsigned char> out);

// Local date and time "YYYY/MM/DD HH:MM:SS" for the diagnostic prefix.
std::string localTimestamp();

}  // namespace lumvera::platform

namespace lumvera::platform {

struct SendResult {
  std::size_t sent = 0;
  // operation_would_block: wait until the socket is writable and call again;
  // operation_not_supported: the platform has no zero-copy path, read and write.
  std::error_code error;
};

// Sends up to count bytes of the file (a File's handle), starting at offset,
// straight from the file to a non-blocking socket.
SendResult sendFileBytes(std::intptr_t socketHandle, std::intptr_t fileHandle, std::int64_t offset,
                         std::size_t count);

// Whether sendFileBytes has a zero-copy path here.
bool sendsFilesZeroCopy();

// Sends what a non-blocking socket takes of bytes at once, telling the
// system that more follows straight away: it holds back a partly filled
// packet for the next bytes, so a head and the start of the file sent
// after it leave together. operation_would_block when it takes nothing.
SendResult sendBytesBeforeMore(std::intptr_t socketHandle, std::string_view bytes);

}  // namespace lumvera::platform
