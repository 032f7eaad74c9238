// Opening ports by name, one shared handle per name, and closing them, with the
// debug mode that keeps ports open against close requests from channel 0.
#pragma once

#include <cstdint>

#include "link_context.h"

namespace lanewire {

// The port's handle as a 32-bit value (its low 32 bits), or -1 when the
// system cannot open it. A name already open returns its recorded handle.
std::int32_t openPortByName(LinkContext& context, const char* name);

// 1 when nothing was closed; otherwise the system's close result.
std::int32_t closeRecordedPort(LinkContext& context, std::int32_t channel, platform::Handle port);

}  // namespace lanewire
