/*
 * Decodes packets of several video codecs through libvpx, libaom, OpenH264 or FFmpeg and writes
 * pictures into planes supplied by the caller. An output format must be set before DecoderInit,
 * which opens the one library the codec needs; DecoderDecode routes each packet to it and
 * DecoderEnd releases everything. Sizes declared in the headers are checked before the library
 * sees the data. A picture that differs from the configured size is not converted: its size is
 * stored and sizeChanged is raised. VP8 partitions go through DecoderDecodePartitions piece by
 * piece, and DecoderGetImage then completes the frame.
 */
#include "VideoDecoder.h"

#include "ORV_ByteOrder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <vector>

#include <aom/aom_decoder.h>
#include <aom/aomdx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <wels/codec_api.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace {

// Rounds up to a multiple of 64: 100 becomes 128, and 128 stays.
unsigned align64(unsigned v) { return (v + 63) & ~63u; }

// First-plane stride rule of the output image.
unsigned strideFor(unsigned width, unsigned bitCount) {
    // Planar 4:2:0 has one byte per pixel in its first plane, so width 100 gives 128 and not a
    // stride for 150 bytes.
    if (bitCount == 12)
        return align64(width);
    // Packed formats: 100 pixels of 24 bits take 300 bytes, aligned to 320.
    if (bitCount % 8 == 0)
        return align64(width * bitCount / 8);
    return static_cast<unsigned>(static_cast<float>(width) * static_cast<float>(bitCount) * 0.125f);
}

bool isFFmpegCodec(unsigned id) { return id <= ORV_VC_ORV3 || id == ORV_VC_JPEG; }
bool isVpx(unsigned id) { return id == ORV_VC_VP8 || id == ORV_VC_VP9 || id == ORV_VC_VP8_PARTITIONS; }
bool isAom(unsigned id) { return id == ORV_VC_AV1 || id == ORV_VC_AV1_SVC; }

// Skips the four-byte key/delta marker when the data starts with one.
void stripMarker(const unsigned char*& data, unsigned& length) {
    if (length < ORV_MARKER_SIZE)
        return;
    const uint32_t word = orv::bytes::LoadLE32(data);
    if (word == ORV_MARKER_KEY || word == ORV_MARKER_MORE_PARTITIONS || word == ORV_MARKER_DELTA) {
        data += ORV_MARKER_SIZE;
        length -= ORV_MARKER_SIZE;
    }
}

// Most-significant-bit-first reading of a VP9 frame header or, escaped, of
// an H.264 unit's payload: there the 03 of each 00 00 03 is not part of it
// (emulation prevention). Reads past the end give zeros and clear Ok().
class HeaderBits {
public:
    HeaderBits(const unsigned char* data, unsigned length, bool escaped = false)
        : data_(data), length_(length), escaped_(escaped) {}
    unsigned Read(int count) {
        // A count of 0 gives 0 without consuming anything, which Ue relies on for its shortest
        // code.
        unsigned v = 0;
        for (; count > 0; --count)
            v = v << 1 | readBit();
        return v;
    }
    // Exp-Golomb codes: ue(v) and se(v).
    uint32_t Ue() {
        // Counts the zeros before the first 1 and then reads as many bits: 00101 has two zeros and
        // the rest 01, so the value is 3 + 1 = 4. The loop itself consumes the 1, and at most 31
        // zeros are allowed so that the result fits 32 bits.
        int zeros = 0;
        while (readBit() == 0 && ok_)
            if (++zeros > 31) {
                ok_ = false;
                return 0;
            }
        return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + Read(zeros));
    }
    int64_t Se() {
        // Odd codes are positive and even ones negative: 1, 2, 3, 4 stand for 1, -1, 2, -2.
        const uint32_t k = Ue();
        return k & 1 ? int64_t{k / 2} + 1 : -int64_t{k / 2};
    }
    bool Ok() const { return ok_; }

private:
    unsigned readBit() {
        if (pos_ >= length_) {
            ok_ = false;
            return 0;
        }
        const unsigned b = (data_[pos_] >> (7 - bit_)) & 1u;
        if (++bit_ == 8) {
            bit_ = 0;
            // Counts finished zero bytes in a row, so 00 00 03 01 is read as 00 00 01. The count
            // restarts after a skipped byte, because the zeros behind it begin a new run.
            zeros_ = data_[pos_] == 0 ? zeros_ + 1 : 0;
            ++pos_;
            if (escaped_ && zeros_ >= 2 && pos_ < length_ && data_[pos_] == 3) {
                ++pos_;
                zeros_ = 0;
            }
        }
        return b;
    }

    const unsigned char* data_;
    unsigned length_;
    bool escaped_;
    unsigned pos_ = 0;
    int bit_ = 0;
    int zeros_ = 0;
    bool ok_ = true;
};

