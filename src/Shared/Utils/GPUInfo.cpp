/*
 * Folds the same seven fields that operator== compares into one hash, so equal infos hash alike; a
 * field mixed in here but not compared there would break that.
 */
#include "Shared/Utils/GPUInfo.h"

std::size_t std::hash<ulvano::GPUInfo>::operator()(const ulvano::GPUInfo& info) const noexcept {
    std::size_t seed = 0;
    const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    mix(std::hash<std::string>{}(info.id));
    mix(std::hash<std::string>{}(info.name));
    mix(std::hash<ulvano::GPUType>{}(info.type));
    mix(std::hash<bool>{}(info.isLowPower));
    mix(std::hash<bool>{}(info.hasUnifiedMemory));
    mix(std::hash<bool>{}(info.isRemovable));
    mix(std::hash<std::uint64_t>{}(info.registryID));
    return seed;
}
