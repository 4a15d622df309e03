// The library's flat secret and cipher functions: one-time initialisation of
// the secrets, the legacy AES-256-CBC scheme with its text forms, base64
// forms of the wire envelope, the file-sharing cipher, digests, hex helpers,
// the file digest and the zenc scrambler.
#pragma once

#include <cstdint>
#include <string>

// Initialisation marker: empty until the secrets are installed.
extern std::string Secrets_open;
extern std::string Master_Password_Key;
extern std::string Ssl_Cli_Ctx_Passwd;
extern std::string SQLcipher_Password_Key;
extern std::string CM_Password_Key;
extern std::string Push_Password_Key;

// Opens the embedded envelopes under the master password and installs the
// secret store. Does nothing once that has succeeded; after a failure (it
// throws CryptoError) the next call tries again.
void OPAQUE_InitSecrets();
std::string OPAQUE_CreateTalkPWD();
void Set_SSL_Agent_Unique_Key(const std::string& key);

// Key-taking text ciphers. An empty input gives an empty output; before the
// secrets are initialised any other input throws Exception. A text that does
// not decipher gives an empty output. An empty key selects the agent key in
// the AES256 forms.
void OPAQUE_encodeB64_AES(const std::string& key, const std::string& text, std::string& out);
void OPAQUE_decodeB64(const std::string& key, const std::string& text, std::string& out);
bool OPAQUE_IsDecodeEmptyB64(const std::string& key, const std::string& text);
void OPAQUE_encode_AES256_B64(const std::string& key, const std::string& text, std::string& out);
void OPAQUE_decode_AES256_B64(const std::string& key, const std::string& text, std::string& out);
void OPAQUE_encode_AES256_HEX(const std::string& key, const std::string& text, std::string& out);
void OPAQUE_decode_AES256_HEX(const std::string& key, const std::string& text, std::string& out);
std::string OPAQUE_encode_Push_HEX(const std::string& text);
std::string OPAQUE_decode_Push_HEX(const std::string& text);

// Salted form: base64 of 8 random bytes and the legacy ciphertext of 4
// random bytes followed by the text.
std::string SSL_Crypto_Encode(const std::string& text, const std::string& key);
std::string SSL_Crypto_Decode(const std::string& text, const std::string& key);

// Legacy AES-256-CBC (PKCS#7) with key and IV from chained SHA-256 of the pass
// phrase; empty on any failure.
std::string EVP_Encrypt_AES256(const std::string& plaintext, const std::string& passphrase);
std::string EVP_Decrypt_AES256(const std::string& ciphertext, const std::string& passphrase);
// key and iv each receive 33 bytes: a SHA-256 digest and a zero byte.
void EVP_GetKeyIV(const char* passphrase, const char* salt, unsigned char* key, unsigned char* iv);

// AES-256-CBC under a raw 48-byte key-and-IV; the result is a new[] array
// owned by the caller, or null. Decoding drops the plaintext's first 16 bytes.
unsigned char* OPAQUE_encode_AES256_FileSharing(const unsigned char* keyIv, int keyIvLength,
                                                const unsigned char* data, long* length);
unsigned char* OPAQUE_decode_AES256_FileSharing(const unsigned char* keyIv, int keyIvLength,
                                                const unsigned char* data, long* length);

void OPAQUE_HashString(const std::string& text, unsigned char digest[20]);
void OPAQUE_Hash384String(const std::string& text, unsigned char* digest);
std::string OPAQUE_createHexDigest(const std::string& text);
std::string OPAQUE_hex_sha1(const std::string& text);
std::string OPAQUE_encodeHex(const std::string& text);
std::string OPAQUE_decodeHex(const std::string& text);
std::string OPAQUE_encodeHexForC(const std::string& text);
std::string OPAQUE_ivg_enc(const std::string& text);
std::string OPAQUE_ivg_dec(const std::string& text);
std::string OPAQUE_nibble_dec(const std::string& text);

// Base64 of the SHA-256 of a file's content; false and an empty text when the
// file cannot be read.
bool ORV_MakeDigest(const char* path, std::string& out);

std::string OPAQUE_ZencEncode(const std::string& text);
std::string OPAQUE_ZencDecode(const std::string& text);
std::string OPAQUE_ZencNibbleExcEncode(const std::string& text);
std::string OPAQUE_ZencNibbleExcDecode(const std::string& text);
std::string OPAQUE_ZencXOREncode(const std::string& text);
std::string OPAQUE_ZencXORDecode(const std::string& text);
std::string OPAQUE_ZencBitExcEncode(const std::string& text);
std::string OPAQUE_ZencBitExcDecode(const std::string& text);
std::string OPAQUE_ZencMarcChainEncode(const std::string& text);
std::string OPAQUE_ZencMarcChainDecode(const std::string& text);

// The legacy string scrambler: reversible, keyless, not a cipher.
namespace orv::crypto::legacy {

std::string zencNibbleExc(const std::string& text);
std::string zencXor(const std::string& text);
std::string zencBitExc(const std::string& text);
std::string zencMarcChainEncode(const std::string& text);
std::string zencMarcChainDecode(const std::string& text);
std::string zencEncode(const std::string& text);
std::string zencDecode(const std::string& text);

} // namespace orv::crypto::legacy