// The coded size (before cropping) that an H.264 sequence parameter set
// declares, from its payload behind the unit's header byte; 0 x 0 when the
// set ends before its size.
void h264SequenceSize(const unsigned char* data, unsigned length, uint64_t& width, uint64_t& height) {
    width = height = 0;
    HeaderBits r(data, length, true);
    const unsigned profile = r.Read(8);
    r.Read(16);  // constraint flags, level
    r.Ue();      // the set's id
    // Sets of these profiles carry extra fields at this point. Taking the wrong branch would shift
    // every later field, the size included; most values here are read only to keep the bit
    // position right.
    static constexpr unsigned kHighProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    if (std::find(std::begin(kHighProfiles), std::end(kHighProfiles), profile) != std::end(kHighProfiles)) {
        const uint32_t chroma = r.Ue();
        if (chroma == 3)
            r.Read(1);  // separate colour planes
        r.Ue();         // luma bit depth
        r.Ue();         // chroma bit depth
        r.Read(1);      // lossless bypass
        if (r.Read(1)) {  // scaling matrices
            // There are 8 lists, or 12 for 4:4:4 chroma; the first six have 16 entries and the
            // others 64.
            for (int list = 0; list < (chroma != 3 ? 8 : 12) && r.Ok(); ++list) {
                if (!r.Read(1))
                    continue;
                int64_t last = 8, next = 8;
                for (int j = 0; j < (list < 6 ? 16 : 64) && r.Ok(); ++j) {
                    // Entries are coded as differences modulo 256: after 8, a difference of -10
                    // gives 254. Once next is 0 the list holds no further differences, so nothing
                    // more may be read for it.
                    if (next != 0)
                        next = ((last + r.Se()) % 256 + 256) % 256;
                    last = next == 0 ? last : next;
                }
            }
        }
    }
    r.Ue();  // frame number bits
    const uint32_t pocType = r.Ue();
    if (pocType == 0) {
        r.Ue();
    } else if (pocType == 1) {
        r.Read(1);
        r.Se();
        r.Se();
        const uint32_t cycle = r.Ue();
        // A damaged set can announce billions of entries; the Ok test ends the loop as soon as the
        // data runs out.
        for (uint32_t i = 0; i < cycle && r.Ok(); ++i)
            r.Se();
    }
    r.Ue();     // reference frames
    r.Read(1);  // gaps allowed
    // Both counts are stored minus one and widened to 64 bits, so neither the addition nor the
    // products below can wrap.
    const uint64_t mbColumns = uint64_t{r.Ue()} + 1, mapUnitRows = uint64_t{r.Ue()} + 1;
    const bool framesOnly = r.Read(1) != 0;
    if (r.Ok()) {
        width = 16 * mbColumns;
        // Sizes count blocks of 16 pixels: 120 columns and 68 rows give 1920 x 1088. When fields
        // are allowed a map unit covers two rows of blocks, so 34 units give the same height.
        height = 16 * mapUnitRows * (framesOnly ? 1 : 2);
    }
}

// True when no sequence parameter set (NAL unit type 7) of H.264 Annex B
// data declares a picture larger than the engine takes; the slices of a
// picture use the size of a set judged when it came.
bool h264DeclaresUsableSize(const unsigned char* data, unsigned length) {
    // Looks for 00 00 01; a start code of four bytes matches from its second byte. The loop bound
    // guarantees that the unit's header byte is there too.
    for (unsigned i = 0; i + 3 < length; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        i += 3;
        if ((data[i] & 0x1Fu) == 7) {
            uint64_t width = 0, height = 0;
            // The rest of the packet is passed, not just this unit, since the reader stops after
            // the size fields.
            h264SequenceSize(data + i + 1, length - i - 1, width, height);
            if (!ORV_IsUsableImageSize(width, height))
                return false;
        }
    }
    return true;
}

// The size a VP9 inter frame declares in place of its references' sizes (up
// to 16 times theirs); 0 x 0 for every other frame. The library's stream-info
// peek reads key and intra-only frames only.
void vp9InterFrameSize(const unsigned char* data, unsigned length, unsigned& width, unsigned& height) {
    width = height = 0;
    HeaderBits r(data, length);
    // The fields are read strictly in stream order, and several exist only under a condition. The
    // short-circuit tests below therefore also decide which bits are consumed, so their operands
    // must not be swapped.
    if (r.Read(2) != 2)  // frame marker
        return;
    // The profile's low bit comes first; only profile 3 has one more reserved bit after it.
    const unsigned profileLow = r.Read(1);
    if ((r.Read(1) << 1 | profileLow) == 3)
        r.Read(1);
    if (r.Read(1) != 0 || r.Read(1) == 0)  // an existing frame shown again, or a key frame
        return;
    const bool shown = r.Read(1) != 0;
    const bool errorResilient = r.Read(1) != 0;
    if (!shown && r.Read(1) != 0)  // intra-only
        return;
    if (!errorResilient)
        r.Read(2);  // frame context reset
    r.Read(8 + 3 * 4);  // refreshed slots, three references with their sign bias
    // One flag per reference. The first that is set means the frame takes over that reference's
    // size and no explicit size follows.
    for (int i = 0; i < 3; ++i)
        if (r.Read(1) != 0)  // the size of a reference
            return;
    // Stored minus one: 1919 means 1920.
    const unsigned w = r.Read(16) + 1, h = r.Read(16) + 1;
    if (r.Ok()) {
        width = w;
        height = h;
    }
}

