/*
 * Checks that orv_base_cipher converts between the clear and ciphered forms named in its
 * constructor, with Encode going from the first to the second and Decode back, and that it refuses
 * forms it does not know.
 */
#include "orv_base_cipher.h"
#include "orv_exception.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using E = orv_base_cipher::EncodeType;
using K = orv_base_cipher::KeyType;

TEST(OrvBaseCipher, ReEncodesBetweenForms)
{
    orv_base_cipher c(E::Ascii, E::Base64, K::Ascii);
    c.InputText = std::string("hello");
    c.Encode();
    EXPECT_EQ(c.OutputText(), "aGVsbG8=");

    c.InputText = std::string("aGVsbG8=");
    c.Decode();
    EXPECT_EQ(c.OutputText(), "hello");

    // The bytes fb ff are "+/8=" in plain base64; the URL form uses - and _ instead and drops the
    // padding.
    orv_base_cipher url(E::Hex, E::Base64Url, K::Hex);
    url.InputText = std::string("fbff");
    url.Encode();
    EXPECT_EQ(url.OutputText(), "-_8");
}

TEST(OrvBaseCipher, RawOutputIsReadWithGetBuffer)
{
    orv_base_cipher c(E::Raw, E::Raw, K::Derived);
    const unsigned char data[] = {1, 2, 3};
    c.SetBuffer(data, 3);
    // A marker: a raw result must leave OutputText alone, as it is handed out through GetBuffer.
    c.OutputText = std::string("untouched");
    c.Encode();
    EXPECT_EQ(c.OutputText(), "untouched");
    std::size_t length = 0;
    // GetBuffer sets length and passes ownership of a new[] array to the caller.
    std::unique_ptr<unsigned char[]> out(c.GetBuffer(length));
    ASSERT_EQ(length, 3u);
    EXPECT_EQ(out[2], 3);
}

TEST(OrvBaseCipher, UnsupportedFormsFailWithCodeZero)
{
    // The last row has all three forms wrong, so its message shows that the key type is tested
    // before the others.
    struct Row {
        E clear;
        E ciphered;
        K key;
        const char* error;
    } rows[] = {
        {static_cast<E>(5), E::Ascii, K::Ascii, "Unsupported clear type"},
        {E::Ascii, static_cast<E>(7), K::Ascii, "Unsupported ciphered type"},
        {static_cast<E>(5), static_cast<E>(7), static_cast<K>(4), "Unsupported key type"},  // checked first
    };
    for (const Row& row : rows) {
        orv_base_cipher c(row.clear, row.ciphered, row.key);
        c.InputText = std::string("x");
        try {
            c.Encode();
            ADD_FAILURE() << row.error;
        } catch (const orv_exception& e) {
            EXPECT_STREQ(e.what(), row.error);
            EXPECT_EQ(e.code(), 0);
        }
    }
}

}  // namespace
