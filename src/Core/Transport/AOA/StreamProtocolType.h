#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "Shared/CommonTypes/RawTextEnum.h"

namespace ulvano {

// The framing of an accessory link's outgoing frames: KVLD packets (with heartbeats and the
// capabilities query) or the 27-byte frame packet of the other links.
enum class StreamProtocolType { kvld, mqrv };

template <>
struct RawTextEnumTraits<StreamProtocolType> {
    static constexpr std::array cases{
        std::pair{StreamProtocolType::kvld, std::string_view("kvld")},
        std::pair{StreamProtocolType::mqrv, std::string_view("mqrv")},
    };
};

}  // namespace ulvano
