#include "Platform/Base/LossyUtf8.h"

namespace ulvano {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// How many bytes of a well-formed sequence start at `data` (0 when none does) and, through
// `consumed`, how many bytes the ill-formed part covers when none does.
std::size_t wellFormedLength(const std::uint8_t* data, std::size_t size, std::size_t& consumed) {
    const std::uint8_t lead = data[0];
    consumed = 1;
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= size) return 0;
        const std::uint8_t byte = data[i];
        const std::uint8_t min = i == 1 ? low : 0x80;
        const std::uint8_t max = i == 1 ? high : 0xBF;
        if (byte < min || byte > max) return 0;
        consumed = i + 1;
    }
    return length;
}

}  // namespace

std::string decodeLossyUtf8(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t consumed = 0;
        const std::size_t length = wellFormedLength(bytes.data() + i, bytes.size() - i, consumed);
        if (length > 0) {
            text.append(reinterpret_cast<const char*>(bytes.data() + i), length);
            i += length;
        } else {
            text.append(kReplacement);
            i += consumed;
        }
    }
    return text;
}

std::string decodeLossyUtf8(std::string_view bytes) {
    return decodeLossyUtf8(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                         bytes.size()));
}

}  // namespace ulvano
