// What `adb devices -l` printed, and any adb output quoted in an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Core/Transport/ADB/ADBProcessManager.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ulvano::fuzz::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ulvano;
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    const auto devices = ADBProcessManager::parseDeviceList(output);
    if (devices.size() > ADBProcessManager::maxDevices) __builtin_trap();
    for (const auto& device : devices)
        if (!device.id().starts_with("adb_") || device.id().size() > size + 4) __builtin_trap();
    // At most the limit and the three bytes of the leading ellipsis.
    if (ADBProcessManager::quotedOutput(output, 64).size() > 64 + 3) __builtin_trap();
    return 0;
}
