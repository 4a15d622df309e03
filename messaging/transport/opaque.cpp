/*
 * Turns the embedded envelopes into process-wide secrets and offers flat functions around them:
 * text and file ciphers, digests, hex helpers and a keyless scrambler. OPAQUE_InitSecrets fills
 * the globals, installs the SecretStore and sets the marker last; the key-taking text ciphers pass
 * through gate, which tests that marker. The legacy text forms share one path: legacyCipher
 * derives key and IV through passPhraseFor and EVP_GetKeyIV, then runs cbc. The file-sharing pair
 * hands its raw key straight to cbc, and the wire pair uses detail::wireEncrypt and
 * detail::wireDecrypt instead.
 */
#include "opaque.h"

#include "aead_cipher.h"
#include "crypto.h"
#include "embedded_secrets.h"
#include "jvmp_utilities.h"
#include "orv_log.h"
#include "secret_store.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

using namespace orv::crypto;

std::string Secrets_open;
std::string Master_Password_Key;
std::string Ssl_Cli_Ctx_Passwd;
std::string SQLcipher_Password_Key;
std::string CM_Password_Key;
std::string Push_Password_Key;

namespace {

// Defined after the globals above, so destroyed before them: their secrets
// are zeroed before the strings release their memory.
struct WipeGlobalsAtExit {
    ~WipeGlobalsAtExit()
    {
        // Secrets_open is left out because it holds just the fixed marker text.
        for (std::string* s : {&Master_Password_Key, &Ssl_Cli_Ctx_Passwd, &SQLcipher_Password_Key,
                               &CM_Password_Key, &Push_Password_Key})
            detail::cleanse(s->data(), s->size());
    }
} wipeGlobalsAtExit;

// Any fixed text of 43 characters; it is only compared with itself.
constexpr std::string_view kSecretsMarker = "orv:secrets:installed:5b0c7e1d9a3f4c28b6e7f";
static_assert(kSecretsMarker.size() == 43);

// Suffix offset of the agent-key derivation and the zenc constants: fixed
// bytes that every side reading the other's output must share.
constexpr std::uint8_t kAgentSuffixOffset = 0x5C;
constexpr std::size_t kAgentSuffixSize = 16;
constexpr std::uint8_t kZencMask = 0xA5;
constexpr std::uint8_t kZencChainStart = 0x3B;

bool secretsReady()
{
    return Secrets_open == kSecretsMarker;
}

// Zeroes the characters first, because clear drops the length and may leave the old bytes in
// memory.
void wipe(std::string& s)
{
    detail::cleanse(s.data(), s.size());
    s.clear();
}

// Ties one embedded envelope to the global that receives its plaintext; name serves the log line.
struct EnvelopeSlot {
    const char* name;
    const char* detail::EmbeddedSecrets::*envelope;
    std::string* global;
};

// A new secret needs a row here and also its own argument to installSecretStore and an entry in
// WipeGlobalsAtExit, since neither of those reads this table.
constexpr EnvelopeSlot kEnvelopes[] = {
    {"SSL_CLI_CTX_PASSWD", &detail::EmbeddedSecrets::sslClientKeyPassword, &Ssl_Cli_Ctx_Passwd},
    {"SQLCIPHER_PASSWD", &detail::EmbeddedSecrets::sqlcipherPassword, &SQLcipher_Password_Key},
    {"CM_PASSWD", &detail::EmbeddedSecrets::cmPassword, &CM_Password_Key},
    {"PUSH_KEY", &detail::EmbeddedSecrets::pushKey, &Push_Password_Key},
};

} // namespace

