// The host's files: picture dumps taken through padded strides, a new Y4M file
// at each size change, raw formats with their sidecar, WAV out and in.
#include "media_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstring>
#include <random>

using namespace jovira_host;

namespace {

struct Folder
{
    std::filesystem::path path;
    Folder()
    {
        std::random_device rd;
        path = std::filesystem::temp_directory_path() / ("jovira-host-" + std::to_string(rd()));
        std::filesystem::create_directory(path);
    }
    ~Folder() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// An image of the format with every row padded by 5 bytes; each byte tells
// its plane and place, padding bytes are 0xEE.
struct PaddedImage
{
    std::vector<std::vector<unsigned char>> planes;
    unsigned char* pointers[3] = {};
    int strides[3] = {};
    std::string packed; // the rows without their padding, as a dump holds them

    PaddedImage(int format, int width, int height)
    {
        const auto sizes = PlaneSizes(format, width, height);
        for (std::size_t p = 0; p < sizes.size(); ++p) {
            strides[p] = sizes[p].rowBytes + 5;
            planes.emplace_back(std::size_t(strides[p]) * std::size_t(sizes[p].rows), 0xEE);
            for (int r = 0; r < sizes[p].rows; ++r)
                for (int c = 0; c < sizes[p].rowBytes; ++c) {
                    const auto v = static_cast<unsigned char>(p * 80 + std::size_t(r) * 7 + std::size_t(c));
                    planes[p][std::size_t(r) * std::size_t(strides[p]) + std::size_t(c)] = v;
                    packed += char(v);
                }
            pointers[p] = planes[p].data();
        }
    }
};

} // namespace

TEST(PictureDump, PlanarPicturesGoToY4mWithANewFileAtEachSizeChange)
{
    Folder dir;
    const PaddedImage first(4, 129, 97);
    const PaddedImage second(4, 64, 48);
    {
        PictureDump dump(dir.file("video_1"));
        dump.Write(first.pointers, first.strides, 129, 97, 4);
        dump.Write(first.pointers, first.strides, 129, 97, 4);
        dump.Write(second.pointers, second.strides, 64, 48, 4);
        EXPECT_EQ(dump.pictures(), 3);
    }
    const std::string header = "YUV4MPEG2 W129 H97 F30:1 Ip A1:1 C420jpeg\n";
    EXPECT_EQ(Contents(dir.file("video_1.y4m")),
              header + "FRAME\n" + first.packed + "FRAME\n" + first.packed);
    EXPECT_EQ(Contents(dir.file("video_1.1.y4m")),
              "YUV4MPEG2 W64 H48 F30:1 Ip A1:1 C420jpeg\nFRAME\n" + second.packed);
}

TEST(PictureDump, OtherFormatsGoRawWithASidecarOfSizes)
{
    struct Case
    {
        int format;
        int width, height;
        std::size_t bytes;
    };
    const Case cases[] = {
        {11, 3, 2, 4 * 3 * 2},            // BGRA
        {8, 5, 3, 3 * 5 * 3},             // RGB24
        {16, 5, 3, 5 * 3 + 6 * 2},        // NV12, odd: interleaved chroma of 3 pairs, 2 rows
        {19, 5, 3, 5 * 3 + 2 * (3 * 3)},  // 4:2:2 planar
        {1, 3, 1, 2 * 3},                 // YUYV
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        Folder dir;
        const PaddedImage image(c.format, c.width, c.height);
        ASSERT_EQ(image.packed.size(), c.bytes);
        {
            PictureDump dump(dir.file("screen"));
            dump.Write(image.pointers, image.strides, c.width, c.height, c.format);
            dump.Write(image.pointers, image.strides, c.width, c.height, c.format);
        }
        EXPECT_EQ(Contents(dir.file("screen.raw")), image.packed + image.packed);
        const std::string line = std::to_string(c.width) + " " + std::to_string(c.height) + " " +
                                 std::to_string(c.format) + " " + std::to_string(c.bytes) + "\n";
        EXPECT_EQ(Contents(dir.file("screen.sizes")), line + line);
    }
}

TEST(PictureDump, PicturesWithoutALayoutOrWithShortStridesAreSkipped)
{
    Folder dir;
    PictureDump dump(dir.file("rl_1"));
    PaddedImage image(4, 8, 8);
    dump.Write(image.pointers, image.strides, 8, 8, 20); // none
    dump.Write(image.pointers, image.strides, 0, 8, 4);
    image.strides[1] = 3; // below the 4 bytes of a chroma row
    dump.Write(image.pointers, image.strides, 8, 8, 4);
    image.strides[1] = 9;
    image.pointers[2] = nullptr;
    dump.Write(image.pointers, image.strides, 8, 8, 4);
    EXPECT_EQ(dump.pictures(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("rl_1.y4m")));
}

TEST(WavFiles, WrittenMixReadsBackAndOnlyPcmIsFed)
{
    Folder dir;
    const int16_t samples[] = {1, -1, 300, -300, 32767, -32768};
    {
        WavWriter writer;
        ASSERT_TRUE(writer.Open(dir.file("pulled.wav"), 48000, 2));
        writer.Write(samples, 2);
        writer.Write(samples + 4, 1);
    }
    WavSource source;
    std::string error;
    ASSERT_TRUE(source.Open(dir.file("pulled.wav"), error)) << error;
    EXPECT_EQ(source.rate(), 48000u);
    EXPECT_EQ(source.channels(), 2u);
    EXPECT_EQ(source.sampleFormat(), 1);
    std::vector<uint8_t> block;
    EXPECT_EQ(source.Read(2, block), 2u);
    EXPECT_EQ(std::memcmp(block.data(), samples, 8), 0);
    EXPECT_EQ(source.Read(2, block), 1u) << "the last frame only";
    EXPECT_EQ(std::memcmp(block.data(), samples + 4, 4), 0);
    EXPECT_EQ(source.Read(2, block), 0u);
    source.Rewind();
    EXPECT_EQ(source.Read(5, block), 3u);

    // 8-bit PCM is refused, as is a file without a data chunk.
    std::string header = Contents(dir.file("pulled.wav"));
    header[34] = 8;
    std::ofstream(dir.file("8bit.wav"), std::ios::binary) << header;
    WavSource eightBit;
    EXPECT_FALSE(eightBit.Open(dir.file("8bit.wav"), error));
    std::ofstream(dir.file("cut.wav"), std::ios::binary) << Contents(dir.file("pulled.wav")).substr(0, 36);
    WavSource cut;
    EXPECT_FALSE(cut.Open(dir.file("cut.wav"), error));
}

TEST(PictureSource, Y4mFramesAndItsRefusals)
{
    Folder dir;
    const std::string picture(std::size_t(3 * 3 + 2 * 2 * 2), 'p');
    std::ofstream(dir.file("ok.y4m"), std::ios::binary)
        << "YUV4MPEG2 W3 H3 F30000:1001 C420mpeg2\nFRAME\n" << picture << "FRAME Ixyz\n" << picture;
    PictureSource source;
    std::string error;
    ASSERT_TRUE(source.Open(dir.file("ok.y4m"), 0, 0, 0, error)) << error;
    EXPECT_NEAR(source.rate(), 29.97, 0.01);
    std::vector<uint8_t> got;
    ASSERT_TRUE(source.Next(got));
    EXPECT_EQ(std::string(got.begin(), got.end()), picture);
    EXPECT_TRUE(source.Next(got));
    EXPECT_FALSE(source.Next(got));
    source.Rewind();
    EXPECT_TRUE(source.Next(got));

    for (const char* header : {"YUV4MPEG2 W3 H3 C420p10\n", "YUV4MPEG2 W3 H3 C444\n", "YUV4MPEG2 H3\n"}) {
        std::ofstream(dir.file("bad.y4m"), std::ios::binary) << header << "FRAME\n" << picture;
        PictureSource bad;
        EXPECT_FALSE(bad.Open(dir.file("bad.y4m"), 0, 0, 0, error)) << header;
    }
    // A raw file needs its size and rate.
    PictureSource raw;
    std::ofstream(dir.file("raw.yuv"), std::ios::binary) << picture;
    EXPECT_FALSE(raw.Open(dir.file("raw.yuv"), 0, 0, 0, error));
    PictureSource sized;
    ASSERT_TRUE(sized.Open(dir.file("raw.yuv"), 3, 3, 20, error));
    EXPECT_TRUE(sized.Next(got));
    EXPECT_FALSE(sized.Next(got)) << "no partial picture";
}
