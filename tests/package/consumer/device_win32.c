/* The device's end on Windows: the second port of a linked pair. */
#include <windows.h>

#include <stdio.h>

#include "device_end.h"

int device_open(struct device_end* device, int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: round_trip HOST_PORT DEVICE_PORT\n");
    return 0;
  }
  snprintf(device->host_name, sizeof device->host_name, "%s", argv[1]);
  /* Share mode 0 opens the port exclusively, so this fails while another handle to it is open. */
  HANDLE port = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
  if (port == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "cannot open %s (error %lu)\n", argv[2], GetLastError());
    return 0;
  }
  COMMTIMEOUTS timeouts = {0};
  /* With the other read timeouts at 0, a read ends when all its bytes are in or after 2000 ms,
     whatever its length. */
  timeouts.ReadTotalTimeoutConstant = 2000;
  SetCommTimeouts(port, &timeouts);
  device->handle = (intptr_t)port;
  return 1;
}

int device_send(struct device_end* device, const void* bytes, size_t length) {
  DWORD written = 0;
  return WriteFile((HANDLE)device->handle, bytes, (DWORD)length, &written, NULL) && written == length;
}

int device_receive(struct device_end* device, void* bytes, size_t length) {
  DWORD got = 0;
  /* A read that times out still succeeds, with fewer bytes, so only the comparison with `length`
     tells a full answer from a partial one. */
  return ReadFile((HANDLE)device->handle, bytes, (DWORD)length, &got, NULL) && got == length;
}

void device_close(struct device_end* device) { CloseHandle((HANDLE)device->handle); }

void pause_ms(unsigned milliseconds) { Sleep(milliseconds); }
