// The files of the test host: pictures to feed (Y4M, or raw I420 of a given
// size), WAV sound to feed, the pulled mix written as WAV, and the dumps of
// rendered pictures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace jovira_host {

// Image-format ids of the engine that the host reads and writes.
constexpr unsigned kFormatI420 = 4;

// One plane of an image: bytes of a row and number of rows.
struct PlaneSize
{
    int rowBytes;
    int rows;
};

// The planes of an image of the engine's image-format id; empty for an id
// without a layout.
std::vector<PlaneSize> PlaneSizes(int format, int width, int height);
// The 4:2:0 planar ids (three planes, chroma of half size rounded up).
bool IsPlanar420(int format);

// Pictures of a Y4M file (4:2:0 only), or of a raw I420 file whose size the
// caller gives.
class PictureSource
{
public:
    ~PictureSource();
    // width, height and rate are used for a raw file; a Y4M file carries its own.
    bool Open(const std::string& path, int width, int height, double rate, std::string& error);
    // The next picture; false at the end of the file.
    bool Next(std::vector<uint8_t>& picture);
    void Rewind();
    int width() const { return m_width; }
    int height() const { return m_height; }
    double rate() const { return m_rate; }
    std::size_t pictureBytes() const;

private:
    std::FILE* m_file = nullptr;
    bool m_y4m = false;
    long m_dataStart = 0;
    int m_width = 0;
    int m_height = 0;
    double m_rate = 0;
};

// Interleaved samples of a WAV file: 16-bit integer or 32-bit float PCM.
class WavSource
{
public:
    ~WavSource();
    bool Open(const std::string& path, std::string& error);
    // Up to `frames` frames into `out`; the number of frames read.
    std::size_t Read(std::size_t frames, std::vector<uint8_t>& out);
    void Rewind();
    unsigned rate() const { return m_rate; }
    unsigned channels() const { return m_channels; }
    // FFmpeg's sample-format number: 1 signed 16-bit, 3 float.
    int sampleFormat() const { return m_float ? 3 : 1; }
    unsigned frameBytes() const { return m_channels * (m_float ? 4u : 2u); }

private:
    std::FILE* m_file = nullptr;
    long m_dataStart = 0;
    std::uint32_t m_dataBytes = 0;
    std::uint32_t m_read = 0;
    unsigned m_rate = 0;
    unsigned m_channels = 0;
    bool m_float = false;
};

// 16-bit PCM WAV, its sizes written at Close.
class WavWriter
{
public:
    ~WavWriter() { Close(); }
    bool Open(const std::string& path, unsigned rate, unsigned channels);
    void Write(const int16_t* samples, std::size_t frames);
    void Close();

private:
    std::FILE* m_file = nullptr;
    unsigned m_rate = 0;
    unsigned m_channels = 0;
    std::uint64_t m_bytes = 0;
};

// The rendered pictures of one source (a channel, the preview, the screen):
// 4:2:0 pictures as Y4M, a new file whenever the size changes; other formats
// as raw planes with a sidecar ".sizes" of one "width height format bytes"
// line per picture.
class PictureDump
{
public:
    explicit PictureDump(std::string stem) : m_stem(std::move(stem)) {}
    ~PictureDump() { Close(); }
    void Write(const unsigned char* const* planes, const int* strides, int width, int height, int format);
    void Close();
    int pictures() const { return m_pictures; }

private:
    void Reopen(int width, int height, int format);

    std::string m_stem;
    std::FILE* m_file = nullptr;
    std::FILE* m_sizes = nullptr;
    int m_width = -1;
    int m_height = -1;
    int m_format = -1;
    int m_files = 0;
    int m_pictures = 0;
};

} // namespace jovira_host
