/*
 * Runs one table of byte strings through decodeLossyUtf8 and compares whole results, so both the
 * kept text and the number of replacement marks are checked.
 */
#include "Platform/Base/LossyUtf8.h"

#include <gtest/gtest.h>

#include <string>

namespace ulvano {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

struct Case {
    const char* name;
    std::string bytes;
    std::string text;
};

TEST(LossyUtf8, KeepsWellFormedTextAndReplacesEachIllFormedPart) {
    // A cut-off start of a valid character gives one mark (E2 82), while bytes that cannot begin
    // one give a mark each: ED A0 80 gives three, as A0 may not follow ED. Literals are split
    // before "b" because a hex escape would take it as another digit.
    const Case cases[] = {
        {"ascii", "List of devices attached\n", "List of devices attached\n"},
        {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xA5", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xA5"},
        {"lone byte in a word", "model:Pixel\xFF_7", "model:Pixel" + kFFFD + "_7"},
        {"stray continuation bytes", "a\x80\xBF" "b", "a" + kFFFD + kFFFD + "b"},
        {"truncated three-byte sequence", "a\xE2\x82" "b", "a" + kFFFD + "b"},
        {"truncated at the end", "a\xF0\x9F\x93", "a" + kFFFD},
        {"overlong slash", "\xC0\xAF", kFFFD + kFFFD},
        {"overlong three bytes", "\xE0\x80\xAF", kFFFD + kFFFD + kFFFD},
        {"surrogate", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
        {"above U+10FFFF", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
        {"Latin-1 text", "Ger\xE4t", "Ger" + kFFFD + "t"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeLossyUtf8(c.bytes), c.text) << c.name;
}

}  // namespace
}  // namespace ulvano
