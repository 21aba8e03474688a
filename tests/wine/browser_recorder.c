/* Stands in for rundll32.exe in the Wine tests: appends its own command line,
   as UTF-8 and ended by a line feed, to the file that the environment
   variable LUMVERA_RECORD_FILE names, and does nothing else. */
#include <windows.h>

int main(void) {
  wchar_t recordFile[1024];
  DWORD length = GetEnvironmentVariableW(L"LUMVERA_RECORD_FILE", recordFile, 1024);
  if (length == 0 || length >= 1024) return 2;

  const wchar_t* commandLine = GetCommandLineW();
  char line[8192];
  int size = WideCharToMultiByte(CP_UTF8, 0, commandLine, -1, line, sizeof line - 1, NULL, NULL);
  if (size <= 0) return 3;
  line[size - 1] = '\n'; /* in place of the terminating NUL */

  HANDLE file = CreateFileW(recordFile, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 4;
  DWORD written = 0;
  WriteFile(file, line, (DWORD)size, &written, NULL);
  CloseHandle(file);
  return 0;
}
