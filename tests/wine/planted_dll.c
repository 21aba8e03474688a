/* A DLL planted beside the program under the name of a system DLL that is no
   KnownDLL (bcrypt.dll, mswsock.dll). Loaded, it appends its own file name to
   the file that LUMVERA_PLANT_RECORD_FILE names. It exports what the program
   might look for, each one failing, so that a loader that takes it does not
   stop at a missing export before the record is written. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t recordFile[1024];
  DWORD length = GetEnvironmentVariableW(L"LUMVERA_PLANT_RECORD_FILE", recordFile, 1024);
  if (length == 0 || length >= 1024) return TRUE;
  char name[MAX_PATH];
  DWORD nameLength = GetModuleFileNameA(instance, name, MAX_PATH - 1);
  name[nameLength++] = '\n';
  HANDLE file = CreateFileW(recordFile, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(file, name, nameLength, &written, NULL);
    CloseHandle(file);
  }
  return TRUE;
}

__declspec(dllexport) LONG WINAPI BCryptGenRandom(void* algorithm, unsigned char* buffer, ULONG size,
                                                  ULONG flags) {
  (void)algorithm, (void)buffer, (void)size, (void)flags;
  return (LONG)0xC00000BBL; /* STATUS_NOT_SUPPORTED */
}

__declspec(dllexport) BOOL WINAPI AcceptEx(UINT_PTR listenSocket, UINT_PTR acceptSocket, void* buffer,
                                           DWORD receiveLength, DWORD localLength, DWORD remoteLength,
                                           DWORD* received, OVERLAPPED* overlapped) {
  (void)listenSocket, (void)acceptSocket, (void)buffer, (void)receiveLength, (void)localLength;
  (void)remoteLength, (void)received, (void)overlapped;
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

__declspec(dllexport) void WINAPI GetAcceptExSockaddrs(void* buffer, DWORD receiveLength, DWORD localLength,
                                                       DWORD remoteLength, void** local, int* localLength2,
                                                       void** remote, int* remoteLength2) {
  (void)buffer, (void)receiveLength, (void)localLength, (void)remoteLength;
  *local = *remote = NULL;
  *localLength2 = *remoteLength2 = 0;
}
