/* Stands in for rundll32.exe in the Wine tests: appends its own command line,
   as UTF-8 and ended by a line feed, to the file that the environment
   variable LUMVERA_RECORD_FILE names, then a line "streams:" with the kind of
   each standard stream ("char" for the null device, "disk" for a file); when
   LUMVERA_RECORD_FOLDER_FILE names a file, writes its current folder there
   (UTF-8, no line feed). Does nothing else. */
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

  static const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  char kinds[64] = "streams:";
  for (int i = 0; i < 3; ++i) {
    HANDLE stream = GetStdHandle(streams[i]);
    DWORD type = stream == NULL || stream == INVALID_HANDLE_VALUE ? FILE_TYPE_UNKNOWN : GetFileType(stream);
    lstrcatA(kinds, type == FILE_TYPE_CHAR ? " char" : type == FILE_TYPE_DISK ? " disk"
                    : type == FILE_TYPE_PIPE ? " pipe" : " none");
  }
  lstrcatA(kinds, "\n");

  HANDLE file = CreateFileW(recordFile, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 4;
  DWORD written = 0;
  WriteFile(file, line, (DWORD)size, &written, NULL);
  WriteFile(file, kinds, (DWORD)lstrlenA(kinds), &written, NULL);
  CloseHandle(file);

  wchar_t folderFile[1024];
  length = GetEnvironmentVariableW(L"LUMVERA_RECORD_FOLDER_FILE", folderFile, 1024);
  if (length > 0 && length < 1024) {
    wchar_t folder[1024];
    DWORD folderLength = GetCurrentDirectoryW(1024, folder);
    if (folderLength == 0 || folderLength >= 1024) return 5;
    char folderText[4096];
    int folderSize = WideCharToMultiByte(CP_UTF8, 0, folder, (int)folderLength, folderText,
                                         sizeof folderText, NULL, NULL);
    file = CreateFileW(folderFile, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return 6;
    WriteFile(file, folderText, (DWORD)folderSize, &written, NULL);
    CloseHandle(file);
  }
  return 0;
}
