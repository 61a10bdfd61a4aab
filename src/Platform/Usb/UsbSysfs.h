#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ulvano {

// The strings the kernel keeps for each USB device under sysfs (serial number, product
// name), so that listing the bus opens no device and sends it no request.
class UsbSysfs {
public:
    static constexpr const char* defaultRoot = "/sys/bus/usb/devices";

    explicit UsbSysfs(std::filesystem::path root = defaultRoot);

    // The kernel's name of a device: "usb<bus>" for a root hub (no ports), else
    // "<bus>-<port>.<port>...".
    static std::string deviceName(std::uint8_t busNumber, std::span<const std::uint8_t> portNumbers);

    // The attribute's text trimmed at both ends; absent when the file is missing, empty after
    // trimming, longer than a descriptor string can be, or not UTF-8.
    std::optional<std::string> readText(const std::string& deviceName, const char* attribute) const;

    // `raw` without white space and line breaks at both ends; absent when nothing is left or
    // `raw` is not UTF-8.
    static std::optional<std::string> trimmedText(std::string_view raw);

private:
    std::filesystem::path root_;
};

}  // namespace ulvano
