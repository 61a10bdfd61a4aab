/*
 * Checks what HostHardware derives from Linux's sysfs, procfs and PCI name database, without
 * depending on the machine's real devices. Apart from the pure address parsing, each test first
 * settles the tree, then builds a HostHardware from its roots, and compares the result with
 * literal rows. FakeSysfs supplies that tree where there is something to find, and paths that do
 * not exist stand in where there is nothing.
 */
#include <gtest/gtest.h>

#include "Platform/Hardware/FakeSysfs.h"
#include "Platform/Hardware/HostHardware.h"

using namespace ulvano;
using ulvano::testing::FakeSysfs;

namespace {

// The identifier packs domain << 16, bus << 8, device << 3 and function. For 0001:03:1f.7 that is
// 0x10000 + 0x300 + 0xf8 + 7 = 0x103ff. The domain 10000 needs five hex digits, so its result no
// longer fits in 32 bits. A missing function, trailing text or a device above 1f gives no
// identifier rather than a partial one.
TEST(HostHardware, RegistryIDComesFromThePciAddress) {
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> table{
        {"0000:00:02.0", 0x10},
        {"0000:01:00.0", 0x100},
        {"0001:03:1f.7", 0x103ff},
        {"10000:e1:00.1", 0x10000e101},
        {"0000:00:02", std::nullopt},
        {"0000:00:02.0x", std::nullopt},
        {"0000:00:20.0", std::nullopt},
        {"card0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [address, expected] : table)
        EXPECT_EQ(HostHardware::registryIDForPciAddress(address), expected) << address;
}

// The expected rows also fix the order: card10 comes after card2, so cards are sorted by number
// and not by name.
TEST(HostHardware, GpusFromTheDrmCards) {
    FakeSysfs sys;
    sys.addPciCard(0, "0000:00:02.0", "0x8086", "0x3e92", "i915", "boot_vga=1");
    sys.addPciCard(1, "0000:01:00.0", "0x1002", "0x731f", "amdgpu", "mem_info_vram_total=8573157376");
    sys.addPciCard(2, "0000:05:00.0", "0x1002", "0x15d8", "amdgpu", "mem_info_vram_total=536870912");
    sys.addPciCard(10, "0000:3c:00.0", "0x10de", "0x1f07", "nvidia", "removable=removable");
    sys.addPciCard(11, "0000:3d:00.0", "0x1af4", "0x1050", "virtio-pci", "", false);
    sys.addPlatformCard(12, "fde60000.gpu", "panfrost");
    // Connectors and render nodes sit beside the cards and are not GPUs.
    sys.write("sys/class/drm/card0-HDMI-A-1/status", "connected\n");
    sys.write("sys/class/drm/renderD128/dev", "226:128\n");
    sys.write("sys/class/drm/version", "drm 1.1.0 20060810\n");

    // Two amdgpu cards differ in the reported memory alone as far as power goes: 536870912 bytes
    // (512 MiB) counts as low power, 8573157376 does not.
    const auto gpus = HostHardware(sys.roots()).gpus();
    struct Row {
        std::string name;
        std::uint64_t registryID;
        bool lowPower, removable, bootDisplay;
        std::string renderNode;
    };
    const auto dri = (sys.root() / "dev" / "dri").string() + "/";
    // Render nodes count from 128 with the card number, so card 10 has renderD138. Card 11 was
    // added without one and expects an empty path. Its name falls back to the vendor and device
    // numbers, and the platform card takes its driver's name.
    const std::vector<Row> expected{
        {"Intel UHD Graphics 630", 0x10, true, false, true, dri + "renderD128"},
        {"AMD Radeon RX 5600 OEM/5600 XT / 5700/5700 XT", 0x100, false, false, false, dri + "renderD129"},
        {"AMD Radeon Vega Series / Radeon Vega Mobile Series", 0x500, true, false, false, dri + "renderD130"},
        {"NVIDIA GeForce RTX 2070 Rev. A", 0x3c00, false, true, false, dri + "renderD138"},
        {"GPU 1af4:1050", 0x3d00, false, false, false, ""},
        {"panfrost", 0, true, false, false, dri + "renderD140"},
    };
    ASSERT_EQ(gpus.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(gpus[i].name, expected[i].name);
        // Zero marks the row whose identifier is not a fixed number; it is checked by its
        // properties after the loop.
        if (expected[i].registryID != 0) {
            EXPECT_EQ(gpus[i].registryID, expected[i].registryID);
        }
        EXPECT_EQ(gpus[i].isLowPower, expected[i].lowPower);
        // Unified memory has no column of its own: it must agree with low power in every row.
        EXPECT_EQ(gpus[i].hasUnifiedMemory, expected[i].lowPower);
        EXPECT_EQ(gpus[i].isRemovable, expected[i].removable);
        EXPECT_EQ(gpus[i].isBootDisplay, expected[i].bootDisplay);
        EXPECT_EQ(gpus[i].renderNode.string(), expected[i].renderNode);
    }
    // The system-bus GPU's identifier is a hash of its bus name, kept apart from PCI ones.
    EXPECT_FALSE(gpus[5].isPci);
    // Bit 63 marks identifiers that do not come from a PCI address. A second, separate reading
    // must give the same value, so callers can recognise the GPU again.
    EXPECT_NE(gpus[5].registryID & (1ull << 63), 0u);
    EXPECT_EQ(HostHardware(sys.roots()).gpus()[5].registryID, gpus[5].registryID);
}

TEST(HostHardware, NoDrmAndNoDatabaseAreNoFailure) {
    HardwareRoots nowhere;
    nowhere.sys = "/nonexistent/sys";
    nowhere.proc = "/nonexistent/proc";
    nowhere.pciIds = {"/nonexistent/pci.ids"};
    const HostHardware hardware(nowhere);
    EXPECT_TRUE(hardware.gpus().empty());
    EXPECT_EQ(hardware.cpuModelName(), std::nullopt);
    EXPECT_EQ(hardware.pciDeviceName(0x8086, 0x3e92), std::nullopt);
}

TEST(HostHardware, CpuFactsFromCpuinfo) {
    struct Row {
        std::string cpuinfo;
        std::optional<std::string> model;
        std::optional<std::uint32_t> implementer;
    };
    // The first row shows that the first processor's model wins and that trailing blanks are kept.
    // The third accepts the capitalised "Processor" key as the model.
    const std::vector<Row> table{
        {"processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz  \n"
         "processor\t: 1\nmodel name\t: other\n",
         "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz  ", std::nullopt},
        {"processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x61\nCPU part\t: 0x022\n", std::nullopt, 0x61},
        {"Processor\t: AArch64 Processor rev 4 (aarch64)\nCPU implementer\t: 0x41\nHardware\t: Board\n",
         "AArch64 Processor rev 4 (aarch64)", 0x41},
        {"", std::nullopt, std::nullopt},
    };
    for (const Row& row : table) {
        // A new tree for each row keeps one row's cpuinfo from reaching the next.
        FakeSysfs sys;
        sys.write("proc/cpuinfo", row.cpuinfo);
        const HostHardware hardware(sys.roots());
        EXPECT_EQ(hardware.cpuModelName(), row.model) << row.cpuinfo;
        EXPECT_EQ(hardware.cpuImplementer(), row.implementer) << row.cpuinfo;
    }
}

}  // namespace
