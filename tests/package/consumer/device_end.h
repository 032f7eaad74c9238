/* The device's end of a linked pair of ports, played by the host tool's test
 * with the system's own calls: a pty master on Linux, the second COM port of
 * a null-modem pair on Windows. */
#ifndef DEVICE_END_H
#define DEVICE_END_H

#include <stddef.h>
#include <stdint.h>

struct device_end {
  char host_name[256]; /* the port the host opens through lanewire */
  intptr_t handle;
};

/* argv[1] and argv[2] name the host and device ports where the system has no
 * way to make a pair. Returns 0 on failure, with a message on stderr. */
int device_open(struct device_end* device, int argc, char** argv);
int device_send(struct device_end* device, const void* bytes, size_t length);
/* Reads exactly `length` bytes, giving up after about two seconds. */
int device_receive(struct device_end* device, void* bytes, size_t length);
void device_close(struct device_end* device);
void pause_ms(unsigned milliseconds);

#endif
