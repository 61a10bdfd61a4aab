/*
 * Turns the raw findings of HostHardware into cleaned names, GPU kinds and encoder options. For
 * GPUs the path is detectAllEncoders, detectAvailableGPUs, gpuInfos, which classifies and sorts,
 * and then encoderOption for each result. getMetalDevice goes back from an id to a device by
 * reading the hardware again, so it depends on ids being built the same way in both directions. No
 * state is kept between calls.
 */
#include "Shared/Utils/PlatformHardwareUtils.h"

#include <algorithm>

namespace ulvano {
namespace {

constexpr std::uint32_t kAppleImplementer = 0x61;

// Replaces in one pass from left to right; inserted text is not searched again. `from` must not be
// empty, or `start` would never advance and the loop would not end.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    std::string result;
    size_t start = 0;
    for (size_t at; (at = text.find(from, start)) != std::string::npos; start = at + from.size()) {
        result.append(text, start, at - start);
        result.append(to);
    }
    result.append(text, start, std::string::npos);
    return result;
}

// A fixed ASCII set, independent of the locale. Unlike std::isspace it can take a plain char with
// a negative value, such as a byte of a multi-byte UTF-8 character.
bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmed(std::string_view text) {
    while (!text.empty() && isWhite(text.front())) text.remove_prefix(1);
    while (!text.empty() && isWhite(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// Shared by gpuInfos and getMetalDevice, so an id handed out by one is found by the other: 42
// gives "gpu_42".
std::string gpuID(std::uint64_t registryID) { return "gpu_" + std::to_string(registryID); }

}  // namespace

std::string PlatformHardwareUtils::decodeLossyUTF8(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    // Without a zero byte find() gives npos, and substr() then keeps the whole text.
    bytes = bytes.substr(0, bytes.find('\0'));
    std::string result;
    result.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        size_t length = 0;
        std::uint32_t minimum = 0;
        // The lead byte fixes the sequence length and the smallest code point that needs it.
        // Continuation bytes (0x80-0xBF), 0xC0, 0xC1 and anything above 0xF4 cannot start a
        // character and leave the length at 0.
        if (lead < 0x80) length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF) length = 2, minimum = 0x80;
        else if (lead >= 0xE0 && lead <= 0xEF) length = 3, minimum = 0x800;
        else if (lead >= 0xF0 && lead <= 0xF4) length = 4, minimum = 0x10000;
        // Checked before the loop below, which would otherwise read past the end of a sequence cut
        // short.
        bool valid = length > 0 && i + length <= bytes.size();
        // The mask drops the length marker: 0x1F for two bytes, 0x0F for three, 0x07 for four. For
        // C3 A9 the lead gives 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
        std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) valid = false;
            code = (code << 6) | (next & 0x3F);
        }
        // Rejects what has the right byte pattern but is not valid UTF-8: overlong forms (E0 80 80
        // decodes to 0, below 0x800), surrogates, and values beyond 0x10FFFF.
        if (valid && length > 1 && (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)))
            valid = false;
        if (valid) {
            result.append(bytes.substr(i, length));
            i += length;
        } else {
            result.append(kReplacement);
            // Skips one byte, not the expected length, so a good character after a broken lead
            // survives: E2 41 becomes U+FFFD and "A". A truncated E2 82 gives two replacements,
            // one per byte.
            ++i;
        }
    }
    return result;
}

// Read from the running system, whereas cpuArchitecture is fixed by the build target; the two can
// therefore disagree.
bool PlatformHardwareUtils::isAppleSilicon(const HardwareRoots& roots) {
    return HostHardware(roots).cpuImplementer() == kAppleImplementer;
}

std::string PlatformHardwareUtils::cpuBrandString(const HardwareRoots& roots) {
    const auto model = HostHardware(roots).cpuModelName();
    if (!model) return "Unknown Processor";
    // Decoding comes first, so the result is valid UTF-8 whatever bytes the system reported.
    return trimmed(decodeLossyUTF8(*model));
}

std::string PlatformHardwareUtils::cleanedGPUName(std::string_view name) {
    std::string text = replaceAll(std::string(name), "(R)", "");
    text = replaceAll(std::move(text), "(TM)", "");
    // Must follow the removals above, since a mark between two spaces leaves both behind: "UHD
    // (TM) Graphics" becomes "UHD  Graphics" and only then "UHD Graphics".
    text = replaceAll(std::move(text), "  ", " ");
    return trimmed(text);
}

