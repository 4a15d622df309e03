/*
 * Builds and opens the tunnel's packets and keeps the buffers, keys and counter this needs. To
 * send, SealDataPacket encrypts port and payload with AES-256-GCM, puts a readable header in front
 * and an HMAC over both behind. OpenPacket checks the HMAC first, then decrypts into a
 * CORV_TunnelPacket. Both directions derive their working keys from one list of session keys, and
 * again when the packet counter enters a new rate period. The derived keys, contexts and counter
 * are shared between calls, so sealing and decrypting run under m_cryptoLock. With encryption off,
 * the same two calls use a clear form.
 */
#include "TunnelPacket.h"

#include "ORV_ByteOrder.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

using namespace orv::tunnel;
namespace bytes = orv::bytes;

namespace {

long long NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool OpenSslRandom(unsigned char* buf, size_t n)
{
    return RAND_bytes(buf, int(n)) == 1;
}

// The cipher is fetched once: an implicit fetch on every initialisation costs
// more than the encryption of a media packet.
const EVP_CIPHER* AesGcm()
{
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return cipher;
}

EVP_MAC* HmacAlgorithm()
{
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}

// Sets up ctx for AES-256-GCM with a 16-byte IV, then key and IV.
bool InitGcm(EVP_CIPHER_CTX* ctx, bool encrypt, const unsigned char* key, const unsigned char* iv)
{
    const EVP_CIPHER* cipher = AesGcm();
    if (!cipher)
        return false;
    if (EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1)
        return false;
    // The cipher has to be chosen before its IV length can be set, and the length, 12 bytes by
    // default for GCM, before the IV is given; that is why the initialisation takes two calls.
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 16, nullptr) != 1)
        return false;
    return EVP_CipherInit_ex(ctx, nullptr, nullptr, key, iv, encrypt ? 1 : 0) == 1;
}

// The AES-256 key of packet encryption: the 16 derived bytes, then zeros.
void PacketKey(const ORV_SSLKeys& derived, unsigned char key[32])
{
    std::memset(key, 0, 32);
    std::memcpy(key, derived.cipherKey, 16);
}

unsigned char* AlignedAlloc(unsigned int n)
{
    // aligned_alloc wants a size that is a multiple of the alignment: 65 bytes become 128, 64 stay
    // 64.
    const size_t rounded = (size_t(n) + 63) / 64 * 64;
    return static_cast<unsigned char*>(std::aligned_alloc(64, rounded));
}

} // namespace

namespace orv::tunnel {

void WriteClearHeader(unsigned char* dst, unsigned char type, uint64_t sourceTag)
{
    // Zeroing the header leaves key id and counter at 0, which openClearDataPacket demands of a
    // clear data packet.
    std::memset(dst, 0, kHeaderSize);
    dst[0] = kVersion;
    dst[kOffType] = type;
    bytes::StoreLE64(dst + kOffTag, sourceTag);
}

unsigned BuildKeepAlive(unsigned char* dst, unsigned room, uint64_t sourceTag,
                        const unsigned char* payload, unsigned len)
{
    // The room is checked against the header first, so the subtraction after it cannot wrap; 0
    // means that nothing was written.
    if (!dst || room < kPlainHeaderSize || len > room - kPlainHeaderSize)
        return 0;
    WriteClearHeader(dst, kTypeKeepAlive, sourceTag);
    dst[kHeaderSize] = dst[kHeaderSize + 1] = 0; // port 0
    if (payload && len)
        std::memcpy(dst + kPlainHeaderSize, payload, len);
    else if (len)
        std::memset(dst + kPlainHeaderSize, 0, len);
    return kPlainHeaderSize + len;
}

} // namespace orv::tunnel

// ---------------------------------------------------------------------------
// CORV_TunnelPacket

CORV_TunnelPacket::CORV_TunnelPacket() = default;

CORV_TunnelPacket::CORV_TunnelPacket(unsigned int capacity)
{
    reallocate(capacity);
}