// An envelope that does not open is logged and leaves its global empty, yet the run completes and
// sets the marker. Only an exception leads to a retry on the next call.
void OPAQUE_InitSecrets()
{
    // Callers are meant to initialise from one thread; the lock only keeps
    // two first calls from writing the globals at once.
    static std::mutex initLock;
    std::lock_guard guard(initLock);
    if (secretsReady())
        return;

    const detail::EmbeddedSecrets& embedded = detail::embeddedSecrets();
    // Comes first because each envelope below is opened under this password.
    Master_Password_Key = OPAQUE_CreateTalkPWD();
    for (const EnvelopeSlot& slot : kEnvelopes) {
        auto secret = detail::unwrapEmbeddedSecret(Master_Password_Key, embedded.*slot.envelope);
        // An earlier attempt that threw may have left a value here, so it is zeroed before being
        // replaced.
        wipe(*slot.global);
        if (secret) {
            *slot.global = *secret;
            wipe(*secret);
        } else {
            orv_log::error("OPAQUE_InitSecrets: %s envelope does not authenticate", slot.name);
        }
    }
    // All five arguments have the same type, so a swapped order would still compile. The new store
    // starts with an empty agent key.
    installSecretStore(asBytes(Master_Password_Key), asBytes(Ssl_Cli_Ctx_Passwd),
                       asBytes(SQLcipher_Password_Key), asBytes(CM_Password_Key), asBytes(Push_Password_Key));
    // Only now: a failure above leaves the marker unset, so the next call
    // tries again instead of leaving the process without a store.
    Secrets_open = kSecretsMarker;
}

std::string OPAQUE_CreateTalkPWD()
{
    return detail::embeddedSecrets().masterPassword;
}

void Set_SSL_Agent_Unique_Key(const std::string& key)
{
    // The agent key lives in the store, not in a global, so the store must exist first. Changing
    // it changes the key that an empty pass phrase stands for, and text enciphered under the old
    // one needs the old one back.
    initSecretStore().setAgentKey(asBytes(key));
}

// ---------------------------------------------------------------------------
// Legacy AES-256-CBC

void EVP_GetKeyIV(const char* passphrase, const char* salt, unsigned char* key, unsigned char* iv)
{
    const ByteView p = asBytes(passphrase != nullptr ? passphrase : "");
    const ByteView s = asBytes(salt != nullptr ? salt : "");

    // The key is SHA-256(p + s) and the IV comes from SHA-256(d1 + p + s). AES-256-CBC uses all 32
    // bytes of the first digest and the leading 16 of the second.
    SecureBuffer first(p);
    first.append(s);
    Bytes d1 = digest(Hash::Sha256, first);
    SecureBuffer second(d1);
    second.append(p);
    second.append(s);
    Bytes d2 = digest(Hash::Sha256, second);

    std::copy(d1.begin(), d1.end(), key);
    // d1 holds 32 bytes, so this writes key[32]; both output arrays need room for 33 bytes.
    key[d1.size()] = 0;
    std::copy(d2.begin(), d2.end(), iv);
    iv[d2.size()] = 0;
    detail::cleanse(d1.data(), d1.size());
    detail::cleanse(d2.data(), d2.size());
}

