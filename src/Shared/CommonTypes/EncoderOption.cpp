/*
 * Folds the hash of each field into one running seed, in declaration order, so options that
 * compare equal hash alike as long as GPUInfo's own hash agrees with its equality.
 */
#include "Shared/CommonTypes/EncoderOption.h"

std::size_t std::hash<ulvano::EncoderOption>::operator()(const ulvano::EncoderOption& option) const noexcept {
    std::size_t seed = 0;
    const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    mix(std::hash<std::string>{}(option.id));
    mix(std::hash<std::string>{}(option.name));
    mix(std::hash<std::string>{}(option.badge));
    mix(std::hash<bool>{}(option.isHardware));
    mix(std::hash<std::string>{}(option.iconName));
    // Presence is mixed separately, so the optional is dereferenced only when it holds a value.
    mix(std::hash<bool>{}(option.gpuInfo.has_value()));
    if (option.gpuInfo) mix(std::hash<ulvano::GPUInfo>{}(*option.gpuInfo));
    return seed;
}
