/* A Windows program that keeps another program from opening a file: opens
   the file its one argument names (any Unicode path) with no sharing at all, writes "locked"
   and a line feed to standard output once it holds it, and then waits until
   it is ended. Exits with 2 and more when a step fails. */
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  HANDLE file = CreateFileW(argv[1], GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "locked\n", 7, &written, NULL);
  Sleep(INFINITE);
  return 0;
}