CORV_TunnelPacket::CORV_TunnelPacket(const unsigned char* data, unsigned int length, unsigned short port)
    : m_port(port), m_owns(false)
{
    // The packet is a view: it points at the caller's bytes, which must outlive it, and Write
    // changes them in place. Its capacity is their length, so it cannot grow.
    if (data && length) {
        m_data = const_cast<unsigned char*>(data);
        m_capacity = m_length = length;
    }
}

CORV_TunnelPacket::~CORV_TunnelPacket()
{
    if (m_owns)
        std::free(m_data);
}

bool CORV_TunnelPacket::reallocate(unsigned int n)
{
    // Only for a packet that owns its storage, as the old block is freed and its contents are
    // lost. The fields are reset before the allocation, so a failure leaves an empty packet.
    std::free(m_data);
    m_data = nullptr;
    m_capacity = 0;
    m_length = 0;
    m_type = kTypeData;
    if (n == 0)
        return true;
    m_data = AlignedAlloc(n);
    if (!m_data)
        return false;
    m_capacity = n;
    return true;
}

void CORV_TunnelPacket::EnsureAlloc(unsigned int n)
{
    if (m_owns && n != 0 && m_capacity < n)
        reallocate(n);
}

void CORV_TunnelPacket::Write(const unsigned char* data, unsigned int len, unsigned short port, unsigned char type)
{
    // A view that is too small is left untouched, port and type included.
    if (!m_owns) {
        if (len > m_capacity)
            return;
    } else if (len > m_capacity) {
        // Growing frees the old block before the copy below, so data must not point into this
        // packet when len exceeds its capacity.
        reallocate(len);
    }
    m_length = m_data ? len : 0;
    if (data && m_data && len)
        std::memmove(m_data, data, len);
    m_port = port;
    m_type = type;
}

void CORV_TunnelPacket::setLength(unsigned int n)
{
    if (!m_owns) {
        if (n <= m_capacity)
            m_length = n;
        return;
    }
    if (n > m_capacity && !reallocate(n))
        return;
    m_length = n;
}

CORV_TunnelPacket& CORV_TunnelPacket::operator<<(const CORV_TunnelPacket& other)
{
    if (&other == this)
        return *this;
    const unsigned int len = other.m_length;
    if (!m_owns) {
        if (len > m_capacity)
            return *this;
    } else if (m_capacity < len) {
        reallocate(len);
    }
    if (other.m_data && len && m_data)
        std::memcpy(m_data, other.m_data, len);
    // A packet whose storage could not be had copies nothing and keeps no
    // length that would promise bytes it does not hold.
    m_length = (m_data || !other.m_data) ? len : 0;
    m_port = other.m_port;
    m_type = other.m_type;
    return *this;
}

// ---------------------------------------------------------------------------
// CORV_PacketCipher

CORV_PacketCipher::~CORV_PacketCipher()
{
    EVP_CIPHER_CTX_free(m_gcm);
    EVP_MAC_CTX_free(m_mac);
}

bool CORV_PacketCipher::Rekey(const ORV_SSLKeys& derived, bool encrypt)
{
    // Not keyed until both the cipher and the MAC are set up, so a failure halfway leaves an
    // object that refuses all work. The contexts are made once and reused by later calls.
    m_keyed = false;
    m_encrypt = encrypt;
    if (!m_gcm)
        m_gcm = EVP_CIPHER_CTX_new();
    if (!m_mac && HmacAlgorithm())
        m_mac = EVP_MAC_CTX_new(HmacAlgorithm());
    if (!m_gcm || !m_mac)
        return false;
    unsigned char key[32];
    PacketKey(derived, key);
    // The IV of a packet is set before each use; a zero one stands in here.
    const unsigned char iv[16] = {};
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    const bool ok = InitGcm(m_gcm, encrypt, key, iv) && EVP_MAC_init(m_mac, derived.authKey, 16, params) == 1;
    OPENSSL_cleanse(key, sizeof key);
    m_keyed = ok;
    return ok;
}

