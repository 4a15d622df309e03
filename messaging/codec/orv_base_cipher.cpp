/*
 * Runs a text through bytes and back to text. Encode and Decode take the same path with the two
 * forms swapped: key first, then input bytes, the virtual transformation, and last the output
 * text. The steps pass data only through the members input_, key_ and output_, so their order
 * matters. With the Raw form the text step is skipped, and SetBuffer has to come before the run.
 */
#include "orv_base_cipher.h"

#include "encode_utility.h"
#include "orv_exception.h"

#include <cstring>

void orv_base_cipher::bytes::assign(const unsigned char* from, std::size_t n)
{
    // The old array is released before the copy, so `from` must not point into this object's own
    // data.
    clear();
    if (n == 0)
        return;
    data = std::make_unique<unsigned char[]>(n);
    std::memcpy(data.get(), from, n);
    length = n;
}

// Takes ownership of an array made with new[]; a null pointer gives length 0 whatever n says.
void orv_base_cipher::bytes::take(unsigned char* owned, std::size_t n)
{
    data.reset(owned);
    length = owned == nullptr ? 0 : n;
}

void orv_base_cipher::bytes::decode(unsigned char* (*decoder)(const std::string&, std::size_t&),
                                    const std::string& text)
{
    std::size_t n = 0;
    // If the decoder throws, take is not reached and the former bytes stay in place.
    unsigned char* owned = decoder(text, n);
    take(owned, n);
}

void orv_base_cipher::bytes::clear()
{
    data.reset();
    length = 0;
}

orv_base_cipher::orv_base_cipher(EncodeType clear, EncodeType ciphered, KeyType key)
    : clear_(clear), ciphered_(ciphered), key_type_(key)
{
}

orv_base_cipher::~orv_base_cipher() = default;

void orv_base_cipher::InternalEncode() { output_.assign(input_.data.get(), input_.length); }
void orv_base_cipher::InternalDecode() { output_.assign(input_.data.get(), input_.length); }
void orv_base_cipher::InternalDerive() {}

void orv_base_cipher::rawKey()
{
    // Emptied first, so a derived key starts from no bytes and an unsupported key type leaves none
    // behind.
    key_.clear();
    switch (key_type_) {
    case KeyType::Ascii:
        key_.decode(encode_utility::fromAscii, key_text_);
        break;
    case KeyType::Base64:
        key_.decode(encode_utility::fromBase64, key_text_);
        break;
    case KeyType::Hex:
        key_.decode(encode_utility::fromHex, key_text_);
        break;
    case KeyType::Derived:
        break;
    default:
        throw orv_exception("Unsupported key type", 0);
    }
    // Runs for every supported key type, not only Derived, so a subclass can also rework a key
    // that came from text.
    InternalDerive();
}

void orv_base_cipher::read_input(EncodeType form, const char* unsupported)
{
    switch (form) {
    case EncodeType::Ascii:
        fromAscii();
        break;
    case EncodeType::Raw:
        // input_ is not cleared by a run, so the same buffer can be processed again.
        break;  // the bytes given with SetBuffer
    case EncodeType::Base64:
        fromBase64();
        break;
    case EncodeType::Hex:
        fromHex();
        break;
    case EncodeType::Base64Url:
        fromBase64Url();
        break;
    default:
        throw orv_exception(unsupported, 0);
    }
}

void orv_base_cipher::write_output(EncodeType form, const char* unsupported)
{
    switch (form) {
    case EncodeType::Ascii:
        toAscii();
        break;
    case EncodeType::Raw:
        // output_text_ keeps what an earlier run wrote.
        break;  // read with GetBuffer
    case EncodeType::Base64:
        toBase64();
        break;
    case EncodeType::Hex:
        toHex();
        break;
    case EncodeType::Base64Url:
        toBase64Url();
        break;
    default:
        throw orv_exception(unsupported, 0);
    }
}

void orv_base_cipher::Encode()
{
    rawKey();
    // Cleared before the input is read, so a failure there leaves no bytes of an earlier run in
    // output_.
    output_.clear();
    read_input(clear_, "Unsupported clear type");
    InternalEncode();
    write_output(ciphered_, "Unsupported ciphered type");
}

void orv_base_cipher::Decode()
{
    rawKey();
    output_.clear();
    read_input(ciphered_, "Unsupported ciphered type");
    InternalDecode();
    // An unsupported clear form is noticed only here, when output_ already holds the transformed
    // bytes.
    write_output(clear_, "Unsupported clear type");
}

void orv_base_cipher::SetBuffer(const unsigned char* data, std::size_t length) { input_.assign(data, length); }
void orv_base_cipher::SetKey(const unsigned char* data, std::size_t length) { key_.assign(data, length); }

unsigned char* orv_base_cipher::GetBuffer(std::size_t& length) const
{
    length = output_.length;
    // At least one byte is allocated, so the caller gets an array to delete[] even when length is
    // 0.
    auto* out = new unsigned char[output_.length == 0 ? 1 : output_.length];
    if (output_.length != 0)
        std::memcpy(out, output_.data.get(), output_.length);
    return out;
}

void orv_base_cipher::fromAscii()
{
    input_.decode(encode_utility::fromAscii, input_text_);
}

void orv_base_cipher::fromBase64()
{
    input_.decode(encode_utility::fromBase64, input_text_);
}

void orv_base_cipher::fromBase64Url()
{
    input_.decode(encode_utility::fromBase64Url, input_text_);
}

void orv_base_cipher::fromHex()
{
    input_.decode(encode_utility::fromHex, input_text_);
}

void orv_base_cipher::toAscii() { output_text_ = encode_utility::toAscii(output_.data.get(), output_.length); }
void orv_base_cipher::toBase64() { output_text_ = encode_utility::toBase64(output_.data.get(), output_.length); }
void orv_base_cipher::toBase64Url()
{
    output_text_ = encode_utility::toBase64Url(output_.data.get(), output_.length);
}
void orv_base_cipher::toHex() { output_text_ = encode_utility::toHex(output_.data.get(), output_.length); }