// Each frame of a VP9 packet, which may be a superframe: several frames and
// an index of their sizes at its end. False when `frame` refuses one or the
// index does not fit the packet.
template <class Frame>
bool eachVp9Frame(const unsigned char* data, unsigned length, Frame frame) {
    // The last byte describes the index: 0xC9 has low bits 001 for 2 frames and the next two bits
    // 01 for 2 bytes per size, so the index is 2 + 2 * 2 = 6 bytes long.
    const unsigned char marker = length ? data[length - 1] : 0;
    const unsigned count = (marker & 7u) + 1, sizeBytes = ((marker >> 3) & 3u) + 1;
    const unsigned indexSize = 2 + sizeBytes * count;
    // A real index begins and ends with the same marker byte; otherwise the packet is passed on as
    // a single frame.
    if ((marker & 0xE0u) != 0xC0u || length < indexSize || data[length - indexSize] != marker)
        return frame(data, length);
    const unsigned char* sizes = data + length - indexSize + 1;
    unsigned offset = 0;
    for (unsigned i = 0; i < count; ++i) {
        unsigned size = 0;
        for (unsigned b = 0; b < sizeBytes; ++b)
            size |= unsigned{*sizes++} << (8 * b);
        // The offset never exceeds length - indexSize, as each size is tested before it is added,
        // so the subtraction cannot wrap.
        if (size > length - indexSize - offset || !frame(data + offset, size))
            return false;
        offset += size;
    }
    return true;
}

struct SupportedFormat {
    unsigned type;
    unsigned bitCount;
};
// The position in this table is the index a caller asks for. The ORV_IMG_NONE entry is answered
// like an index past the end, so counting up until the first failure yields the six formats in
// front of it.
constexpr std::array<SupportedFormat, 13> kSupported = {{
    {4, 12}, {5, 12}, {6, 12}, {1, 16}, {0, 16}, {3, 16}, {ORV_IMG_NONE, 0},
    {12, 32}, {13, 32}, {10, 32}, {11, 32}, {8, 24}, {14, 24},
}};

}  // namespace

struct CORV_VideoDecoder::Libraries {
    // libvpx keeps pointers to input fragments until the frame is complete,
    // so the partitions of the frame in progress are held here.
    std::deque<std::vector<unsigned char>> fragments;
    ISVCDecoder* h264 = nullptr;
    // Reads the picture size of MPEG-4 headers ahead of the decoder.
    AVCodecParserContext* sizes = nullptr;
    AVCodecContext* sizesContext = nullptr;
    // Kept because the stream-info peek takes the interface and not the open context.
    vpx_codec_iface_t* vpxIface = nullptr;
    bool vpxOpen = false;
    vpx_codec_ctx_t vpx{};
    bool aomOpen = false;
    aom_codec_ctx_t aom{};
    AVCodecContext* av = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // The buffers that carry the data to FFmpeg's decoder, which hands them
    // back: data of a packet without one is copied into a new buffer each
    // time. Two take turns, as a decoder may keep a packet until the next
    // one comes (motion JPEG's does).
    AVBufferRef* inputs[2] = {};

    // A buffer of at least `size` bytes that the decoder no longer holds;
    // null when none is free or none can be had.
    AVBufferRef* freeInput(size_t size) {
        for (AVBufferRef*& input : inputs) {
            // A buffer is writable when ours is the only reference; while the decoder still holds
            // one, overwriting the bytes would change data it may yet read.
            if (input && !av_buffer_is_writable(input))
                continue;
            if (!input || input->size < size) {
                // Room to spare: the sizes of coded pictures vary.
                const size_t grown = 2 * std::max(size, input ? input->size : 0);
                // The old size was read above, before this releases the buffer. If the allocation
                // fails the slot is left null, and the next call tries again.
                av_buffer_unref(&input);
                input = av_buffer_alloc(grown);
            }
            return input;
        }
        return nullptr;
    }
};

CORV_VideoDecoder::CORV_VideoDecoder() : lib(std::make_unique<Libraries>()) {
    // This setting applies to FFmpeg in the whole process, not just to this decoder.
    av_log_set_level(AV_LOG_QUIET);
    lib->frame = av_frame_alloc();
}

CORV_VideoDecoder::~CORV_VideoDecoder() {
    DecoderEnd();
    // The frame outlives DecoderEnd because a decoder may be reopened; it is freed only here.
    av_frame_free(&lib->frame);
}

int CORV_VideoDecoder::SetOutputImageFormat(const ORV_BITMAPINFOHEADER& h) {
    // A negative height is accepted: its absolute value sets the number of rows, while the sign is
    // kept in outHeight.
    const int height = static_cast<int>(h.height);
    const unsigned rows = static_cast<unsigned>(std::abs(height));
    if (h.type > 14 || h.type == 2 || h.type == 7 || h.type == 9) {
        // Clearing the format makes a following DecoderInit refuse to open.
        outFormat = ORV_IMG_NONE;
        return -2;
    }
    outFormat = h.type;
    outStrides[0] = static_cast<int>(strideFor(h.width, h.bitCount));
    outStrides[1] = outStrides[2] = 0;
    outYSize = static_cast<unsigned>(outStrides[0]) * rows;
    outChromaSize = 0;
    outImageSize = outYSize;
    if (h.type >= 4 && h.type <= 6) {
        outStrides[1] = outStrides[2] = static_cast<int>(strideFor(h.width / 2, h.bitCount));
        outChromaSize = static_cast<unsigned>(outStrides[1]) * static_cast<unsigned>(ORV_ChromaRows420(rows));
        outImageSize = outYSize + 2 * outChromaSize;
    }
    outBitCount = h.bitCount;
    outWidth = h.width;
    outHeight = height;
    return 0;
}

