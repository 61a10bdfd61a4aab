// Writes the KVLD seeds of kvld_parser_fuzz into the current folder with the protocol's own
// builders (scripts/make-fuzz-seeds.sh builds and runs it).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include "Core/Transport/AOA/AOAKVLDProtocol.h"
using namespace ulvano;
using K = AOAKVLDProtocol;
// An existing file of that name is truncated, so a second run replaces the seeds. The temporary
// stream closes at the end of the statement, which leaves the file complete on return.
static void save(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
int main() {
    const std::vector<std::uint8_t> nal = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF};
    // Sequence numbers run from 7 to 12 over the packets below, and the microsecond timestamps
    // advance by about 16,667, the pace of 60 packets a second.
    save("keyframe.bin", *K::makePacket(nal, 7, 1700000000000000ull, K::CodecType::h264, K::FrameType::keyFrame));
    save("hevc-pframe.bin", *K::makePacket(nal, 8, 1700000000016666ull, K::CodecType::h265, K::FrameType::pFrame));
    save("heartbeat.bin", K::makeHeartbeatPacket(9, 1700000000033333ull));
    save("caps-query.bin", K::makeCapsQueryPacket(10, 1700000000050000ull));
    const std::string caps = R"({"width":1080,"height":2400,"codecs":["h264","h265"]})";
    save("capabilities.bin", *K::makePacket(std::vector<std::uint8_t>(caps.begin(), caps.end()), 11,
                                            1700000000066666ull, K::CodecType::h264, K::FrameType::capabilities));
    const std::vector<std::uint8_t> command = {rawValue(K::ControlCommand::seekForward), 10};
    save("control.bin", *K::makePacket(command, 12, 1700000000083333ull, K::CodecType::h264, K::FrameType::control));
    // A touch behind the 11-byte device header: magic, type 2, two bytes, length 21.
    std::vector<std::uint8_t> touch = {'M', 'Q', 'R', 'V', 2, 0, 0, 0, 0, 0, 21, 1};
    const float values[5] = {0.25f, 0.5f, 0, 0, 1};
    // Each float goes out as its IEEE bits, highest byte first: 0.25f is 0x3E800000 and becomes 3E
    // 80 00 00. Five of them make 20 bytes, which with the 1 before them fill the length of 21
    // given in the header.
    for (float v : values) { std::uint32_t b; std::memcpy(&b, &v, 4); for (int s = 24; s >= 0; s -= 8) touch.push_back(b >> s); }
    save("touch-11.bin", touch);
}
