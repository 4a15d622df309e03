// The sender's image allocator: every plane holds its rows at its stride,
// odd sizes included, and starts black.

#include "JVImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct AllocCase {
    unsigned format;
    unsigned width, height;
    unsigned size;
    unsigned planes;
    unsigned char first, chroma; // initial bytes of plane 0 and of the chroma planes
};

class SenderImageAlloc : public ::testing::TestWithParam<AllocCase> {};

// Writing every row of every plane stays inside the allocation (a fault
// under AddressSanitizer otherwise) and the returned size counts it all.
TEST_P(SenderImageAlloc, PlanesHoldTheirRows) {
    const AllocCase& c = GetParam();
    uint8_t* planes[3];
    int strides[3];
    ASSERT_EQ(ORV_SenderImageAlloc(planes, strides, c.width, c.height, c.format), c.size);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(planes[0]) % 64, 0u);
    EXPECT_EQ(planes[0][0], c.first);
    if (c.planes == 3) {
        const unsigned cw = (c.width + 1) / 2, ch = (c.height + 1) / 2;
        EXPECT_EQ(strides[1], static_cast<int>(cw));
        EXPECT_EQ(planes[2][cw * ch - 1], c.chroma);
        EXPECT_EQ(planes[1][0], c.chroma);
        EXPECT_EQ(planes[0][c.width * c.height - 1], c.first);
        for (unsigned p = 0; p < 3; ++p)
            for (unsigned r = 0; r < (p ? ch : c.height); ++r)
                std::memset(planes[p] + r * strides[p], 0x55, p ? cw : c.width);
    } else {
        for (unsigned r = 0; r < c.height; ++r)
            std::memset(planes[0] + r * strides[0], 0x55, static_cast<size_t>(strides[0]));
    }
    ORV_SenderImageFree(planes);
    EXPECT_EQ(planes[0], nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SenderImageAlloc,
    ::testing::Values(AllocCase{4, 352, 288, 352 * 288 * 3 / 2, 3, 16, 128},
                      AllocCase{4, 352, 289, 352 * 289 + 2 * 176 * 145, 3, 16, 128},
                      AllocCase{6, 129, 97, 129 * 97 + 2 * 65 * 49, 3, 16, 128},
                      AllocCase{0, 129, 97, 2 * 129 * 97, 1, 16, 0},
                      AllocCase{3, 129, 97, 2 * 129 * 97, 1, 128, 0},
                      AllocCase{8, 129, 97, 3 * 129 * 97, 1, 0, 0},
                      AllocCase{11, 129, 97, 4 * 129 * 97, 1, 0, 0},
                      AllocCase{17, 129, 97, 129 * 97, 1, 0, 0}),
    [](const auto& info) {
        return "id" + std::to_string(info.param.format) + "_" + std::to_string(info.param.width) + "x" +
               std::to_string(info.param.height);
    });

TEST(SenderImageAllocRefuses, FormatsWithoutLayout) {
    for (unsigned format : {7u, 15u, 18u, 100u}) {
        uint8_t* planes[3];
        int strides[3];
        EXPECT_EQ(ORV_SenderImageAlloc(planes, strides, 64, 64, format), 0u) << format;
        EXPECT_EQ(planes[0], nullptr);
    }
}

// Packing drops the stride padding and keeps odd chroma sizes whole.
TEST(PackImage, DropsPaddingOfOddSizes) {
    const unsigned w = 5, h = 3, cw = 3, ch = 2;
    std::vector<uint8_t> y(8 * h), u(4 * ch), v(4 * ch);
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < u.size(); ++i) {
        u[i] = static_cast<uint8_t>(100 + i);
        v[i] = static_cast<uint8_t>(200 + i);
    }
    const uint8_t* planes[3] = {y.data(), u.data(), v.data()};
    const int strides[3] = {8, 4, 4};
    ASSERT_EQ(ORV_PackedImageSize(w, h, 4), w * h + 2 * cw * ch);
    std::vector<uint8_t> out(ORV_PackedImageSize(w, h, 4));
    ASSERT_TRUE(ORV_PackImage(planes, strides, w, h, 4, out.data()));
    const std::vector<uint8_t> expected = {0,   1,   2,   3,   4,   8,   9,   10,  11,  12,  16,  17,
                                           18,  19,  20,  100, 101, 102, 104, 105, 106, 200, 201, 202,
                                           204, 205, 206};
    EXPECT_EQ(out, expected);
    EXPECT_EQ(ORV_PackedImageSize(w, h, 2), 0u);
}

} // namespace