bool CORV_PacketCipher::Encrypt(const unsigned char iv[16], const unsigned char* src, unsigned int len, unsigned char* dst)
{
    // dst needs len + kGcmTagSize bytes, as the tag goes right behind the ciphertext, which in GCM
    // is as long as the plaintext.
    int outLen = 0;
    int finalLen = 0;
    // A null cipher and key keep the context's key schedule; only the IV
    // changes.
    const bool ok = m_keyed && m_encrypt && EVP_EncryptInit_ex(m_gcm, nullptr, nullptr, nullptr, iv) == 1 &&
                    EVP_EncryptUpdate(m_gcm, dst, &outLen, src, int(len)) == 1 &&
                    EVP_EncryptFinal_ex(m_gcm, dst + outLen, &finalLen) == 1 &&
                    EVP_CIPHER_CTX_ctrl(m_gcm, EVP_CTRL_GCM_GET_TAG, kGcmTagSize, dst + len) == 1;
    if (!ok)
        m_keyed = false;
    return ok;
}

bool CORV_PacketCipher::Decrypt(const unsigned char iv[16], const unsigned char* src, unsigned int cipherLen, unsigned char* dst)
{
    int outLen = 0;
    const bool ready = m_keyed && !m_encrypt && EVP_DecryptInit_ex(m_gcm, nullptr, nullptr, nullptr, iv) == 1 &&
                       EVP_DecryptUpdate(m_gcm, dst, &outLen, src, int(cipherLen)) == 1 &&
                       EVP_CIPHER_CTX_ctrl(m_gcm, EVP_CTRL_GCM_SET_TAG, kGcmTagSize,
                                           const_cast<unsigned char*>(src + cipherLen)) == 1;
    // A failure of the context itself clears m_keyed, while a wrong tag below leaves it set;
    // sslDecrypt tells the two apart by this and returns -2 or 1.
    if (!ready) {
        m_keyed = false;
        OPENSSL_cleanse(dst, cipherLen);
        return false;
    }
    int finalLen = 0;
    if (EVP_DecryptFinal_ex(m_gcm, dst + outLen, &finalLen) != 1) {
        // A wrong tag leaves decrypted bytes behind; they must not be read.
        OPENSSL_cleanse(dst, cipherLen);
        return false;
    }
    return true;
}

bool CORV_PacketCipher::Mac(const unsigned char* data, size_t len, unsigned char* out)
{
    // Initialising without a key restarts the MAC under the key it holds.
    size_t outLen = 0;
    const bool ok = m_keyed && EVP_MAC_init(m_mac, nullptr, 0, nullptr) == 1 &&
                    EVP_MAC_update(m_mac, data, len) == 1 &&
                    EVP_MAC_final(m_mac, out, &outLen, kMacSize) == 1 && outLen == kMacSize;
    if (!ok)
        m_keyed = false;
    return ok;
}

// ---------------------------------------------------------------------------
// CORV_TunnelCrypto

CORV_TunnelCrypto::CORV_TunnelCrypto() : CORV_TunnelCrypto(OpenSslRandom) {}

CORV_TunnelCrypto::CORV_TunnelCrypto(RandomSource random) : m_random(random ? random : OpenSslRandom)
{
    // A failed seed does not end construction: sslEncrypt tries again before it encrypts a packet.
    seedCounter();
}

CORV_TunnelCrypto::~CORV_TunnelCrypto()
{
    while (m_keys) {
        // The link is read first because the cleanse wipes it along with the keys.
        ORV_SSLKeys* next = m_keys->next;
        OPENSSL_cleanse(m_keys, sizeof(*m_keys));
        delete m_keys;
        m_keys = next;
    }
    OPENSSL_cleanse(&m_sendDerived, sizeof(m_sendDerived));
    OPENSSL_cleanse(&m_recvDerived, sizeof(m_recvDerived));
}

// The counter starts at a random 48-bit value so that two transports under the
// same key and tag never share an IV. Without a random start there is no such
// guarantee, so encryption is refused until a seed can be had.
bool CORV_TunnelCrypto::seedCounter()
{
    unsigned char buf[6] = {};
    if (!m_random(buf, sizeof buf)) {
        m_counterSeeded = false;
        return false;
    }
    uint64_t start = 0;
    for (unsigned char b : buf)
        start = (start << 8) | b;
    m_counter = start;
    // Sending ends when the counter comes round to the value before its start, so that no value is
    // used twice under one key. A start of 5 gives a stop of 4, and a start of 0 gives 2^48 - 1.
    m_stop = (start - 1) & kCounterMask;
    m_counterSeeded = true;
    return true;
}

