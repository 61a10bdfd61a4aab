/*
 * Turns text received from a device into something that fits on one log line. The input first goes
 * through a lossy UTF-8 decode, so the loop after it can step from character to character by lead
 * byte alone. Each character is either copied or replaced by a visible escape, and the byte limit
 * is applied to that output.
 */
#include "Features/StreamControl/ViewModels/DeviceText.h"

#include <cstdio>

#include "Platform/Base/LossyUtf8.h"

namespace ulvano {
namespace {

// Length of the UTF-8 sequence starting with `lead` (well-formed input).
std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    return 4;
}

char32_t decode(std::string_view sequence) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
    switch (sequence.size()) {
        case 1: return byte(0);
        case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        // Each continuation byte adds six bits: E2 80 AE gives 0x202E, a direction override that
        // needsEscape catches.
        case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        default:
            return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

bool needsEscape(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F;
}

std::string escape(char32_t c) {
    switch (c) {
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '\t': return "\\t";
        default: break;
    }
    char text[16];
    std::snprintf(text, sizeof text, "\\u{%X}", static_cast<unsigned>(c));
    return text;
}

}  // namespace

std::string escapedDeviceText(std::string_view text, std::size_t limit) {
    const std::string clean = decodeLossyUtf8(text);
    std::string out;
    out.reserve(std::min(clean.size(), limit) + 4);
    for (std::size_t i = 0; i < clean.size();) {
        // Clamping to the bytes left keeps the view inside the string even if a lead byte promises
        // more than follows.
        const std::size_t length = std::min(sequenceLength(static_cast<unsigned char>(clean[i])), clean.size() - i);
        const std::string_view sequence(clean.data() + i, length);
        const char32_t c = decode(sequence);
        const std::string piece = needsEscape(c) ? escape(c) : std::string(sequence);
        // The limit counts escaped bytes and a piece goes in whole or not at all: "abc" plus a
        // newline at limit 4 would need 5 bytes and gives "abc…". The mark itself comes on top of
        // the limit.
        if (out.size() + piece.size() > limit) {
            out += "…";
            return out;
        }
        out += piece;
        i += length;
    }
    return out;
}

std::optional<std::string> capabilitiesLogText(std::span<const std::uint8_t> document, std::size_t limit) {
    const std::string_view raw(reinterpret_cast<const char*>(document.data()), document.size());
    // The lossy decode changes only ill-formed input, so any difference means the bytes were not
    // UTF-8.
    if (decodeLossyUtf8(raw) != raw) return std::nullopt;
    return escapedDeviceText(raw, limit);
}

}  // namespace ulvano
