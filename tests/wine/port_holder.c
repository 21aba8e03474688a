/* A Windows program that holds a loopback port, for the Wine tests to find
   by name: listens on 127.0.0.1 at the port that the environment variable
   LUMVERA_HOLDER_PORT gives, writes its own process id to the file that
   LUMVERA_HOLDER_FILE names once it listens, and then waits until it is
   ended. Exits with 2 and more when a step fails. */
#include <winsock2.h>
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

int main(void) {
  char port[16];
  DWORD portLength = GetEnvironmentVariableA("LUMVERA_HOLDER_PORT", port, sizeof port);
  if (portLength == 0 || portLength >= sizeof port) return 2;
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 3;
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return 4;
  struct sockaddr_in address;
  ZeroMemory(&address, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons((u_short)atoi(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, (struct sockaddr*)&address, sizeof address) != 0) return 5;
  if (listen(listener, 16) != 0) return 6;
  /* Wine tells a socket's owner by the Unix descriptors each process holds,
     and keeps a program's sockets in the wineserver alone: the holder takes
     a descriptor of its listener and keeps it, so that it owns the port in
     Wine's eyes as every program owns its sockets in Windows'. */
  typedef LONG(__cdecl * HandleToFd)(HANDLE, unsigned int, int*, unsigned int*);
  HandleToFd handleToFd = (HandleToFd)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_server_handle_to_fd");
  int unixFd = -1;
  if (handleToFd == NULL || handleToFd((HANDLE)listener, 0, &unixFd, NULL) != 0) return 9;

  char file[1024];
  DWORD length = GetEnvironmentVariableA("LUMVERA_HOLDER_FILE", file, sizeof file);
  if (length == 0 || length >= sizeof file) return 7;
  char text[32];
  int size = snprintf(text, sizeof text, "%lu", (unsigned long)GetCurrentProcessId());
  HANDLE out = CreateFileA(file, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (out == INVALID_HANDLE_VALUE) return 8;
  DWORD written = 0;
  WriteFile(out, text, (DWORD)size, &written, NULL);
  CloseHandle(out);
  Sleep(INFINITE);
  return 0;
}
