// Feeds outside text to the decoders of libjvmp's cryptography: base64, hex,
// the library's own encodings, "OE" envelopes and the legacy cipher forms
// whose input comes from the server (enciphered configuration fields).
// Round trips must give their input back.
#include "aead_cipher.h"
#include "crypto.h"
#include "opaque.h"

#include <cstdlib>
#include <memory>

using namespace orv::crypto;

namespace {

// Unlike assert, this still aborts in builds with NDEBUG, and the abort is what the fuzzer records
// as a failure.
void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

// The first byte chooses a group of decoders and the rest is their input. Calls whose result is
// discarded only have to survive arbitrary bytes, while those inside require must restore what was
// encoded.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A static initialiser runs once per process, so the secrets are set up before the first input
    // and not again for each one; the comma expression only supplies a value to store.
    static const bool ready = (OPAQUE_InitSecrets(), true);
    static const AeadCipher cipher(SecureBuffer(Bytes(32, 0x42)));
    (void)ready;
    if (size == 0)
        return 0;
    const std::uint8_t selector = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const ByteView bytes = asBytes(text);

    switch (selector % 8) {
    case 0:
        require(B64Decode(B64Encode(text)) == text);
        (void)B64Decode(text);
        (void)encoding::unb64(text);
        break;
    case 1: {
        // The group uses the low three bits of the selector, which leaves bit 7 free for the
        // second argument of toHex: 0x01 and 0x81 both come here, with false and true.
        const auto decoded = encoding::fromHex(encoding::toHex(bytes, selector & 0x80));
        require(decoded && asString(*decoded) == text);
        (void)encoding::fromHex(text);
        (void)encoding::ivgDec(text);
        require(encoding::ivgDec(encoding::ivgEnc(text)) == text);
        break;
    }
    case 2:
        require(legacy::zencDecode(legacy::zencEncode(text)) == text);
        (void)legacy::zencDecode(text);
        break;
    case 3: {
        (void)cipher.decrypt(bytes);
        (void)cipher.decrypt(bytes, bytes.first(std::min<std::size_t>(bytes.size(), 4)));
        const auto opened = cipher.decrypt(cipher.encrypt(bytes));
        require(opened && *opened == Bytes(bytes.begin(), bytes.end()));
        break;
    }
    case 4:
        (void)detail::wireDecrypt("key", text);
        (void)detail::unwrapEmbeddedSecret("master", text);
        break;
    case 5: {
        // One string is reused for all the calls and never inspected, since arbitrary text has no
        // expected plaintext.
        std::string out;
        OPAQUE_decode_AES256_HEX(CM_Password_Key, text, out);
        OPAQUE_decode_AES256_HEX("", text, out);
        OPAQUE_decode_AES256_B64("key", text, out);
        OPAQUE_decodeB64("key", text, out);
        (void)SSL_Crypto_Decode(text, "key");
        break;
    }
    case 6: {
        std::string hexText;
        OPAQUE_encode_AES256_HEX("key", text, hexText);
        std::string plain;
        OPAQUE_decode_AES256_HEX("key", hexText, plain);
        require(plain == text);
        break;
    }
    case 7: {
        static const std::uint8_t keyIv[48] = {1, 2, 3};
        long length = static_cast<long>(bytes.size());
        // The result is owned here and released with delete[]. The length is passed by address,
        // and the check below demands that a null result leaves it at the input size.
        std::unique_ptr<unsigned char[]> opened(
            OPAQUE_decode_AES256_FileSharing(keyIv, 48, bytes.data(), &length));
        require(opened || length == static_cast<long>(bytes.size()));
        break;
    }
    }
    return 0;
}
