/*
 * Checks how usbmuxd property lists are measured, parsed and written. Nesting depth is first
 * counted by a text scan and compared with the tree libplist builds from the same text; parse is
 * then tested at its limits of depth and size, and on the typed getters of the result. The message
 * tests go the other way: they build a Connect message, split it into its 16-byte header and XML
 * body, and feed the body back through the same parser.
 */
#include "Core/Transport/USBMuxd/USBMuxdPropertyList.h"

#include <gtest/gtest.h>

#include <string>

#include "Core/Transport/USBMuxd/USBMuxdMessage.h"
#include "USBMuxdFakeDaemon.h"

namespace ulvano {
namespace {

using namespace ulvano::testing;

TEST(USBMuxdPropertyListTest, NestingDepthReadsSectionsAsLibplistDoes) {
    const struct {
        std::string xml;
        // The deepest nesting of dict and array elements, self-closing ones included, or nullopt
        // where the scan refuses the text.
        std::optional<std::size_t> depth;
    } cases[] = {
        {plistDict(""), 1},
        {plistDict(nestedEntry(3)), 4},
        {"<plist><array><dict/><array/></array></plist>", 2},
        {"<plist><!-- <dict><dict><dict> --><dict></dict></plist>", 1},
        {"<plist><dict><key>a</key><string><![CDATA[<array><array>]]></string></dict></plist>", 1},
        // "<?>" is a whole processing instruction: what follows it is markup.
        {"<?><array><array><array></array></array></array>?>", 3},
        // A double quote inside an instruction hides a "?>" (and any closing tag) up to the next quote.
        {"<array><?x \"?></array>\"?><array><array></array></array></array>", 3},
        // Attribute text in quotes may hold "<" and ">".
        {"<array a=\"</array></array>\"><array><array/></array></array>", 3},
        {"<!DOCTYPE plist [ <!ENTITY a \"]>\"> ]><array><array></array></array>", 2},
        // Nothing after the root's closing tag is read, by libplist or here.
        {std::string("<plist><dict></dict></plist>\0\0", 30), 1},
        {"<array/><array><array></array></array>", 3},
        // What libplist stops at is refused.
        {"<plist><DICT><Array></Array></DICT></plist>", std::nullopt},
        {"<array><![CDATA[<array>]]></array>", std::nullopt},
        {"<array><!ENTITY x></array>", std::nullopt},
        {"<plist><dict", std::nullopt},
        {"<plist><!-- never closed", std::nullopt},
        {"<array><? never closed", std::nullopt},
        {"<array><string>a<b</string></array>", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(USBMuxdPropertyList::xmlNestingDepth(c.xml), c.depth) << c.xml;
        // Wherever libplist builds a tree, the scan has counted at least its depth.
        if (const auto tree = USBMuxdPropertyList::parseUnchecked(c.xml)) {
            // The check runs one way. A body that yields no tree is not compared, and a scan that
            // counts too much passes; a scan that counts too little, or refuses what libplist
            // accepts, fails.
            ASSERT_TRUE(c.depth) << c.xml;
            EXPECT_LE(tree->depth(), *c.depth) << c.xml;
        }
    }
}

TEST(USBMuxdPropertyListTest, AnInstructionCannotHideDeepNestingFromTheScan) {
    // The instruction ends at its own ">", so the arrays after it count as real levels, as in the
    // "<?>" row of the table above.
    std::string deep = "<?>";
    for (int i = 0; i < 69000; ++i) deep += "<array>";
    EXPECT_FALSE(USBMuxdPropertyList::parse(bytesOf(plistDict("<key>a</key>" + deep))));
}

TEST(USBMuxdPropertyListTest, ParseRefusesBodiesNestedDeeperThanSixtyFour) {
    // The root dictionary is one level: 63 arrays inside it reach 64.
    EXPECT_TRUE(USBMuxdPropertyList::parse(bytesOf(plistDict(nestedEntry(63)))));
    // One array more makes 1 + 64 = 65 levels, the first depth that is refused.
    EXPECT_FALSE(USBMuxdPropertyList::parse(bytesOf(plistDict(nestedEntry(64)))));
    // Deep enough to exhaust the stack inside the library, yet far below the size limit.
    EXPECT_FALSE(USBMuxdPropertyList::parse(bytesOf(plistDict(nestedEntry(100000)))));
}

TEST(USBMuxdPropertyListTest, ParseRefusesBinaryOversizedAndBrokenBodies) {
    // The padding alone is maxBodySize characters long, so the markup around it takes the body
    // over the limit.
    std::string big = plistDict(stringEntry("Pad", std::string(USBMuxdPropertyList::maxBodySize, 'x')));
    const std::string cases[] = {
        "bplist00\xD1\x01\x02",
        big,
        "",
        "not a property list",
        "<plist><dict><key>A</key></plist>",
    };
    // The message shows just the first 40 characters, so a failure on the oversized body does not
    // print all of it.
    for (const auto& body : cases) EXPECT_FALSE(USBMuxdPropertyList::parse(bytesOf(body))) << body.substr(0, 40);
}

TEST(USBMuxdPropertyListTest, ReadsTypedValues) {
    const auto list = USBMuxdPropertyList::parse(bytesOf(plistDict(
        stringEntry("MessageType", "Attached") + integerEntry("DeviceID", 7) + integerEntry("Negative", -3) +
        "<key>Value</key><dict>" + stringEntry("DeviceName", "Pad") + "</dict><key>Real</key><real>1.5</real>")));
    ASSERT_TRUE(list);
    const auto root = list->root();
    EXPECT_TRUE(root.isDictionary());
    // MessageType, DeviceID, Negative, Value and Real make five; DeviceName sits inside Value and
    // is not counted.
    EXPECT_EQ(root.count(), 5u);
    EXPECT_EQ(root.string("MessageType"), "Attached");
    EXPECT_EQ(root.integer("DeviceID"), 7);
    EXPECT_EQ(root.integer("Negative"), -3);
    // The getters do not convert: a number read as text, text read as a number and a real read as
    // an integer give nullopt, just like a key that is absent.
    EXPECT_EQ(root.string("DeviceID"), std::nullopt);
    EXPECT_EQ(root.integer("MessageType"), std::nullopt);
    EXPECT_EQ(root.integer("Real"), std::nullopt);
    EXPECT_EQ(root.integer("Missing"), std::nullopt);
    // Asserted, not expected, because the next line dereferences the result.
    ASSERT_TRUE(root.dictionary("Value"));
    EXPECT_EQ(root.dictionary("Value")->string("DeviceName"), "Pad");
    EXPECT_FALSE(root.dictionary("MessageType"));
}

TEST(USBMuxdMessageTest, ConnectMessageHasTheHeaderAndKeysInOrder) {
    const auto message = USBMuxdMessage::makeConnect(5, 8282);
    ASSERT_TRUE(message);
    // The fixed-size span and the begin() + 16 below need at least 16 bytes, and a body must
    // follow them.
    ASSERT_GT(message->size(), 16u);
    const auto header = USBMuxdMessage::readHeader(std::span<const std::uint8_t, 16>(message->data(), 16));
    // The length field counts the header as well as the body.
    EXPECT_EQ(header.length, message->size());
    EXPECT_EQ(header.version, 1u);
    EXPECT_EQ(header.messageType, 8u);
    EXPECT_EQ(header.tag, 1u);
    const std::string body(message->begin() + 16, message->end());
    const char* keys[] = {"MessageType", "ClientVersionString", "ProgName", "DeviceID", "PortNumber"};
    std::size_t previous = 0;
    for (const char* key : keys) {
        const std::size_t at = body.find(std::string("<key>") + key + "</key>");
        ASSERT_NE(at, std::string::npos) << key;
        // Each key must start after the one before it, which pins the order in the raw text; the
        // parsed tree below is asked by name and would not show it.
        EXPECT_GT(at, previous) << key;
        previous = at;
    }
    const auto parsed = USBMuxdPropertyList::parse(ByteVector(message->begin() + 16, message->end()));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->root().string("MessageType"), "Connect");
    EXPECT_EQ(parsed->root().string("ClientVersionString"), "Ulvano");
    EXPECT_EQ(parsed->root().string("ProgName"), "Ulvano");
    EXPECT_EQ(parsed->root().integer("DeviceID"), 5);
    // The port goes out byte-swapped: 8282 is 0x205A, and 0x5A20 is 23072.
    EXPECT_EQ(parsed->root().integer("PortNumber"), 23072);
}

TEST(USBMuxdMessageTest, PortsAreSentWithTheirBytesSwapped) {
    EXPECT_EQ(USBMuxdMessage::swappedPort(8282), 23072);
    // 62078 is 0xF27E, and 0x7EF2 is 32498. The result is above 32767 for some ports, so it has to
    // be held as an unsigned value.
    EXPECT_EQ(USBMuxdMessage::swappedPort(62078), 32498);
}

}  // namespace
}  // namespace ulvano
