// What a meeting host sends and how it recognises what it receives: a 4:2:0
// picture that carries its sender's id and a frame counter in blocks the
// codecs keep, over a background that moves with the counter, and a tone of
// the sender's own frequency.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace meeting_host {

// A 4:2:0 picture in one buffer: Y, then U, then V (chroma of half size,
// rounded up).
struct Picture
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;

    const std::uint8_t* plane(int index) const;
    std::uint8_t* plane(int index);
    int stride(int index) const;
    int rows(int index) const;
};

// What the marker blocks of a picture say.
struct PictureMark
{
    int sender = 0;          // 0..255
    std::uint32_t counter = 0; // 0..65535
};

// The picture `counter` of sender `sender`. The size must hold the marker:
// at least 256x32.
Picture MakePicture(int width, int height, int sender, std::uint32_t counter);

// Reads the marker of a received picture (planes and strides as a render
// callback gives them); nothing when its check bits do not agree.
std::optional<PictureMark> ReadMark(const std::uint8_t* const* planes, const int* strides, int width, int height);

// PSNR in dB over the three planes of a received picture against the picture
// it should show; 100 for identical pictures.
double PicturePsnr(const std::uint8_t* const* planes, const int* strides, const Picture& reference);

// The tone of a sender: a sine of `frequency` Hz at `rate` samples/s,
// continued across calls.
class Tone
{
public:
    Tone(double frequency, unsigned rate, double amplitude = 10000.0);
    void Fill(std::int16_t* samples, std::size_t count);

private:
    double m_step;
    double m_phase = 0;
    double m_amplitude;
};

} // namespace meeting_host
