/* One round trip through lanewire as a host tool makes it, linked through the
 * import library (or -llanewire): the host writes to the device, the device
 * answers with a frame on channel 1, the host pumps and reads it. Each of the
 * six exports is called once at least. Exit status 0 when all went as it should. */
#include <stdio.h>
#include <string.h>

#include "device_end.h"
#include "lanewire.h"

static int fail(const char* what) {
  fprintf(stderr, "round trip: %s\n", what);
  return 1;
}

static void put_word(unsigned char* bytes, uint32_t word) {
  for (int i = 0; i < 4; ++i) bytes[i] = (unsigned char)(word >> (8 * i));
}

int main(int argc, char** argv) {
  struct device_end device;
  if (!device_open(&device, argc, argv)) return fail("no device end");
  if (zqaVekLwSetDebugMode(0, 256) != 0) return fail("debug mode kept more than the low byte");

  int32_t handle = zqaVekLwCreateFile(0, device.host_name);
  if (handle == -1) return fail("open failed");
  uintptr_t port = (uintptr_t)(intptr_t)handle;

  static const char request[] = "hello, device";
  uint32_t length = (uint32_t)strlen(request), written = 0;
  if (!zqaVekLwWriteFile(0, port, request, length, &written) || written != length) return fail("write failed");
  char arrived[sizeof request] = {0};
  if (!device_receive(&device, arrived, length) || memcmp(arrived, request, length) != 0) {
    return fail("the device did not get the bytes");
  }

  static const char answer[] = "hello, host";
  uint32_t size = (uint32_t)strlen(answer);
  unsigned char frame[12 + sizeof answer];
  put_word(frame, 0);
  put_word(frame + 4, 1);
  put_word(frame + 8, size);
  memcpy(frame + 12, answer, size);
  if (!device_send(&device, frame, 12 + size)) return fail("the device could not send");

  uint32_t buffered = 0;
  for (int poll = 0; poll < 500 && buffered < size; ++poll) {
    buffered = zqaVekLwGetReceiveSize(1, port);
    if (buffered < size) pause_ms(10);
  }
  char received[sizeof answer] = {0};
  uint32_t taken = 0;
  if (buffered != size || zqaVekLwReadFile(1, port, received, size, &taken) != 1 || taken != size ||
      memcmp(received, answer, size) != 0) {
    return fail("the frame did not arrive on channel 1");
  }
  if (zqaVekLwGetReceiveSize(0, port) != 0) return fail("channel 0 got bytes");

  if (zqaVekLwCloseHandle(0, port) == 0) return fail("close failed");
  device_close(&device);
  printf("round trip: wrote %u bytes, received %u bytes on channel 1\n", (unsigned)written, (unsigned)taken);
  return 0;
}
