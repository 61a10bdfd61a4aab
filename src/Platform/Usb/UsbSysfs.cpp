/*
 * Builds the sysfs name of a USB device from its bus and port numbers and reads short text
 * attributes stored under that name. The text passes a size limit, a strict UTF-8 check and
 * trimming, and failing any of them gives an absent value instead of an error.
 */
#include "Platform/Usb/UsbSysfs.h"

#include <cstdio>
#include <fstream>
#include <utility>

namespace ulvano {
namespace {

// A USB string descriptor holds at most 126 UTF-16 units, at most 3 UTF-8 bytes each.
constexpr std::size_t maxAttributeBytes = 512;

bool isUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t minimum = 0;
        std::uint32_t codePoint = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            // The lead byte gives the number of continuation bytes, the smallest code point
            // allowed at that length and the top payload bits. C3 A9 starts with 3 and ends as (3
            // << 6) | 0x29 = 0xE9.
            extra = 1, minimum = 0x80, codePoint = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, minimum = 0x800, codePoint = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, minimum = 0x10000, codePoint = lead & 0x07;
        } else {
            return false;
        }
        if (text.size() - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past the end of Unicode
        // and surrogates.
        if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

UsbSysfs::UsbSysfs(std::filesystem::path root) : root_(std::move(root)) {}

std::string UsbSysfs::deviceName(std::uint8_t busNumber, std::span<const std::uint8_t> portNumbers) {
    char part[8];
    if (portNumbers.empty()) {
        std::snprintf(part, sizeof part, "usb%u", static_cast<unsigned>(busNumber));
        return part;
    }
    std::snprintf(part, sizeof part, "%u-", static_cast<unsigned>(busNumber));
    std::string name = part;
    for (std::size_t i = 0; i < portNumbers.size(); ++i) {
        std::snprintf(part, sizeof part, i == 0 ? "%u" : ".%u", static_cast<unsigned>(portNumbers[i]));
        name += part;
    }
    return name;
}

std::optional<std::string> UsbSysfs::readText(const std::string& deviceName, const char* attribute) const {
    std::ifstream file(root_ / deviceName / attribute, std::ios::binary);
    if (!file) return std::nullopt;
    // One byte more than the limit, so that reading 513 bytes shows the file is too long while
    // exactly 512 still passes.
    std::string raw(maxAttributeBytes + 1, '\0');
    file.read(raw.data(), static_cast<std::streamsize>(raw.size()));
    // A short read sets the stream's fail bit, which is normal here; gcount() has the real length.
    raw.resize(static_cast<std::size_t>(file.gcount()));
    if (raw.size() > maxAttributeBytes) return std::nullopt;
    return trimmedText(raw);
}

std::optional<std::string> UsbSysfs::trimmedText(std::string_view raw) {
    if (!isUtf8(raw)) return std::nullopt;
    while (!raw.empty() && isBlank(raw.front())) raw.remove_prefix(1);
    while (!raw.empty() && isBlank(raw.back())) raw.remove_suffix(1);
    if (raw.empty()) return std::nullopt;
    return std::string(raw);
}

}  // namespace ulvano
