// The two image allocators (the sender's gap-free image and the engine
// object's 64-byte-strided one): every plane holds its rows at its stride,
// odd sizes included, and starts black; the one plane-by-plane copy.

#include "JVImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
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
    ORV_ImageFree(planes);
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

// The engine object's allocator: strides are rows rounded up to 64 bytes;
// 4:2:0 chroma planes hold (h + 1) / 2 rows of (w + 1) / 2 bytes.
struct StridedCase {
    unsigned format;
    unsigned width, height;
    int strides[3];
    unsigned size;
    uint8_t pattern[4]; // the first bytes of plane 0
    uint8_t chroma;
};

TEST(ImageAlloc, StridesSizesAndBlack) {
    const StridedCase cases[] = {
        {11, 640, 480, {2560, 0, 0}, 2560 * 480, {0, 0, 0, 0}, 0},
        {11, 641, 480, {2624, 0, 0}, 2624 * 480, {0, 0, 0, 0}, 0},
        {4, 352, 288, {384, 192, 192}, 384 * 288 + 2 * 192 * 144, {16, 16, 16, 16}, 128},
        {4, 352, 289, {384, 192, 192}, 384 * 289 + 2 * 192 * 145, {16, 16, 16, 16}, 128},
        {5, 129, 97, {192, 128, 128}, 192 * 97 + 2 * 128 * 49, {16, 16, 16, 16}, 128},
        {16, 129, 97, {192, 192, 0}, 192 * 97 + 192 * 49, {0, 0, 0, 0}, 0},
        {0, 129, 97, {320, 0, 0}, 320 * 97, {16, 128, 16, 128}, 0},
        {3, 3, 2, {64, 0, 0}, 128, {128, 16, 128, 16}, 0},
        {9, 32, 1, {64, 0, 0}, 64, {0, 0, 0, 0}, 0},
        {8, 100, 2, {320, 0, 0}, 640, {0, 0, 0, 0}, 0},
        {17, 65, 3, {128, 0, 0}, 384, {0, 0, 0, 0}, 0},
    };
    for (const StridedCase& c : cases) {
        SCOPED_TRACE("id " + std::to_string(c.format) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        uint8_t* planes[3] = {};
        int strides[3] = {};
        ASSERT_EQ(ORV_ImageAlloc(planes, strides, c.width, c.height, c.format), c.size);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(planes[0]) % 64, 0u);
        for (int p = 0; p < 3; ++p)
            EXPECT_EQ(strides[p], c.strides[p]) << p;
        EXPECT_EQ(std::vector<uint8_t>(planes[0], planes[0] + 4), std::vector<uint8_t>(c.pattern, c.pattern + 4));
        // Every row of every plane, whole strides, lies inside the block.
        const unsigned chromaRows = (c.height + 1) / 2;
        for (int p = 0; p < 3 && planes[p]; ++p) {
            const unsigned rows = p ? chromaRows : c.height;
            if (p) {
                EXPECT_EQ(planes[p][static_cast<size_t>(rows) * strides[p] - 1], c.chroma);
            }
            for (unsigned r = 0; r < rows; ++r)
                std::memset(planes[p] + static_cast<size_t>(r) * strides[p], 0x55, static_cast<size_t>(strides[p]));
        }
        ORV_ImageFree(planes);
        EXPECT_EQ(planes[0], nullptr);
    }
}

// Ids without a layout allocate nothing; an image already there is cleared.
TEST(ImageAlloc, IdsWithoutLayout) {
    for (unsigned format : {7u, 15u, 18u, 19u, 21u}) {
        uint8_t* planes[3] = {};
        int strides[3] = {};
        EXPECT_EQ(ORV_ImageAlloc(planes, strides, 64, 64, format), 0u) << format;
        EXPECT_EQ(planes[0], nullptr);

        std::vector<uint8_t> existing(8 * 4 + 1, 0xAA);
        uint8_t* held[3] = {existing.data(), nullptr, nullptr};
        int heldStrides[3] = {8, 0, 0};
        EXPECT_EQ(ORV_ImageAlloc(held, heldStrides, 6, 4, format), 0u);
        EXPECT_EQ(held[0], existing.data());
        EXPECT_EQ(std::count(existing.begin(), existing.end(), 0), 32) << "height x stride cleared";
        EXPECT_EQ(existing.back(), 0xAA);
    }
}

