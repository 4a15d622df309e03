// Byte-order helpers: every width in both orders against the bytes written
// out by hand, from an odd address.
#include "ORV_ByteOrder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace orv::bytes;

TEST(ByteOrder, LoadsAndStoresPutTheBytesInOrder)
{
    const unsigned char big[] = {0x81, 0x02, 0x93, 0x04, 0xa5, 0x06, 0xb7, 0xf8};
    const unsigned char little[] = {0xf8, 0xb7, 0x06, 0xa5, 0x04, 0x93, 0x02, 0x81};
    // Read left to right, the number has the same bytes as big, so its top 16 bits are 0x8102 and
    // its top 32 bits 0x81029304. Bytes of 0x80 and above would expose a load that sign-extends
    // them.
    const uint64_t value = 0x81029304a506b7f8ull;
    unsigned char area[9] = {};
    unsigned char* odd = area + 1;

    EXPECT_EQ(LoadBE16(big), value >> 48);
    EXPECT_EQ(LoadBE32(big), value >> 32);
    EXPECT_EQ(LoadBE64(big), value);
    // In the reversed array the top bits of the number lie at the end: bytes 02 81 at little + 6
    // read as 0x8102.
    EXPECT_EQ(LoadLE16(little + 6), value >> 48);
    EXPECT_EQ(LoadLE32(little + 4), value >> 32);
    EXPECT_EQ(LoadLE64(little), value);

    const struct {
        void (*store)(unsigned char*, uint64_t);
        const unsigned char* expected;
        unsigned size;
    } stores[] = {
        {[](unsigned char* p, uint64_t v) { StoreBE16(p, uint16_t(v >> 48)); }, big, 2},
        {[](unsigned char* p, uint64_t v) { StoreBE32(p, uint32_t(v >> 32)); }, big, 4},
        {[](unsigned char* p, uint64_t v) { StoreBE64(p, v); }, big, 8},
        {[](unsigned char* p, uint64_t v) { StoreLE16(p, uint16_t(v >> 48)); }, little + 6, 2},
        {[](unsigned char* p, uint64_t v) { StoreLE32(p, uint32_t(v >> 32)); }, little + 4, 4},
        {[](unsigned char* p, uint64_t v) { StoreLE64(p, v); }, little, 8},
    };
    for (const auto& s : stores) {
        // The filler 0xee occurs in neither array, so an untouched byte cannot pass for a stored
        // one.
        std::memset(area, 0xee, sizeof area);
        s.store(odd, value);
        EXPECT_EQ(std::vector<unsigned char>(odd, odd + s.size),
                  std::vector<unsigned char>(s.expected, s.expected + s.size));
        EXPECT_EQ(area[0], 0xee);
        // An 8-byte store ends on the last byte of area, so odd[8] would already lie outside it.
        if (s.size < 8) {
            EXPECT_EQ(odd[s.size], 0xee) << "nothing written past " << s.size << " bytes";
        }
    }
}
