// The marker of the synthetic picture survives what a codec does to it and
// refuses a picture it does not describe.
#include "synthetic_media.h"

#include <gtest/gtest.h>

#include <random>

namespace meeting_host {
namespace {

// The picture's planes copied into rows of a wider stride, as a render
// callback may hand them, with noise of up to `noise` levels.
struct Rendered
{
    std::vector<std::uint8_t> planes[3];
    std::uint8_t* pointers[3];
    int strides[3];

    Rendered(const Picture& p, int noise, unsigned seed = 1)
    {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> spread(-noise, noise);
        for (int i = 0; i < 3; ++i) {
            strides[i] = p.stride(i) + 32;
            planes[i].assign(std::size_t(strides[i]) * std::size_t(p.rows(i)), 0);
            for (int row = 0; row < p.rows(i); ++row)
                for (int x = 0; x < p.stride(i); ++x)
                    planes[i][std::size_t(row * strides[i] + x)] = std::uint8_t(
                        std::clamp(p.plane(i)[row * p.stride(i) + x] + spread(random), 0, 255));
            pointers[i] = planes[i].data();
        }
    }
};

TEST(SyntheticPicture, MarkerReadsBackThroughNoise)
{
    const struct
    {
        int sender;
        std::uint32_t counter;
    } cases[] = {{0, 0}, {12, 1}, {255, 65535}, {7, 0x8001}, {200, 12345}};
    for (const auto& c : cases) {
        const Picture p = MakePicture(352, 288, c.sender, c.counter);
        const Rendered r(p, 40, c.counter);
        const auto mark = ReadMark(r.pointers, r.strides, p.width, p.height);
        ASSERT_TRUE(mark) << c.sender << " " << c.counter;
        EXPECT_EQ(mark->sender, c.sender);
        EXPECT_EQ(mark->counter, c.counter);
        // Noise of +-40 levels is about 27 dB; the exact copy is 100.
        EXPECT_LT(PicturePsnr(r.pointers, r.strides, p), 30.0);
        const Rendered exact(p, 0);
        EXPECT_EQ(PicturePsnr(exact.pointers, exact.strides, p), 100.0);
    }
}

TEST(SyntheticPicture, RefusesWhatItDoesNotDescribe)
{
    const Picture p = MakePicture(352, 288, 12, 300);
    // One counter block flipped: the check bits disagree.
    Rendered flipped(p, 0);
    for (int row = 0; row < 16; ++row)
        for (int x = 240; x < 256; ++x)
            flipped.planes[0][std::size_t(row * flipped.strides[0] + x)] ^= 0xFF;
    EXPECT_FALSE(ReadMark(flipped.pointers, flipped.strides, p.width, p.height));
    // A picture of another sender and counter does not match at 30 dB.
    const Rendered other(MakePicture(352, 288, 13, 301), 0);
    EXPECT_LT(PicturePsnr(other.pointers, other.strides, p), 30.0);
    // Too small to carry the marker.
    const Picture small = MakePicture(128, 96, 1, 1);
    const Rendered r(small, 0);
    EXPECT_FALSE(ReadMark(r.pointers, r.strides, small.width, small.height));
}

} // namespace
} // namespace meeting_host
