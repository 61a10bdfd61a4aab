#include <gtest/gtest.h>

#include <string>

#include "Platform/X11/X11TextProperty.h"

using namespace ulvano;

namespace {

TEST(X11TextProperty, EachEncodingIsReadAsItsTypeSays) {
    struct Case {
        X11TextEncoding encoding;
        std::string bytes;
        std::string text;
    } cases[] = {
        // STRING is Latin-1: every byte above 0x7F is one character of its own.
        {X11TextEncoding::string, "Caf\xE9 \xA9 \xFF", "Caf\xC3\xA9 \xC2\xA9 \xC3\xBF"},
        {X11TextEncoding::string, "a\tb\x1B[31m\x85", "a\tb\xEF\xBF\xBD[31m\xEF\xBF\xBD"},
        {X11TextEncoding::utf8String, "Build log \xE2\x80\x94 1", "Build log \xE2\x80\x94 1"},
        {X11TextEncoding::utf8String, "bad \xE2\x80 end", "bad \xEF\xBF\xBD end"},
        // What an xterm in a UTF-8 locale sets: a character no ISO 8859 set holds goes in a
        // UTF-8 segment.
        {X11TextEncoding::compoundText, "Build log \x1B%G\xE2\x80\x94\x1B%@ make", "Build log \xE2\x80\x94 make"},
        {X11TextEncoding::compoundText, "Caf\xE9", "Caf\xC3\xA9"},
        // Other right halves are designated first: Latin-2, Greek, Cyrillic.
        {X11TextEncoding::compoundText, "\x1B-B\xB3\xF3" "d\xBC", "\xC5\x82\xC3\xB3" "d\xC5\xBA"},
        {X11TextEncoding::compoundText, "\x1B-F\xE1\x1B-L\xD4\x1B-A\xE9", "\xCE\xB1\xD0\xB4\xC3\xA9"},
        // A double-byte set in GR (Japanese in JIS X 0208), then back to ASCII.
        {X11TextEncoding::compoundText, "\x1B$)B\xC6\xFC\xCB\xDC\x1B(B ok", "\xE6\x97\xA5\xE6\x9C\xAC ok"},
        // An extended segment names its encoding and counts its bytes.
        {X11TextEncoding::compoundText, "x\x1B%/1\x80\x89utf-8\x02\xE2\x82\xACy", "x\xE2\x82\xACy"},
        // Direction marks show nothing; a set not known here shows U+FFFD per character.
        {X11TextEncoding::compoundText, "\x9B" "1]ab\x9B]", "ab"},
        {X11TextEncoding::compoundText, "\x1B$)G\xC4\xA1\xC4\xA2.", "\xEF\xBF\xBD\xEF\xBF\xBD."},
        // A UTF-8 segment left open runs to the end; bytes in it that are not UTF-8 show U+FFFD.
        {X11TextEncoding::compoundText, "a\x1B%G\xC3\xA9\xFF", "a\xC3\xA9\xEF\xBF\xBD"},
        {X11TextEncoding::other, "ok \xC3\xA9 \xC3", "ok \xC3\xA9 \xEF\xBF\xBD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeX11Text(c.encoding, c.bytes), c.text) << static_cast<int>(c.encoding) << " " << c.bytes;
}

}  // namespace
