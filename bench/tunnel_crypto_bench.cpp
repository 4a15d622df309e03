// Sealing and opening of 1,100-byte tunnel packets per second, beside what
// OpenSSL's own AES-256-GCM and HMAC-SHA256 do with the same bytes on this
// machine (the floor under the tunnel's cost).
#include "TunnelPacket.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <vector>

namespace {

// The plaintext buffers hold 2 bytes more than this, 1,102 in all, while SetBytesProcessed counts
// the 1,100 payload bytes alone, so the byte rates of the three benchmarks compare directly.
constexpr unsigned kPayload = 1100;
const unsigned char kKey[32] = {7, 7, 7, 7, 1, 2, 3, 4};
const unsigned char kSalt[14] = {9, 9, 9};

void BM_TunnelSeal(benchmark::State& state)
{
    CORV_TunnelCrypto crypto;
    crypto.SetCryptoSessionKeys(1, kKey, 32, kSalt, 14, 0);
    std::vector<unsigned char> plain(kPayload + 2, 0x5A);
    std::vector<unsigned char> packet(kPayload + 100);
    unsigned len = 0;
    for (auto _ : state) {
        crypto.SealDataPacket(plain.data(), unsigned(plain.size()), packet.data(), unsigned(packet.size()), len);
        benchmark::DoNotOptimize(len);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * kPayload);
}

void BM_TunnelOpen(benchmark::State& state)
{
    // Both ends get the same key, salt and remaining arguments, so the receiver works with the
    // keys that the packet was sealed with.
    CORV_TunnelCrypto sender;
    sender.SetCryptoSessionKeys(1, kKey, 32, kSalt, 14, 0);
    CORV_TunnelCrypto receiver;
    receiver.SetCryptoSessionKeys(1, kKey, 32, kSalt, 14, 0);
    std::vector<unsigned char> plain(kPayload + 2, 0x5A);
    std::vector<unsigned char> packet(kPayload + 100);
    unsigned len = 0;
    // Sealed once before the timed loop, so that the measured time holds opening alone; each pass
    // is given this same packet.
    sender.SealDataPacket(plain.data(), unsigned(plain.size()), packet.data(), unsigned(packet.size()), len);
    CORV_TunnelPacket out(1284);
    for (auto _ : state)
        benchmark::DoNotOptimize(receiver.OpenPacket(packet.data(), len, out));
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * kPayload);
}

// The reference: one AES-256-GCM encryption of the 1,102-byte plaintext and
// one HMAC-SHA256 over the 1,138 signed bytes, with a reused context.
void BM_OpenSslGcmAndHmac(benchmark::State& state)
{
    // Fetched once outside the loop, so the passes do not pay for the algorithm lookup. The
    // fetched cipher is owned here and is freed after the context.
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::vector<unsigned char> plain(kPayload + 2, 0x5A);
    std::vector<unsigned char> out(kPayload + 100);
    unsigned char iv[16] = {};
    unsigned char mac[32];
    for (auto _ : state) {
        int n = 0;
        int f = 0;
        // Selects the cipher without key or IV, because GCM's IV length has to be changed from its
        // default of 12 bytes before the 16-byte IV is given in the second init call.
        EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 16, nullptr);
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, kKey, iv);
        EVP_EncryptUpdate(ctx, out.data() + 20, &n, plain.data(), int(plain.size()));
        EVP_EncryptFinal_ex(ctx, out.data() + 20 + n, &f);
        // The tag exists only after the final call, which adds no bytes in GCM. With n = 1,102 it
        // lands at offset 1,122 and ends at 1,138, the length that HMAC covers from the start of
        // the buffer.
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + 20 + n);
        unsigned macLen = 0;
        HMAC(EVP_sha256(), kKey, 16, out.data(), 20 + plain.size() + 16, mac, &macLen);
        benchmark::DoNotOptimize(mac[0]);
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * kPayload);
}

} // namespace

BENCHMARK(BM_TunnelSeal);
BENCHMARK(BM_TunnelOpen);
BENCHMARK(BM_OpenSslGcmAndHmac);
BENCHMARK_MAIN();
