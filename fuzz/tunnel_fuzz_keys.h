// The session keys of the tunnel packet fuzzer. tools/tunnel_fuzz_seeds seals
// the fuzzer's seed packets with the same keys, so that the seeds pass the
// authentication check and the fuzzer reaches the decryption behind it.
#pragma once

#include "TunnelPacket.h"

namespace tunnel_fuzz {

inline constexpr unsigned char kKey[32] = {1, 2, 3};
inline constexpr unsigned char kSalt[14] = {4, 5, 6};

// Key 0, then key 1 with a new derivation every 16 packets.
inline void SetKeys(CORV_TunnelCrypto& crypto)
{
    crypto.SetCryptoSessionKeys(0, kKey, 32, kSalt, 14, 0);
    crypto.SetCryptoSessionKeys(1, kKey, 32, kSalt, 14, 16);
}

} // namespace tunnel_fuzz
