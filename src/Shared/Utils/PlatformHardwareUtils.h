#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Hardware/HostHardware.h"
#include "Shared/CommonTypes/EncoderOption.h"
#include "Shared/Utils/CPUArchitecture.h"
#include "Shared/Utils/GPUInfo.h"

namespace ulvano {

// Facts about the host's processor and GPUs. Stateless: every call reads the system afresh
// and nothing fails; the roots let tests point the reads at fake trees.
class PlatformHardwareUtils {
public:
    PlatformHardwareUtils() = delete;

#if defined(__x86_64__)
    static constexpr bool isIntelMac = true;
    static constexpr CPUArchitecture cpuArchitecture = CPUArchitecture::intel;
#elif defined(__aarch64__)
    static constexpr bool isIntelMac = false;
    static constexpr CPUArchitecture cpuArchitecture = CPUArchitecture::appleSilicon;
#else
    static constexpr bool isIntelMac = false;
    static constexpr CPUArchitecture cpuArchitecture = CPUArchitecture::unknown;
#endif

    // Whether the processor was designed by Apple (implementer 0x61 in /proc/cpuinfo).
    static bool isAppleSilicon(const HardwareRoots& roots = {});
    // The processor's model name, trimmed; "Unknown Processor" when the system names none.
    static std::string cpuBrandString(const HardwareRoots& roots = {});
    // Every GPU, classified, discrete ones first, then by name.
    static std::vector<GPUInfo> detectAvailableGPUs(const HardwareRoots& roots = {});
    // One hardware encoder option per GPU, in GPU order.
    static std::vector<EncoderOption> detectAllEncoders(const HardwareRoots& roots = {});
    // The render node of the GPU whose id is `gpuID`, else the default GPU's (the one the
    // firmware showed its console on, else the first with a render node); none without one.
    static std::optional<std::filesystem::path> getMetalDevice(const std::string& gpuID,
                                                                const HardwareRoots& roots = {});

    // The pieces the operations above are made of.
    static std::vector<GPUInfo> gpuInfos(std::span<const GpuDevice> devices);
    static std::string cleanedGPUName(std::string_view name);
    static GPUType classify(std::string_view rawName, bool isRemovable, bool isLowPower, bool hasUnifiedMemory);
    static EncoderOption encoderOption(const GPUInfo& gpu);
    // The bytes up to the first zero byte as UTF-8, invalid sequences replaced by U+FFFD.
    static std::string decodeLossyUTF8(std::string_view bytes);
};

}  // namespace ulvano
