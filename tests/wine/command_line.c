// Runs its one argument as a Windows command line, exactly as written (as
// Settings runs an Uninstall entry's command), waits for the process and
// ends with its exit status: wine itself would quote the parts of a
// command line such as `uninstall.exe /S _?=C:\a folder` anew.
// Usage: command_line.exe "COMMAND LINE"
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    fputs("usage: command_line.exe \"COMMAND LINE\"\n", stderr);
    return 125;
  }
  STARTUPINFOW startup = {.cb = sizeof startup};
  PROCESS_INFORMATION process;
  // CreateProcessW may write into the command line it is given.
  wchar_t* line = _wcsdup(argv[1]);
  if (!line || !CreateProcessW(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
    fprintf(stderr, "command_line: cannot start the command (error %lu)\n", GetLastError());
    return 126;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 127;
  GetExitCodeProcess(process.hProcess, &status);
  return (int)status;
}
