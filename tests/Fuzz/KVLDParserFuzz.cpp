// Feeds arbitrary bytes to the parsers of what an accessory device sends: the KVLD header
// and its payload cut, and the touch payload of the frame-packet form.
#include <cstddef>
#include <cstdint>
#include <span>

#include "Core/Transport/AOA/AOAKVLDProtocol.h"
#include "Core/Transport/Network/PacketFraming.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ulvano;
    const std::span<const std::uint8_t> bytes(data, size);

    if (auto header = AOAKVLDProtocol::parseHeader(bytes)) {
        const auto payload = AOAKVLDProtocol::payload(*header, bytes);
        if (payload.size() > header->payloadLen || payload.size() + 24 > size) __builtin_trap();
        // A packet rebuilt from the parsed fields parses to the same fields.
        if (auto rebuilt = AOAKVLDProtocol::makePacket(payload, header->seq, header->sendTimestampUs,
                                                       header->codecType, header->frameType)) {
            auto again = AOAKVLDProtocol::parseHeader(*rebuilt);
            if (!again || again->seq != header->seq || again->payloadLen != payload.size()) __builtin_trap();
        }
    }
    if (size >= 11) PacketFraming::parseTouchEvent(bytes.subspan(11), "fuzz");
    PacketFraming::parseTouchEvent(bytes, "fuzz");
    return 0;
}