void CORV_TunnelCrypto::SetCryptoSessionKeys(unsigned int id, const unsigned char* key, int keyLen,
                                             const unsigned char* salt, int saltLen, unsigned int rate)
{
    std::lock_guard lock(m_cryptoLock);
    if (m_cryptoType != kCryptoAesGcmHmac)
        return;
    if (rate != 0)
        m_rate = rate;
    auto* record = new ORV_SSLKeys();
    record->id = id;
    // Lengths are brought into the range 0 to 64: -1 becomes 0 and 80 becomes 64.
    record->masterKeyLen = std::clamp(keyLen, 0, 64);
    record->masterSaltLen = std::clamp(saltLen, 0, 64);
    if (key)
        std::memcpy(record->masterKey, key, size_t(record->masterKeyLen));
    if (salt)
        std::memcpy(record->masterSalt, salt, size_t(record->masterSaltLen));
    // The first key serves at once. A later one goes to the end of the list, where the receive
    // side can find it by id right away, while sending changes keys only after the delay.
    if (!m_keys) {
        m_keys = record;
        return;
    }
    ORV_SSLKeys* last = m_keys;
    while (last->next)
        last = last->next;
    last->next = record;
    m_keySwitchTime = NowMs() + kKeySwitchDelayMs;
}

// SRTP-style key derivation (labels 0, 1, 2 at byte 7 of the salt) with the
// AES-256-GCM keystream standing in for AES-CM; only the low 8 bits of the
// derivation index take part.
bool CORV_TunnelCrypto::keyDerivation(const ORV_SSLKeys* master, unsigned long long index, ORV_SSLKeys* out) const
{
    if (!master || !out)
        return false;
    // With a rate of 1000, counters 2000 to 2999 all give r = 2 and so the same keys; a rate of 0
    // gives one set for the whole life of the master key.
    const unsigned long long r = m_rate ? index / m_rate : 0;
    unsigned char outputs[3][16] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return false;
    bool ok = true;
    for (int label = 0; label < 3 && ok; ++label) {
        unsigned char x[16];
        std::memcpy(x, master->masterSalt, 16);
        x[7] ^= uint8_t(label);
        x[0] ^= uint8_t(r);
        unsigned char iv[16] = {};
        // The first 14 bytes of x fill IV bytes 2 to 15, so the label lands in byte 9 and r in
        // byte 2. x is also the input that gets encrypted, so each output is the keystream XORed
        // with x; a peer has to do the same to get equal keys.
        std::memcpy(iv + 2, x, 14);
        const int len = label == 2 ? 14 : 16;
        int outLen = 0;
        unsigned char finalBlock[16];
        int finalLen = 0;
        ok = InitGcm(ctx, true, master->masterKey, iv) &&
             EVP_EncryptUpdate(ctx, outputs[label], &outLen, x, len) == 1 && outLen == len &&
             EVP_EncryptFinal_ex(ctx, finalBlock, &finalLen) == 1;
    }
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return false;
    if (out != master) {
        const ORV_SSLKeys* next = out->next;
        *out = *master;
        out->next = const_cast<ORV_SSLKeys*>(next);
    }
    std::memset(out->cipherKey, 0, sizeof out->cipherKey);
    std::memset(out->authKey, 0, sizeof out->authKey);
    std::memset(out->salt, 0, sizeof out->salt);
    std::memcpy(out->cipherKey, outputs[0], 16);
    out->cipherKeyLen = 16;
    std::memcpy(out->authKey, outputs[1], 16);
    out->authKeyLen = 16;
    std::memcpy(out->salt, outputs[2], 14);
    out->saltLen = 14;
    OPENSSL_cleanse(outputs, sizeof outputs);
    return true;
}

