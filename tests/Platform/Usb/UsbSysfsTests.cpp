/*
 * Checks how USB devices are named in sysfs and how their text attributes are read. A temporary
 * directory stands in for the sysfs root: the fixture writes attribute files there and the reader
 * is pointed at it.
 */
#include "Platform/Usb/UsbSysfs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "Support/TempFolder.h"

namespace ulvano {
namespace {

class UsbSysfsTests : public ::testing::Test {
protected:

    void write(const std::string& device, const char* attribute, const std::string& content) {
        std::filesystem::create_directories(root_ / device);
        // The temporary stream closes at the end of the statement, so the content is on file
        // before it is read; reopening truncates what the previous case wrote.
        std::ofstream(root_ / device / attribute, std::ios::binary) << content;
    }

    ulvano::testing::TempFolder folder_{"ulvano-usb"};
    // Initialised from folder_, so it has to be declared after it.
    std::filesystem::path root_ = folder_.path();
};

TEST_F(UsbSysfsTests, DeviceNames) {
    // An array cannot have zero length, so the empty port list is a zero-length span over this
    // one.
    const std::uint8_t none[] = {0};
    const std::uint8_t one[] = {3};
    const std::uint8_t deep[] = {1, 4, 2};
    EXPECT_EQ(UsbSysfs::deviceName(1, std::span(none, 0)), "usb1");
    EXPECT_EQ(UsbSysfs::deviceName(2, one), "2-3");
    EXPECT_EQ(UsbSysfs::deviceName(12, deep), "12-1.4.2");
}

TEST_F(UsbSysfsTests, AttributesAreTrimmedAndChecked) {
    struct Case {
        const char* name;
        std::string content;
        std::optional<std::string> expected;
    };
    // In the "not UTF-8" case 0xC3 opens a two-byte sequence that "(" cannot continue; 0xC0 0xAF
    // is a two-byte spelling of "/", which UTF-8 forbids.
    const Case cases[] = {
        {"kernel line", "R58M123ABC\n", "R58M123ABC"},
        {"blanks at both ends", " \tSER 42 \r\n", "SER 42"},
        {"only white space", "  \n", std::nullopt},
        {"empty", "", std::nullopt},
        {"UTF-8 name", "Téléphone\n", "Téléphone"},
        {"not UTF-8", "Bad\xC3(\n", std::nullopt},
        {"overlong encoding", "\xC0\xAF\n", std::nullopt},
        {"longer than any descriptor string", std::string(600, 'x'), std::nullopt},
    };
    UsbSysfs sysfs(root_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("1-2", "serial", c.content);
        EXPECT_EQ(sysfs.readText("1-2", "serial"), c.expected);
    }
    EXPECT_EQ(sysfs.readText("1-2", "product"), std::nullopt);
    EXPECT_EQ(sysfs.readText("9-9", "serial"), std::nullopt);
}

}  // namespace
}  // namespace ulvano
