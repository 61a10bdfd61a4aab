#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Platform/Video/VideoCodec.h"

namespace ulvano {

// Annex-B byte streams: NAL units behind 00 00 01 or 00 00 00 01 start codes.
namespace annexb {

// The units of `stream` without their start codes (and without the zero bytes that may trail a
// unit before the next start code). Bytes before the first start code are ignored.
std::vector<std::span<const std::uint8_t>> split(std::span<const std::uint8_t> stream);

// The unit type: nal_unit_type of the first header byte (5 bits for H.264, 6 for HEVC).
int unitType(VideoCodec codec, std::span<const std::uint8_t> unit);

// Sequence and picture parameter sets (and HEVC's video parameter set).
bool isParameterSet(VideoCodec codec, int type);
// A unit that starts a picture decodable without earlier ones (H.264 IDR; HEVC IRAP).
bool isKeyUnit(VideoCodec codec, int type);
// An access-unit delimiter.
bool isDelimiter(VideoCodec codec, int type);

// Appends 00 00 00 01 and `unit`.
void appendUnit(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> unit);

}  // namespace annexb
}  // namespace ulvano
