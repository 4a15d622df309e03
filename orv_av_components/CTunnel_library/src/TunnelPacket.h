// Tunnel packets: the wire format shared by the UDP and TCP transports, the
// in-memory packet buffer, and the session keys and ciphers of one transport.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;
typedef struct evp_mac_ctx_st EVP_MAC_CTX;

namespace orv::tunnel {

// Every tunnel packet begins with this header (all fields little-endian):
//
//   0        1        2        4                  12                 20
//   +--------+--------+--------+------------------+------------------+
//   |version |  type  | key id |   source tag     |     counter      |
//   +--------+--------+--------+------------------+------------------+
//
// Data packet (type 2), payload of N bytes, N + 70 bytes long:
//   20 .. 22+N   AES-256-GCM ciphertext of [port (big-endian 16)][payload]
//   22+N .. 38+N GCM tag
//   38+N .. 70+N HMAC-SHA256 over bytes 0 .. 38+N
// Clear data packet (type 2 of a transport without encryption), N + 22 bytes:
//   key id 0 and counter 0 in the header, then [port (big-endian 16)]
//   [payload] in the clear, no GCM tag, no MAC. Only a transport without
//   encryption accepts it, and such a transport accepts nothing else as data.
// Keep-alive (type 3; types 0 and 1 have the same layout), in the clear:
//   20 .. 22     port 0
//   22 ..        the caller's payload
constexpr unsigned char kVersion = 2;
constexpr unsigned char kTypeData = 2;
constexpr unsigned char kTypeKeepAlive = 3;
constexpr unsigned kHeaderSize = 20;
constexpr unsigned kOffType = 1;
constexpr unsigned kOffKeyId = 2;
constexpr unsigned kOffTag = 4;
constexpr unsigned kOffCounter = 12;
constexpr unsigned kPortSize = 2;
constexpr unsigned kPlainHeaderSize = kHeaderSize + kPortSize; // 22
constexpr unsigned kGcmTagSize = 16;
constexpr unsigned kMacSize = 32;
constexpr unsigned kDataOverhead = kHeaderSize + kPortSize + kGcmTagSize + kMacSize; // 70

// Writes a 20-byte header with key id 0 and counter 0 (keep-alives and clear
// data packets).
void WriteClearHeader(unsigned char* dst, unsigned char type, uint64_t sourceTag);
// Writes the 22-byte keep-alive header and the payload; the packet length, or
// 0 when it does not fit in room.
unsigned BuildKeepAlive(unsigned char* dst, unsigned room, uint64_t sourceTag,
                        const unsigned char* payload, unsigned len);

} // namespace orv::tunnel

// The tunnel's in-memory packet: owning (64-byte aligned storage that only
// grows) or a view on someone else's bytes, which never grows.
class CORV_TunnelPacket
{
public:
    CORV_TunnelPacket();
    explicit CORV_TunnelPacket(unsigned int capacity);
    CORV_TunnelPacket(const unsigned char* data, unsigned int length, unsigned short port);
    virtual ~CORV_TunnelPacket();

    CORV_TunnelPacket(const CORV_TunnelPacket&) = delete;
    CORV_TunnelPacket& operator=(const CORV_TunnelPacket&) = delete;

    void EnsureAlloc(unsigned int n);
    void Write(const unsigned char* data, unsigned int len, unsigned short port, unsigned char type);
    void setLength(unsigned int n);
    CORV_TunnelPacket& operator<<(const CORV_TunnelPacket& other);

    unsigned char* data() const { return m_data; }
    const unsigned char* payload() const { return m_data ? m_data + m_offset : nullptr; }
    unsigned int capacity() const { return m_capacity; }
    unsigned int length() const { return m_length; }
    unsigned int offset() const { return m_offset; }
    unsigned short port() const { return m_port; }
    unsigned char type() const { return m_type; }
    bool ownsStorage() const { return m_owns; }

