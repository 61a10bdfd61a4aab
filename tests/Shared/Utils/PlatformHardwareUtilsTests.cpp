/*
 * These tests fix the rules by which GPUs are classified, named, sorted and turned into encoder
 * options, and by which a saved GPU id is resolved to a device path. The first tests feed literal
 * values straight to single helpers. The machine tests build a fake system tree, take its roots
 * and pass them to each detection call, so results don't depend on the host's hardware. The last
 * two cover text decoding and build-time facts.
 */
#include <gtest/gtest.h>

#include "Platform/Hardware/FakeSysfs.h"
#include "Shared/Utils/PlatformHardwareUtils.h"

using namespace ulvano;
using ulvano::testing::FakeSysfs;

namespace {

// `lowPower` also sets `hasUnifiedMemory`, so devices made here can't tell the two flags apart;
// the Classification rows set them separately.
GpuDevice gpu(std::string name, std::uint64_t registryID, bool lowPower = false, bool removable = false) {
    GpuDevice device;
    device.name = std::move(name);
    device.registryID = registryID;
    device.isLowPower = device.hasUnifiedMemory = lowPower;
    device.isRemovable = removable;
    return device;
}

TEST(PlatformHardwareUtils, Classification) {
    struct Row {
        const char* name;
        bool removable, lowPower, unified;
        GPUType type;
    };
    // The rows pin down precedence: a removable "Apple M2" is external, so removability beats the
    // name. Name matching is case-sensitive, which is why "intel lower case" with no flags set
    // falls through to discrete.
    for (const Row& row : {Row{"Apple M2", true, false, false, GPUType::external},
                           Row{"Apple M2", false, false, false, GPUType::appleSilicon},
                           Row{"AMD Radeon Vega", false, true, false, GPUType::integrated},
                           Row{"Intel Iris Xe", false, false, false, GPUType::integrated},
                           Row{"panfrost", false, false, true, GPUType::integrated},
                           Row{"NVIDIA GeForce RTX 2070", false, false, false, GPUType::discrete},
                           Row{"intel lower case", false, false, false, GPUType::discrete}}) {
        EXPECT_EQ(PlatformHardwareUtils::classify(row.name, row.removable, row.lowPower, row.unified), row.type)
            << row.name;
    }
}

TEST(PlatformHardwareUtils, NameCleaning) {
    // Removing the mark from "Intel (R) Iris" leaves two spaces, which become one. Pairs are
    // collapsed in a single pass, so the three spaces in "A   B" end as two, not one. A lower-case
    // "(r)" is not a mark.
    for (const auto& [raw, clean] : std::vector<std::pair<std::string, std::string>>{
             {"Intel(R) UHD Graphics(TM) 630", "Intel UHD Graphics 630"},
             {"Intel (R) Iris", "Intel Iris"},
             {"A   B", "A  B"},
             {"  Radeon Pro 560X \n", "Radeon Pro 560X"},
             {"(r) stays", "(r) stays"}}) {
        EXPECT_EQ(PlatformHardwareUtils::cleanedGPUName(raw), clean) << raw;
    }
}

TEST(PlatformHardwareUtils, DiscreteFirstThenByNameStable) {
    const std::vector<GpuDevice> devices{gpu("Intel UHD", 1, true), gpu("zeta discrete", 2), gpu("Same", 3, true),
                                         gpu("Beta discrete", 4), gpu("Same", 5, true), gpu("Apple eGPU", 6, false, true)};
    const auto infos = PlatformHardwareUtils::gpuInfos(devices);
    std::vector<std::uint64_t> order;
    for (const auto& info : infos) order.push_back(info.registryID);
    // Ids 4 and 2 lead as the discrete GPUs, "Beta" before "zeta". The external "Apple eGPU" (6)
    // follows them although its name sorts first, and the two "Same" entries keep their input
    // order, 3 then 5.
    EXPECT_EQ(order, (std::vector<std::uint64_t>{4, 2, 6, 1, 3, 5}));
    EXPECT_EQ(infos[0].id, "gpu_4");
    EXPECT_EQ(infos[2].type, GPUType::external);
}

TEST(PlatformHardwareUtils, EncoderOptionsFollowTheGpuKind) {
    struct Row {
        GPUType type;
        const char* badge;
        const char* icon;
    };
    for (const Row& row : {Row{GPUType::integrated, "Integrated GPU (Low Power)", "cpu"},
                           Row{GPUType::discrete, "Discrete GPU (High Perf)", "cpu.fill"},
                           Row{GPUType::appleSilicon, "Apple Silicon GPU", "cpu.fill"},
                           Row{GPUType::external, "eGPU", "display.trianglebadge.exclamationmark"},
                           Row{GPUType::software, "CPU / Software", "memorychip"}}) {
        // All three flags are false in every row, so the badge and icon can only come from the
        // type.
        const GPUInfo info{"gpu_7", "Some GPU", row.type, false, false, false, 7};
        const auto option = PlatformHardwareUtils::encoderOption(info);
        EXPECT_EQ(option.id, "gpu_7");
        EXPECT_EQ(option.name, "Some GPU");
        EXPECT_EQ(option.badge, row.badge);
        EXPECT_EQ(option.iconName, row.icon);
        EXPECT_TRUE(option.isHardware);
        EXPECT_EQ(option.gpuInfo, info);
    }
}

TEST(PlatformHardwareUtils, FromAFakeMachine) {
    FakeSysfs sys;
    sys.addPciCard(0, "0000:00:02.0", "0x8086", "0x9a49", "i915", "boot_vga=1");
    sys.addPciCard(1, "0000:01:00.0", "0x10de", "0x1f07", "nvidia");
    sys.write("proc/cpuinfo", "model name\t:   11th Gen Intel(R) Core(TM) i7-1165G7 @ 2.80GHz \t\n");
    const auto roots = sys.roots();

    const auto encoders = PlatformHardwareUtils::detectAllEncoders(roots);
    // This must stop the test on failure, because the lines below index both elements.
    ASSERT_EQ(encoders.size(), 2u);
    EXPECT_EQ(encoders[0].name, "NVIDIA GeForce RTX 2070 Rev. A");
    EXPECT_EQ(encoders[0].badge, "Discrete GPU (High Perf)");
    // The id follows from the PCI address: bus 1, device 0, function 0 packs to 1 * 256 + 0 = 256.
    EXPECT_EQ(encoders[0].id, "gpu_256");
    EXPECT_EQ(encoders[1].name, "Intel Iris Xe Graphics");
    EXPECT_EQ(encoders[1].badge, "Integrated GPU (Low Power)");

    const auto dri = sys.root() / "dev" / "dri";
    EXPECT_EQ(PlatformHardwareUtils::getMetalDevice("gpu_256", roots), dri / "renderD129");
    // An id from an earlier machine gives the GPU the firmware booted on.
    EXPECT_EQ(PlatformHardwareUtils::getMetalDevice("gpu_999", roots), dri / "renderD128");

    // Outer whitespace is trimmed, but "(R)" and "(TM)" stay, unlike in GPU names.
    EXPECT_EQ(PlatformHardwareUtils::cpuBrandString(roots), "11th Gen Intel(R) Core(TM) i7-1165G7 @ 2.80GHz");
    EXPECT_FALSE(PlatformHardwareUtils::isAppleSilicon(roots));
}

TEST(PlatformHardwareUtils, EmptyMachine) {
    FakeSysfs sys;
    const auto roots = sys.roots();
    EXPECT_TRUE(PlatformHardwareUtils::detectAvailableGPUs(roots).empty());
    EXPECT_TRUE(PlatformHardwareUtils::detectAllEncoders(roots).empty());
    // With no GPU to fall back on, an unknown id gives no path.
    EXPECT_EQ(PlatformHardwareUtils::getMetalDevice("gpu_16", roots), std::nullopt);
    EXPECT_EQ(PlatformHardwareUtils::cpuBrandString(roots), "Unknown Processor");

    // `roots` was taken before this write, so the file has to be read at call time for the next
    // check to hold.
    sys.write("proc/cpuinfo", "CPU implementer\t: 0x61\n");
    EXPECT_TRUE(PlatformHardwareUtils::isAppleSilicon(roots));
}

TEST(PlatformHardwareUtils, LossyUtf8) {
    // The explicit length keeps the embedded NUL in the input; decoding stops there.
    EXPECT_EQ(PlatformHardwareUtils::decodeLossyUTF8(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(PlatformHardwareUtils::decodeLossyUTF8("caf\xC3\xA9"), "caf\xC3\xA9");
    // The literals are split because a hex escape would otherwise absorb the following "b".
    EXPECT_EQ(PlatformHardwareUtils::decodeLossyUTF8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(PlatformHardwareUtils::decodeLossyUTF8("\xC3"), "\xEF\xBF\xBD");
    // These bytes would encode a surrogate, which UTF-8 forbids, and each of the three becomes its
    // own replacement character.
    EXPECT_EQ(PlatformHardwareUtils::decodeLossyUTF8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(CPUArchitecture, BuildFacts) {
#if defined(__x86_64__)
    EXPECT_TRUE(PlatformHardwareUtils::isIntelMac);
    EXPECT_EQ(rawValue(PlatformHardwareUtils::cpuArchitecture), "Intel (x86_64)");
#endif
    // The comparison covers order as well as content, so reordering the cases fails here.
    EXPECT_EQ(allCases<CPUArchitecture>(),
              (std::array{CPUArchitecture::intel, CPUArchitecture::appleSilicon, CPUArchitecture::unknown}));
    EXPECT_EQ(fromRawValue<GPUType>("eGPU"), GPUType::external);
    EXPECT_EQ(fromRawValue<GPUType>("egpu"), std::nullopt);
}

}  // namespace
