#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ulvano {

// An immutable, shared byte buffer: an encoded picture fans out to every device
// without copying its payload.
using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

inline Bytes makeBytes(std::vector<std::uint8_t> data) {
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
}

inline Bytes makeBytes(std::span<const std::uint8_t> data) {
    return std::make_shared<const std::vector<std::uint8_t>>(data.begin(), data.end());
}

// A view of a possibly empty buffer.
inline std::span<const std::uint8_t> view(const Bytes& bytes) {
    if (!bytes) return {};
    return {bytes->data(), bytes->size()};
}

}  // namespace ulvano