namespace {

constexpr std::size_t kDigestTextSize = 33;

// The pass phrase as a zero-terminated text; an empty one stands for the
// pass phrase derived from the agent key.
SecureBuffer passPhraseFor(const std::string& passphrase)
{
    SecureBuffer text;
    if (!passphrase.empty()) {
        // Going through c_str cuts the pass phrase at its first zero byte: a, b, zero, c becomes
        // ab. The branch was chosen on the uncut string, so one that starts with a zero gives an
        // empty text and does not select the agent key.
        text = SecureBuffer(asBytes(std::string_view(passphrase.c_str())));
    } else {
        SecureBuffer material;
        try {
            material = secrets().agentKey();
        } catch (const CryptoError&) {
            // No store yet: the derivation runs over an empty agent key.
        }
        // Read as a zero-terminated text: everything from its first zero on
        // counts as zero.
        const auto zero = std::find(material.begin(), material.end(), 0);
        // Zeroing keeps the length, which still matters: it decides how many bytes are hashed and
        // which suffix values follow.
        std::fill(zero, material.end(), 0);
        const std::size_t base = material.size();
        material.resize(base + kAgentSuffixSize);
        // The suffix follows the absolute index. After a 32-byte agent key it runs from 32 + 92 =
        // 124 to 47 + 92 = 139; after an empty one, from 92 to 107. The cast wraps above 255.
        for (std::size_t i = base; i < material.size(); ++i)
            material.data()[i] = static_cast<std::uint8_t>(i + kAgentSuffixOffset);
        Bytes h = digest(Hash::Sha256, material);
        // EVP_GetKeyIV reads a zero-terminated text, so the digest counts up to its first zero
        // byte: with a zero at index 5, five bytes form the pass phrase.
        const auto end = std::find(h.begin(), h.end(), 0);
        text = SecureBuffer(ByteView(h.data(), static_cast<std::size_t>(end - h.begin())));
        detail::cleanse(h.data(), h.size());
    }
    // legacyKey passes the raw pointer on as a C string, which needs this terminator.
    text.append(asBytes(std::string_view("\0", 1)));
    return text;
}

// EVP_GetKeyIV writes 33 bytes into each buffer, which is why both have that size.
struct CbcKey {
    SecureBuffer key{kDigestTextSize};
    SecureBuffer iv{kDigestTextSize};
};

CbcKey legacyKey(const std::string& passphrase)
{
    CbcKey k;
    const SecureBuffer p = passPhraseFor(passphrase);
    // Without a salt, the same pass phrase gives the same key and IV on each call, so decryption
    // can derive them again with nothing stored beside the ciphertext.
    EVP_GetKeyIV(reinterpret_cast<const char*>(p.data()), nullptr, k.key.data(), k.iv.data());
    return k;
}

// One AES-256-CBC pass with PKCS#7 padding; empty on any failure.
std::string cbc(bool encrypt, const unsigned char* key, const unsigned char* iv, ByteView input)
{
    // OpenSSL takes the length as an int; the margin keeps the output, padding included, within
    // that range too.
    if (input.size() > static_cast<std::size_t>(INT_MAX) - 32)
        return {};
    detail::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1) {
        detail::drainErrorQueue();
        return {};
    }
    // PKCS#7 adds 1 to 16 bytes: 20 bytes encipher to 32, and 32 bytes to 48. One extra block is
    // therefore enough.
    std::string output(input.size() + 16, '\0');
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    int written = 0;
    int tail = 0;
    // The final step writes the padded last block when encrypting and checks the padding when
    // decrypting. A ciphertext that is empty or not a multiple of 16 bytes fails there.
    if (EVP_CipherUpdate(ctx.get(), out, &written, input.data(), static_cast<int>(input.size())) != 1
        || EVP_CipherFinal_ex(ctx.get(), out + written, &tail) != 1) {
        detail::drainErrorQueue();
        // The update step may already have written plaintext before the final step failed.
        wipe(output);
        return {};
    }
    // Cuts the spare room. Decrypting can rightly end at zero bytes, which callers cannot tell
    // from a failure.
    output.resize(static_cast<std::size_t>(written + tail));
    return output;
}

// A CryptoError from the key derivation becomes the same empty string that cbc gives on failure,
// so callers have one result to test.
std::string legacyCipher(bool encrypt, const std::string& input, const std::string& passphrase)
{
    try {
        const CbcKey k = legacyKey(passphrase);
        return cbc(encrypt, k.key.data(), k.iv.data(), asBytes(input));
    } catch (const CryptoError&) {
        return {};
    }
}

// The gate of the key-taking text ciphers: true when the computation runs.
bool gate(const std::string& input, std::string& out)
{
    // Tested before readiness, so an empty input is accepted even when the secrets are not
    // initialised.
    if (input.empty()) {
        out.clear();
        return false;
    }
    if (!secretsReady()) {
        // Cleared before the throw so that the caller does not keep an old result.
        out.clear();
        throw Exception("CRITICAL ERROR: password mechanism not ready");
    }
    return true;
}

} // namespace

std::string EVP_Encrypt_AES256(const std::string& plaintext, const std::string& passphrase)
{
    return legacyCipher(true, plaintext, passphrase);
}

std::string EVP_Decrypt_AES256(const std::string& ciphertext, const std::string& passphrase)
{
    return legacyCipher(false, ciphertext, passphrase);
}

// ---------------------------------------------------------------------------
// Text ciphers