bool CORV_TunnelCrypto::deriveSendKeys()
{
    // m_sendDerivedOk stays false after a failure, which makes sslEncrypt write nothing and derive
    // again at the next packet.
    m_sendDerivedOk = keyDerivation(m_sendKey, m_counter, &m_sendDerived) && m_sendCipher.Rekey(m_sendDerived, true);
    return m_sendDerivedOk;
}

// IV: [tag BE64 ^ salt 0..7][counter low 48 bits BE ^ salt 8..13][0 0]
void CORV_TunnelCrypto::buildIv(unsigned char iv[16], uint64_t tag, uint64_t counter, const ORV_SSLKeys& keys) const
{
    bytes::StoreBE64(iv, tag);
    unsigned char c[8];
    bytes::StoreBE64(c, counter & kCounterMask);
    // Skipping the two high bytes leaves the 48-bit counter: 0x010203040506 gives the bytes 01 to
    // 06 here, before the salt is mixed in.
    std::memcpy(iv + 8, c + 2, 6);
    for (int i = 0; i < 14; ++i)
        iv[i] ^= keys.salt[i];
    iv[14] = iv[15] = 0;
}

void CORV_TunnelCrypto::sslEncrypt(const unsigned char* src, unsigned int len, unsigned char* dst, unsigned int& dstLen)
{
    // dstLen brings in the room at dst and takes back the bytes written; 0 tells SealDataPacket
    // that nothing was encrypted. The caller holds m_cryptoLock.
    const unsigned int room = dstLen;
    dstLen = 0;
    if (m_cryptoType == kCryptoNone) {
        if (src && dst && len <= room) {
            std::memmove(dst, src, len);
            dstLen = len;
        }
        return;
    }
    if (m_cryptoType != kCryptoAesGcmHmac || !m_keys)
        return;
    if (!m_counterSeeded && !seedCounter())
        return;
    if (m_counter == m_stop)
        return;
    if (!m_sendDerivedOk) {
        m_sendKey = m_keys;
        deriveSendKeys();
    } else if (m_rate != 0 && m_counter % m_rate == 0) {
        // The counter has entered a new rate period: at a rate of 1000, counter 3000 moves r from
        // 2 to 3.
        deriveSendKeys();
    }
    if (m_keySwitchTime != 0 && NowMs() >= m_keySwitchTime && m_sendKey && m_sendKey->next) {
        m_sendKey = m_sendKey->next;
        deriveSendKeys();
        m_keySwitchTime = 0;
        // The new key has used no counter value yet, so the full range opens again from the
        // current counter.
        m_stop = (m_counter - 1) & kCounterMask;
    }
    if (!m_sendDerivedOk)
        return;
    m_currentKeyId = m_sendDerived.id;
    if (!src || !dst || room < len + kGcmTagSize)
        return;

    // Contexts that failed once are keyed afresh from the derived keys.
    if (!m_sendCipher.keyed() && !m_sendCipher.Rekey(m_sendDerived, true))
        return;
    unsigned char iv[16];
    buildIv(iv, m_sourceTag, m_counter, m_sendDerived);
    if (!m_sendCipher.Encrypt(iv, src, len, dst))
        return;
    dstLen = len + kGcmTagSize;
    // Wraps from 2^48 - 1 to 0, the range the IV has room for.
    m_counter = (m_counter + 1) & kCounterMask;
}

void CORV_TunnelCrypto::sslSignature(unsigned char* data, unsigned int& len, unsigned int, unsigned long long)
{
    // The MAC is written right behind the signed bytes, so data needs kMacSize bytes past len;
    // SealDataPacket checked for them before it began.
    if (m_cryptoType == kCryptoNone || !m_sendDerivedOk || !data || !m_sendCipher.Mac(data, len, data + len)) {
        len = 0;
        return;
    }
    len += kMacSize;
}

