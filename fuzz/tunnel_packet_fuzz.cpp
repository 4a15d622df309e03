// Received tunnel packets and TCP frames come from the network: opening one
// must never read or write outside the packet, whatever its bytes. Every
// input meets new session keys (those of tunnel_fuzz_keys.h), so that a
// crash file reproduces on its own.
#include "TunnelPacket.h"
#include "tunnel_fuzz_keys.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CORV_TunnelCrypto crypto;
    tunnel_fuzz::SetKeys(crypto);
    if (size > 1216)
        size = 1216;
    std::vector<unsigned char> packet(data, data + size);
    CORV_TunnelPacket out(size % 3 == 0 ? 0 : 1284);
    crypto.OpenPacket(packet.data(), unsigned(packet.size()), out);
    unsigned char view[64];
    CORV_TunnelPacket small(view, sizeof view, 0);
    crypto.OpenPacket(packet.data(), unsigned(packet.size()), small);
    return 0;
}
