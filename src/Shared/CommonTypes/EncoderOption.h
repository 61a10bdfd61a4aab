#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "Shared/Utils/GPUInfo.h"

namespace ulvano {

// One encoder the user can choose. Equal and hashed over all six fields.
struct EncoderOption {
    std::string id;  // remembered by the preferences; a GPU's id for a GPU option
    std::string name;
    std::string badge;
    bool isHardware = false;
    std::string iconName;
    std::optional<GPUInfo> gpuInfo;

    friend bool operator==(const EncoderOption&, const EncoderOption&) = default;
};

}  // namespace ulvano

template <>
struct std::hash<ulvano::EncoderOption> {
    std::size_t operator()(const ulvano::EncoderOption& option) const noexcept;
};