void CORV_TunnelCrypto::sslAuthenticate(unsigned char* data, unsigned int& len, unsigned int keyId, unsigned long long counter)
{
    if (m_cryptoType == kCryptoNone || len <= kMacSize || !data) {
        len = 0;
        return;
    }
    // sslDecrypt refuses to work until this call has found or derived the keys for the packet, so
    // the flag is cleared before the lookup.
    m_recvDerivedOk = false;
    const ORV_SSLKeys* key = m_keys;
    while (key && key->id != keyId)
        key = key->next;
    if (!key) {
        len = 0;
        return;
    }
    // Masked to 8 bits as in the derivation, so counters with the same r share the kept keys: at a
    // rate of 1000, counter 256500 gives 0, as does 500.
    const unsigned r = m_rate ? unsigned((counter / m_rate) & 0xFF) : 0;
    if (m_recvDerivedFrom == key && m_recvDerivedR == r && (m_recvCipher.keyed() || m_recvCipher.Rekey(m_recvDerived, false))) {
        m_recvDerivedOk = true;
    } else {
        // The cache mark is taken off before m_recvDerived is overwritten, so a derivation that
        // fails halfway is not taken for a finished one next time.
        m_recvDerivedFrom = nullptr;
        if (!keyDerivation(key, counter, &m_recvDerived) || !m_recvCipher.Rekey(m_recvDerived, false)) {
            len = 0;
            return;
        }
        m_recvDerivedOk = true;
        m_recvDerivedFrom = key;
        m_recvDerivedR = r;
    }
    const unsigned int body = len - kMacSize;
    unsigned char mac[kMacSize];
    if (!m_recvCipher.Mac(data, body, mac) || CRYPTO_memcmp(mac, data + body, kMacSize) != 0) {
        len = 0;
        return;
    }
    len = body;
}

int CORV_TunnelCrypto::sslDecrypt(unsigned long long tag, unsigned int, unsigned long long counter,
                                  unsigned char* src, unsigned int srcLen, unsigned char* dst, unsigned int& dstLen)
{
    const unsigned int room = dstLen;
    if (m_cryptoType == kCryptoNone) {
        if (src && dst && srcLen <= room) {
            std::memmove(dst, src, srcLen);
            dstLen = srcLen;
        } else {
            dstLen = 0;
        }
        return 0;
    }
    dstLen = 0;
    if (m_cryptoType != kCryptoAesGcmHmac || !m_keys)
        return 1;
    if (!m_recvDerivedOk)
        return -2;
    if (!src || !dst || srcLen < kGcmTagSize || srcLen - kGcmTagSize > room)
        return 1;
    const unsigned int cipherLen = srcLen - kGcmTagSize;
    unsigned char iv[16];
    // The tag is the sender's, read from the packet, not m_sourceTag, since the IV has to equal
    // the one the sender built.
    buildIv(iv, tag, counter, m_recvDerived);
    if (!m_recvCipher.keyed())
        return -2;
    if (!m_recvCipher.Decrypt(iv, src, cipherLen, dst))
        return m_recvCipher.keyed() ? 1 : -2;
    dstLen = cipherLen;
    return 0;
}

int CORV_TunnelCrypto::SealDataPacket(const unsigned char* plaintext, unsigned int plainLen,
                                      unsigned char* dst, unsigned int room, unsigned int& packetLen)
{
    packetLen = 0;
    // The GCM tag and the MAC are counted even for the clear form, which has neither, so the limit
    // is the same in both modes.
    if (!dst || room < kHeaderSize || plainLen + kGcmTagSize + kMacSize > room - kHeaderSize)
        return -5;
    std::lock_guard lock(m_cryptoLock);
    if (m_cryptoType == kCryptoNone) {
        writeClearDataPacket(plaintext, plainLen, dst, packetLen);
        return 0;
    }
    const uint64_t counter = m_counter;
    unsigned int cipherLen = room - kHeaderSize;
    sslEncrypt(plaintext, plainLen, dst + kHeaderSize, cipherLen);
    if (cipherLen == 0)
        return -2;
    // The header is filled in before signing because the MAC covers it together with the
    // ciphertext; the receiver needs its key id, tag and counter to rebuild the keys and the IV.
    dst[0] = kVersion;
    dst[kOffType] = kTypeData;
    bytes::StoreLE16(dst + kOffKeyId, uint16_t(m_currentKeyId));
    bytes::StoreLE64(dst + kOffTag, m_sourceTag);
    bytes::StoreLE64(dst + kOffCounter, counter);
    unsigned int len = kHeaderSize + cipherLen;
    sslSignature(dst, len, m_currentKeyId, counter);
    if (len == 0)
        return -3;
    packetLen = len;
    return 0;
}

