/*
 * lanewire: a byte link to a device on a serial (COM) port.
 *
 * The host tool opens a port by name, writes bytes to the device unchanged,
 * and receives the device's frames: each frame is a 12-byte header of three
 * little-endian 32-bit words (a word not examined, the channel, the payload
 * length) followed by the payload. The receive pump, zqaVekLwGetReceiveSize,
 * moves at most one frame per call from the port into its channel's receive
 * buffer (channel word 1: channel 1; any other value: channel 0), and
 * zqaVekLwReadFile takes bytes from the front of a channel's buffer.
 *
 * Errors: results are the only report. -1 for a failed open, 0 for a buffer
 * read that cannot be served, the operating system's own result for writes
 * and closes (call GetLastError for its reason). Nothing is logged, and
 * the library reads no setting and writes no file; a diagnostic capture
 * build of it, shipped apart, records the traffic when LANEWIRE_CAPTURE
 * names a file (docs/host-capture.md).
 *
 * Threads: the library starts no threads. The receive pump holds the named
 * mutex "VEK_DEVICE_LANEWIRE" for its whole work on the port, so pumps of
 * other threads and of other processes that load the library wait for it.
 * The other exports take no lock: the caller serialises opens, closes and
 * buffer reads against one another and against the pump. The first call of
 * any export makes the library's state; several threads may make it at once
 * (it is a C++ function-local static, whose initialisation the language
 * makes thread-safe). A write may run while another thread is inside the
 * pump on the same port.
 *
 * Every export's first argument is a channel. Where it selects a receive
 * buffer, 1 means channel 1 and every other value channel 0. No export keeps
 * a pointer to caller memory after it returns.
 *
 * On Linux (liblanewire.so) the exports behave the same over POSIX serial
 * devices and ptys, with these differences: the port handle is the open file
 * descriptor; a failure's reason is in errno where Windows has GetLastError;
 * writes and closes return 1 on success and 0 on failure; the named mutex is
 * a robust process-shared mutex in a lock file of the user's own, so it
 * excludes the pumps of that user's processes.
 */
#ifndef LANEWIRE_H
#define LANEWIRE_H

#include <stdint.h>

/* LANEWIRE_VERSION_MAJOR, _MINOR, _PATCH and _STRING, installed beside this header. */
#include "lanewire_version.h"

/* The 32-bit build exports cdecl functions; the 64-bit build uses the
 * platform's one convention. */
#if defined(_WIN32) && !defined(_WIN64)
#define LANEWIRE_CALL __cdecl
#else
#define LANEWIRE_CALL
#endif

/* Exports are named by the module-definition file when building the DLLs;
 * host tools that link the import library get dllimport. */
#if defined(LANEWIRE_BUILDING)
#if defined(_WIN32)
#define LANEWIRE_API
#else
#define LANEWIRE_API __attribute__((visibility("default")))
#endif
#elif defined(_WIN32) && !defined(LANEWIRE_NO_DLLIMPORT)
#define LANEWIRE_API __declspec(dllimport)
#else
#define LANEWIRE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Closes a port opened with zqaVekLwCreateFile.
 *   channel: nonzero switches debug mode off first. While debug mode is on,
 *            a close with channel 0 does nothing and returns 1.
 *   port:    a handle returned by zqaVekLwCreateFile (sign-extended from its
 *            32-bit value in the 64-bit build). A handle the library did not
 *            open, or INVALID_HANDLE_VALUE, is never closed: the result is 1.
 * Returns 1 when nothing was closed, otherwise CloseHandle's result (nonzero
 * on success; on Linux close(): 1 on success, 0 with errno set). One close
 * ends the port for every caller that opened the name.
 */
LANEWIRE_API int32_t LANEWIRE_CALL zqaVekLwCloseHandle(int32_t channel, uintptr_t port);

