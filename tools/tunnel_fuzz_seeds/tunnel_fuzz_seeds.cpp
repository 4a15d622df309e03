// Writes seed packets for the tunnel packet fuzzer into a folder: data packets
// sealed with the fuzzer's keys (payloads of several sizes, and a run that
// crosses a key derivation) and a keep-alive.
// Usage: tunnel_fuzz_seeds <folder>
#include "ORV_ByteOrder.h"
#include "TunnelPacket.h"
#include "tunnel_fuzz_keys.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Counters start from fixed bytes, so that the seeds are the same every run.
bool FixedRandom(unsigned char* buf, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        buf[i] = static_cast<unsigned char>(0x10 + i);
    return true;
}

bool WriteSeed(const std::string& folder, const std::string& name, const std::vector<unsigned char>& bytes)
{
    const std::string path = folder + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

std::vector<unsigned char> Seal(CORV_TunnelCrypto& crypto, unsigned short port, size_t payloadSize)
{
    std::vector<unsigned char> plain(2 + payloadSize);
    orv::bytes::StoreBE16(plain.data(), port);
    for (size_t i = 0; i < payloadSize; ++i)
        plain[2 + i] = static_cast<unsigned char>(i * 7 + 1);
    std::vector<unsigned char> packet(plain.size() + orv::tunnel::kDataOverhead);
    unsigned length = 0;
    if (crypto.SealDataPacket(plain.data(), unsigned(plain.size()), packet.data(), unsigned(packet.size()), length) != 0)
        return {};
    packet.resize(length);
    return packet;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    CORV_TunnelCrypto crypto(FixedRandom);
    tunnel_fuzz::SetKeys(crypto);
    crypto.SetSourceTag(0x0102030405060708ULL);
    bool ok = true;
    // Packets 0 to 19 cross a derivation (every 16); some are kept as seeds.
    for (int i = 0; i < 20; ++i) {
        const size_t sizes[] = {0, 1, 63, 64, 300, 1146};
        const size_t size = sizes[i % 6];
        const auto packet = Seal(crypto, static_cast<unsigned short>(5000 + i), size);
        if (packet.empty()) {
            std::fprintf(stderr, "sealing packet %d failed\n", i);
            return 1;
        }
        if (i < 6 || i == 17)
            ok = WriteSeed(folder, "data_" + std::to_string(i) + "_" + std::to_string(size), packet) && ok;
    }
    std::vector<unsigned char> keepAlive(64);
    const unsigned char hello[] = {'p', 'i', 'n', 'g'};
    keepAlive.resize(orv::tunnel::BuildKeepAlive(keepAlive.data(), unsigned(keepAlive.size()), 0x0102030405060708ULL,
                                                 hello, sizeof hello));
    ok = WriteSeed(folder, "keep_alive", keepAlive) && ok;
    return ok ? 0 : 1;
}