    void setOffset(unsigned int offset) { m_offset = offset; }
    void setPort(unsigned short port) { m_port = port; }
    void setType(unsigned char type) { m_type = type; }

private:
    // Replaces the storage of an owning packet by n bytes (none for 0); the
    // old contents are dropped. False when the allocation failed.
    bool reallocate(unsigned int n);

    unsigned char* m_data = nullptr;
    unsigned int m_capacity = 0;
    unsigned int m_length = 0;
    unsigned int m_offset = 0;
    unsigned short m_port = 0;
    unsigned char m_type = orv::tunnel::kTypeData;
    bool m_owns = true;
};

// One session key (a list node). Bytes of a field beyond its length are zero.
struct ORV_SSLKeys
{
    uint32_t id = 0;
    unsigned char masterKey[64] = {};
    int32_t masterKeyLen = 0;
    unsigned char masterSalt[64] = {};
    int32_t masterSaltLen = 0;
    unsigned char cipherKey[64] = {};
    int32_t cipherKeyLen = 0;
    unsigned char authKey[64] = {};
    int32_t authKeyLen = 0;
    unsigned char salt[16] = {};
    int32_t saltLen = 0;
    ORV_SSLKeys* next = nullptr;
};

// The AES-256-GCM and HMAC-SHA256 contexts of one direction, keyed once per
// derived key: a packet then only sets its IV and restarts the MAC, where
// keying both for every packet cost about as much as the cryptography itself.
// An OpenSSL context is not thread-safe: its owner serialises all use.
class CORV_PacketCipher
{
public:
    CORV_PacketCipher() = default;
    ~CORV_PacketCipher();
    CORV_PacketCipher(const CORV_PacketCipher&) = delete;
    CORV_PacketCipher& operator=(const CORV_PacketCipher&) = delete;

    // Keys both contexts with the derived cipher and authentication keys;
    // false (and not keyed) on failure.
    bool Rekey(const ORV_SSLKeys& derived, bool encrypt);
    void Forget() { m_keyed = false; }
    bool keyed() const { return m_keyed; }

    // dst receives len bytes of ciphertext, then the 16-byte GCM tag.
    bool Encrypt(const unsigned char iv[16], const unsigned char* src, unsigned int len, unsigned char* dst);
    // Checks the tag that follows the cipherLen bytes of src; on a wrong tag
    // dst is wiped and the result is false.
    bool Decrypt(const unsigned char iv[16], const unsigned char* src, unsigned int cipherLen, unsigned char* dst);
    bool Mac(const unsigned char* data, size_t len, unsigned char* out);

private:
    EVP_CIPHER_CTX* m_gcm = nullptr;
    EVP_MAC_CTX* m_mac = nullptr;
    bool m_encrypt = true;
    bool m_keyed = false;
};

// Session keys, key derivation and packet ciphers of one transport. The
// transport sockets hold the crypto lock around each encryption-and-signature
// pair and each authentication-and-decryption pair: sealing runs on the
// sending threads and opening on the receive worker, each direction has its
// own contexts, and the lock keeps each context to one thread at a time and
// the key list steady while a new key is appended.
class CORV_TunnelCrypto
{
public:
    // Fills buf with n cryptographically random bytes; false on failure.
    using RandomSource = bool (*)(unsigned char* buf, size_t n);

    static constexpr unsigned kCryptoNone = 0;
    static constexpr unsigned kCryptoAesGcmHmac = 8;
    static constexpr uint64_t kCounterMask = (uint64_t(1) << 48) - 1;
    static constexpr long long kKeySwitchDelayMs = 10000;

    CORV_TunnelCrypto();
    explicit CORV_TunnelCrypto(RandomSource random);
    virtual ~CORV_TunnelCrypto();

    CORV_TunnelCrypto(const CORV_TunnelCrypto&) = delete;
    CORV_TunnelCrypto& operator=(const CORV_TunnelCrypto&) = delete;

