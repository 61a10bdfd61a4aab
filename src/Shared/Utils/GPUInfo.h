#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "Shared/Utils/GPUType.h"

namespace ulvano {

// One GPU of the host. Equal and hashed over all seven fields.
struct GPUInfo {
    std::string id;  // "gpu_" and the registry identifier in decimal
    std::string name;
    GPUType type = GPUType::discrete;
    bool isLowPower = false;
    bool hasUnifiedMemory = false;
    bool isRemovable = false;
    std::uint64_t registryID = 0;

    friend bool operator==(const GPUInfo&, const GPUInfo&) = default;
};

}  // namespace ulvano

template <>
struct std::hash<ulvano::GPUInfo> {
    std::size_t operator()(const ulvano::GPUInfo& info) const noexcept;
};
