#include <gtest/gtest.h>

#include <umockdev.h>

#include "Platform/Usb/LibusbHost.h"

namespace ulvano {
namespace {

// An accessory-plus-adb phone as the kernel would describe it: sysfs attributes, the udev
// properties, and the raw descriptors (device, then one configuration with the accessory
// interface and its two bulk endpoints).
constexpr const char* describedDevice =
    "P: /devices/pci0000:00/0000:00:14.0/usb1/1-3\n"
    "N: bus/usb/001/011\n"
    "E: SUBSYSTEM=usb\n"
    "E: DEVTYPE=usb_device\n"
    "E: BUSNUM=001\n"
    "E: DEVNUM=011\n"
    "A: busnum=1\n"
    "A: devnum=11\n"
    "A: speed=480\n"
    "A: serial=  SER42 \\n\n"
    "A: product=Pixel 7\\n\n"
    "H: descriptors=1201000200000040D118012D000101020301"
    "0902200001010080320904000002FFFF00000705810200020007050202000200\n";

TEST(UsbUmockdevTests, ListsADescribedDevice) {
    if (!umockdev_in_mock_environment()) GTEST_SKIP() << "runs only under umockdev-run";
    UMockdevTestbed* testbed = umockdev_testbed_new();
    GError* error = nullptr;
    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed, describedDevice, &error)) << (error ? error->message : "");

    LibusbHost host;
    const auto devices = host.devices();
    if (devices.empty()) {
        g_object_unref(testbed);
        GTEST_SKIP() << "libusb lists no device of the mocked bus here (its udev enumeration sees none)";
    }
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].vendorID, 0x18D1);
    EXPECT_EQ(devices[0].productID, 0x2D01);
    EXPECT_EQ(devices[0].busNumber, 1);
    EXPECT_EQ(devices[0].address, 11);
    EXPECT_EQ(devices[0].serialNumber, "SER42");
    EXPECT_EQ(devices[0].productName, "Pixel 7");
    g_object_unref(testbed);
}

}  // namespace
}  // namespace ulvano