void OPAQUE_encodeB64_AES(const std::string& key, const std::string& text, std::string& out)
{
    if (!gate(text, out))
        return;
    // The wire envelope is a separate format from the AES256 forms below; OPAQUE_decodeB64 is its
    // counterpart.
    out = B64Encode(detail::wireEncrypt(key, text));
}

void OPAQUE_decodeB64(const std::string& key, const std::string& text, std::string& out)
{
    if (!gate(text, out))
        return;
    out = detail::wireDecrypt(key, B64Decode(text)).value_or(std::string());
}

// Also true when the text itself is empty or does not decipher, so it cannot tell an empty
// plaintext from a wrong key. The plaintext is wiped before returning.
bool OPAQUE_IsDecodeEmptyB64(const std::string& key, const std::string& text)
{
    std::string plain;
    OPAQUE_decodeB64(key, text, plain);
    const bool empty = plain.empty();
    wipe(plain);
    return empty;
}

void OPAQUE_encode_AES256_B64(const std::string& key, const std::string& text, std::string& out)
{
    if (!gate(text, out))
        return;
    // The cipher takes the text first and the key second, the reverse of this function's order;
    // both are strings, so a mix-up would compile.
    out = B64Encode(EVP_Encrypt_AES256(text, key));
}

void OPAQUE_decode_AES256_B64(const std::string& key, const std::string& text, std::string& out)
{
    if (!gate(text, out))
        return;
    out = EVP_Decrypt_AES256(B64Decode(text), key);
}

void OPAQUE_encode_AES256_HEX(const std::string& key, const std::string& text, std::string& out)
{
    if (!gate(text, out))
        return;
    out = encoding::toHex(asBytes(EVP_Encrypt_AES256(text, key)));
}

void OPAQUE_decode_AES256_HEX(const std::string& key, const std::string& text, std::string& out)
{
    if (!gate(text, out))
        return;
    // Text that is not hex becomes an empty ciphertext, which fails in cbc and leaves out empty.
    out = EVP_Decrypt_AES256(OPAQUE_decodeHex(text), key);
}

// Takes its key from the global that OPAQUE_InitSecrets fills; before that, non-empty text throws
// in gate.
std::string OPAQUE_encode_Push_HEX(const std::string& text)
{
    std::string out;
    OPAQUE_encode_AES256_HEX(Push_Password_Key, text, out);
    return out;
}

std::string OPAQUE_decode_Push_HEX(const std::string& text)
{
    std::string out;
    OPAQUE_decode_AES256_HEX(Push_Password_Key, text, out);
    return out;
}

// ---------------------------------------------------------------------------
// Salted form

