/*
 * Checks how text from a device is prepared for the log: control and direction characters become
 * visible escapes, long text is cut, and bytes that are not valid UTF-8 give no text at all.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Features/StreamControl/ViewModels/DeviceText.h"

namespace ulvano {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(DeviceTextTest, ControlCharactersAreEscaped) {
    struct Case {
        std::string in, out;
    };
    // The explicit length of 8 keeps the bytes after the NUL, which would otherwise end the
    // string. The bidi literal is split because the "e" of "evil" would be read as one more hex
    // digit.
    const Case cases[] = {
        {"{\"w\":1080}", "{\"w\":1080}"},
        {"line\nbreak\r\tend", "line\\nbreak\\r\\tend"},
        {std::string("nul\0byte", 8), "nul\\u{0}byte"},
        {"\x1b[31mred", "\\u{1B}[31mred"},
        {"del\x7f", "del\\u{7F}"},
        {"c1\xc2\x85", "c1\\u{85}"},
        {"bidi\xe2\x80\xae" "evil", "bidi\\u{202E}evil"},
        {"中文 ok %s %n", "中文 ok %s %n"},
    };
    for (const auto& c : cases) EXPECT_EQ(escapedDeviceText(c.in), c.out);
}

TEST(DeviceTextTest, LongTextIsCutAtOneKilobyteOnACharacterBoundary) {
    const std::string ascii(5000, 'a');
    const std::string cut = escapedDeviceText(ascii);
    EXPECT_EQ(cut, std::string(1024, 'a') + "…");

    std::string wide;
    for (int i = 0; i < 1000; ++i) wide += "中";  // three bytes each
    const std::string wideCut = escapedDeviceText(wide);
    // 341 characters take 1023 bytes and one more would need 1026, so the cut falls one byte short
    // of 1024. The ellipsis comes on top of the limit.
    EXPECT_EQ(wideCut, [] {
        std::string expected;
        for (int i = 0; i < 341; ++i) expected += "中";
        return expected + "…";
    }());

    // Each newline becomes two bytes, so 512 escapes fill the 1024 exactly. The limit thus counts
    // the escaped text and not the input.
    const std::string escapes(2000, '\n');
    EXPECT_EQ(escapedDeviceText(escapes).size(), 1024 + std::string("…").size());
}

TEST(DeviceTextTest, CapabilitiesThatAreNotUtf8AreNotLogged) {
    EXPECT_EQ(capabilitiesLogText(bytes("{\"touch\":true}\n")), "{\"touch\":true}\\n");
    EXPECT_EQ(capabilitiesLogText(bytes("\xff\xfe{}")), std::nullopt);
    // Two bytes of a three-byte character: input that breaks off mid-character is refused as a
    // whole.
    EXPECT_EQ(capabilitiesLogText(bytes("half \xe4\xb8")), std::nullopt);
    EXPECT_EQ(capabilitiesLogText({}), "");
}

}  // namespace
}  // namespace ulvano
