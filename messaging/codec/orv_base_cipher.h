// The base of a transcoder: an input text in one form becomes bytes, the
// bytes pass through a transformation that subclasses replace (the base
// copies them unchanged), and the result is written in another form.  The
// key comes from a text in a form of its own.
#pragma once

#include "orv_property.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class orv_base_cipher {
public:
    enum class EncodeType : std::int32_t {
        Ascii = 0,      // the text's own bytes
        Raw = 1,        // no text: SetBuffer in, GetBuffer out
        Base64 = 2,
        Hex = 3,
        Base64Url = 4,
    };
    enum class KeyType : std::int32_t {
        Ascii = 0,
        Derived = 1,  // InternalDerive makes the key bytes
        Base64 = 2,
        Hex = 3,
    };

    orv_base_cipher(EncodeType clear, EncodeType ciphered, KeyType key);
    virtual ~orv_base_cipher();
    orv_base_cipher(const orv_base_cipher&) = delete;
    orv_base_cipher& operator=(const orv_base_cipher&) = delete;

    // Input text in the clear form to output text in the ciphered form.
    // Throws orv_exception code 0 for an unsupported form; the object stays
    // usable.
    void Encode();
    // Input text in the ciphered form to output text in the clear form.
    void Decode();
    // The key bytes from the key text, then InternalDerive.
    void rawKey();

    void SetBuffer(const unsigned char* data, std::size_t length);
    void SetKey(const unsigned char* data, std::size_t length);
    // A new[] copy of the output bytes, owned by the caller.
    unsigned char* GetBuffer(std::size_t& length) const;

    void fromAscii();
    void fromBase64();
    void fromBase64Url();
    void fromHex();
    void toAscii();
    void toBase64();
    void toBase64Url();
    void toHex();

protected:
    // Subclasses read input_ and key_ and leave the result in output_.
    virtual void InternalEncode();
    virtual void InternalDecode();
    virtual void InternalDerive();

    struct bytes {
        std::size_t length = 0;
        std::unique_ptr<unsigned char[]> data;

        void assign(const unsigned char* from, std::size_t n);
        void take(unsigned char* owned, std::size_t n);
        void decode(unsigned char* (*decoder)(const std::string&, std::size_t&), const std::string& text);
        void clear();
    };
    bytes input_;
    bytes output_;
    bytes key_;

private:
    void read_input(EncodeType form, const char* unsupported);
    void write_output(EncodeType form, const char* unsupported);

    const EncodeType clear_;
    const EncodeType ciphered_;
    const KeyType key_type_;
    std::string input_text_;
    std::string output_text_;
    std::string key_text_;

public:
    orv_property<std::string> InputText{&input_text_};
    orv_property<std::string> OutputText{&output_text_};
    orv_property<std::string> KeyText{&key_text_};
};