int CORV_VideoDecoder::ChangeOutputImageFormat(const ORV_BITMAPINFOHEADER& h) {
    int r = SetOutputImageFormat(h);
    if (r != 0)
        return r;
    const unsigned id = codec;
    // The library and the converter are set up for the old format, so both are opened anew. The
    // codec's reference pictures are lost with them, and decoding can resume properly only at a
    // key frame.
    DecoderEnd();
    return DecoderInit(id);
}

int CORV_VideoDecoder::GetSupportedOutputImageFormat(unsigned index, ORV_BITMAPINFOHEADER& h) {
    if (index >= kSupported.size() || kSupported[index].type == ORV_IMG_NONE)
        return 1;
    h.type = kSupported[index].type;
    h.bitCount = kSupported[index].bitCount;
    return 0;
}

void CORV_VideoDecoder::SetPPLevel(unsigned level) {
    CORV_AutoLock lock(&decoderLock);
    if (open)
        ppLevel = level;
}

int CORV_VideoDecoder::DecoderInit(unsigned codecId) {
    // An open decoder is left alone even when codecId differs; switching codecs needs DecoderEnd
    // first.
    if (open)
        return 0;
    codec = codecId;
    if (outFormat == ORV_IMG_NONE)
        return -2;
    if (codecId == 3 || codecId == 5)
        return -1;
    if (codecId == 9 || codecId >= ORV_VC_COUNT)
        return -2;

    if (isVpx(codecId)) {
        vpx_codec_iface_t* iface = codecId == ORV_VC_VP9 ? vpx_codec_vp9_dx() : vpx_codec_vp8_dx();
        lib->vpxIface = iface;
        const vpx_codec_caps_t caps = vpx_codec_get_caps(iface);
        vpx_codec_flags_t flags = 0;
        if (caps & VPX_CODEC_CAP_ERROR_CONCEALMENT)
            flags |= VPX_CODEC_USE_ERROR_CONCEALMENT;
        // Fragment input is used only when this build of libvpx offers it. Without it the
        // partition calls still work, but pass each piece to the library as ordinary data.
        const bool fragments = codecId == ORV_VC_VP8_PARTITIONS && (caps & VPX_CODEC_CAP_INPUT_FRAGMENTS);
        if (fragments)
            flags |= VPX_CODEC_USE_INPUT_FRAGMENTS;
        vpx_codec_err_t err = vpx_codec_dec_init(&lib->vpx, iface, nullptr, flags);
        // The library may reject the optional error concealment, so opening is tried once more
        // without it.
        if (err == VPX_CODEC_INCAPABLE) {
            err = vpx_codec_dec_init(&lib->vpx, iface, nullptr, fragments ? VPX_CODEC_USE_INPUT_FRAGMENTS : 0);
            if (err != VPX_CODEC_OK)
                return -2;
        } else if (err != VPX_CODEC_OK) {
            return -2;
        }
        lib->vpxOpen = true;
        // Records whether fragment mode is really on; decoding and DecoderGetImage must signal the
        // end of a frame in that case only.
        partitions = fragments;
    } else if (isAom(codecId)) {
        if (aom_codec_dec_init(&lib->aom, aom_codec_av1_dx(), nullptr, 0) != AOM_CODEC_OK)
            return -2;
        lib->aomOpen = true;
    } else if (codecId == ORV_VC_H264) {
        if (WelsCreateDecoder(&lib->h264) != 0 || !lib->h264)
            return -2;
        SDecodingParam param{};
        param.sVideoProperty.size = sizeof(param.sVideoProperty);
        param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_DEFAULT;
        if (lib->h264->Initialize(&param) != 0) {
            // Destroyed and cleared at once, so that DecoderEnd does not uninitialise a decoder
            // that never started.
            WelsDestroyDecoder(lib->h264);
            lib->h264 = nullptr;
            return -2;
        }
    } else {
        // Held to the end of this block only. DecoderEnd takes the same mutex, so the calls to it
        // further down must stay outside.
        CORV_AVCodecMutexAutoLock lock(&avMutex);
        const AVCodec* decoder = avcodec_find_decoder(codecId == ORV_VC_JPEG ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_MPEG4);
        if (!decoder)
            return -2;
        lib->av = avcodec_alloc_context3(decoder);
        lib->packet = av_packet_alloc();
        if (!lib->av || !lib->packet) {
            avcodec_free_context(&lib->av);
            av_packet_free(&lib->packet);
            return -2;
        }
        lib->av->codec_type = AVMEDIA_TYPE_VIDEO;
        lib->av->width = static_cast<int>(outWidth);
        lib->av->height = std::abs(outHeight);
        lib->av->pix_fmt = AV_PIX_FMT_YUV420P;
        // Zero lets FFmpeg choose the number of threads.
        lib->av->thread_count = 0;
        // Slice threads only: frame threads would hold back every picture by
        // one frame per thread, which a live receiver cannot afford.
        lib->av->thread_type = FF_THREAD_SLICE;
        // A second limit inside FFmpeg itself, which also covers JPEG, for which no size parser is
        // opened.
        lib->av->max_pixels = int64_t{ORV_MAX_IMAGE_WIDTH} * ORV_MAX_IMAGE_HEIGHT;
        if (avcodec_open2(lib->av, decoder, nullptr) < 0) {
            avcodec_free_context(&lib->av);
            av_packet_free(&lib->packet);
            return -2;
        }
    }
    if (codecId <= ORV_VC_ORV3) {
        lib->sizes = av_parser_init(AV_CODEC_ID_MPEG4);
        lib->sizesContext = avcodec_alloc_context3(nullptr);
        if (!lib->sizes || !lib->sizesContext) {
            DecoderEnd();
            return -2;
        }
        // Each packet is a whole frame: no frame splitting to wait for.
        lib->sizes->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    }
    open = true;
    // These libraries are expected to deliver I420, so one converter set up here serves all
    // pictures. FFmpeg's pixel format is known only once a picture is decoded, so decodeFFmpeg
    // sets up the converter there.
    if (!isFFmpegCodec(codecId) &&
        !converter.Init(static_cast<int>(outWidth), std::abs(outHeight), ORV_IMG_I420, static_cast<int>(outWidth),
                        std::abs(outHeight), static_cast<int>(outFormat), 1)) {
        DecoderEnd();
        return -2;
    }
    return 0;
}

