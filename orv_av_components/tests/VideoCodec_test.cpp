/*
 * Checks the video encoders, decoders, the MJPEG camera decoder and the still-image encoder
 * against FFmpeg's command-line tools and against each other. In one direction generated I420
 * pictures are encoded, wrapped in a container FFmpeg can read, decoded by it and compared by
 * PSNR; in the other FFmpeg makes the stream and our decoder's pictures must match its MD5 sums
 * exactly. Further tests pin return codes, rate and quality settings, image layouts and the
 * refusal of oversized pictures, which is measured by heap growth. The ffmpeg and ffprobe programs
 * must be runnable, and streams pass through temporary files named after the case.
 */
#include "HeapInUse.h"
#include "MediaTestUtil.h"
#include "MJPEGDecoder.h"
#include "ORV_Encoding.h"
#include "VideoDecoder.h"
#include "VideoEncoder.h"
#include "ORV_ByteOrder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
}

namespace {

using media_test::Capture;
using media_test::HeapInUse;
using media_test::ReadFile;
using media_test::TempFile;
using media_test::TestI420;
using media_test::WriteFile;

// Both sides are multiples of 16 and the width equals the stride used below, so an I420 picture is
// 128 * 96 * 3 / 2 = 18432 bytes without padding: luma at 0, the chroma planes at 12288 and 15360.
constexpr int kW = 128, kH = 96, kFrames = 6;

// Appends the low `bytes` bytes of x, lowest first: PutLittleEndian(v, 128, 2) adds 0x80 0x00.
// Higher bytes are dropped silently, and `bytes` must not exceed 4, since a 32-bit value cannot be
// shifted by 32 or more.
void PutLittleEndian(std::vector<uint8_t>& v, uint32_t x, int bytes) {
    for (int i = 0; i < bytes; ++i)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

void Put32(std::vector<uint8_t>& v, uint32_t x) {
    PutLittleEndian(v, x, 4);
}

// Reads exactly four characters, so the tag must have at least that many; the terminating zero is
// not written.
void PutTag(std::vector<uint8_t>& v, const char* tag) {
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(tag[i]));
}

// IVF container: a 32-byte file header, then a 12-byte header per frame.
std::vector<uint8_t> Ivf(const char* fourcc, const std::vector<std::vector<uint8_t>>& frames) {
    std::vector<uint8_t> out;
    PutTag(out, "DKIF");
    PutLittleEndian(out, 0, 2);  // version
    PutLittleEndian(out, 32, 2); // header size
    PutTag(out, fourcc);
    PutLittleEndian(out, kW, 2);
    PutLittleEndian(out, kH, 2);
    // Time base: 20 over 1, the frame rate the encoder test sets. The timestamps below therefore
    // simply count frames.
    Put32(out, 20);
    Put32(out, 1);
    Put32(out, static_cast<uint32_t>(frames.size()));
    Put32(out, 0);
    // 64 bits wide because the frame header holds the timestamp as two 32-bit halves. The
    // increment sits in the second half's line, after the low half was written, so both halves
    // come from the same value.
    uint64_t pts = 0;
    for (const auto& f : frames) {
        Put32(out, static_cast<uint32_t>(f.size()));
        Put32(out, static_cast<uint32_t>(pts));
        Put32(out, static_cast<uint32_t>(pts++ >> 32));
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

// The reverse of Ivf(): skips the fixed 32-byte header and returns the payloads, with neither tag
// nor timestamps checked. A file shorter than a header gives no frames, and a last frame cut short
// is left out, so callers check the count.
std::vector<std::vector<uint8_t>> ReadIvf(const std::vector<uint8_t>& file) {
    std::vector<std::vector<uint8_t>> frames;
    size_t pos = 32;
    while (pos + 12 <= file.size()) {
        // The top byte is widened to unsigned before the shift; as a promoted int, a value of 0x80
        // or more would be shifted into the sign bit.
        const uint32_t n = file[pos] | file[pos + 1] << 8 | file[pos + 2] << 16 | uint32_t(file[pos + 3]) << 24;
        pos += 12;
        if (pos + n > file.size())
            break;
        frames.emplace_back(file.begin() + pos, file.begin() + pos + n);
        pos += n;
    }
    return frames;
}

// One encoder to test: `container` tells how its output is handed to FFmpeg, `marker` whether each
// coded frame starts with our 4-byte marker, which FFmpeg does not know and which must be cut off
// first.
struct CodecCase {
    unsigned id;
    const char* container;  // ivf fourcc, or "h264", "m4v", "mjpeg"
    bool marker;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CodecCase. Without it a failure would show the raw bytes of the struct, pointers included.
void PrintTo(const CodecCase& c, std::ostream* os) { *os << "codec " << c.id; }

class EncoderAgainstFFmpeg : public ::testing::TestWithParam<CodecCase> {};

// FFmpeg decodes what we encode, close to the source and with the same key
// frames; only frames still inside the encoder at the end may be missing.
TEST_P(EncoderAgainstFFmpeg, DecodesAtGoodQualityWithSameKeyFrames) {
    const CodecCase& c = GetParam();
    CORV_VideoEncoder enc;
    ORV_BITMAPINFOHEADER in{kW, kH, 12, ORV_IMG_I420, kW * kH * 3 / 2};
    ASSERT_EQ(enc.SetInputImageFormat(in), 0);
    // These settings go in before EncoderInit so that the encoder opens with them. The bitrate is
    // generous for 128 x 96, which leaves room for the 30 dB limit below.
    enc.SetBitrate(1500);
    enc.SetFrameRate(20);
    enc.SetKeyFrameInterval(4);
    ASSERT_EQ(enc.EncoderInit(c.id), 0);

    std::vector<std::vector<uint8_t>> source, frames;
    std::vector<bool> keys;
    for (int i = 0; i < kFrames; ++i) {
        source.push_back(TestI420(kW, kH, i));
        std::vector<uint8_t> out(200000);
        // `len` goes in as the capacity of the output buffer and comes back as the coded size, so
        // it has to be set again for each frame.
        unsigned len = static_cast<unsigned>(out.size());
        bool key = false;
        ASSERT_EQ(enc.EncoderEncode(source.back().data(), out.data(), len, key), 0) << "frame " << i;
        // Success with length 0 means the encoder kept the picture for later. Nothing is added to
        // `frames` or `keys`, which keeps the two lists in step.
        if (len == 0)
            continue;
        // The length is tested first, so that a tiny output is not judged by bytes the encoder did
        // not write.
        const bool hasMarker = len >= 4 && (orv::bytes::LoadLE32(out.data()) == ORV_MARKER_KEY ||
                                            orv::bytes::LoadLE32(out.data()) == ORV_MARKER_DELTA);
        EXPECT_EQ(hasMarker, c.marker);
        if (c.marker) {
            EXPECT_EQ(orv::bytes::LoadLE32(out.data()) == ORV_MARKER_KEY, key);
        }
        const size_t skip = c.marker ? 4 : 0;
        frames.emplace_back(out.begin() + skip, out.begin() + len);
        keys.push_back(key);
    }
    // Ids 0 to 2 may hold back one picture, so 5 of the 6 are enough; the other codecs must answer
    // each picture at once.
    ASSERT_GE(frames.size(), static_cast<size_t>(kFrames - (c.id <= 2 ? 1 : 0)));
    EXPECT_TRUE(keys[0]);

    std::vector<uint8_t> stream;
    std::string fmt;
    // The four-letter codes VP80, VP90 and AV01 go into an IVF file. "h264" also has four letters,
    // hence the look at the first one; it, "m4v" and "mjpeg" are raw streams that FFmpeg splits
    // itself, and their names serve as its -f argument.
    if (std::strlen(c.container) == 4 && c.container[0] != 'h' && c.container[0] != 'm') {
        stream = Ivf(c.container, frames);
        fmt = "ivf";
    } else {
        for (const auto& f : frames)
            stream.insert(stream.end(), f.begin(), f.end());
        fmt = c.container;
    }
    const std::string tag = std::to_string(c.id);
    const auto file = TempFile("enc_" + tag + ".bin"), raw = TempFile("enc_" + tag + ".yuv");
    WriteFile(file, stream);
    const std::string decode = "ffmpeg -v error -y -f " + fmt + " -i " + file.string() +
                               " -f rawvideo -pix_fmt yuv420p " + raw.string();
    ASSERT_EQ(media_test::Run(decode), 0) << decode;
    const auto decoded = ReadFile(raw);
    const size_t frameBytes = kW * kH * 3 / 2;
    // Raw yuv420p has no headers, so the file size alone gives the picture count; a remainder
    // would mean another picture size or a cut file.
    ASSERT_EQ(decoded.size() % frameBytes, 0u);
    const size_t n = decoded.size() / frameBytes;
    EXPECT_EQ(n, frames.size());
    // Decoded picture i is compared with source i. This holds although a picture may be missing,
    // because only the last ones can be, and FFmpeg writes pictures in display order.
    for (size_t i = 0; i < n; ++i)
        EXPECT_GT(media_test::Psnr(decoded.data() + i * frameBytes, source[i].data(), frameBytes), 30.0)
            << "frame " << i;

    const std::string probe = "ffprobe -v error -f " + fmt + " -show_frames -show_entries frame=key_frame -of csv=p=0 " +
                              file.string();
    std::istringstream flags(Capture(probe));
    std::vector<bool> ffKeys;
    // ffprobe prints one line per frame that starts with 1 for a key frame and 0 for others.
    for (std::string line; std::getline(flags, line);)
        if (!line.empty())
            ffKeys.push_back(line[0] == '1');
    if (c.id <= 2) {
        // B-frames: FFmpeg lists frames in display order; key frames stay I frames.
        ffKeys.resize(std::min(ffKeys.size(), keys.size()));
        EXPECT_EQ(std::count(ffKeys.begin(), ffKeys.end(), true), std::count(keys.begin(), keys.end(), true));
    } else {
        EXPECT_EQ(ffKeys, keys) << probe;
    }
}

// The id is the test's name suffix, and GoogleTest needs unique names, so an id can be listed only
// once here. An entry with a marker must name an IVF code as its container.
INSTANTIATE_TEST_SUITE_P(
    Codecs, EncoderAgainstFFmpeg,
    ::testing::Values(CodecCase{0, "m4v", false}, CodecCase{1, "m4v", false}, CodecCase{2, "m4v", false},
                      CodecCase{4, "h264", false}, CodecCase{6, "VP80", true}, CodecCase{7, "VP90", true},
                      CodecCase{8, "mjpeg", false}, CodecCase{10, "AV01", true}, CodecCase{11, "AV01", true},
                      CodecCase{12, "VP80", true}),
    [](const auto& info) { return "id" + std::to_string(info.param.id); });

// The partitions of one VP8 frame, joined, are that frame.
TEST(VideoEncoder, PartitionsMakeAFrame) {
    CORV_VideoEncoder enc;
    ORV_BITMAPINFOHEADER in{kW, kH, 12, ORV_IMG_I420, kW * kH * 3 / 2};
    ASSERT_EQ(enc.SetInputImageFormat(in), 0);
    ASSERT_EQ(enc.EncoderInit(ORV_VC_VP8_PARTITIONS), 0);
    EXPECT_TRUE(enc.IsPartitionSuported());
    CORV_VideoDecoder dec;
    // The decoder gets the same header as the encoder, so the picture comes back in its source
    // size and layout and can be compared byte by byte.
    ASSERT_EQ(dec.SetOutputImageFormat(in), 0);
    ASSERT_EQ(dec.DecoderInit(ORV_VC_VP8_PARTITIONS), 0);
    auto img = TestI420(kW, kH, 2);
    ASSERT_EQ(enc.EncoderEncodePartitions(img.data()), 0);
    std::vector<uint8_t> part(100000);
    unsigned parts = 0, more = 0;
    // One call fetches one partition, and the result 1 says that none is left. Each partition goes
    // to the decoder at once, in order and with its marker, since `part` is overwritten by the
    // next call.
    for (;;) {
        unsigned len = static_cast<unsigned>(part.size());
        bool key = false;
        const int r = enc.EncoderGetNextPartition(part.data(), len, key);
        if (r == 1)
            break;
        ASSERT_EQ(r, 0);
        ++parts;
        // Counts the partitions announcing that more follow. With 5 partitions this must be 4:
        // only the last one carries another marker, and that is how a receiver knows that the
        // frame is complete.
        more += orv::bytes::LoadLE32(part.data()) == ORV_MARKER_MORE_PARTITIONS;
        ASSERT_EQ(dec.DecoderDecodePartitions(part.data(), len), 0);
    }
    EXPECT_EQ(parts, 5u) << "one first partition and four token partitions";
    EXPECT_EQ(more, parts - 1);
    // The picture is fetched only after the last partition. The three planes lie in one buffer
    // without gaps, in the layout of TestI420, so a single PSNR call covers luma and chroma.
    std::vector<uint8_t> out(kW * kH * 3 / 2);
    unsigned char* planes[3] = {out.data(), out.data() + kW * kH, out.data() + kW * kH * 5 / 4};
    int strides[3] = {kW, kW / 2, kW / 2};
    bool changed = false;
    ASSERT_EQ(dec.DecoderGetImage(planes, strides, changed), 0);
    EXPECT_GT(media_test::Psnr(out.data(), img.data(), out.size()), 30.0);

    // A partition shorter than its marker is dropped; a VP9 decoder takes no partitions.
    EXPECT_EQ(dec.DecoderDecodePartitions(part.data(), 3), -2);
    CORV_VideoDecoder vp9;
    ASSERT_EQ(vp9.SetOutputImageFormat(in), 0);
    ASSERT_EQ(vp9.DecoderInit(ORV_VC_VP9), 0);
    EXPECT_EQ(vp9.DecoderDecodePartitions(part.data(), 8), -2);
}

// Pins which sizes and codec ids an encoder opens with, and which of the two error codes it gives.
// Width 642 shows that the size rule depends on the codec: JPEG takes it, VP8 answers -1.
TEST(VideoEncoder, OpeningRules) {
    struct Case {
        unsigned w, h, codec;
        int expected;
    };
    const Case cases[] = {
        {642, 480, ORV_VC_JPEG, 0}, {642, 480, ORV_VC_VP8, -1}, {640, 480, 3, -1}, {640, 480, 5, -1},
        {640, 480, 9, -2},          {640, 480, 13, -2},         {0, 480, ORV_VC_VP8, -2},
        {641, 480, ORV_VC_JPEG, -2},  // odd planar input is refused
    };
    for (const Case& c : cases) {
        CORV_VideoEncoder enc;
        ORV_BITMAPINFOHEADER in{c.w, c.h, 12, ORV_IMG_I420, c.w * c.h * 3 / 2};
        // The result is left unchecked on purpose of the table: whichever call turns the format
        // down, EncoderInit has to report the expected code.
        enc.SetInputImageFormat(in);
        EXPECT_EQ(enc.EncoderInit(c.codec), c.expected) << c.w << "x" << c.h << " codec " << c.codec;
    }
    CORV_VideoEncoder enc;
    ORV_BITMAPINFOHEADER bad{64, 64, 8, ORV_IMG_RGB332, 64 * 64};
    EXPECT_EQ(enc.SetInputImageFormat(bad), -2);
    // For this 32-bit format a width of 64 is accepted and 60 is not, although both are even. The
    // image size field is 0 here, so it plays no part in the answer.
    EXPECT_EQ(enc.IsSupportedInputImageFormat(ORV_BITMAPINFOHEADER{64, 64, 32, 11, 0}), 0);
    EXPECT_EQ(enc.IsSupportedInputImageFormat(ORV_BITMAPINFOHEADER{60, 64, 32, 11, 0}), -2);
    unsigned len = 100;
    bool key;
    uint8_t buf[100];
    // This encoder was only offered a format it refused and was never initialised, so the call
    // must fail with -2. The same small buffer can serve as picture and output because neither is
    // to be used.
    EXPECT_EQ(enc.EncoderEncode(buf, buf, len, key), -2) << "not open";
}

// Key frames: every frame with an interval of 1; with an interval below the
// frame rate only the first (and the library's own choices).
TEST(VideoEncoder, KeyFrameIntervals) {
    // With 5 pictures, interval 1 must give 5 key frames and interval 10 just the first one. The
    // run is shorter than the longer interval, so no second key frame falls due.
    for (unsigned interval : {1u, 10u}) {
        CORV_VideoEncoder enc;
        ORV_BITMAPINFOHEADER in{kW, kH, 12, ORV_IMG_I420, kW * kH * 3 / 2};
        enc.SetInputImageFormat(in);
        enc.SetFrameRate(20);
        enc.SetKeyFrameInterval(interval);
        ASSERT_EQ(enc.EncoderInit(ORV_VC_VP8), 0);
        int keys = 0;
        for (int i = 0; i < 5; ++i) {
            auto img = TestI420(kW, kH, i);
            std::vector<uint8_t> out(100000);
            unsigned len = static_cast<unsigned>(out.size());
            bool key = false;
            ASSERT_EQ(enc.EncoderEncode(img.data(), out.data(), len, key), 0);
            keys += key;
        }
        EXPECT_EQ(keys, interval == 1 ? 5 : 1) << "interval " << interval;
    }
}

// A running VP8 encoder follows a new bitrate at the next image.
TEST(VideoEncoder, BitrateFollowUp) {
    // `kept` is the control: both encoders get the same pictures and the same start at 30, so a
    // difference in size can come only from the new bitrate.
    CORV_VideoEncoder kept, raised;
    for (CORV_VideoEncoder* enc : {&kept, &raised}) {
        enc->SetInputImageFormat(ORV_BITMAPINFOHEADER{kW, kH, 12, ORV_IMG_I420, kW * kH * 3 / 2});
        enc->SetFrameRate(20);
        enc->SetBitrate(30);
        ASSERT_EQ(enc->EncoderInit(ORV_VC_VP8), 0);
    }
    unsigned keptBytes = 0, raisedBytes = 0;
    for (int i = 0; i < 10; ++i) {
        // The change comes just before picture 4 is encoded, without a new EncoderInit. Counting
        // starts at picture 5, so the totals cover pictures 5 to 9 and leave out the one at which
        // the encoder switches.
        if (i == 4)
            raised.SetBitrate(3000);
        std::vector<uint8_t> img(kW * kH * 3 / 2);
        // A dense pattern that shifts with i, so that each picture needs many bits. Flat or still
        // pictures would code small at either bitrate and hide the effect.
        for (size_t k = 0; k < img.size(); ++k)
            img[k] = static_cast<uint8_t>((k * 13 + i * 7) ^ (k >> 5));
        for (CORV_VideoEncoder* enc : {&kept, &raised}) {
            std::vector<uint8_t> out(200000);
            unsigned len = static_cast<unsigned>(out.size());
            bool key = false;
            ASSERT_EQ(enc->EncoderEncode(img.data(), out.data(), len, key), 0);
            if (i >= 5)
                (enc == &kept ? keptBytes : raisedBytes) += len;
        }
    }
    EXPECT_GT(raisedBytes, keptBytes * 3) << keptBytes << " -> " << raisedBytes;
}

// The JPEG quality setting changes the coded size.
TEST(VideoEncoder, JpegQualityTakesEffect) {
    // Returns the coded size of one fixed picture at quality q. The checks inside are EXPECT, not
    // ASSERT, because ASSERT returns without a value and does not compile in a function that
    // returns one.
    auto size = [](unsigned q) {
        CORV_VideoEncoder enc;
        ORV_BITMAPINFOHEADER in{kW, kH, 12, ORV_IMG_I420, kW * kH * 3 / 2};
        enc.SetInputImageFormat(in);
        enc.SetQuality(q);
        EXPECT_EQ(enc.EncoderInit(ORV_VC_JPEG), 0);
        std::vector<uint8_t> img(kW * kH * 3 / 2);
        for (size_t i = 0; i < img.size(); ++i)
            img[i] = static_cast<uint8_t>((i * 37) ^ (i >> 3));  // detail that quantisation removes
        std::vector<uint8_t> out(100000);
        unsigned len = static_cast<unsigned>(out.size());
        bool key = false;
        EXPECT_EQ(enc.EncoderEncode(img.data(), out.data(), len, key), 0);
        EXPECT_TRUE(key);
        return len;
    };
    const unsigned low = size(5), high = size(95);
    EXPECT_GT(low, 0u);
    // The factor of two keeps the test clear of small differences between library builds while
    // still failing if the quality is ignored.
    EXPECT_LT(low * 2, high);
}

// One stream for FFmpeg to make: `encodeArgs` is pasted into the command line as it is and has to
// select both the coder and the output format; `ext` ends the file name.
struct RefCase {
    unsigned id;
    const char* encodeArgs;
    const char* ext;
};

void PrintTo(const RefCase& c, std::ostream* os) { *os << "codec " << c.id; }

class DecoderAgainstFFmpeg : public ::testing::TestWithParam<RefCase> {};

// Cuts an H.264 byte stream into one piece per picture. A piece runs from its delimiter to the
// next one, the last to the end of the stream; bytes before the first delimiter are dropped, and a
// stream without delimiters gives no pieces.
std::vector<std::vector<uint8_t>> SplitAnnexB(const std::vector<uint8_t>& s) {
    // Access units start with an access-unit delimiter (NAL type 9).
    std::vector<size_t> starts;
    // Looks for 00 00 00 01 followed by a NAL header whose low five bits are 9: 0x09 and 0x29 both
    // match, as the upper bits are not part of the type. The bound i + 4 keeps the header byte
    // inside the stream.
    for (size_t i = 0; i + 4 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1 && (s[i + 4] & 0x1F) == 9)
            starts.push_back(i);
    std::vector<std::vector<uint8_t>> units;
    for (size_t k = 0; k < starts.size(); ++k)
        units.emplace_back(s.begin() + starts[k], k + 1 < starts.size() ? s.begin() + starts[k + 1] : s.end());
    return units;
}

// Our decoders give the same pictures as FFmpeg's own decoders.
TEST_P(DecoderAgainstFFmpeg, SameFramesAsFramemd5) {
    const RefCase& c = GetParam();
    const std::string tag = std::to_string(c.id);
    const auto file = TempFile(std::string("ref_") + tag + c.ext);
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(kW) + "x" +
                             std::to_string(kH) + ":rate=10 -frames:v 5 -pix_fmt yuv420p " + c.encodeArgs + " " +
                             file.string();
    ASSERT_EQ(media_test::Run(make), 0) << make;
    // FFmpeg's framemd5 output has comment lines that start with '#', then one line per picture
    // with the hash in the last column; taking what follows the last space gives the hash alone.
    std::istringstream md5s(Capture("ffmpeg -v error -i " + file.string() + " -f framemd5 -"));
    std::vector<std::string> expected;
    for (std::string line; std::getline(md5s, line);)
        if (!line.empty() && line[0] != '#')
            expected.push_back(line.substr(line.find_last_of(' ') + 1));
    ASSERT_EQ(expected.size(), 5u);

    const auto bytes = ReadFile(file);
    // Only H.264 is made as a raw stream; the others come in IVF. Either way one unit must be one
    // picture, which the count of 5 confirms before the loop pairs units with hashes.
    const auto units = c.id == ORV_VC_H264 ? SplitAnnexB(bytes) : ReadIvf(bytes);
    ASSERT_EQ(units.size(), 5u);
    CORV_VideoDecoder dec;
    ORV_BITMAPINFOHEADER out{kW, kH, 12, ORV_IMG_I420, 0};
    ASSERT_EQ(dec.SetOutputImageFormat(out), 0);
    ASSERT_EQ(dec.DecoderInit(c.id), 0);
    std::vector<uint8_t> img(kW * kH * 3 / 2);
    unsigned char* planes[3] = {img.data(), img.data() + kW * kH, img.data() + kW * kH * 5 / 4};
    // Strides equal to the plane widths leave no padding, so img holds the same bytes that FFmpeg
    // hashed. A wider stride would change the MD5 even for a correct picture.
    int strides[3] = {kW, kW / 2, kW / 2};
    for (size_t i = 0; i < units.size(); ++i) {
        bool changed = false;
        // These units come straight from FFmpeg and have no marker of ours, so this also exercises
        // decoding without one. Each call must yield its picture immediately, as the hash is taken
        // right after it.
        ASSERT_EQ(dec.DecoderDecode(units[i].data(), static_cast<unsigned>(units[i].size()), planes, strides, changed),
                  0)
            << "frame " << i;
        uint8_t md5[16];
        av_md5_sum(md5, img.data(), static_cast<int>(img.size()));
        EXPECT_EQ(expected[i], ORV_HexEncode(md5, sizeof md5)) << "frame " << i;
    }
}

// For H.264, aud=1 writes the delimiters that SplitAnnexB cuts at, and -bf 0 rules out B-frames,
// so that pictures come out in the order of the units.
INSTANTIATE_TEST_SUITE_P(
    Codecs, DecoderAgainstFFmpeg,
    ::testing::Values(RefCase{ORV_VC_VP8, "-c:v libvpx -b:v 300k -f ivf", ".ivf"},
                      RefCase{ORV_VC_VP9, "-c:v libvpx-vp9 -b:v 300k -deadline realtime -cpu-used 8 -f ivf", ".ivf"},
                      RefCase{ORV_VC_H264, "-c:v libx264 -profile:v baseline -x264-params aud=1 -bf 0 -f h264",
                              ".h264"},
                      RefCase{ORV_VC_AV1, "-c:v libaom-av1 -cpu-used 8 -usage realtime -b:v 300k -f ivf", ".ivf"}),
    [](const auto& info) { return "id" + std::to_string(info.param.id); });

// Uses one VP8 key frame throughout: the marker is optional for the decoder, a size mismatch is
// reported rather than written, and a decoder can be closed and opened again.
TEST(VideoDecoder, MarkersSizesAndLifeCycle) {
    CORV_VideoEncoder enc;
    ORV_BITMAPINFOHEADER in{kW, kH, 12, ORV_IMG_I420, kW * kH * 3 / 2};
    enc.SetInputImageFormat(in);
    ASSERT_EQ(enc.EncoderInit(ORV_VC_VP8), 0);
    auto img = TestI420(kW, kH, 0);
    std::vector<uint8_t> frame(100000);
    unsigned len = static_cast<unsigned>(frame.size());
    bool key = false;
    ASSERT_EQ(enc.EncoderEncode(img.data(), frame.data(), len, key), 0);
    frame.resize(len);

    auto decode = [&](CORV_VideoDecoder& d, const uint8_t* data, unsigned n, std::vector<uint8_t>& out, bool& changed) {
        // Clears the output before each call, so that a decoder that writes nothing cannot pass on
        // the picture left by an earlier call.
        out.assign(kW * kH * 3 / 2, 0);
        unsigned char* planes[3] = {out.data(), out.data() + kW * kH, out.data() + kW * kH * 5 / 4};
        int strides[3] = {kW, kW / 2, kW / 2};
        return d.DecoderDecode(data, n, planes, strides, changed);
    };
    CORV_VideoDecoder a, b;
    ASSERT_EQ(a.SetOutputImageFormat(in), 0);
    ASSERT_EQ(b.SetOutputImageFormat(in), 0);
    ASSERT_EQ(a.DecoderInit(ORV_VC_VP8), 0);
    ASSERT_EQ(b.DecoderInit(ORV_VC_VP8), 0);
    std::vector<uint8_t> withMarker, without;
    bool changed = false;
    ASSERT_EQ(decode(a, frame.data(), len, withMarker, changed), 0);
    // The second decoder gets the frame from byte 4 on, without the marker; both pictures have to
    // be identical.
    ASSERT_EQ(decode(b, frame.data() + 4, len - 4, without, changed), 0);
    EXPECT_TRUE(withMarker == without);

    // A smaller output size: no image, the frame's size is reported.
    CORV_VideoDecoder small;
    ORV_BITMAPINFOHEADER s{64, 48, 12, ORV_IMG_I420, 0};
    ASSERT_EQ(small.SetOutputImageFormat(s), 0);
    ASSERT_EQ(small.DecoderInit(ORV_VC_VP8), 0);
    changed = false;
    // The result 1 means no error but no picture either. The caller learns the real size from
    // GetChangedWidth and GetChangedHeight once `changed` is true.
    EXPECT_EQ(decode(small, frame.data(), len, without, changed), 1);
    EXPECT_TRUE(changed);
    EXPECT_EQ(small.GetChangedWidth(), unsigned{kW});
    EXPECT_EQ(small.GetChangedHeight(), unsigned{kH});

    // After DecoderEnd decoding fails with -2, and DecoderInit alone brings the decoder back: the
    // output format set earlier still holds. The frame decodes at once because it is a key frame.
    a.DecoderEnd();
    EXPECT_EQ(decode(a, frame.data(), len, without, changed), -2);
    ASSERT_EQ(a.DecoderInit(ORV_VC_VP8), 0);
    EXPECT_EQ(decode(a, frame.data(), len, without, changed), 0);
    unsigned char* none[3] = {};
    int zero[3] = {};
    // Null planes are an error of their own, -1, even though the decoder is open and the frame is
    // good.
    EXPECT_EQ(a.DecoderDecode(frame.data(), len, none, zero, changed), -1);

    ORV_BITMAPINFOHEADER h;
    EXPECT_EQ(CORV_VideoDecoder::GetSupportedOutputImageFormat(6, h), 1);
    EXPECT_EQ(CORV_VideoDecoder::GetSupportedOutputImageFormat(10, h), 0);
    EXPECT_EQ(h.type, 11u);
    CORV_VideoDecoder refused;
    EXPECT_EQ(refused.SetOutputImageFormat(ORV_BITMAPINFOHEADER{64, 48, 12, 7, 0}), -2);
    // A refused format leaves the decoder without a usable one, so opening it fails too. The
    // decoder after it never gets a format, and there the unsupported id 3 gives -1.
    EXPECT_EQ(refused.DecoderInit(ORV_VC_VP8), -2);
    CORV_VideoDecoder null;
    EXPECT_EQ(null.DecoderInit(3), -1);
}

// Pictures wider or taller than any screen (7680 x 4320) are refused before
// the decoder allocates for them, as damaged packets are: a 588-byte VP8 key
// frame would otherwise make the receiver allocate hundreds of megabytes.
TEST(VideoDecoder, RefusesPicturesLargerThanAnyScreen) {
    struct Case {
        unsigned id;
        const char* encodeArgs;  // FFmpeg's coding of one 7696 x 4320 picture, or null: our VP8, resized
        const char* ext;
        int result;  // FFmpeg's own refusal (the pixel limit) answers "no image", as its failures do
        // 7696 is 16 pixels, one macroblock, above the width limit. The interlaced entry uses
        // 7680x4352 instead: its heights are coded in steps of 32 rows, and 4352 is the first step
        // above 4320.
        const char* size = "7696x4320";
    } cases[] = {
        {ORV_VC_VP8, nullptr, "", -2},
        {ORV_VC_VP8_PARTITIONS, nullptr, "", -2},
        {ORV_VC_VP9, "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -f ivf", ".ivf", -2},
        {ORV_VC_AV1, "-c:v libaom-av1 -cpu-used 8 -usage realtime -f ivf", ".ivf", -2},
        {ORV_VC_H264, "-c:v libx264 -preset ultrafast -f h264", ".h264", -2},
        // The size behind the fields of the high profiles, and in rows of
        // field pairs.
        {ORV_VC_H264, "-c:v libx264 -preset ultrafast -pix_fmt yuv444p -f h264", ".h264", -2},
        {ORV_VC_H264, "-c:v libx264 -preset ultrafast -flags +ildct+ilme -f h264", ".h264", -2, "7680x4352"},
        {ORV_VC_JPEG, "-c:v mjpeg -f mjpeg", ".jpg", 1},
        {ORV_VC_ORV3, "-c:v mpeg4 -f m4v", ".m4v", -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encodeArgs ? c.encodeArgs : "our coding");
        std::vector<uint8_t> frame;
        if (c.encodeArgs) {
            const auto file = TempFile("oversized_" + std::to_string(c.id) + c.ext);
            // The entry's arguments come after -pix_fmt yuv420p because FFmpeg lets the later
            // option win; this is how the yuv444p entry gets its own pixel format.
            const std::string make = std::string("ffmpeg -v error -y -f lavfi -i color=s=") + c.size +
                                     " -frames:v 1 -pix_fmt yuv420p " + c.encodeArgs + " " + file.string();
            ASSERT_EQ(media_test::Run(make), 0) << make;
            frame = ReadFile(file);
            if (std::string(c.ext) == ".ivf")
                frame = ReadIvf(frame).at(0);
        } else {
            // Our own key frame (its first partition, for partitioned coding)
            // with the size fields of its header set to 16192 x 16242.
            CORV_VideoEncoder enc;
            ORV_BITMAPINFOHEADER in{kW, kH, 12, ORV_IMG_I420, kW * kH * 3 / 2};
            ASSERT_EQ(enc.SetInputImageFormat(in), 0);
            ASSERT_EQ(enc.EncoderInit(c.id), 0);
            auto img = TestI420(kW, kH, 0);
            frame.resize(100000);
            unsigned len = static_cast<unsigned>(frame.size());
            bool key = false;
            if (c.id == ORV_VC_VP8_PARTITIONS) {
                ASSERT_EQ(enc.EncoderEncodePartitions(img.data()), 0);
                ASSERT_EQ(enc.EncoderGetNextPartition(frame.data(), len, key), 0);
            } else {
                ASSERT_EQ(enc.EncoderEncode(img.data(), frame.data(), len, key), 0);
            }
            frame.resize(len);
            // The key frame starts with the 4-byte marker, a 3-byte frame tag and a 3-byte start
            // code at 7 to 9, followed by width at 10 and height at 12, two bytes each. The checks
            // make sure that the patch below hits these fields.
            ASSERT_GT(len, 14u);
            ASSERT_EQ(frame[7], 0x9d) << "key frame start code behind the marker and the frame tag";
            // Each VP8 size field has 14 bits for the size and 2 above them for scaling. Both
            // values stay below 16384, so the scaling bits remain zero.
            orv::bytes::StoreLE16(&frame[10], 16192);
            orv::bytes::StoreLE16(&frame[12], 16242);
        }
        CORV_VideoDecoder dec;
        ASSERT_EQ(dec.SetOutputImageFormat(ORV_BITMAPINFOHEADER{kW, kH, 12, ORV_IMG_I420, 0}), 0);
        ASSERT_EQ(dec.DecoderInit(c.id), 0);
        std::vector<uint8_t> out(kW * kH * 3 / 2);
        unsigned char* planes[3] = {out.data(), out.data() + kW * kH, out.data() + kW * kH * 5 / 4};
        int strides[3] = {kW, kW / 2, kW / 2};
        // Taken after the decoder is open and the output allocated, so that only what the packet
        // itself causes is counted.
        const size_t before = HeapInUse();
        bool changed = false;
        int result;
        if (c.id == ORV_VC_VP8_PARTITIONS)
            result = dec.DecoderDecodePartitions(frame.data(), static_cast<unsigned>(frame.size()));
        else
            result = dec.DecoderDecode(frame.data(), static_cast<unsigned>(frame.size()), planes, strides, changed);
        // The difference is unsigned, so a heap that shrank has to be turned into 0 instead of
        // wrapping to a huge number.
        const size_t grown = HeapInUse() > before ? HeapInUse() - before : 0;
        EXPECT_EQ(result, c.result) << "codec " << c.id;
        EXPECT_FALSE(changed) << "codec " << c.id << ": the picture was decoded";
        // The 16 MiB limit leaves room for small working memory but not for a picture: 7696 x 4320
        // in 4:2:0 takes about 50 MB, 16192 x 16242 about 394 MB.
        EXPECT_LT(grown, size_t{16} << 20) << "codec " << c.id;
    }
}

// A VP9 inter frame may declare a size of up to 16 times its references'
// (which the library's stream-info peek does not read), also from inside a
// superframe: above 7680 x 4320 it is refused before the decoder allocates.
// A superframe of real frames still decodes.
TEST(VideoDecoder, RefusesVp9InterFramesLargerThanAnyScreen) {
    // Multiplied by 16 this gives the 10240 x 7680 used below: the largest size an inter frame may
    // declare against these references, so the ratio is allowed and only the limit on picture size
    // can refuse it.
    constexpr unsigned W = 640, H = 480;
    CORV_VideoEncoder enc;
    ORV_BITMAPINFOHEADER in{W, H, 12, ORV_IMG_I420, W * H * 3 / 2};
    ASSERT_EQ(enc.SetInputImageFormat(in), 0);
    ASSERT_EQ(enc.EncoderInit(ORV_VC_VP9), 0);
    auto img = TestI420(W, H, 0);
    std::vector<uint8_t> key(W * H);
    unsigned len = static_cast<unsigned>(key.size());
    bool isKey = false;
    // The three pictures are encoded in order by one encoder, since each inter frame builds on
    // those before it. The key frame keeps its marker, while the inter frames lose theirs because
    // a superframe joins bare VP9 frames.
    ASSERT_EQ(enc.EncoderEncode(img.data(), key.data(), len, isKey), 0);
    ASSERT_TRUE(isKey);
    key.resize(len);
    // A real inter frame (without its marker) leads the superframe, so that
    // the library goes on to the next frame.
    auto next = TestI420(W, H, 1);
    std::vector<uint8_t> inter(W * H);
    len = static_cast<unsigned>(inter.size());
    ASSERT_EQ(enc.EncoderEncode(next.data(), inter.data(), len, isKey), 0);
    ASSERT_FALSE(isKey);
    inter.assign(inter.begin() + 4, inter.begin() + len);
    auto last = TestI420(W, H, 2);
    std::vector<uint8_t> inter2(W * H);
    len = static_cast<unsigned>(inter2.size());
    ASSERT_EQ(enc.EncoderEncode(last.data(), inter2.data(), len, isKey), 0);
    inter2.assign(inter2.begin() + 4, inter2.begin() + len);

    // An inter frame header: marker, profile 0, shown, not error resilient,
    // refreshing slot 0 from references 0, 1, 2, with a size of its own.
    auto interFrame = [](unsigned w, unsigned h) {
        std::vector<uint8_t> bytes(64, 0);
        size_t bit = 0;
        // Writes `count` bits of value, highest first, filling each byte from its top bit; `bit`
        // carries the position from call to call. The eight bits of the first five fields and the
        // next one, 10 00 0 1 1 0, give 0x86.
        auto put = [&](unsigned value, int count) {
            for (int i = count - 1; i >= 0; --i, ++bit)
                bytes[bit / 8] |= static_cast<uint8_t>(((value >> i) & 1u) << (7 - bit % 8));
        };
        put(2, 2), put(0, 2), put(0, 1), put(1, 1), put(1, 1), put(0, 1), put(0, 2), put(1, 8);
        // Each reference takes 3 bits of slot number and one sign bit, so slots 0, 1 and 2 are
        // written as 0, 2 and 4. The three zero bits that follow say that the size is not taken
        // from any reference, which makes an explicit size follow.
        put(0, 4), put(2, 4), put(4, 4), put(0, 3);
        // The header stores sizes less one: 10240 is written as 10239.
        put(w - 1, 16), put(h - 1, 16);
        return bytes;
    };
    // Joins two frames and appends the index a decoder reads from the end: marker, both sizes with
    // the low byte first, marker again. Frames of 300 and 64 bytes give C9 2C 01 40 00 C9. Each
    // frame must be shorter than 65536 bytes to fit its size field.
    auto superframe = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        std::vector<uint8_t> s(a);
        s.insert(s.end(), b.begin(), b.end());
        const uint8_t marker = 0xC0 | (1 << 3) | 1;  // two frames, 2-byte sizes
        s.push_back(marker);
        for (size_t n : {a.size(), b.size()})
            s.push_back(static_cast<uint8_t>(n)), s.push_back(static_cast<uint8_t>(n >> 8));
        s.push_back(marker);
        return s;
    };
    const auto big = interFrame(10240, 7680);
    const auto real = superframe(inter, inter2);
    // The oversized frame comes alone, then behind a real frame, where a look at the start of the
    // packet would miss it. The last packet shows that superframes as such are not refused.
    for (const auto& packet : {big, superframe(inter, big), real}) {
        CORV_VideoDecoder dec;
        ASSERT_EQ(dec.SetOutputImageFormat(in), 0);
        ASSERT_EQ(dec.DecoderInit(ORV_VC_VP9), 0);
        std::vector<uint8_t> out(W * H * 3 / 2);
        unsigned char* planes[3] = {out.data(), out.data() + W * H, out.data() + W * H * 5 / 4};
        int strides[3] = {W, W / 2, W / 2};
        bool changed = false;
        // Each packet gets a new decoder, which needs the key frame first as the reference for the
        // inter frames. Its buffers are allocated here, before the heap is measured.
        ASSERT_EQ(dec.DecoderDecode(key.data(), static_cast<unsigned>(key.size()), planes, strides, changed), 0);
        const size_t before = HeapInUse();
        EXPECT_EQ(dec.DecoderDecode(packet.data(), static_cast<unsigned>(packet.size()), planes, strides, changed),
                  packet == real ? 0 : -2)
            << "a superframe of real frames decodes";
        const size_t grown = HeapInUse() > before ? HeapInUse() - before : 0;
        EXPECT_LT(grown, size_t{16} << 20) << packet.size() << "-byte packet";
    }
}

// Odd heights get whole chroma rows in allocated images.
TEST(VideoDecoder, ImageAllocLayouts) {
    struct Case {
        unsigned type, bits;
        uint8_t first;
    };
    for (const Case c : {Case{4, 12, 16}, Case{0, 16, 0x10}, Case{3, 16, 0x80}, Case{11, 32, 0}}) {
        CORV_VideoDecoder d;
        ASSERT_EQ(d.SetOutputImageFormat(ORV_BITMAPINFOHEADER{33, 17, c.bits, c.type, 0}), 0);
        unsigned char* planes[3];
        int strides[3];
        const unsigned size = d.ImageAlloc(planes, strides);
        // Stops the test before the plane pointers are read, as they are not initialised here.
        ASSERT_GT(size, 0u);
        EXPECT_EQ(planes[0][0], c.first);
        EXPECT_EQ(strides[0] % 64, 0);
        if (c.type == 4) {
            EXPECT_EQ(planes[2] - planes[1], strides[1] * 9) << "(17 + 1) / 2 chroma rows";
            // The last byte of the last chroma row, padding included, so the fill must cover the
            // whole plane.
            EXPECT_EQ(planes[2][strides[2] * 9 - 1], 128);
        }
        CORV_VideoDecoder::ImageFree(planes);
    }
    // Odd widths get whole chroma columns: 129 pixels need 65 chroma bytes.
    CORV_VideoDecoder d;
    ASSERT_EQ(d.SetOutputImageFormat(ORV_BITMAPINFOHEADER{129, 97, 12, 4, 0}), 0);
    unsigned char* planes[3];
    int strides[3];
    ASSERT_GT(d.ImageAlloc(planes, strides), 0u);
    // At least 65, since the stride may be padded. The distance between the chroma planes shows
    // the rows: (97 + 1) / 2 = 49.
    EXPECT_GE(strides[1], 65);
    EXPECT_EQ(planes[2] - planes[1], strides[1] * 49);
    CORV_VideoDecoder::ImageFree(planes);
}

TEST(MJPEGAndSnapshot, DecodeCameraFramesAndEncodeStills) {
    // A camera frame made by FFmpeg.
    const auto jpeg = TempFile("camera.jpg");
    ASSERT_EQ(media_test::Run("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120 -frames:v 1 -pix_fmt yuvj420p " +
                              jpeg.string()),
              0);
    const auto bytes = ReadFile(jpeg);
    CORV_MJPEGDecoder mjpeg(160, 120);
    // The fill value 0x11 reveals whether the decoder wrote anything to the picture.
    std::vector<uint8_t> img(160 * 120 * 3 / 2, 0x11);
    unsigned char* planes[3] = {img.data(), img.data() + 160 * 120, img.data() + 160 * 120 * 5 / 4};
    int strides[3] = {160, 80, 80};
    EXPECT_EQ(mjpeg.Decode(bytes.data(), static_cast<unsigned>(bytes.size()), planes, strides), 0);
    EXPECT_NE(img[0], 0x11);
    const std::vector<uint8_t> before = img;
    const uint8_t junk[64] = {1, 2, 3};
    // A damaged camera frame must fail without touching the picture, so that the caller's last
    // good one stays intact.
    EXPECT_EQ(mjpeg.Decode(junk, sizeof junk, planes, strides), -1);
    EXPECT_TRUE(img == before);
    CORV_MJPEGDecoder wrongSize(320, 240);
    std::vector<uint8_t> big(320 * 240 * 3 / 2);
    unsigned char* bp[3] = {big.data(), big.data() + 320 * 240, big.data() + 320 * 240 * 5 / 4};
    int bs[3] = {320, 160, 160};
    // The decoder does not scale: a 160 x 120 frame given to one made for 320 x 240 is an error.
    EXPECT_EQ(wrongSize.Decode(bytes.data(), static_cast<unsigned>(bytes.size()), bp, bs), -1);

    struct Still {
        int format, w, h;
    };
    auto source = TestI420(160, 120, 0);
    std::vector<uint8_t> bgra(160 * 120 * 4, 0x70);
    // Covers planar input at full size, the same input reduced to half size, and packed 32-bit
    // input.
    for (const Still s : {Still{4, 160, 120}, Still{4, 80, 60}, Still{11, 160, 120}}) {
        CORV_Snapshot snap(160, 120, s.format);
        unsigned char* sp[3];
        int ss[3];
        if (s.format == 4) {
            sp[0] = source.data(), sp[1] = source.data() + 160 * 120, sp[2] = source.data() + 160 * 120 * 5 / 4;
            ss[0] = 160, ss[1] = ss[2] = 80;
        } else {
            // Packed input uses only the first plane, with 4 bytes per pixel: a stride of 640 for
            // 160 pixels. The other planes are null with stride 0.
            sp[0] = bgra.data(), sp[1] = sp[2] = nullptr;
            ss[0] = 160 * 4, ss[1] = ss[2] = 0;
        }
        std::vector<uint8_t> out(100000);
        // Returns the number of bytes written, which is why the file below is cut to n instead of
        // taking the whole buffer.
        const int n = snap.Encode(sp, ss, out.data(), static_cast<unsigned>(out.size()), s.w, s.h);
        ASSERT_GT(n, 0);
        const auto still = TempFile("still.jpg");
        WriteFile(still, out.data(), static_cast<size_t>(n));
        EXPECT_EQ(Capture("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + still.string()),
                  std::to_string(s.w) + "," + std::to_string(s.h) + "\n");
        // With room for only 100 bytes the result is 0, so a caller has to treat 0 as no image
        // rather than as success.
        EXPECT_EQ(snap.Encode(sp, ss, out.data(), 100, s.w, s.h), 0) << "too small an output";
    }
}

}  // namespace
