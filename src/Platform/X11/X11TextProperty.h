#pragma once

#include <string>
#include <string_view>

namespace ulvano {

// The encodings a client may give a text property such as WM_NAME (its type).
enum class X11TextEncoding {
    string,        // STRING: Latin-1
    utf8String,    // UTF8_STRING
    compoundText,  // COMPOUND_TEXT: ISO 2022 segments, possibly in several character sets
    other,         // any other type: read as UTF-8
};

// The text of a property's bytes as UTF-8. What cannot be read (bytes that are not UTF-8 where
// UTF-8 is due, a character set that is not known here, control characters other than tab and
// newline) shows as U+FFFD; escape sequences never show.
std::string decodeX11Text(X11TextEncoding encoding, std::string_view bytes);

}  // namespace ulvano