    void SetCryptoType(unsigned int type) { m_cryptoType = type; }
    unsigned int GetCryptoType() const { return m_cryptoType; }
    void SetSourceTag(unsigned long long tag) { m_sourceTag = tag; }
    unsigned long long GetSourceTag() const { return m_sourceTag; }
    void SetCryptoSessionKeys(unsigned int id, const unsigned char* key, int keyLen,
                              const unsigned char* salt, int saltLen, unsigned int rate);

    bool keyDerivation(const ORV_SSLKeys* master, unsigned long long index, ORV_SSLKeys* out) const;
    void sslEncrypt(const unsigned char* src, unsigned int len, unsigned char* dst, unsigned int& dstLen);
    void sslSignature(unsigned char* data, unsigned int& len, unsigned int keyId, unsigned long long counter);
    void sslAuthenticate(unsigned char* data, unsigned int& len, unsigned int keyId, unsigned long long counter);
    int sslDecrypt(unsigned long long tag, unsigned int keyId, unsigned long long counter,
                   unsigned char* src, unsigned int srcLen, unsigned char* dst, unsigned int& dstLen);

    // Seals one data packet into dst: header, ciphertext of [port][payload],
    // GCM tag and MAC; without encryption (type 0), the clear form. The
    // plaintext (port and payload) is given whole. Takes the crypto lock.
    // Result: 0 with packetLen set, -2 when the encryption was refused, -3
    // when the signature was refused, -5 when it cannot fit (the room a
    // sealed packet needs, whatever the type, so both carry the same payloads).
    int SealDataPacket(const unsigned char* plaintext, unsigned int plainLen,
                       unsigned char* dst, unsigned int room, unsigned int& packetLen);

    // Checks and opens one received packet of n bytes into out (both
    // transports). Result: the payload length (out holds port, offset, length
    // and type), or -1 when the packet is dropped. Takes the crypto lock for
    // a data packet. The packet bytes are not changed.
    int OpenPacket(unsigned char* packet, unsigned int n, CORV_TunnelPacket& out);

    std::mutex& cryptoLock() { return m_cryptoLock; }
    uint64_t counter() const { return m_counter; }
    unsigned int currentKeyId() const { return m_currentKeyId; }

private:
    // The clear forms of a transport without encryption.
    void writeClearDataPacket(const unsigned char* plaintext, unsigned int plainLen, unsigned char* dst,
                              unsigned int& packetLen) const;
    int openClearDataPacket(const unsigned char* packet, unsigned int n, CORV_TunnelPacket& out) const;
    bool seedCounter();
    // Derives the send keys from m_sendKey at m_counter and keys the send
    // contexts with them.
    bool deriveSendKeys();
    void buildIv(unsigned char iv[16], uint64_t tag, uint64_t counter, const ORV_SSLKeys& keys) const;

    uint64_t m_sourceTag = 0;
    unsigned int m_cryptoType = kCryptoAesGcmHmac;
    unsigned int m_currentKeyId = 0;
    unsigned int m_rate = 0;
    uint64_t m_counter = 0;
    uint64_t m_stop = 0;
    bool m_counterSeeded = false;
    RandomSource m_random;
    ORV_SSLKeys* m_keys = nullptr;
    ORV_SSLKeys* m_sendKey = nullptr;
    std::mutex m_cryptoLock;

    CORV_PacketCipher m_sendCipher;
    ORV_SSLKeys m_sendDerived;
    bool m_sendDerivedOk = false;
    long long m_keySwitchTime = 0;

    CORV_PacketCipher m_recvCipher;
    ORV_SSLKeys m_recvDerived;
    bool m_recvDerivedOk = false;
    // Which master key and derivation index the receive keys come from, so a
    // packet under the same key and index reuses them instead of deriving.
    const ORV_SSLKeys* m_recvDerivedFrom = nullptr;
    unsigned m_recvDerivedR = 0;
};