/*
 * Opens a serial port by name, for example "COM3" (ports above COM9 need the
 * "\\\\.\\COM10" form; the name is passed to the system unchanged).
 *   channel: not used.
 *   name:    NUL-terminated; matched exactly and case-sensitively against the
 *            names already open. NULL returns -1.
 * A name already open returns the same handle with no system call. A new open
 * is exclusive and synchronous, and sets DTR and RTS control to enabled,
 * leaving baud rate and every other line setting as the port had them.
 * Returns the handle as a 32-bit value (its low 32 bits in the 64-bit build),
 * or -1 when the system cannot open the port (GetLastError tells why).
 * On Linux the name is a device path ("/dev/ttyUSB0"), the handle is the file
 * descriptor, -1 leaves the reason in errno; the open is O_RDWR | O_NOCTTY |
 * O_CLOEXEC and exclusive (an advisory flock(LOCK_EX | LOCK_NB), so a second
 * open through the library by any process fails with EBUSY, and TIOCEXCL),
 * raises DTR and RTS, and makes the line
 * byte-transparent (raw input and output, CLOCAL), keeping baud rate,
 * character size, parity and stop bits as the port had them.
 */
LANEWIRE_API int32_t LANEWIRE_CALL zqaVekLwCreateFile(int32_t channel, const char* name);

/*
 * The receive pump: takes at most one complete frame from the port into the
 * receive buffer its header names, then returns the number of bytes buffered
 * for `channel` (which may be another channel than the frame's).
 *   channel: the buffer whose size is returned.
 *   port:    an open port handle; it is used as given.
 * With fewer than 12 bytes queued it makes one status query and nothing else.
 * After a header it polls for the payload, taking each part as it arrives
 * and waiting up to 100 ms after a poll that brings nothing; once it has
 * waited more than 30 s for the frame in all, the frame is abandoned and
 * nothing is appended. Holds the named mutex meanwhile. On Linux the waits
 * are poll() on the descriptor, bounded by 100 ms, so a payload's bytes are
 * taken as soon as they arrive; and the pump reads all that is queued into a
 * buffer of the process's own, from which later calls take their frames
 * without a system call (fewer than 12 bytes in all take in nothing, but
 * are read; a close through the library drops what was read ahead).
 * Since a call may take in a frame for the other channel, a receive loop
 * waits only after a round of both channels that brought nothing and found
 * channel 0's buffer empty (a one-byte zqaVekLwReadFile asks without
 * pumping); docs/api.md gives the loop.
 */
LANEWIRE_API uint32_t LANEWIRE_CALL zqaVekLwGetReceiveSize(int32_t channel, uintptr_t port);

/*
 * Takes exactly `length` bytes from the front of the channel's buffer.
 *   channel:     1 for channel 1, any other value channel 0.
 *   port:        not used; the read serves only what the pump has buffered.
 *   destination: at least `length` bytes; may be NULL only when length is 0.
 *   length:      at most what zqaVekLwGetReceiveSize last reported.
 *   taken:       receives `length` on success; must not be NULL.
 * Returns 1 when the bytes were taken, 0 when fewer are buffered (or a
 * pointer is NULL): then nothing is copied and `taken` is not written.
 */
LANEWIRE_API int32_t LANEWIRE_CALL zqaVekLwReadFile(int32_t channel, uintptr_t port,
                                                    void* destination, uint32_t length,
                                                    uint32_t* taken);

/*
 * Sets debug mode: while it is nonzero, closes with channel 0 leave ports open.
 *   channel: not used.
 *   value:   only its low 8 bits are kept (256 switches debug mode off).
 * Returns the stored byte.
 */
LANEWIRE_API int32_t LANEWIRE_CALL zqaVekLwSetDebugMode(int32_t channel, int32_t value);

/*
 * Writes bytes to the port in one synchronous write, exactly as given: no
 * header or framing is added.
 *   channel: not used.
 *   port:    any handle; it is passed to the system unchanged.
 *   source:  `length` bytes.
 *   written: receives the number of bytes written; may be NULL.
 * Returns WriteFile's result: nonzero on success. On Linux the write goes on
 * after partial writes and signals until the whole count is written; it
 * returns 1, or 0 with errno set.
 */
LANEWIRE_API int32_t LANEWIRE_CALL zqaVekLwWriteFile(int32_t channel, uintptr_t port,
                                                     const void* source, uint32_t length,
                                                     uint32_t* written);

#ifdef __cplusplus
}
#endif

#endif /* LANEWIRE_H */
