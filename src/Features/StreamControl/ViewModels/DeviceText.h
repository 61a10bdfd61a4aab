#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ulvano {

// Text that came from a device, made safe for one log line: control characters (and the
// characters that reorder text) are written as escapes, and the result is cut, on a character
// boundary, after `limit` bytes with "…" appended. Ill-formed UTF-8 is replaced.
std::string escapedDeviceText(std::string_view text, std::size_t limit = 1024);

// A capabilities document as its log line shows it: nothing when the bytes are not UTF-8 text,
// otherwise escapedDeviceText of it.
std::optional<std::string> capabilitiesLogText(std::span<const std::uint8_t> document, std::size_t limit = 1024);

}  // namespace ulvano