// Copes with a decoder that is closed or only partly opened, since each resource is tested or may
// be null. DecoderInit uses it to clean up after a failure.
void CORV_VideoDecoder::DecoderEnd() {
    CORV_AutoLock lock(&decoderLock);
    if (lib->h264) {
        lib->h264->Uninitialize();
        WelsDestroyDecoder(lib->h264);
        lib->h264 = nullptr;
    }
    av_parser_close(lib->sizes);
    lib->sizes = nullptr;
    avcodec_free_context(&lib->sizesContext);
    if (lib->vpxOpen) {
        vpx_codec_destroy(&lib->vpx);
        lib->vpxOpen = false;
    }
    if (lib->aomOpen) {
        aom_codec_destroy(&lib->aom);
        lib->aomOpen = false;
    }
    if (lib->av) {
        CORV_AVCodecMutexAutoLock avLock(&avMutex);
        avcodec_free_context(&lib->av);
    }
    av_packet_free(&lib->packet);
    for (AVBufferRef*& input : lib->inputs)
        av_buffer_unref(&input);
    // Must come after the libvpx context is destroyed, as that may still point into these buffers.
    lib->fragments.clear();
    partitions = false;
    open = false;
}

// Finds the size a packet announces in the way that suits the open library, and leaves the verdict
// to ORV_IsUsableImageSize. Where no header gives a size, 0 x 0 is judged.
bool CORV_VideoDecoder::declaresUsableSize(const unsigned char* data, unsigned length) {
    unsigned width = 0, height = 0;
    if (lib->vpxOpen) {
        const bool vp9 = codec == ORV_VC_VP9;
        auto usable = [&](const unsigned char* frame, unsigned size) {
            vpx_codec_stream_info_t si{};
            si.sz = sizeof si;
            unsigned w = 0, h = 0;
            // Key frames declare a size; VP8's other frames keep theirs.
            if (vpx_codec_peek_stream_info(lib->vpxIface, frame, size, &si) == VPX_CODEC_OK) {
                w = si.w;
                h = si.h;
            }
            if (vp9 && w == 0)
                vp9InterFrameSize(frame, size, w, h);
            return ORV_IsUsableImageSize(w, h);
        };
        // A VP9 packet can bundle several frames, and each may declare its own size, so all of
        // them have to pass.
        return vp9 ? eachVp9Frame(data, length, usable) : usable(data, length);
    } else if (lib->aomOpen) {
        aom_codec_stream_info_t si{};
        // The sequence header bounds every frame that follows it.
        if (aom_codec_peek_stream_info(aom_codec_av1_dx(), data, length, &si) == AOM_CODEC_OK) {
            width = si.w;
            height = si.h;
        }
    } else if (codec == ORV_VC_H264) {
        // Read here: FFmpeg's parser allocates for every packet it reads.
        return h264DeclaresUsableSize(data, length);
    } else if (lib->sizes) {
        // The MPEG-4 parser reports a header's size only into a context
        // that has none yet.
        AVCodecContext* c = lib->sizesContext;
        c->width = c->height = c->coded_width = c->coded_height = 0;
        uint8_t* out = nullptr;
        int outSize = 0;
        // Only the sizes the parser leaves behind are of interest; its output pointer is not used.
        av_parser_parse2(lib->sizes, c, &out, &outSize, data, static_cast<int>(length), AV_NOPTS_VALUE,
                         AV_NOPTS_VALUE, 0);
        // The size may turn up in the parser or in the context, so the larger one counts. The 0
        // keeps a negative value from becoming a huge unsigned one.
        width = static_cast<unsigned>(std::max({lib->sizes->coded_width, c->width, 0}));
        height = static_cast<unsigned>(std::max({lib->sizes->coded_height, c->height, 0}));
    }
    return ORV_IsUsableImageSize(width, height);
}

