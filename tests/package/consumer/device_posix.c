/* The device's end on Linux: the master of a pty pair the test makes itself. */
#define _XOPEN_SOURCE 700
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "device_end.h"

int device_open(struct device_end* device, int argc, char** argv) {
  (void)argc;
  (void)argv;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  /* The order matters: the slave's name can be used only after grantpt and unlockpt have
     succeeded. */
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == NULL) {
    perror("pty pair");
    return 0;
  }
  snprintf(device->host_name, sizeof device->host_name, "%s", ptsname(master));
  device->handle = master;
  return 1;
}

int device_send(struct device_end* device, const void* bytes, size_t length) {
  /* A partial write counts as failure, since the rest is not sent again. */
  return write((int)device->handle, bytes, length) == (ssize_t)length;
}

int device_receive(struct device_end* device, void* bytes, size_t length) {
  size_t got = 0;
  while (got < length) {
    struct pollfd input = {.fd = (int)device->handle, .events = POLLIN};
    /* The 2000 ms run anew for each piece, so bytes that trickle in can take longer in total; a
       timeout or error ends the read with 0. */
    if (poll(&input, 1, 2000) != 1) return 0;
    ssize_t part = read((int)device->handle, (char*)bytes + got, length - got);
    if (part <= 0) return 0;
    got += (size_t)part;
  }
  return 1;
}

void device_close(struct device_end* device) { close((int)device->handle); }

void pause_ms(unsigned milliseconds) {
  /* tv_nsec must stay below one second, hence the split: 1500 ms becomes 1 s and 500000000 ns. */
  struct timespec pause = {.tv_sec = milliseconds / 1000, .tv_nsec = (long)(milliseconds % 1000) * 1000000L};
  nanosleep(&pause, NULL);
}