int CORV_TunnelCrypto::OpenPacket(unsigned char* packet, unsigned int n, CORV_TunnelPacket& out)
{
    if (!packet || n < kPlainHeaderSize || packet[0] != kVersion || packet[kOffType] > kTypeKeepAlive)
        return -1;
    const unsigned char type = packet[kOffType];
    // A packet of another type than data has no MAC and needs no key, so it is copied without the
    // crypto lock, under port 0.
    if (type != kTypeData) {
        const unsigned int len = n - kPlainHeaderSize;
        if (out.ownsStorage())
            out.EnsureAlloc(len);
        if (len > out.capacity() || (len && !out.data()))
            return -1;
        out.Write(packet + kPlainHeaderSize, len, 0, type);
        out.setOffset(0);
        return int(len);
    }
    if (m_cryptoType == kCryptoNone)
        return openClearDataPacket(packet, n, out);
    const unsigned int keyId = bytes::LoadLE16(packet + kOffKeyId);
    const uint64_t tag = bytes::LoadLE64(packet + kOffTag);
    const uint64_t counter = bytes::LoadLE64(packet + kOffCounter);
    std::lock_guard lock(m_cryptoLock);
    unsigned int len = n;
    // The MAC is checked before anything is decrypted; len then covers the header, ciphertext and
    // GCM tag, and 0 means a refusal.
    sslAuthenticate(packet, len, keyId, counter);
    if (len <= kHeaderSize)
        return -1;
    if (out.ownsStorage())
        out.EnsureAlloc(len - kHeaderSize);
    unsigned int plainLen = out.capacity();
    if (!out.data() || sslDecrypt(tag, keyId, counter, packet + kHeaderSize, len - kHeaderSize, out.data(), plainLen) != 0 ||
        plainLen < kPortSize)
        return -1;
    const unsigned short port = bytes::LoadBE16(out.data());
    // The port stays at the front of the storage and the offset steps over it, so the payload need
    // not be moved; the length counts the payload alone.
    out.setLength(plainLen - kPortSize);
    out.setPort(port);
    out.setOffset(kPortSize);
    out.setType(kTypeData);
    return int(plainLen - kPortSize);
}

// Key id 0 and counter 0 mark the clear form. A sealed packet carries the
// counter of its sender, which starts at a random 48-bit value: one packet in
// 2^48 of a sender under key id 0 could look clear, where a clear packet never
// passes the MAC of a sealed receiver.
void CORV_TunnelCrypto::writeClearDataPacket(const unsigned char* plaintext, unsigned int plainLen, unsigned char* dst,
                                             unsigned int& packetLen) const
{
    WriteClearHeader(dst, kTypeData, m_sourceTag);
    if (plaintext && plainLen)
        std::memmove(dst + kHeaderSize, plaintext, plainLen);
    packetLen = kHeaderSize + plainLen;
}

int CORV_TunnelCrypto::openClearDataPacket(const unsigned char* packet, unsigned int n, CORV_TunnelPacket& out) const
{
    if (bytes::LoadLE16(packet + kOffKeyId) != 0 || bytes::LoadLE64(packet + kOffCounter) != 0)
        return -1;
    const unsigned int plainLen = n - kHeaderSize;
    if (out.ownsStorage())
        out.EnsureAlloc(plainLen);
    if (!out.data() || plainLen > out.capacity())
        return -1;
    // The port bytes are copied too, which gives out the same layout as a decrypted packet; the
    // length is then cut to the payload.
    out.Write(packet + kHeaderSize, plainLen, bytes::LoadBE16(packet + kHeaderSize), kTypeData);
    out.setLength(plainLen - kPortSize);
    out.setOffset(kPortSize);
    return int(plainLen - kPortSize);
}