// Callers compare the picture's size with the output first; the copy below relies on the two being
// equal.
void CORV_VideoDecoder::convertPlanar(unsigned char* const* src, const int* srcStrides, unsigned char** planes,
                                      int* strides) {
    const int height = std::abs(outHeight);
    // Odd sizes go to the scaler because halving would lose a chroma column: for width 5 the copy
    // would move 2 samples per row.
    if (outFormat == ORV_IMG_I420 && outWidth % 2 == 0 && height % 2 == 0 && planes[1] && planes[2]) {
        // Same size and layout on both sides: the scaler would only copy.
        for (int p = 0; p < 3; ++p) {
            const size_t bytes = p == 0 ? outWidth : outWidth / 2;
            const int rows = p == 0 ? height : height / 2;
            // Copied row by row because the strides of the two sides may differ.
            for (int r = 0; r < rows; ++r)
                std::memcpy(planes[p] + static_cast<ptrdiff_t>(r) * strides[p],
                            src[p] + static_cast<ptrdiff_t>(r) * srcStrides[p], bytes);
        }
        return;
    }
    const unsigned char* in[3] = {src[0], src[1], src[2]};
    int inStrides[3] = {srcStrides[0], srcStrides[1], srcStrides[2]};
    converter.Resize(in, inStrides, planes, strides);
}

// Returns 0 when a picture was written, 1 when there is none to show, -1 for unusable output
// planes and -2 for errors. sizeChanged is only ever set to true, so the caller clears it
// beforehand. It should be tested whatever the result, since a new size gives 1 on most paths but
// -2 for AV1.
int CORV_VideoDecoder::DecoderDecode(const unsigned char* data, unsigned length, unsigned char** planes,
                                     int* strides, bool& sizeChanged) {
    CORV_AutoLock lock(&decoderLock);
    if (!open)
        return -2;
    if (!planes || !strides || !planes[0] || strides[0] == 0)
        return -1;
    if (!data || length == 0)
        return 1;
    if (isVpx(codec) || isAom(codec))
        return decodeVpxAom(data, length, planes, strides, sizeChanged);
    if (codec == ORV_VC_H264)
        return decodeH264(data, length, planes, strides, sizeChanged);
    return decodeFFmpeg(data, length, planes, strides, sizeChanged);
}

int CORV_VideoDecoder::decodeVpxAom(const unsigned char* data, unsigned length, unsigned char** planes,
                                    int* strides, bool& sizeChanged) {
    stripMarker(data, length);
    if (!declaresUsableSize(data, length))
        return -2;
    const unsigned wantH = static_cast<unsigned>(std::abs(outHeight));
    if (isVpx(codec)) {
        // A whole frame: in fragment mode, one fragment that is also the last.
        lib->fragments.clear();
        if (vpx_codec_decode(&lib->vpx, data, length, nullptr, 0) != VPX_CODEC_OK)
            return -2;
        // In fragment mode libvpx only collects data until a call with null and zero length marks
        // the frame as complete.
        if (partitions && vpx_codec_decode(&lib->vpx, nullptr, 0, nullptr, 0) != VPX_CODEC_OK)
            return -2;
        vpx_codec_iter_t iter = nullptr;
        vpx_image_t* img = vpx_codec_get_frame(&lib->vpx, &iter);
        // Not an error: a frame may be decoded for reference only and produce nothing to show.
        if (!img)
            return 1;
        // The caller's planes are laid out for the old size, so the picture cannot be written. The
        // caller learns the new size and has to set up the output again.
        if (img->d_w != outWidth || img->d_h != wantH) {
            sizeChanged = true;
            changedWidth = img->d_w;
            changedHeight = img->d_h;
            return 1;
        }
        if (img->fmt != VPX_IMG_FMT_I420)
            return -2;
        convertPlanar(img->planes, img->stride, planes, strides);
        return 0;
    }
    if (aom_codec_decode(&lib->aom, data, length, nullptr) != AOM_CODEC_OK)
        return -2;
    aom_codec_iter_t iter = nullptr;
    aom_image_t* img = aom_codec_get_frame(&lib->aom, &iter);
    if (!img)
        return -2;
    if (img->d_w != outWidth || img->d_h != wantH) {
        sizeChanged = true;
        changedWidth = img->d_w;
        changedHeight = img->d_h;
        return -2;
    }
    if (img->fmt != AOM_IMG_FMT_I420)
        return -2;
    convertPlanar(img->planes, img->stride, planes, strides);
    return 0;
}

