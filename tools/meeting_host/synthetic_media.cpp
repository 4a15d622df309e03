/*
 * Draws numbered test pictures, reads the number back from a received copy and measures how far
 * that copy has drifted. MakePicture depends on nothing but its arguments, so a receiver can take
 * sender and counter from ReadMark, draw the same picture again and give it to PicturePsnr as the
 * reference. That holds while the sender fits 8 bits and the counter 16, since the marker keeps no
 * more. Tone is separate and carries its phase from call to call.
 */
#include "synthetic_media.h"

#include <cmath>

namespace meeting_host {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The marker: two rows of 16 blocks of 16x16 luma at the top left, black
// for 0 and white for 1, most significant bit first.
//   row 0: the counter's 16 bits
//   row 1: the sender's 8 bits, then 8 check bits
constexpr int kBlock = 16;
constexpr int kBitsPerRow = 16;
constexpr int kMarkerWidth = kBlock * kBitsPerRow;
constexpr int kMarkerHeight = 2 * kBlock;
constexpr std::uint8_t kBlack = 16;
constexpr std::uint8_t kWhite = 235;

std::uint32_t CheckBits(int sender, std::uint32_t counter)
{
    // Sender 12 with counter 300 (0x12C) gives 0x2C ^ 0x01 ^ 0x0C ^ 0xA5 = 0x84. The constant
    // makes an all-black marker fail: zero sender and counter need 0xA5, not 0.
    return (counter ^ (counter >> 8) ^ std::uint32_t(sender) ^ 0xA5u) & 0xFFu;
}

// The 32 marker bits in block order.
std::uint32_t MarkerBits(int sender, std::uint32_t counter)
{
    return ((counter & 0xFFFFu) << 16) | (std::uint32_t(sender & 0xFF) << 8) | CheckBits(sender, counter);
}

} // namespace

const std::uint8_t* Picture::plane(int index) const
{
    const std::size_t luma = std::size_t(width) * std::size_t(height);
    const std::size_t chroma = std::size_t(stride(1)) * std::size_t(rows(1));
    // At 352x288, U starts at byte 101376 and V at 126720.
    return bytes.data() + (index == 0 ? 0 : luma + (index == 2 ? chroma : 0));
}

std::uint8_t* Picture::plane(int index)
{
    // The cast to const picks the other overload; without it this would call itself forever.
    return const_cast<std::uint8_t*>(static_cast<const Picture*>(this)->plane(index));
}

int Picture::stride(int index) const
{
    return index == 0 ? width : (width + 1) / 2;
}

int Picture::rows(int index) const
{
    return index == 0 ? height : (height + 1) / 2;
}

Picture MakePicture(int width, int height, int sender, std::uint32_t counter)
{
    Picture p;
    p.width = width;
    p.height = height;
    // Width and height must be set first, because stride() and rows() read them.
    p.bytes.resize(std::size_t(width) * std::size_t(height) + 2 * std::size_t(p.stride(1)) * std::size_t(p.rows(1)));
    // A smooth background that moves two pixels a picture, so that every
    // picture differs and the codec has motion to code; its phase and tint
    // tell the senders apart.
    const double shift = 2.0 * double(counter);
    std::uint8_t* y = p.plane(0);
    // The two waves add up to at most 80 either side of 128, so the value stays within 48..208 and
    // fits a byte.
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x)
            y[row * width + x] = std::uint8_t(
                std::lround(128 + 50 * std::sin(2 * kPi * (x + shift) / 160.0 + sender) +
                            30 * std::cos(2 * kPi * (row + 0.5 * shift) / 120.0)));
    const int cw = p.stride(1);
    const int ch = p.rows(1);
    for (int row = 0; row < ch; ++row)
        for (int x = 0; x < cw; ++x) {
            const double ramp = 10 * std::sin(2 * kPi * (x + row + 0.5 * shift) / 90.0);
            p.plane(1)[row * cw + x] = std::uint8_t(std::lround(128 + 30 * std::cos(sender) + ramp));
            p.plane(2)[row * cw + x] = std::uint8_t(std::lround(128 + 30 * std::sin(sender) - ramp));
        }
    // Drawn last, so that the marker overwrites the background.
    const std::uint32_t bits = MarkerBits(sender, counter);
    for (int row = 0; row < kMarkerHeight && row < height; ++row)
        for (int x = 0; x < kMarkerWidth && x < width; ++x) {
            // Row 20, x 250 falls in block 1 * 16 + 15 = 31, the lowest check bit.
            const int bit = (row / kBlock) * kBitsPerRow + x / kBlock;
            y[row * width + x] = (bits >> (31 - bit)) & 1u ? kWhite : kBlack;
        }
    for (int plane = 1; plane < 3; ++plane)
        for (int row = 0; row < kMarkerHeight / 2 && row < ch; ++row)
            for (int x = 0; x < kMarkerWidth / 2 && x < cw; ++x)
                p.plane(plane)[row * cw + x] = 128;
    return p;
}

std::optional<PictureMark> ReadMark(const std::uint8_t* const* planes, const int* strides, int width, int height)
{
    // Checked before any sample is read, as the loops below index the whole marker area.
    if (width < kMarkerWidth || height < kMarkerHeight)
        return std::nullopt;
    std::uint32_t bits = 0;
    for (int bit = 0; bit < 32; ++bit) {
        // The inner 8x8 of the block: its edges take the codec's ringing.
        const int top = (bit / kBitsPerRow) * kBlock + 4;
        const int left = (bit % kBitsPerRow) * kBlock + 4;
        int sum = 0;
        for (int row = top; row < top + 8; ++row)
            for (int x = left; x < left + 8; ++x)
                sum += planes[0][row * strides[0] + x];
        // Compares the mean of 64 samples with 128: a clean black block sums to 1024, a clean
        // white one to 15040, against a limit of 8192.
        bits = (bits << 1) | (sum > 64 * 128 ? 1u : 0u);
    }
    PictureMark mark;
    mark.counter = bits >> 16;
    mark.sender = int((bits >> 8) & 0xFFu);
    if ((bits & 0xFFu) != CheckBits(mark.sender, mark.counter))
        return std::nullopt;
    return mark;
}

double PicturePsnr(const std::uint8_t* const* planes, const int* strides, const Picture& reference)
{
    double squared = 0;
    std::size_t samples = 0;
    for (int plane = 0; plane < 3; ++plane) {
        const int w = reference.stride(plane);
        const int h = reference.rows(plane);
        const std::uint8_t* ref = reference.plane(plane);
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < w; ++x) {
                const double d = double(planes[plane][row * strides[plane] + x]) - double(ref[row * w + x]);
                squared += d * d;
            }
        samples += std::size_t(w) * std::size_t(h);
    }
    // Identical planes would otherwise divide by zero.
    if (squared == 0)
        return 100.0;
    // A mean squared error of 65.025 gives 10 * log10(1000) = 30 dB.
    return 10 * std::log10(255.0 * 255.0 * double(samples) / squared);
}

Tone::Tone(double frequency, unsigned rate, double amplitude)
    : m_step(2 * kPi * frequency / double(rate)), m_amplitude(amplitude)
{
}

void Tone::Fill(std::int16_t* samples, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = std::int16_t(std::lround(m_amplitude * std::sin(m_phase)));
        // Wrapping keeps the phase small however long the tone runs, and storing it lets the next
        // buffer continue without a jump.
        m_phase = std::fmod(m_phase + m_step, 2 * kPi);
    }
}

} // namespace meeting_host
