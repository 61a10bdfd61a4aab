/*
 * Pairs each processor family with its text; PlatformHardwareUtils picks the family by
 * preprocessor condition, so an x86_64 build reports intel whatever machine runs it.
 */
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "Shared/CommonTypes/RawTextEnum.h"

namespace ulvano {

// The processor family the program was built for.
enum class CPUArchitecture { intel, appleSilicon, unknown };

template <>
struct RawTextEnumTraits<CPUArchitecture> {
    static constexpr std::array cases{
        std::pair{CPUArchitecture::intel, std::string_view("Intel (x86_64)")},
        std::pair{CPUArchitecture::appleSilicon, std::string_view("Apple Silicon (ARM64)")},
        std::pair{CPUArchitecture::unknown, std::string_view("Unknown")},
    };
};

}  // namespace ulvano