int CORV_VideoDecoder::decodeH264(const unsigned char* data, unsigned length, unsigned char** planes, int* strides,
                                  bool& sizeChanged) {
    if (!declaresUsableSize(data, length))
        return -2;
    unsigned char* picture[3] = {};
    SBufferInfo info{};
    const DECODING_STATE state =
        lib->h264->DecodeFrameNoDelay(data, static_cast<int>(length), picture, &info);
    // A decoding error is answered like a picture that is not ready, so the caller simply carries
    // on with the next packet.
    if (state != dsErrorFree || info.iBufferStatus != 1 || !picture[0])
        return 1;
    const SSysMEMBuffer& pic = info.UsrData.sSystemBuffer;
    if (static_cast<unsigned>(pic.iWidth) != outWidth || pic.iHeight != std::abs(outHeight)) {
        sizeChanged = true;
        changedWidth = static_cast<unsigned>(pic.iWidth);
        changedHeight = static_cast<unsigned>(pic.iHeight);
        return 1;
    }
    // OpenH264 gives two strides, one for luma and one shared by both chroma planes.
    const int pictureStrides[3] = {pic.iStride[0], pic.iStride[1], pic.iStride[1]};
    convertPlanar(picture, pictureStrides, planes, strides);
    return 0;
}

int CORV_VideoDecoder::decodeFFmpeg(const unsigned char* data, unsigned length, unsigned char** planes,
                                    int* strides, bool& sizeChanged) {
    if (!declaresUsableSize(data, length))
        return -2;
    AVPacket* packet = lib->packet;
    // The packet borrows the buffer for the call; without one free, the
    // decoder copies the data.
    packet->buf = lib->freeInput(size_t{length} + AV_INPUT_BUFFER_PADDING_SIZE);
    if (packet->buf) {
        std::memcpy(packet->buf->data, data, length);
        // FFmpeg's bit readers may run past the end of the data and require zeroed padding there.
        std::memset(packet->buf->data + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        packet->data = packet->buf->data;
    } else {
        // The cast only satisfies the field's type: without a buffer in the packet, FFmpeg copies
        // the data and does not write to it.
        packet->data = const_cast<unsigned char*>(data);
    }
    packet->size = static_cast<int>(length);
    const int sent = avcodec_send_packet(lib->av, packet);
    // Detached first, because av_packet_unref would release our own reference and leave a dangling
    // pointer in inputs. A decoder that keeps the data holds a reference of its own.
    packet->buf = nullptr;
    av_packet_unref(packet);
    // Having no picture yet and a rejected packet both give 1.
    if (sent < 0 || avcodec_receive_frame(lib->av, lib->frame) < 0)
        return 1;
    AVFrame* frame = lib->frame;
    int result = 0;
    // Tested before the comparison, so an unusable size is never reported to the caller as a
    // change to follow.
    if (!ORV_IsUsableImageSize(static_cast<unsigned>(frame->width), static_cast<unsigned>(frame->height))) {
        // Within the pixel bound but wider or taller than any screen.
        result = -2;
    } else if (static_cast<unsigned>(frame->width) != outWidth || frame->height != std::abs(outHeight)) {
        sizeChanged = true;
        changedWidth = static_cast<unsigned>(frame->width);
        changedHeight = static_cast<unsigned>(frame->height);
        result = 1;
    } else if (!converter.Init(frame->width, frame->height, CORV_ImageResize::AVToORVfourcc(frame->format),
                               static_cast<int>(outWidth), std::abs(outHeight), static_cast<int>(outFormat), 1)) {
        result = -2;
    } else {
        converter.Resize(frame->data, frame->linesize, planes, strides);
    }
    // Reached on every path once a picture has been received, so its buffers go back to the
    // decoder even when conversion was refused.
    av_frame_unref(frame);
    return result;
}

int CORV_VideoDecoder::DecoderDecodePartitions(const unsigned char* data, unsigned length) {
    CORV_AutoLock lock(&decoderLock);
    if (!open || !lib->vpxOpen || codec != ORV_VC_VP8_PARTITIONS)
        return -2;
    // A partition shorter than its marker is dropped.
    if (!data || length < ORV_MARKER_SIZE)
        return -2;
    const uint32_t word = orv::bytes::LoadLE32(data);
    // Data without one of these two markers is refused here, unlike in DecoderDecode, where the
    // marker is optional.
    if (word != ORV_MARKER_KEY && word != ORV_MARKER_MORE_PARTITIONS)
        return -2;
    const unsigned char* fragment = data + ORV_MARKER_SIZE;
    const unsigned size = length - ORV_MARKER_SIZE;
    // The picture size is in the first partition of a frame only.
    if ((!partitions || lib->fragments.empty()) && !declaresUsableSize(fragment, size))
        return -2;
    // The copy lets the caller reuse its buffer as soon as this returns. Adding further entries
    // does not move the bytes of earlier ones.
    if (partitions) {
        lib->fragments.emplace_back(fragment, fragment + size);
        fragment = lib->fragments.back().data();
    }
    if (vpx_codec_decode(&lib->vpx, fragment, size, nullptr, 0) != VPX_CODEC_OK) {
        // The frame is given up, and the next partition is treated as the first of a new one.
        lib->fragments.clear();
        return -2;
    }
    return 0;
}

int CORV_VideoDecoder::DecoderGetImage(unsigned char** planes, int* strides, bool& sizeChanged) {
    CORV_AutoLock lock(&decoderLock);
    if (!open || !lib->vpxOpen || codec != ORV_VC_VP8_PARTITIONS)
        return -2;
    if (!planes || !strides || !planes[0] || strides[0] == 0)
        return -1;
    if (partitions) {
        // The null call marks the end of the fragments and makes libvpx finish the frame. The
        // pieces are released afterwards whether or not it succeeded.
        const vpx_codec_err_t err = vpx_codec_decode(&lib->vpx, nullptr, 0, nullptr, 0);
        lib->fragments.clear();
        if (err != VPX_CODEC_OK)
            return -2;
    }
    vpx_codec_iter_t iter = nullptr;
    vpx_image_t* last = nullptr;
    // Drains all waiting pictures and keeps the newest, as the older ones are already out of date.
    while (vpx_image_t* img = vpx_codec_get_frame(&lib->vpx, &iter))
        last = img;
    if (!last)
        return -2;
    if (last->d_w != outWidth || last->d_h != static_cast<unsigned>(std::abs(outHeight))) {
        sizeChanged = true;
        changedWidth = last->d_w;
        changedHeight = last->d_h;
        return 1;
    }
    if (last->fmt != VPX_IMG_FMT_I420)
        return -2;
    convertPlanar(last->planes, last->stride, planes, strides);
    return 0;
}

// Allocates all planes as one block and returns its size in bytes, or 0 on failure. The second and
// third pointers lead into that block, so only the first may be freed; ImageFree does so.
unsigned CORV_VideoDecoder::ImageAlloc(unsigned char** planes, int* strides) const {
    if (!planes || !strides)
        return 0;
    const unsigned w = outWidth;
    const unsigned h = static_cast<unsigned>(std::abs(outHeight));
    planes[0] = planes[1] = planes[2] = nullptr;
    strides[0] = strides[1] = strides[2] = 0;
    const unsigned f = outFormat;
    if (f >= 4 && f <= 6) {
        // The chroma width is rounded up so that an odd last column has a sample: width 101 gives
        // 51, aligned to 64.
        const unsigned ys = align64(w), cs = align64((w + 1) / 2);
        const size_t ySize = static_cast<size_t>(ys) * h;
        const size_t cSize = static_cast<size_t>(cs) * static_cast<unsigned>(ORV_ChromaRows420(h));
        unsigned char* block = static_cast<unsigned char*>(av_malloc(ySize + 2 * cSize));
        if (!block)
            return 0;
        // Luma 16 with chroma 128 is black in video range; zeros in all planes would show as
        // green.
        std::memset(block, 16, ySize);
        std::memset(block + ySize, 128, 2 * cSize);
        planes[0] = block;
        planes[1] = block + ySize;
        planes[2] = block + ySize + cSize;
        strides[0] = static_cast<int>(ys);
        strides[1] = strides[2] = static_cast<int>(cs);
        return static_cast<unsigned>(ySize + 2 * cSize);
    }
    if (f == 16) {
        const unsigned ys = align64(w);
        const size_t ySize = static_cast<size_t>(ys) * h;
        const size_t total = align64(static_cast<unsigned>(ySize + static_cast<size_t>(ys) * ORV_ChromaRows420(h)));
        unsigned char* block = static_cast<unsigned char*>(av_malloc(total));
        if (!block)
            return 0;
        std::memset(block, 0, ySize);
        planes[0] = block;
        // The second plane uses the same stride as the first and starts right behind it; the third
        // pointer stays null.
        planes[1] = block + ySize;
        strides[0] = strides[1] = static_cast<int>(ys);
        return static_cast<unsigned>(total);
    }
    unsigned bytesPerPixel;
    switch (f) {
    case 8: case 14: bytesPerPixel = 3; break;
    case 10: case 11: case 12: case 13: bytesPerPixel = 4; break;
    case 17: bytesPerPixel = 1; break;
    case 0: case 1: case 2: case 3: case 9: bytesPerPixel = 2; break;
    default: return 0;
    }
    // The stride is aligned, not the total: 100 pixels of 3 bytes give rows of 320.
    const unsigned stride = align64(w * bytesPerPixel);
    const size_t size = static_cast<size_t>(stride) * h;
    unsigned char* block = static_cast<unsigned char*>(av_malloc(size ? size : 1));
    if (!block)
        return 0;
    // Four bytes describe two pixels, with luma 0x10 and chroma 0x80 in alternating places, so the
    // picture starts out black. The two orders differ in which of them comes first.
    static constexpr unsigned char kYUYV[4] = {0x10, 0x80, 0x10, 0x80};
    static constexpr unsigned char kUYVY[4] = {0x80, 0x10, 0x80, 0x10};
    if (f == 0 || f == 1 || f == 3) {
        const unsigned char* group = f == 3 ? kUYVY : kYUYV;
        // The stride is a multiple of 64, so whole groups fill the block without a remainder.
        for (size_t i = 0; i + 4 <= size; i += 4)
            std::memcpy(block + i, group, 4);
    } else {
        std::memset(block, 0, size);
    }
    planes[0] = block;
    strides[0] = static_cast<int>(stride);
    return static_cast<unsigned>(size);
}

void CORV_VideoDecoder::ImageFree(unsigned char** planes) {
    if (planes) {
        // Frees the single block and nulls the pointer, so a second call does nothing. The others
        // pointed into the same block and are only cleared.
        av_freep(&planes[0]);
        planes[1] = planes[2] = nullptr;
    }
}
