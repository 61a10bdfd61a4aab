#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ulvano {

// Where the facts are read from; tests point these at fake trees.
struct HardwareRoots {
    std::filesystem::path sys = "/sys";
    std::filesystem::path proc = "/proc";
    std::filesystem::path dev = "/dev";
    // The PCI id database; the first that opens is used.
    std::vector<std::filesystem::path> pciIds{"/usr/share/hwdata/pci.ids", "/usr/share/misc/pci.ids"};
};

// One GPU as the kernel's DRM layer shows it (a /sys/class/drm/cardN).
struct GpuDevice {
    std::string name;  // "Intel UHD Graphics 630", from the PCI id database; the driver for others
    bool isPci = false;
    std::uint16_t vendorID = 0;
    std::uint16_t deviceID = 0;
    std::string driver;  // "i915", "amdgpu", ...; empty when unknown
    // Integrated graphics: Intel graphics, an AMD GPU with under 1 GiB of its own memory, or
    // a GPU on the system bus rather than PCI. Such a GPU draws little power and shares the
    // system memory.
    bool isLowPower = false;
    bool hasUnifiedMemory = false;
    bool isRemovable = false;     // the PCI slot says "removable" (Thunderbolt and the like)
    bool isBootDisplay = false;   // the firmware showed its console on it (boot_vga)
    // Stable across boots: from the PCI domain, bus, device and function, or for a device
    // that is not on PCI a hash of its bus name (top bit set). Never the card index.
    std::uint64_t registryID = 0;
    std::filesystem::path renderNode;  // /dev/dri/renderD128; empty without a render node
};

// Facts about the processor and the GPUs, read afresh at every call; nothing fails, missing
// files give empty answers.
class HostHardware {
public:
    explicit HostHardware(HardwareRoots roots = {});

    // The "model name" of the first processor in /proc/cpuinfo (else its "Hardware" or
    // "Processor" line), as written there; no value when there is none.
    std::optional<std::string> cpuModelName() const;
    // The processor implementer code of the first processor (arm64 only, e.g. 0x61).
    std::optional<std::uint32_t> cpuImplementer() const;

    // Every DRM card in card-number order.
    std::vector<GpuDevice> gpus() const;

    // The device's name from the PCI id database, "<vendor> <device>" in their short forms;
    // no value when the database or the entry is missing.
    std::optional<std::string> pciDeviceName(std::uint16_t vendorID, std::uint16_t deviceID) const;

    // The register identifier of the PCI address "dddd:bb:dd.f"; no value when it is not one.
    static std::optional<std::uint64_t> registryIDForPciAddress(const std::string& address);

private:
    HardwareRoots roots_;
};

}  // namespace ulvano