namespace {

constexpr std::size_t kSaltedPrefix = 8;
constexpr std::size_t kSaltedInnerPrefix = 4;

// White space of the classic "C" locale; bytes above 127 are never removed.
std::string trim(const std::string& text)
{
    constexpr const char* blanks = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    // For two blanks, ab and one blank, first is 2 and the last non-blank is 3, so 3 - 2 + 1 = 2
    // characters are kept.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Handles at most 8 bytes, the longer of the two prefixes, and leaves out unchanged on failure.
bool appendRandom(std::string& out, std::size_t n)
{
    unsigned char bytes[kSaltedPrefix];
    if (n > sizeof bytes || RAND_bytes(bytes, static_cast<int>(n)) != 1) {
        detail::drainErrorQueue();
        return false;
    }
    out.append(reinterpret_cast<const char*>(bytes), n);
    return true;
}

} // namespace

std::string SSL_Crypto_Encode(const std::string& text, const std::string& key)
{
    // The trimmed copy serves this test alone; blanks around a non-blank text are enciphered with
    // it. There is no gate here, so initialisation is not required.
    if (trim(text).empty())
        return {};
    std::string inner;
    // Key and IV are fixed for a pass phrase, so these random bytes in the first block are what
    // makes equal texts encipher differently; CBC chaining carries the difference onward.
    if (!appendRandom(inner, kSaltedInnerPrefix))
        return {};
    inner += text;
    const std::string ciphertext = EVP_Encrypt_AES256(inner, key);
    wipe(inner);
    std::string outer;
    // These 8 bytes take no part in the key derivation, and decoding skips them. A 5-character
    // text gives 9 inner bytes, 16 of ciphertext and 24 in all before base64.
    if (!appendRandom(outer, kSaltedPrefix))
        return {};
    outer += ciphertext;
    return B64Encode(outer);
}

std::string SSL_Crypto_Decode(const std::string& text, const std::string& key)
{
    if (trim(text).empty())
        return {};
    const std::string outer = B64Decode(text);
    if (outer.size() <= kSaltedPrefix)
        return {};
    std::string inner = EVP_Decrypt_AES256(outer.substr(kSaltedPrefix), key);
    // A failed decryption also ends here, since it gives an empty string.
    if (inner.size() <= kSaltedInnerPrefix) {
        wipe(inner);
        return {};
    }
    std::string plain = inner.substr(kSaltedInnerPrefix);
    wipe(inner);
    return plain;
}

// ---------------------------------------------------------------------------
// File sharing

namespace {

constexpr int kFileKeySize = 32;
constexpr int kFileIvSize = 16;
constexpr std::size_t kFileSkippedPrefix = 16;

// Null for a key of the wrong size, a missing argument or a bad length.
unsigned char* fileSharing(bool encrypt, const unsigned char* keyIv, int keyIvLength,
                           const unsigned char* data, long* length)
{
    // The 48 bytes are the key followed by the IV at offset 32. Null data is accepted with a
    // length of 0.
    if (keyIv == nullptr || keyIvLength != kFileKeySize + kFileIvSize || length == nullptr || *length < 0
        || (data == nullptr && *length > 0))
        return nullptr;
    const std::string result =
        cbc(encrypt, keyIv, keyIv + kFileKeySize, ByteView(data, static_cast<std::size_t>(*length)));
    if (result.empty())
        return nullptr;
    ByteView kept = asBytes(result);
    if (!encrypt) {
        // Encoding does not add these 16 bytes, so its input must already carry them for a round
        // trip: 116 bytes encipher to 128, and decoding returns the last 100.
        if (kept.size() <= kFileSkippedPrefix)
            return nullptr;
        kept = kept.subspan(kFileSkippedPrefix);
    }
    // The length is both input and output. It is updated after the allocation and copy, so a call
    // that returns null leaves the caller's value alone.
    auto* out = new unsigned char[kept.size()];
    std::copy(kept.begin(), kept.end(), out);
    *length = static_cast<long>(kept.size());
    return out;
}

} // namespace

unsigned char* OPAQUE_encode_AES256_FileSharing(const unsigned char* keyIv, int keyIvLength,
                                                const unsigned char* data, long* length)
{
    return fileSharing(true, keyIv, keyIvLength, data, length);
}

unsigned char* OPAQUE_decode_AES256_FileSharing(const unsigned char* keyIv, int keyIvLength,
                                                const unsigned char* data, long* length)
{
    return fileSharing(false, keyIv, keyIvLength, data, length);
}

// ---------------------------------------------------------------------------
// Digests and hex helpers

void OPAQUE_HashString(const std::string& text, unsigned char out[20])
{
    const auto d = sha1(asBytes(text));
    std::copy(d.begin(), d.end(), out);
}

void OPAQUE_Hash384String(const std::string& text, unsigned char* out)
{
    const Bytes d = digest(Hash::Sha384, asBytes(text));
    // Writes 48 bytes, which the signature does not show; the caller must provide that room.
    std::copy(d.begin(), d.end(), out);
}

std::string OPAQUE_createHexDigest(const std::string& text)
{
    // Empty text gives an empty string, not the SHA-1 of no bytes. OPAQUE_hex_sha1 differs only in
    // the flag it passes.
    return text.empty() ? std::string() : hexSha1(asBytes(text), false);
}

std::string OPAQUE_hex_sha1(const std::string& text)
{
    return text.empty() ? std::string() : hexSha1(asBytes(text), true);
}

std::string OPAQUE_encodeHex(const std::string& text)
{
    return encoding::toHex(asBytes(text));
}

std::string OPAQUE_decodeHex(const std::string& text)
{
    const auto bytes = encoding::fromHex(text);
    // Text that is not hex and text that is empty both come back empty.
    return bytes ? asString(*bytes) : std::string();
}

std::string OPAQUE_encodeHexForC(const std::string& text)
{
    return encoding::toHexForC(asBytes(text));
}

std::string OPAQUE_ivg_enc(const std::string& text)
{
    return encoding::ivgEnc(text);
}

std::string OPAQUE_ivg_dec(const std::string& text)
{
    return encoding::ivgDec(text).value_or(std::string());
}

std::string OPAQUE_nibble_dec(const std::string& text)
{
    return encoding::nibbleSwap(text);
}

// ---------------------------------------------------------------------------
// File digest

namespace {

// BIO_free_all releases the chain from the given BIO downwards, so a BioPtr must hold the head,
// and a BIO pushed under it must have no other owner.
struct BioDeleter {
    void operator()(BIO* bio) const noexcept { BIO_free_all(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

constexpr int kDigestReadBlock = 1024;

bool makeDigest(const char* path, std::string& out)
{
    BioPtr file(BIO_new_file(path, "rb"));
    if (!file)
        return false;
    BioPtr chain(BIO_new(BIO_f_md()));
    if (!chain || BIO_set_md(chain.get(), EVP_sha256()) != 1)
        return false;
    // The chain takes over the file BIO; without release both pointers would free it.
    BIO_push(chain.get(), file.release());

    char block[kDigestReadBlock];
    for (;;) {
        // The block's content is not used: reading through the digest filter is what feeds the
        // hash.
        const int n = BIO_read(chain.get(), block, sizeof block);
        if (n > 0)
            continue;
        // A read error (a folder, a device gone away) is not the end of the
        // file: it must not pass for the digest of what was read so far.
        if (n < 0 && !BIO_should_retry(chain.get()))
            return false;
        if (n == 0)
            break;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    int mdLength;
    do {
        // On a digest BIO, BIO_gets returns the raw digest, not a line of text.
        mdLength = BIO_gets(chain.get(), reinterpret_cast<char*>(md), sizeof md);
    } while (mdLength <= 0 && BIO_should_retry(chain.get()));
    if (mdLength != 32)
        return false;

    BioPtr b64(BIO_new(BIO_f_base64()));
    // Stays a plain pointer because b64 owns it after the push, while BIO_get_mem_ptr still needs
    // it.
    BIO* mem = BIO_new(BIO_s_mem());
    if (!b64 || mem == nullptr) {
        BIO_free(mem);
        return false;
    }
    // Keeps the 44 characters that 32 bytes encode to free of line breaks.
    BIO_set_flags(b64.get(), BIO_FLAGS_BASE64_NO_NL);
    BIO_push(b64.get(), mem);
    // Base64 works on groups of 3 bytes and 32 leaves 2 over, so the padded last group comes out
    // at the flush.
    if (BIO_write(b64.get(), md, mdLength) != mdLength || BIO_flush(b64.get()) != 1)
        return false;
    BUF_MEM* text = nullptr;
    BIO_get_mem_ptr(mem, &text);
    if (text == nullptr)
        return false;
    // The memory BIO's buffer is not zero-terminated and is freed on return, so the text is copied
    // by length.
    out.assign(text->data, text->length);
    return true;
}

} // namespace

bool ORV_MakeDigest(const char* path, std::string& out)
{
    out.clear();
    if (path == nullptr || !makeDigest(path, out)) {
        // Errors left in OpenSSL's queue could be mistaken for those of a later call on this
        // thread.
        detail::drainErrorQueue();
        out.clear();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Zenc scrambler

namespace orv::crypto::legacy {

// Works on mirrored pairs: an even j swaps the high nibbles, an odd j the low ones. With j = 0,
// 0x12 and 0x34 become 0x32 and 0x14. A middle byte stays as it is, and a second pass restores the
// text.
std::string zencNibbleExc(const std::string& text)
{
    std::string out = text;
    const std::size_t n = out.size();
    for (std::size_t j = 0; j < n / 2; ++j) {
        const std::size_t k = n - 1 - j;
        const auto a = static_cast<std::uint8_t>(text[j]);
        const auto b = static_cast<std::uint8_t>(text[k]);
        const auto x = static_cast<char>((a & 0xF0) | (b & 0x0F));
        const auto y = static_cast<char>((b & 0xF0) | (a & 0x0F));
        out[j] = (j % 2 == 1) ? x : y;
        out[k] = (j % 2 == 1) ? y : x;
    }
    return out;
}

std::string zencXor(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        c = static_cast<char>(static_cast<std::uint8_t>(c) ^ kZencMask);
    return out;
}

// Swaps the top and bottom bits and keeps the six between: 0xE4 becomes 0x65, while 0xE7 stays.
// Applying it twice gives the input back.
std::string zencBitExc(const std::string& text)
{
    std::string out = text;
    for (char& c : out) {
        const auto b = static_cast<std::uint8_t>(c);
        c = static_cast<char>((b & 0x7E) | ((b & 0x80) >> 7) | ((b & 0x01) << 7));
    }
    return out;
}

// Each output byte is the input byte XOR the previous output byte, beginning with the start value:
// 0x65, 0xE7 becomes 0x65 ^ 0x3B = 0x5E, then 0xE7 ^ 0x5E = 0xB9.
std::string zencMarcChainEncode(const std::string& text)
{
    std::string out = text;
    std::uint8_t previous = kZencChainStart;
    for (char& c : out) {
        previous = static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) ^ previous);
        c = static_cast<char>(previous);
    }
    return out;
}

std::string zencMarcChainDecode(const std::string& text)
{
    std::string out = text;
    // Needs the neighbouring byte still encoded, which is why it reads from text and not from out.
    // The loop stops at index 1, as the first byte has no neighbour and uses the start value.
    for (std::size_t i = out.size(); i-- > 1;)
        out[i] = static_cast<char>(static_cast<std::uint8_t>(text[i]) ^ static_cast<std::uint8_t>(text[i - 1]));
    if (!out.empty())
        out[0] = static_cast<char>(static_cast<std::uint8_t>(text[0]) ^ kZencChainStart);
    return out;
}

std::string zencEncode(const std::string& text)
{
    // The innermost call runs first. For the single byte 0x41 the nibble step changes nothing, the
    // mask gives 0xE4, the bit swap 0x65 and the chain 0x5E, which is then written as hex.
    return encoding::toHex(asBytes(zencMarcChainEncode(zencBitExc(zencXor(zencNibbleExc(text))))));
}

std::string zencDecode(const std::string& text)
{
    const auto bytes = encoding::fromHex(text);
    const std::string scrambled = bytes ? asString(*bytes) : std::string();
    // Undoes the four steps in reverse order; text that is not hex gives an empty result.
    return zencNibbleExc(zencXor(zencBitExc(zencMarcChainDecode(scrambled))));
}

} // namespace orv::crypto::legacy

std::string OPAQUE_ZencEncode(const std::string& text) { return legacy::zencEncode(text); }
std::string OPAQUE_ZencDecode(const std::string& text) { return legacy::zencDecode(text); }
// The nibble, XOR and bit steps are their own inverses, so both directions call one function; the
// chain needs two. These single steps return raw bytes, not hex.
std::string OPAQUE_ZencNibbleExcEncode(const std::string& text) { return legacy::zencNibbleExc(text); }
std::string OPAQUE_ZencNibbleExcDecode(const std::string& text) { return legacy::zencNibbleExc(text); }
std::string OPAQUE_ZencXOREncode(const std::string& text) { return legacy::zencXor(text); }
std::string OPAQUE_ZencXORDecode(const std::string& text) { return legacy::zencXor(text); }
std::string OPAQUE_ZencBitExcEncode(const std::string& text) { return legacy::zencBitExc(text); }
std::string OPAQUE_ZencBitExcDecode(const std::string& text) { return legacy::zencBitExc(text); }
std::string OPAQUE_ZencMarcChainEncode(const std::string& text) { return legacy::zencMarcChainEncode(text); }
std::string OPAQUE_ZencMarcChainDecode(const std::string& text) { return legacy::zencMarcChainDecode(text); }
