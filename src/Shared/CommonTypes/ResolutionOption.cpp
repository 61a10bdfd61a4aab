/*
 * Converts picture sizes between numbers, stored text and display labels. Parsing strips spaces,
 * splits at a separator and reads two signed decimals, and JSON decoding wraps that parser and
 * throws when it gives no value. Presets and device options go through the same constructor but
 * carry names with a ratio label, while a parsed size is named by its dimensions alone.
 */
#include "Shared/CommonTypes/ResolutionOption.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Shared/CommonTypes/ConnectedDeviceItem.h"
#include "Shared/CommonTypes/JsonDecoding.h"

namespace ulvano {
namespace {

constexpr std::string_view kTimes = "\xC3\x97";  // U+00D7 MULTIPLICATION SIGN
constexpr std::string_view kMiddleDot = "\xC2\xB7";  // U+00B7 MIDDLE DOT

std::string decimal(std::int64_t value) { return std::to_string(value); }

std::string sizeText(std::int64_t width, std::int64_t height) {
    return decimal(width) + " " + std::string(kTimes) + " " + decimal(height);
}

// Pieces of `text` between occurrences of `separator`, empty pieces dropped.
std::vector<std::string_view> splitDroppingEmpty(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        const std::string_view piece = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (!piece.empty()) pieces.push_back(piece);
        if (at == std::string_view::npos) break;
        // Advances by the separator's full length, since the multiplication sign takes two bytes
        // in UTF-8.
        start = at + separator.size();
    }
    return pieces;
}

// An optional sign, then one or more decimal digits and nothing else, within 64 bits.
std::optional<std::int64_t> parseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    // The negative range reaches one further than the positive one, so the limit depends on the
    // sign.
    const std::uint64_t limit = negative ? std::uint64_t(INT64_MAX) + 1 : std::uint64_t(INT64_MAX);
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Tests before multiplying, so the magnitude never passes the limit. For a positive number
        // at 922337203685477580, a next digit of 7 is accepted and 8 is refused.
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // The lowest value is returned directly because its magnitude has no positive signed
    // counterpart to negate.
    if (negative) return magnitude == std::uint64_t(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

// Demands exactly two pieces, so "1920" and "1x2x3" give no value. Signs are accepted: "-5x10"
// yields a width of -5.
std::optional<ResolutionOption> fromPieces(const std::vector<std::string_view>& pieces) {
    if (pieces.size() != 2) return std::nullopt;
    const auto width = parseDecimal(pieces[0]);
    const auto height = parseDecimal(pieces[1]);
    if (!width || !height) return std::nullopt;
    return ResolutionOption(std::nullopt, sizeText(*width, *height), *width, *height);
}

// Euclid's algorithm; 1024 and 600 step through 424, 176, 72, 32 and 8 to give 8. The caller
// passes positive sides only, so the result is at least 1 and can be divided by.
std::int64_t gcd(std::int64_t a, std::int64_t b) {
    while (b != 0) {
        const std::int64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

}  // namespace

// The default id joins the numbers with a plain letter x, as in "1920x1080", unlike rawValue,
// which uses the multiplication sign with spaces.
ResolutionOption::ResolutionOption(std::optional<std::string> id, std::string name, std::int64_t width,
                                   std::int64_t height, bool isDeviceSpecific, std::optional<std::string> deviceIcon)
    : id_(id ? std::move(*id) : decimal(width) + "x" + decimal(height)),
      name_(std::move(name)),
      width_(width),
      height_(height),
      isDeviceSpecific_(isDeviceSpecific),
      deviceIcon_(std::move(deviceIcon)) {}

std::string ResolutionOption::rawValue() const { return sizeText(width_, height_); }

std::optional<ResolutionOption> ResolutionOption::fromRawValue(std::string_view text) {
    std::string compact;
    compact.reserve(text.size());
    for (const char c : text)
        if (c != ' ') compact.push_back(c);
    // The sign's bytes are not digits, so a text that contains it and fails here also fails the
    // split at "x" below.
    if (compact.find(kTimes) != std::string::npos)
        if (auto option = fromPieces(splitDroppingEmpty(compact, kTimes))) return option;
    return fromPieces(splitDroppingEmpty(compact, "x"));
}

std::string ResolutionOption::computeAspectRatio(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) return decimal(width) + ":" + decimal(height);
    const double r = static_cast<double>(width) / static_cast<double>(height);
    static constexpr std::pair<double, const char*> kNamed[] = {
        {16.0 / 9.0, "16:9"}, {1.6, "16:10"}, {4.0 / 3.0, "4:3"},
        {1.5, "3:2"},         {19.5 / 9.0, "19.5:9"}, {20.0 / 9.0, "20:9"},
    };
    // The closest named ratios, 19.5:9 and 20:9, lie about 0.056 apart, so the 0.02 windows do not
    // overlap and the table's order does not matter.
    for (const auto& [ratio, label] : kNamed)
        if (std::fabs(r - ratio) < 0.02) return label;
    const std::int64_t g = gcd(width, height);
    const std::int64_t a = width / g;
    const std::int64_t b = height / g;
    // Named ratios are all above 1, so portrait sizes end up here or below: 1080 by 2400 reduces
    // to "9:20", while 1290 by 2796 reduces to 215 and 466 and becomes "0.46:1".
    if (a < 30 && b < 30) return decimal(a) + ":" + decimal(b);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f:1", r);
    return buffer;
}

// Each preset is built on its first call and lives until the program ends, so the returned
// reference stays valid. The ratio is joined to the name at compile time and must be a string
// literal; it is not computed, so 1024 by 600 reads "17:10" where computeAspectRatio would give
// "1.71:1".
#define ULVANO_PRESET(member, w, h, ratio)                                                         \
    const ResolutionOption& ResolutionOption::member() {                                           \
        static const ResolutionOption option(std::nullopt, sizeText(w, h) + " (" ratio ")", w, h); \
        return option;                                                                             \
    }
ULVANO_PRESET(uhd4k, 3840, 2160, "16:9")
ULVANO_PRESET(qhd1440p, 2560, 1440, "16:9")
ULVANO_PRESET(fhd1080p, 1920, 1080, "16:9")
ULVANO_PRESET(hd720p, 1280, 720, "16:9")
ULVANO_PRESET(wsvga600p, 1024, 600, "17:10")
ULVANO_PRESET(wvga480p, 800, 480, "5:3")
#undef ULVANO_PRESET

const std::vector<ResolutionOption>& ResolutionOption::standardPresets() {
    static const std::vector<ResolutionOption> presets{uhd4k(), qhd1440p(), fhd1080p(),
                                                       hd720p(), wsvga600p(), wvga480p()};
    return presets;
}

std::optional<ResolutionOption> matchingResolutionOption(const ConnectedDeviceItem& device) {
    const auto w = device.nativeWidth();
    const auto h = device.nativeHeight();
    // Presence is tested before the values are read.
    if (!w || !h || *w < 1 || *h < 1) return std::nullopt;
    // A device with id "ab" and a 2400 by 1080 screen gets "device_ab_2400x1080". The prefix sets
    // the id apart from a preset's, yet the two options still compare equal when their sizes
    // match.
    std::string id = "device_" + device.id() + "_" + decimal(*w) + "x" + decimal(*h);
    std::string name = device.name() + " " + std::string(kMiddleDot) + " " + sizeText(*w, *h) + " (" +
                       ResolutionOption::computeAspectRatio(*w, *h) + ")";
    return ResolutionOption(std::move(id), std::move(name), *w, *h, true, std::string(iconName(device.platform())));
}

// Only the size is stored: a device option read back has the default id, a plain name, no icon and
// isDeviceSpecific false.
void to_json(nlohmann::json& json, const ResolutionOption& option) { json = option.rawValue(); }

}  // namespace ulvano

// Returns the value instead of filling a reference because ResolutionOption has no default
// constructor.
ulvano::ResolutionOption nlohmann::adl_serializer<ulvano::ResolutionOption>::from_json(const nlohmann::json& json) {
    using namespace ulvano;
    const std::string text = decodeString(json, "ResolutionOption");
    auto option = ResolutionOption::fromRawValue(text);
    if (!option)
        throwDecodingError(DecodingErrorCode::dataCorrupted,
                           "Cannot initialize ResolutionOption from invalid value \"" + text + "\"");
    return *option;
}
