/*
 * Ties each GPU kind to its raw text. The badges in PlatformHardwareUtils::encoderOption are a
 * separate set: discrete is "Discrete GPU" here but "Discrete GPU (High Perf)" there, so rewording
 * one leaves the other as it was.
 */
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>

#include "Shared/CommonTypes/RawTextEnum.h"

namespace ulvano {

// The kind of a GPU; the raw text is its display name.
enum class GPUType { integrated, discrete, appleSilicon, external, software };

template <>
struct RawTextEnumTraits<GPUType> {
    static constexpr std::array cases{
        std::pair{GPUType::integrated, std::string_view("Integrated GPU")},
        std::pair{GPUType::discrete, std::string_view("Discrete GPU")},
        std::pair{GPUType::appleSilicon, std::string_view("Apple Silicon GPU")},
        std::pair{GPUType::external, std::string_view("eGPU")},
        std::pair{GPUType::software, std::string_view("CPU Software")},
    };
};

}  // namespace ulvano

