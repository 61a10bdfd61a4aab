#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>

#include "Shared/CommonTypes/RawTextEnum.h"

namespace ulvano {

// Which legal text sheet the settings page shows.
enum class SettingsModal { licenseTerms, privacyPolicy, acknowledgments };

template <>
struct RawTextEnumTraits<SettingsModal> {
    static constexpr std::array cases{
        std::pair{SettingsModal::licenseTerms, std::string_view("License Terms")},
        std::pair{SettingsModal::privacyPolicy, std::string_view("Privacy Policy")},
        std::pair{SettingsModal::acknowledgments, std::string_view("Third-Party Software Acknowledgments")},
    };
};

// The sheets are only ever chosen one at a time, never listed.
template <>
constexpr auto allCases<SettingsModal>() = delete;

}  // namespace ulvano

