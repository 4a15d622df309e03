// Received tunnel packets and TCP frames come from the network: opening one
// must never read or write outside the packet, whatever its bytes.
#include "TunnelPacket.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const unsigned char key[32] = {1, 2, 3};
    static const unsigned char salt[14] = {4, 5, 6};
    static CORV_TunnelCrypto* crypto = [] {
        auto* c = new CORV_TunnelCrypto();
        c->SetCryptoSessionKeys(0, key, 32, salt, 14, 0);
        c->SetCryptoSessionKeys(1, key, 32, salt, 14, 16);
        return c;
    }();
    if (size > 1216)
        size = 1216;
    std::vector<unsigned char> packet(data, data + size);
    CORV_TunnelPacket out(size % 3 == 0 ? 0 : 1284);
    crypto->OpenPacket(packet.data(), unsigned(packet.size()), out);
    unsigned char view[64];
    CORV_TunnelPacket small(view, sizeof view, 0);
    crypto->OpenPacket(packet.data(), unsigned(packet.size()), small);
    return 0;
}
