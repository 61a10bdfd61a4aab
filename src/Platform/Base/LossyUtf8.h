#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ulvano {

// The text in `bytes`, read as UTF-8: every ill-formed sequence (stray continuation bytes,
// truncated, overlong or surrogate encodings, values above U+10FFFF) becomes one U+FFFD per
// maximal ill-formed part, so one bad byte never costs the text around it.
std::string decodeLossyUtf8(std::span<const std::uint8_t> bytes);
std::string decodeLossyUtf8(std::string_view bytes);

}  // namespace ulvano