// The first matching rule wins, so the order matters. A removable GPU is external whatever its
// name or flags, and an Apple one that is also low-power stays appleSilicon. An Intel name alone
// is enough for integrated. The software kind is never returned.
GPUType PlatformHardwareUtils::classify(std::string_view rawName, bool isRemovable, bool isLowPower,
                                        bool hasUnifiedMemory) {
    if (isRemovable) return GPUType::external;
    if (rawName.find("Apple") != std::string_view::npos) return GPUType::appleSilicon;
    if (isLowPower) return GPUType::integrated;
    if (rawName.find("Intel") != std::string_view::npos) return GPUType::integrated;
    if (hasUnifiedMemory) return GPUType::integrated;
    return GPUType::discrete;
}

std::vector<GPUInfo> PlatformHardwareUtils::gpuInfos(std::span<const GpuDevice> devices) {
    std::vector<GPUInfo> result;
    result.reserve(devices.size());
    for (const GpuDevice& device : devices) {
        GPUInfo info;
        info.id = gpuID(device.registryID);
        info.name = cleanedGPUName(device.name);
        info.type = classify(device.name, device.isRemovable, device.isLowPower, device.hasUnifiedMemory);
        info.isLowPower = device.isLowPower;
        info.hasUnifiedMemory = device.hasUnifiedMemory;
        info.isRemovable = device.isRemovable;
        info.registryID = device.registryID;
        result.push_back(std::move(info));
    }
    // Byte order of UTF-8 is code-point order.
    std::stable_sort(result.begin(), result.end(), [](const GPUInfo& a, const GPUInfo& b) {
        const bool aDiscrete = a.type == GPUType::discrete;
        const bool bDiscrete = b.type == GPUType::discrete;
        // Decides only between a discrete GPU and another kind. Within each group the cleaned name
        // decides, and GPUs with equal names keep the order of `devices` because the sort is
        // stable.
        if (aDiscrete != bDiscrete) return aDiscrete;
        return a.name < b.name;
    });
    return result;
}

std::vector<GPUInfo> PlatformHardwareUtils::detectAvailableGPUs(const HardwareRoots& roots) {
    const auto devices = HostHardware(roots).gpus();
    return gpuInfos(devices);
}

EncoderOption PlatformHardwareUtils::encoderOption(const GPUInfo& gpu) {
    const char* badge = "";
    const char* icon = "";
    switch (gpu.type) {
        case GPUType::integrated: badge = "Integrated GPU (Low Power)", icon = "cpu"; break;
        case GPUType::discrete: badge = "Discrete GPU (High Perf)", icon = "cpu.fill"; break;
        case GPUType::appleSilicon: badge = "Apple Silicon GPU", icon = "cpu.fill"; break;
        case GPUType::external: badge = "eGPU", icon = "display.trianglebadge.exclamationmark"; break;
        case GPUType::software: badge = "CPU / Software", icon = "memorychip"; break;
    }
    return EncoderOption{gpu.id, gpu.name, badge, true, icon, gpu};
}

std::vector<EncoderOption> PlatformHardwareUtils::detectAllEncoders(const HardwareRoots& roots) {
    std::vector<EncoderOption> options;
    for (const GPUInfo& gpu : detectAvailableGPUs(roots)) options.push_back(encoderOption(gpu));
    return options;
}

// Takes one reading of the devices and walks it in three passes, because an id match late in the
// list must win over a boot display earlier in it. A matching GPU without a render node is passed
// over, and the fallbacks apply. "First" here means the order HostHardware gives, not the sorted
// order of gpuInfos.
std::optional<std::filesystem::path> PlatformHardwareUtils::getMetalDevice(const std::string& id,
                                                                            const HardwareRoots& roots) {
    const auto devices = HostHardware(roots).gpus();
    for (const GpuDevice& device : devices)
        if (gpuID(device.registryID) == id && !device.renderNode.empty()) return device.renderNode;
    for (const GpuDevice& device : devices)
        if (device.isBootDisplay && !device.renderNode.empty()) return device.renderNode;
    for (const GpuDevice& device : devices)
        if (!device.renderNode.empty()) return device.renderNode;
    return std::nullopt;
}

}  // namespace ulvano
