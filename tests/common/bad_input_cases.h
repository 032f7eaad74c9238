// Bad input at every export, as one table shared by the native suite (over
// the fake platform) and the Wine suites (over the real system). Each case
// runs with a port open through the library and bytes buffered on both
// channels; each must return its contract's failure value or the system's,
// crash nothing and lose no buffered byte.
#pragma once

#include <climits>
#include <cstdint>
#include <string>

#include "library_exports.h"

namespace lanewire::test_support {

// What every case starts from.
inline constexpr char kBufferedOnChannel0[] = "0123456789";
// Three bytes against channel 0's ten, so a returned size shows which buffer answered. sizeof
// either array is one more, for the closing NUL.
inline constexpr char kBufferedOnChannel1[] = "abc";

struct BadInputScene {
  const LibraryExports& lib;
  const char* portName;
  std::int32_t handle;  // the port open under that name, as zqaVekLwCreateFile returned it
  // Widening keeps the sign: a handle of -2 becomes 0xFFFFFFFFFFFFFFFE where pointers have 64
  // bits.
  std::uintptr_t port() const { return static_cast<std::uintptr_t>(static_cast<std::intptr_t>(handle)); }
};

// `call` is a plain function pointer, so a case's lambda can capture nothing and reaches the
// library and the port through the scene. The 64-bit result keeps a failed open's -1 apart from a
// size of 0xFFFFFFFF.
struct BadInputCase {
  const char* name;
  std::int64_t (*call)(BadInputScene&);
  std::int64_t expected;
  std::size_t takenFromChannel0 = 0;  // bytes a case rightly takes (and so returns to its caller)
  bool closesThePort = false;
};

inline constexpr std::uintptr_t kNeverOpened = 0x1234;
inline constexpr std::uintptr_t kInvalidHandleValue = ~std::uintptr_t{0};

inline std::int64_t openNamed(BadInputScene& s, const char* name) { return s.lib.createFile(0, name); }

// Only the result is returned; the bytes and the count go unchecked. 16 bytes of `out` are enough
// because a channel starts with at most 10, so a longer read has to be refused before anything is
// copied. A scene that buffers more than 16 needs a larger array.
inline std::int64_t readLength(BadInputScene& s, std::int32_t channel, std::uint32_t length) {
  static char out[16];
  std::uint32_t taken = 0;
  return s.lib.readFile(channel, s.port(), out, length, &taken);
}

// Only channel 1 answers 3 to a pump; INT_MIN, -1, 2 and INT_MAX answer 10, as channel 0 does. The
// fields are positional, so a case that closes the port but takes nothing spells out the 0 before
// `true`.
inline const BadInputCase kBadInputs[] = {
    {"OpenNullName", [](BadInputScene& s) { return openNamed(s, nullptr); }, -1},
    {"OpenEmptyName", [](BadInputScene& s) { return openNamed(s, ""); }, -1},
    {"Open64KiBName", [](BadInputScene& s) { return openNamed(s, std::string(64 * 1024, 'C').c_str()); }, -1},
    {"OpenBackslashedPath", [](BadInputScene& s) { return openNamed(s, "nowhere\\COM99"); }, -1},
    {"OpenRelativePath", [](BadInputScene& s) { return openNamed(s, "../../COM99"); }, -1},
    {"OpenSlashedName", [](BadInputScene& s) { return openNamed(s, "/COM99/"); }, -1},
    {"OpenControlBytes", [](BadInputScene& s) { return openNamed(s, "\x01\x02\x1b"); }, -1},
    {"OpenHighBytes", [](BadInputScene& s) { return openNamed(s, "COM\xff\xfe"); }, -1},
    {"OpenWildcards", [](BadInputScene& s) { return openNamed(s, "COM*?<>|"); }, -1},
    {"OpenTheOpenPortOnChannelIntMin",
     [](BadInputScene& s) -> std::int64_t { return s.lib.createFile(INT_MIN, s.portName) == s.handle; }, 1},
    {"CloseTwice",
     [](BadInputScene& s) -> std::int64_t {
       // No case expects -99, so a failed first close cannot pass for the second's result. Any
       // non-zero value will do for the first, while the second must give exactly 1 for a handle
       // already closed.
       if (s.lib.closeHandle(1, s.port()) == 0) return -99;  // the first close is the system's
       return s.lib.closeHandle(1, s.port());
     },
     1, 0, true},
    {"CloseNeverOpened", [](BadInputScene& s) -> std::int64_t { return s.lib.closeHandle(0, kNeverOpened); }, 1},
    {"CloseNullHandle", [](BadInputScene& s) -> std::int64_t { return s.lib.closeHandle(0, 0); }, 1},
    {"CloseInvalidHandleValue",
     [](BadInputScene& s) -> std::int64_t { return s.lib.closeHandle(1, kInvalidHandleValue); }, 1},
    {"CloseOnChannelIntMinEndsDebugMode",
     [](BadInputScene& s) -> std::int64_t {
       // Debug mode has to be on before the first close, which is the one under test. The && then
       // keeps the closes in order and skips the second when the first fails, so the case gives 0
       // instead of 1.
       s.lib.setDebugMode(0, 1);
       return s.lib.closeHandle(INT_MIN, s.port()) != 0 && s.lib.closeHandle(0, s.port()) == 1;
     },
     1, 0, true},
    {"ReadAllOnesLength", [](BadInputScene& s) { return readLength(s, 0, 0xFFFFFFFFu); }, 0},
    {"ReadAllOnesLengthChannel1", [](BadInputScene& s) { return readLength(s, 1, 0xFFFFFFFFu); }, 0},
    {"ReadAllOnesLengthNullDestination",
     [](BadInputScene& s) -> std::int64_t {
       // Two things are wrong at once, the null destination and a length beyond the 10 bytes held,
       // so the 0 does not tell which check refused it.
       std::uint32_t taken = 0;
       return s.lib.readFile(0, s.port(), nullptr, 0xFFFFFFFFu, &taken);
     },
     0},
    {"ReadNullTaken",
     [](BadInputScene& s) -> std::int64_t {
       // Four bytes are buffered and fit `out`, which leaves the null count as the sole reason for
       // the 0.
       char out[4];
       return s.lib.readFile(0, s.port(), out, 4, nullptr);
     },
     0},
    // Channel 1 holds 3 bytes, so a 4-byte read succeeds only from channel 0.
    {"ReadChannelIntMin", [](BadInputScene& s) { return readLength(s, INT_MIN, 4); }, 1, 4},
    {"ReadChannelMinus1", [](BadInputScene& s) { return readLength(s, -1, 4); }, 1, 4},
    {"ReadChannel2", [](BadInputScene& s) { return readLength(s, 2, 4); }, 1, 4},
    {"ReadChannelIntMax", [](BadInputScene& s) { return readLength(s, INT_MAX, 4); }, 1, 4},
    {"PumpChannelIntMin", [](BadInputScene& s) -> std::int64_t { return s.lib.getReceiveSize(INT_MIN, s.port()); }, 10},
    {"PumpChannelMinus1", [](BadInputScene& s) -> std::int64_t { return s.lib.getReceiveSize(-1, s.port()); }, 10},
    {"PumpChannel2", [](BadInputScene& s) -> std::int64_t { return s.lib.getReceiveSize(2, s.port()); }, 10},
    {"PumpChannelIntMax", [](BadInputScene& s) -> std::int64_t { return s.lib.getReceiveSize(INT_MAX, s.port()); }, 10},
    {"PumpNeverOpened", [](BadInputScene& s) -> std::int64_t { return s.lib.getReceiveSize(1, kNeverOpened); }, 3},
    {"PumpNullHandle", [](BadInputScene& s) -> std::int64_t { return s.lib.getReceiveSize(0, 0); }, 10},
    {"PumpInvalidHandleValue",
     [](BadInputScene& s) -> std::int64_t { return s.lib.getReceiveSize(1, kInvalidHandleValue); }, 3},
    {"DebugMode0x100", [](BadInputScene& s) -> std::int64_t { return s.lib.setDebugMode(0, 0x100); }, 0},
    {"DebugModeAllOnes",
     [](BadInputScene& s) -> std::int64_t { return s.lib.setDebugMode(INT_MAX, static_cast<std::int32_t>(0xFFFFFFFFu)); },
     0xFF},
    {"WriteNeverOpened",
     [](BadInputScene& s) -> std::int64_t {
       std::uint32_t written = 0;
       return s.lib.writeFile(0, kNeverOpened, "x", 1, &written);
     },
     0},
    {"WriteAllOnesLengthNeverOpened",
     [](BadInputScene& s) -> std::int64_t {
       // The source is far shorter than the length claims, so this case depends on the handle
       // being refused before the data is read. Never point it at an open port.
       std::uint32_t written = 0;
       return s.lib.writeFile(-1, kNeverOpened, "x", 0xFFFFFFFFu, &written);
     },
     0},
};

}  // namespace lanewire::test_support
