/*
 * Ties each place an encoder can run to its raw text, a longer title and a symbol name. The traits
 * table feeds the generic raw-text lookups and the hash.
 */
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>

#include "Shared/CommonTypes/RawTextEnum.h"

namespace ulvano {

// Where the encoder runs.
enum class EncoderType { gpu, cpu };

template <>
struct RawTextEnumTraits<EncoderType> {
    static constexpr std::array cases{
        std::pair{EncoderType::gpu, std::string_view("GPU")},
        std::pair{EncoderType::cpu, std::string_view("CPU")},
    };
};

// This and iconName test only for gpu, so a newly added case would get the CPU strings.
constexpr std::string_view title(EncoderType type) {
    return type == EncoderType::gpu ? "GPU (Hardware Accelerated)" : "CPU (Software)";
}

constexpr std::string_view iconName(EncoderType type) { return type == EncoderType::gpu ? "cpu.fill" : "memorychip"; }

}  // namespace ulvano

