// Opening a file a tool writes (a capture, a recording, a log) so that
// nothing another user puts at its path can redirect, block or destroy it:
// a link there is refused, not followed; no open waits on a FIFO or device;
// only a regular file of one name (made 0600 when new, less where the umask
// asks), a character device (/dev/null), or, where the caller allows it, a
// FIFO of the user's own is written. Each build links one backend
// (output_file_posix.cpp, output_file_win32.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace lanewire::tools {

struct OutputRules {
  bool binary = false;
  // A FIFO of the user's own is taken (a capture streamed to Wireshark); its
  // reader is awaited up to `readerWaitMs`, and no longer once `stopped()`.
  bool fifo = false;
  std::uint32_t readerWaitMs = 0;
  std::function<bool()> stopped = {};
};

struct OpenedOutput {
  std::FILE* file = nullptr;  // nullptr on failure
  bool made = false;          // it did not exist before: a caller that gives up removes it
  bool regular = false;       // a regular file, which emptyOutput may empty
};

// Opens `path` for appending, changing nothing it holds. On failure the file
// is nullptr and `reason` says why: the system's reason, or why the path was
// refused ("it is a symbolic link, which is not followed").
OpenedOutput openOutput(const std::string& path, const OutputRules& rules, std::string& reason);

// Empties a regular file that openOutput opened, through its own descriptor
// (never by its path, which may name something else by now).
bool emptyOutput(std::FILE* file, std::string& reason);

}  // namespace lanewire::tools
