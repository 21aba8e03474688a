// Starting the browser and ending the process.
#include "platform/platform.h"
#include "platform/program_search.h"
#include "platform/windows/text.h"

#include <windows.h>

#include <string>
#include <vector>

namespace lumvera::platform {
namespace {

// Variable names match regardless of case, as Windows itself compares them.
// The block is scanned rather than asked per name, so an empty value is told
// apart from an unset variable.
std::optional<std::string> environmentVariable(std::string_view name) {
  const auto wideName = windows::toWidePath(name);
  if (!wideName || wideName->empty()) return std::nullopt;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return std::nullopt;
  std::optional<std::string> value;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    // A leading "=" belongs to the name (the hidden per-drive folders).
    const auto separator = text.find(L'=', 1);
    if (separator == std::wstring_view::npos) continue;
    const auto entryName = text.substr(0, separator);
    if (CompareStringOrdinal(entryName.data(), static_cast<int>(entryName.size()),
                             wideName->data(), static_cast<int>(wideName->size()),
                             TRUE) == CSTR_EQUAL) {
      value = windows::toUtf8(text.substr(separator + 1));
      break;
    }
  }
  FreeEnvironmentStringsW(block);
  return value;
}

// Links are not followed: the identity is that of the name itself.
SearchFileInfo searchFileInfo(const std::string& path) {
  const auto widePath = windows::toWidePath(path);
  if (!widePath || widePath->empty()) return {};
  const HANDLE handle =
      CreateFileW(widePath->c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!ok) return {};
  SearchFileInfo result;
  result.exists = true;
  result.isDirectory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  result.volume = info.dwVolumeSerialNumber;
  result.fileId = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return result;
}

std::string currentFolder() {
  const DWORD length = GetCurrentDirectoryW(0, nullptr);
  if (length == 0) return ".";
  std::wstring folder(length, L'\0');
  const DWORD written = GetCurrentDirectoryW(length, folder.data());
  if (written == 0 || written >= length) return ".";
  folder.resize(written);
  return windows::toUtf8(folder);
}

// The system folder, for the child's current folder: a child that kept ours
// would pin the launcher's folder, and a USB stick or share holding it could
// not be ejected while the browser runs.
std::wstring systemFolder() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::wstring(folder, length);
}

// One inheritable handle on the null device, for all three of the child's
// standard streams.
HANDLE openNullDevice() {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inheritable, OPEN_EXISTING, 0, nullptr);
}

// Starts the program without waiting. Only the null device handle is handed
// down: an open connection's socket must not live on in the child.
void startDetached(const std::wstring& program, std::wstring commandLine) {
  const HANDLE nullDevice = openNullDevice();
  if (nullDevice == INVALID_HANDLE_VALUE) return;

  SIZE_T attributeSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
  std::vector<unsigned char> attributeStorage(attributeSize);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeStorage.data());
  if (attributeSize == 0 || !InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize)) {
    CloseHandle(nullDevice);
    return;
  }
  HANDLE inherited[] = {nullDevice};
  if (UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                sizeof inherited, nullptr, nullptr)) {
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nullDevice;
    startup.StartupInfo.hStdOutput = nullDevice;
    startup.StartupInfo.hStdError = nullDevice;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION process{};
    // No environment given: the child inherits ours.
    const std::wstring folder = systemFolder();
    if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       EXTENDED_STARTUPINFO_PRESENT, nullptr, folder.empty() ? nullptr : folder.c_str(),
                       &startup.StartupInfo, &process)) {
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
  }
  DeleteProcThreadAttributeList(attributes);
  CloseHandle(nullDevice);
}

}  // namespace

void startBrowser(const std::string& url) {
  ProgramSearchEnvironment environment;
  environment.getVariable = environmentVariable;
  environment.fileInfo = searchFileInfo;
  environment.currentFolder = currentFolder();
  const auto program = searchProgram("rundll32", environment);
  if (!program) return;
  const auto widePath = windows::toWidePath(*program);
  if (!widePath) return;
  // The name, not the path found, is the child's first word.
  startDetached(*widePath, windows::toWideLenient("rundll32 url.dll,FileProtocolHandler " + url));
}

[[noreturn]] void exitProcess(int status) { ExitProcess(static_cast<UINT>(status)); }

}  // namespace lumvera::platform
