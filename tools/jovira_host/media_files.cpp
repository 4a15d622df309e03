/*
 * Reads the pictures and sound that are fed in and writes the results to disk. PictureSource and
 * WavSource parse a header in Open and remember where the data starts, so that Rewind can play a
 * file again; each read then yields one packed picture or a run of whole audio frames. WavWriter
 * and PictureDump go the other way: the first completes its header only in Close, the second
 * starts a new file whenever the size or format changes. PlaneSizes holds the picture layouts that
 * both picture classes rely on.
 */
#include "media_files.h"

#include <cstring>
#include <sstream>

namespace jovira_host {

namespace {

// Built byte by byte, so it works at any alignment and on any byte order: 44 AC 00 00 gives 44100.
uint32_t LoadLE32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t LoadLE16(const unsigned char* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

void StoreLE32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void StoreLE16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// One header line of a Y4M file or of a frame, without its line end.
bool ReadLine(std::FILE* f, std::string& line)
{
    line.clear();
    // c is an int so that EOF stays distinct from the byte 255.
    for (int c; (c = std::fgetc(f)) != EOF;) {
        if (c == '\n')
            return true;
        // Stops a binary file without line ends from being read whole into memory. Reaching the
        // end of the file before a line end also counts as failure.
        if (line.size() > 4096)
            return false;
        line += char(c);
    }
    return false;
}

} // namespace

// These formats share one plane layout, and PictureDump writes them as Y4M; the others go to raw
// files.
bool IsPlanar420(int format)
{
    return format == 4 || format == 5 || format == 6 || format == 18;
}

// Gives the bytes per row and the rows of each plane, without stride padding. An empty result
// means an unknown format or a size that is not positive.
std::vector<PlaneSize> PlaneSizes(int format, int width, int height)
{
    // Halves are rounded up so that odd sizes keep their last column and row. A 5x3 picture has
    // 3x2 chroma planes, 15 + 6 + 6 = 27 bytes in 4:2:0.
    const int halfWidth = (width + 1) / 2;
    const int halfHeight = (height + 1) / 2;
    if (width <= 0 || height <= 0)
        return {};
    if (IsPlanar420(format))
        return {{width, height}, {halfWidth, halfHeight}, {halfWidth, halfHeight}};
    switch (format) {
    case 19: // 4:2:2 planar
        return {{width, height}, {halfWidth, height}, {halfWidth, height}};
    case 16: // NV12
        // Both chroma samples of a pair lie side by side in one plane, so a width of 5 needs 6
        // bytes per row.
        return {{width, height}, {2 * halfWidth, halfHeight}};
    case 0: case 1: case 2: case 3: case 9:
        return {{2 * width, height}};
    case 8: case 14:
        return {{3 * width, height}};
    case 10: case 11: case 12: case 13:
        return {{4 * width, height}};
    case 17:
        return {{width, height}};
    default:
        return {};
    }
}

// Pictures to feed -------------------------------------------------------

PictureSource::~PictureSource()
{
    if (m_file)
        std::fclose(m_file);
}

// For 640x480 this is 307200 + 2 * 76800 = 460800. It uses the size found by Open.
std::size_t PictureSource::pictureBytes() const
{
    std::size_t bytes = 0;
    for (const PlaneSize& p : PlaneSizes(int(kFormatI420), m_width, m_height))
        bytes += std::size_t(p.rowBytes) * std::size_t(p.rows);
    return bytes;
}

// For a file without a Y4M header, the size and rate given here are required. For a Y4M file the
// given size is ignored, and the rate overrides the file's own if it is positive.
bool PictureSource::Open(const std::string& path, int width, int height, double rate, std::string& error)
{
    m_file = std::fopen(path.c_str(), "rb");
    if (!m_file) {
        error = "cannot open " + path;
        return false;
    }
    char magic[10] = {};
    m_y4m = std::fread(magic, 1, 10, m_file) == 10 && std::memcmp(magic, "YUV4MPEG2 ", 10) == 0;
    if (!m_y4m) {
        m_width = width;
        m_height = height;
        m_rate = rate;
        m_dataStart = 0;
        // The bytes read for the magic test are already picture data in a raw file, so reading
        // starts over.
        std::fseek(m_file, 0, SEEK_SET);
        if (width <= 0 || height <= 0 || rate <= 0) {
            error = path + " is no Y4M file: give its size and rate";
            return false;
        }
        return true;
    }
    std::string header;
    if (!ReadLine(m_file, header)) {
        error = "truncated Y4M header";
        return false;
    }
    std::istringstream tokens(header);
    // Stays in force if the header has no usable F token.
    m_rate = 25;
    for (std::string t; tokens >> t;) {
        // Tokens read with >> are never empty, so t[0] and substr(1) are valid.
        const std::string value = t.substr(1);
        switch (t[0]) {
        case 'W': m_width = std::atoi(value.c_str()); break;
        case 'H': m_height = std::atoi(value.c_str()); break;
        case 'F': {
            const auto colon = value.find(':');
            const double num = std::atof(value.c_str());
            // The rate is a fraction: F30000:1001 gives about 29.97. Without a colon the
            // denominator is 1.
            const double den = colon == std::string::npos ? 1 : std::atof(value.c_str() + colon + 1);
            if (num > 0 && den > 0)
                m_rate = num / den;
            break;
        }
        case 'C':
            // 8-bit 4:2:0 only, whatever the chroma siting.
            if (value != "420" && value != "420jpeg" && value != "420paldv" && value != "420mpeg2") {
                error = "only 4:2:0 Y4M files are fed, not C" + value;
                return false;
            }
            break;
        default: break;
        }
    }
    if (rate > 0)
        m_rate = rate;
    // Text that is no number becomes 0 in atoi and is caught here. The upper limit bounds the
    // buffer that Next allocates: 16384x16384 takes 402653184 bytes.
    if (m_width <= 0 || m_height <= 0 || m_width > 16384 || m_height > 16384) {
        error = "bad Y4M picture size";
        return false;
    }
    m_dataStart = std::ftell(m_file);
    return true;
}

// Returns false at the end of the file, on a bad frame header or on a short picture; the buffer
// may then hold partial data and must not be used. Only the start of the frame line is compared,
// since parameters may follow FRAME.
bool PictureSource::Next(std::vector<uint8_t>& picture)
{
    if (m_y4m) {
        std::string frameHeader;
        if (!ReadLine(m_file, frameHeader) || frameHeader.rfind("FRAME", 0) != 0)
            return false;
    }
    picture.resize(pictureBytes());
    return std::fread(picture.data(), 1, picture.size(), m_file) == picture.size();
}

void PictureSource::Rewind()
{
    // fseek also clears the end-of-file state, so Next works again after the last picture.
    std::fseek(m_file, m_dataStart, SEEK_SET);
}

// Sound to feed ----------------------------------------------------------

WavSource::~WavSource()
{
    if (m_file)
        std::fclose(m_file);
}

// Walks the chunks until it meets the sound data and leaves the file positioned at its first byte.
// The fmt chunk must come first, because the data cannot be interpreted without it.
bool WavSource::Open(const std::string& path, std::string& error)
{
    m_file = std::fopen(path.c_str(), "rb");
    if (!m_file) {
        error = "cannot open " + path;
        return false;
    }
    unsigned char riff[12];
    if (std::fread(riff, 1, 12, m_file) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0) {
        error = path + " is no WAV file";
        return false;
    }
    bool haveFormat = false;
    for (;;) {
        unsigned char chunk[8];
        if (std::fread(chunk, 1, 8, m_file) != 8) {
            error = "no data chunk in " + path;
            return false;
        }
        const uint32_t size = LoadLE32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            unsigned char fmt[40] = {};
            // At most 40 bytes are kept and the rest is skipped below: a chunk of 48 bytes is read
            // for 40 and skipped for 8.
            if (size < 16 || std::fread(fmt, 1, size < 40 ? size : 40, m_file) != (size < 40 ? size : 40)) {
                error = "bad fmt chunk";
                return false;
            }
            if (size > 40)
                std::fseek(m_file, long(size - 40), SEEK_CUR);
            uint16_t tag = LoadLE16(fmt);
            if (tag == 0xFFFE && size >= 26)
                tag = LoadLE16(fmt + 24); // the sub-format of an extensible header
            m_channels = LoadLE16(fmt + 2);
            m_rate = LoadLE32(fmt + 4);
            const unsigned bits = LoadLE16(fmt + 14);
            // Tag 3 is IEEE float and tag 1 is integer PCM.
            m_float = tag == 3 && bits == 32;
            if (!((tag == 1 && bits == 16) || m_float) || m_channels == 0 || m_channels > 8 || m_rate == 0) {
                error = "only 16-bit or float PCM WAV files are fed";
                return false;
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                error = "data before fmt in " + path;
                return false;
            }
            m_dataStart = std::ftell(m_file);
            m_dataBytes = size;
            m_read = 0;
            return true;
        } else {
            // RIFF chunks are padded to an even length, so a chunk of 5 bytes takes up 6.
            std::fseek(m_file, long(size + (size & 1)), SEEK_CUR);
        }
        // The fmt branch consumes only the chunk's own bytes, so its padding byte is skipped here.
        if (size & 1 && std::memcmp(chunk, "fmt ", 4) == 0)
            std::fseek(m_file, 1, SEEK_CUR);
    }
}

// Returns the number of frames read, which is smaller near the end and 0 once nothing is left.
// With 4-byte frames, asking for 3 when 10 bytes remain reads 8 bytes and returns 2.
std::size_t WavSource::Read(std::size_t frames, std::vector<uint8_t>& out)
{
    std::size_t bytes = frames * frameBytes();
    const std::size_t left = m_dataBytes - m_read;
    if (bytes > left)
        bytes = left - left % frameBytes();
    out.resize(bytes);
    const std::size_t got = std::fread(out.data(), 1, bytes, m_file);
    m_read += uint32_t(got);
    // The file may be shorter than its header claims, so a partly read frame is cut off.
    out.resize(got - got % frameBytes());
    return out.size() / frameBytes();
}

void WavSource::Rewind()
{
    std::fseek(m_file, m_dataStart, SEEK_SET);
    m_read = 0;
}

// The pulled mix ---------------------------------------------------------

bool WavWriter::Open(const std::string& path, unsigned rate, unsigned channels)
{
    // Completes the header of an earlier recording before its handle is replaced.
    Close();
    m_file = std::fopen(path.c_str(), "wb");
    m_rate = rate;
    m_channels = channels;
    m_bytes = 0;
    if (!m_file)
        return false;
    // Reserves the space of the header, whose sizes are not known until all sound has been
    // written.
    unsigned char header[44] = {};
    std::fwrite(header, 1, sizeof header, m_file); // written again at Close
    return true;
}

void WavWriter::Write(const int16_t* samples, std::size_t frames)
{
    if (!m_file)
        return;
    const std::size_t bytes = frames * m_channels * 2;
    // With an element size of 1, fwrite returns bytes, so the total counts what was really
    // written.
    m_bytes += std::fwrite(samples, 1, bytes, m_file);
}

// Fills in the header at the start of the file and closes it. A second call does nothing, because
// m_file is null by then.
void WavWriter::Close()
{
    if (!m_file)
        return;
    const uint32_t data = m_bytes > 0xFFFFFFF0u ? 0xFFFFFFF0u : uint32_t(m_bytes);
    unsigned char h[44];
    std::memcpy(h, "RIFF", 4);
    StoreLE32(h + 4, 36 + data);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    StoreLE32(h + 16, 16);
    StoreLE16(h + 20, 1);
    StoreLE16(h + 22, uint16_t(m_channels));
    StoreLE32(h + 24, m_rate);
    // Bytes per second: 48000 Hz in stereo gives 192000, and the next field, the bytes per frame,
    // is 4.
    StoreLE32(h + 28, m_rate * m_channels * 2);
    StoreLE16(h + 32, uint16_t(m_channels * 2));
    StoreLE16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    StoreLE32(h + 40, data);
    std::fseek(m_file, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, m_file);
    std::fclose(m_file);
    m_file = nullptr;
}

// Rendered pictures -------------------------------------------------------

void PictureDump::Reopen(int width, int height, int format)
{
    Close();
    // The first file has no number, the second gets ".1" and the third ".2".
    const std::string suffix = m_files ? "." + std::to_string(m_files) : "";
    ++m_files;
    m_width = width;
    m_height = height;
    m_format = format;
    if (IsPlanar420(format)) {
        m_file = std::fopen((m_stem + suffix + ".y4m").c_str(), "wb");
        if (m_file)
            std::fprintf(m_file, "YUV4MPEG2 W%d H%d F30:1 Ip A1:1 C420jpeg%s\n", width, height,
                         format == 18 ? " XCOLORRANGE=FULL" : "");
    } else {
        m_file = std::fopen((m_stem + suffix + ".raw").c_str(), "wb");
        // A raw file has no header, so this text file lists the width, height, format and byte
        // count of each picture, which a reader needs to split it.
        m_sizes = std::fopen((m_stem + suffix + ".sizes").c_str(), "w");
    }
}

void PictureDump::Write(const unsigned char* const* planes, const int* strides, int width, int height, int format)
{
    const std::vector<PlaneSize> sizes = PlaneSizes(format, width, height);
    if (sizes.empty() || !planes || !strides)
        return;
    // Checked before any file is opened, so a picture with a missing plane or a stride shorter
    // than its row is dropped without starting a new file.
    for (std::size_t i = 0; i < sizes.size(); ++i)
        if (!planes[i] || strides[i] < sizes[i].rowBytes)
            return;
    if (width != m_width || height != m_height || format != m_format)
        Reopen(width, height, format);
    // If opening failed, the size and format are already stored, so no new attempt is made until
    // one of them changes.
    if (!m_file)
        return;
    if (IsPlanar420(format))
        std::fputs("FRAME\n", m_file);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // Written row by row to leave out the stride padding: a row of 5 bytes with a stride of 8
        // writes 5 and moves on by 8.
        for (int row = 0; row < sizes[i].rows; ++row)
            std::fwrite(planes[i] + std::ptrdiff_t(row) * strides[i], 1, std::size_t(sizes[i].rowBytes), m_file);
        bytes += std::size_t(sizes[i].rowBytes) * std::size_t(sizes[i].rows);
    }
    if (m_sizes)
        std::fprintf(m_sizes, "%d %d %d %zu\n", width, height, format, bytes);
    ++m_pictures;
}

void PictureDump::Close()
{
    if (m_file)
        std::fclose(m_file);
    if (m_sizes)
        std::fclose(m_sizes);
    // Cleared so that a repeated Close does not close them twice, and so that a Y4M file does not
    // inherit the sizes list of a raw one.
    m_file = nullptr;
    m_sizes = nullptr;
}

} // namespace jovira_host
