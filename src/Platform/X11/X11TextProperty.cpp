#include "Platform/X11/X11TextProperty.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "Platform/Base/LossyUtf8.h"

namespace ulvano {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kCsi = 0x9B;

void appendCodePoint(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Tab and newline are the only control characters a text property may carry.
bool isForbiddenControl(unsigned char byte) {
    return (byte < 0x20 && byte != '\t' && byte != '\n') || (byte >= 0x7F && byte < 0xA0);
}

std::string decodeLatin1(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        if (isForbiddenControl(byte)) out.append(kReplacement);
        else appendCodePoint(out, byte);
    }
    return out;
}

// A character set designated into GL or GR: plain ASCII, one that iconv reads from its GR
// (high-bit) form, or one not known here, whose characters show as U+FFFD.
struct Charset {
    enum class Kind { ascii, iconv, unknown } kind = Kind::ascii;
    const char* iconvName = nullptr;
    std::size_t bytesPerChar = 1;
};

constexpr Charset kAscii{};
constexpr Charset kLatin1Right{Charset::Kind::iconv, "ISO-8859-1", 1};

// Final bytes of the ISO 2022 designations of 96-character sets.
Charset ninetySixSet(unsigned char final) {
    struct Entry {
        unsigned char final;
        const char* name;
    };
    static constexpr Entry kSets[] = {
        {'A', "ISO-8859-1"},  {'B', "ISO-8859-2"},  {'C', "ISO-8859-3"}, {'D', "ISO-8859-4"},
        {'F', "ISO-8859-7"},  {'G', "ISO-8859-6"},  {'H', "ISO-8859-8"}, {'L', "ISO-8859-5"},
        {'M', "ISO-8859-9"},  {'T', "TIS-620"},     {'V', "ISO-8859-10"}, {'Y', "ISO-8859-13"},
        {'_', "ISO-8859-14"}, {'b', "ISO-8859-15"}, {'f', "ISO-8859-16"},
    };
    for (const auto& set : kSets)
        if (set.final == final) return {Charset::Kind::iconv, set.name, 1};
    return {Charset::Kind::unknown, nullptr, 1};
}

// 94x94 sets, read in their EUC form.
Charset doubleByteSet(unsigned char final) {
    switch (final) {
    case 'A': return {Charset::Kind::iconv, "EUC-CN", 2};
    case 'B': return {Charset::Kind::iconv, "EUC-JP", 2};
    case 'C': return {Charset::Kind::iconv, "EUC-KR", 2};
    default: return {Charset::Kind::unknown, nullptr, 2};
    }
}

class Converter {
public:
    explicit Converter(const char* from) : handle_(iconv_open("UTF-8", from)) {}
    ~Converter() {
        if (ok()) iconv_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

    // Converts `bytes`; a character that cannot be read becomes U+FFFD and costs
    // `bytesPerChar` bytes.
    void append(std::string& out, std::string_view bytes, std::size_t bytesPerChar) {
        std::vector<char> input(bytes.begin(), bytes.end());
        char* in = input.data();
        std::size_t inLeft = input.size();
        char buffer[256];
        while (inLeft > 0) {
            char* outPtr = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t result = iconv(handle_, &in, &inLeft, &outPtr, &outLeft);
            out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
            if (result != static_cast<std::size_t>(-1)) break;
            if (errno == E2BIG) continue;
            // EILSEQ or a character cut short (EINVAL): one replacement, then on.
            out.append(kReplacement);
            const std::size_t skip = std::min(bytesPerChar, inLeft);
            in += skip;
            inLeft -= skip;
            iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        }
    }

private:
    iconv_t handle_;
};

void appendReplacements(std::string& out, std::size_t byteCount, std::size_t bytesPerChar) {
    for (std::size_t i = 0; i < byteCount; i += bytesPerChar) out.append(kReplacement);
}

// A run of bytes in one of GL (`high` false) or GR, in the set designated there.
void appendRun(std::string& out, std::string_view run, const Charset& charset, bool high) {
    if (charset.kind == Charset::Kind::ascii) {
        if (high) appendReplacements(out, run.size(), 1);  // ASCII has no right half
        else out.append(run);
        return;
    }
    if (charset.kind == Charset::Kind::unknown) {
        appendReplacements(out, run.size(), charset.bytesPerChar);
        return;
    }
    // iconv reads the GR form: a set invoked into GL gets its high bits set.
    std::string grForm(run);
    if (!high)
        for (char& byte : grForm) byte = static_cast<char>(static_cast<unsigned char>(byte) | 0x80);
    Converter converter(charset.iconvName);
    if (!converter.ok()) appendReplacements(out, run.size(), charset.bytesPerChar);
    else converter.append(out, grForm, charset.bytesPerChar);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// An extended segment: the name of its encoding, STX, then its bytes.
void appendExtendedSegment(std::string& out, std::string_view segment) {
    const std::size_t stx = segment.find('\x02');
    if (stx == std::string_view::npos) {
        out.append(kReplacement);
        return;
    }
    const std::string_view name = segment.substr(0, stx);
    const std::string_view text = segment.substr(stx + 1);
    if (equalsIgnoringCase(name, "utf-8") || equalsIgnoringCase(name, "iso10646-1")) {
        out.append(decodeLossyUtf8(text));
    } else if (equalsIgnoringCase(name, "iso8859-1")) {
        out.append(decodeLatin1(text));
    } else {
        out.append(kReplacement);  // an encoding of its own (big5-0 and the like)
    }
}

// Compound text as the ICCCM defines it: GL starts as ASCII and GR as the right half of
// Latin-1; escape sequences designate other sets into either, or open a UTF-8 segment
// (ESC % G ... ESC % @) or an extended segment with its length (ESC % / n M L).
std::string decodeCompoundText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    Charset gl = kAscii;
    Charset gr = kLatin1Right;
    const auto at = [&](std::size_t i) -> int {
        return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : -1;
    };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        if (byte == kEsc) {
            const int first = at(i + 1);
            const int second = at(i + 2);
            if (first == '%' && second == 'G') {
                const std::size_t begin = i + 3;
                std::size_t end = bytes.find("\x1B%@", begin);
                if (end == std::string_view::npos) end = bytes.size();
                out.append(decodeLossyUtf8(bytes.substr(begin, end - begin)));
                i = std::min(bytes.size(), end + 3);
                continue;
            }
            if (first == '%' && second == '/' && at(i + 3) >= '0' && at(i + 3) <= '4' && at(i + 4) >= 0x80 &&
                at(i + 5) >= 0x80) {
                const std::size_t length =
                    static_cast<std::size_t>(at(i + 4) - 0x80) * 128 + static_cast<std::size_t>(at(i + 5) - 0x80);
                const std::size_t begin = i + 6;
                const std::size_t end = std::min(bytes.size(), begin + length);
                appendExtendedSegment(out, bytes.substr(begin, end - begin));
                i = end;
                continue;
            }
            if ((first == '(' || first == ')') && second >= 0x30 && second <= 0x7E) {
                // 94-character sets: ASCII and its JIS-Roman twin are read as ASCII.
                const Charset set = (second == 'B' || second == 'J') ? kAscii : Charset{Charset::Kind::unknown, nullptr, 1};
                (first == '(' ? gl : gr) = set;
                i += 3;
                continue;
            }
            if (first == '-' && second >= 0x30 && second <= 0x7E) {
                gr = ninetySixSet(static_cast<unsigned char>(second));
                i += 3;
                continue;
            }
            if (first == '$' && (second == '(' || second == ')') && at(i + 3) >= 0x30 && at(i + 3) <= 0x7E) {
                (second == '(' ? gl : gr) = doubleByteSet(static_cast<unsigned char>(at(i + 3)));
                i += 4;
                continue;
            }
            // Any other escape sequence: intermediates, then its final byte; it shows nothing.
            ++i;
            while (i < bytes.size() && at(i) >= 0x20 && at(i) <= 0x2F) ++i;
            if (i < bytes.size() && at(i) >= 0x30 && at(i) <= 0x7E) ++i;
            continue;
        }
        if (byte == kCsi) {
            // Direction marks (CSI 1 ], CSI 2 ], CSI ]) and the like: nothing to show.
            ++i;
            while (i < bytes.size() && at(i) >= 0x20 && at(i) <= 0x3F) ++i;
            if (i < bytes.size() && at(i) >= 0x40 && at(i) <= 0x7E) ++i;
            continue;
        }
        if (isForbiddenControl(byte)) {
            out.append(kReplacement);
            ++i;
            continue;
        }
        if (byte == '\t' || byte == '\n' || byte == ' ') {
            out.push_back(static_cast<char>(byte));
            ++i;
            continue;
        }
        const bool high = byte >= 0xA0;
        std::size_t end = i;
        while (end < bytes.size()) {
            const unsigned char next = static_cast<unsigned char>(bytes[end]);
            if (high ? next < 0xA0 : (next <= 0x20 || next >= 0x7F)) break;
            ++end;
        }
        appendRun(out, bytes.substr(i, end - i), high ? gr : gl, high);
        i = end;
    }
    return out;
}

}  // namespace

std::string decodeX11Text(X11TextEncoding encoding, std::string_view bytes) {
    switch (encoding) {
    case X11TextEncoding::string: return decodeLatin1(bytes);
    case X11TextEncoding::compoundText: return decodeCompoundText(bytes);
    case X11TextEncoding::utf8String:
    case X11TextEncoding::other: break;
    }
    return decodeLossyUtf8(bytes);
}

}  // namespace ulvano