// A small planar image: planes of `rows` rows at the given strides, filled
// with a per-plane counting pattern.
struct TestPlanes {
    std::vector<uint8_t> bytes[3];
    uint8_t* planes[3] = {};
    int strides[3] = {};
    TestPlanes(const std::vector<int>& s, const std::vector<unsigned>& rows, uint8_t base) {
        for (size_t p = 0; p < s.size(); ++p) {
            bytes[p].resize(static_cast<size_t>(std::abs(s[p])) * rows[p]);
            for (size_t i = 0; i < bytes[p].size(); ++i)
                bytes[p][i] = static_cast<uint8_t>(base + 50 * p + i);
            planes[p] = bytes[p].data();
            strides[p] = s[p];
        }
    }
};

TEST(CopyImage, RowsOfTheNarrowerStrideAndOddChroma) {
    // I420 5 x 3: chroma of 2 rows; equal strides copy whole planes.
    TestPlanes src({8, 4, 4}, {3, 2, 2}, 1);
    TestPlanes same({8, 4, 4}, {3, 2, 2}, 0);
    ORV_CopyImage(src.planes, src.strides, same.planes, same.strides, 3, 4);
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(same.bytes[p], src.bytes[p]) << p;

    // Narrower destination rows: each row cut to the destination's stride,
    // the last chroma row of the odd height included.
    TestPlanes narrow({6, 3, 3}, {3, 2, 2}, 0);
    ORV_CopyImage(src.planes, src.strides, narrow.planes, narrow.strides, 3, 4);
    for (int p = 0; p < 3; ++p)
        for (unsigned r = 0; r < (p ? 2u : 3u); ++r)
            for (int k = 0; k < narrow.strides[p]; ++k)
                ASSERT_EQ(narrow.bytes[p][r * narrow.strides[p] + k], src.bytes[p][r * src.strides[p] + k])
                    << p << " " << r << " " << k;

    // NV12: the interleaved plane follows; a packed id copies plane 0 only.
    TestPlanes nv12({8, 8}, {3, 2}, 7);
    TestPlanes nv12Out({8, 8}, {3, 2}, 0);
    ORV_CopyImage(nv12.planes, nv12.strides, nv12Out.planes, nv12Out.strides, 3, 16);
    EXPECT_EQ(nv12Out.bytes[1], nv12.bytes[1]);
    TestPlanes packedOut({8, 8}, {3, 2}, 0);
    ORV_CopyImage(nv12.planes, nv12.strides, packedOut.planes, packedOut.strides, 3, 11);
    EXPECT_EQ(packedOut.bytes[0], nv12.bytes[0]);
    EXPECT_NE(packedOut.bytes[1], nv12.bytes[1]);
}

TEST(CopyImage, MissingPlanesAndBadStridesCopyNothingOfThem) {
    TestPlanes src({8, 4, 4}, {3, 2, 2}, 1);
    TestPlanes out({8, 4, 4}, {3, 2, 2}, 0);
    const std::vector<uint8_t> untouchedU = out.bytes[1];

    uint8_t* noChroma[3] = {out.planes[0], nullptr, out.planes[2]};
    ORV_CopyImage(src.planes, src.strides, noChroma, out.strides, 3, 4);
    EXPECT_EQ(out.bytes[0], src.bytes[0]);
    EXPECT_NE(out.bytes[2], src.bytes[2]) << "chroma needs all four pointers";

    TestPlanes fresh({8, 4, 4}, {3, 2, 2}, 0);
    const std::vector<uint8_t> before = fresh.bytes[0];
    const uint8_t* nullSource[3] = {nullptr, src.planes[1], src.planes[2]};
    ORV_CopyImage(nullSource, src.strides, fresh.planes, fresh.strides, 3, 4);
    EXPECT_EQ(fresh.bytes[0], before);
    EXPECT_EQ(fresh.bytes[1], untouchedU);

    // A bottom-up (negative) stride is skipped, not read as a huge length.
    int negative[3] = {-8, 4, 4};
    ORV_CopyImage(src.planes, negative, fresh.planes, fresh.strides, 3, 4);
    EXPECT_EQ(fresh.bytes[0], before);
    EXPECT_EQ(fresh.bytes[1], src.bytes[1]);
}

} // namespace
