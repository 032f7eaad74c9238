#include "stop_handles.h"

#include <charconv>

namespace lanewire::tools {
namespace {

std::optional<std::uint64_t> handleValue(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

}  // namespace

std::string stopHandlesText(const StopHandles& handles) {
  return std::to_string(handles.request) + ":" + std::to_string(handles.asker);
}

std::optional<StopHandles> parseStopHandles(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::optional<std::uint64_t> request = handleValue(text.substr(0, colon));
  std::optional<std::uint64_t> asker = handleValue(text.substr(colon + 1));
  if (!request || !asker) return std::nullopt;
  return StopHandles{*request, *asker};
}

}  // namespace lanewire::tools
