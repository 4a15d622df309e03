// One end of a screen-sharing stream. Sending: a screen codec and a plain or
// paced screen packet sender, driven by the owner's encoder thread.
// Receiving: a screen codec and a screen packet receiver, with a thread that
// decodes every packet into the codec's image for the render path.
#pragma once

#include "ImageManager.h"
#include "ORV_MediaTypes.h"
#include "ORV_Wait.h"
#include "ScreenTransport.h"

#include <atomic>
#include <memory>
#include <string>

class IORV_SocketStackFactory;

class CORV_ScreenSharing : public CORV_MediaThread {
public:
    // Receive and partition-assembly buffers of the receiving side.
    static constexpr unsigned kPacketBufferBytes = 16588800;
    static constexpr unsigned kPartitionBufferBytes = 8294400;
    static constexpr int kSocketBufferBytes = 829440;

    explicit CORV_ScreenSharing(bool sending);
    ~CORV_ScreenSharing() override;

    void SetVideoCodec(unsigned codecId);
    unsigned GetVideoCodec() const { return m_codec.load(); }
    void SetLocalAddress(const char* address);
    void SetDestinationAddress(const char* address);
    void SetSourceAddress(const char* address);
    // kbit/s; reaches a running paced sender and the codec at once.
    void SetBitrate(unsigned kbps);
    unsigned GetBitrate() const { return m_bitrate; }
    // Seconds between key frames; values <= 0 are ignored.
    void SetKeyFrameInterval(float seconds);

    // Builds the codec and the network side: 0, or -2 when the network side
    // cannot be set up or the output image format is refused.
    int Init();
    bool Run() override;
    bool Stop() override;
    int MediaThread() override;

    // Block coding (codecs 0 to 2) of a capture: the coded byte total, 0
    // when not applicable.
    unsigned ScreenEncode(unsigned char* image, unsigned unused, unsigned width, unsigned height, unsigned format,
                          unsigned colourMode);
    // Sends the next coded block; true when one was sent.
    bool ScreenSendBlock(unsigned width, unsigned height, unsigned colourMode);
    // Frame coding (codecs 3 to 9): the coded length (the buffer's capacity
    // for partitioned coding), 0 when not applicable, 0xFFFFFFFF on failure.
    unsigned ScreenEncodeImage(unsigned char** planes, int* strides, unsigned width, unsigned height,
                               unsigned format, unsigned unused);
    // Sends the coded frame; false for a length of 0.
    bool SendScreenImage(unsigned width, unsigned height, unsigned length);

    // The rebuilt image in the caller's format; on a size or format mismatch
    // false with the current ones reported.
    bool GetScreenImage(unsigned char** planes, int* strides, unsigned& width, unsigned& height, unsigned& format);
    void GetMousePosition(unsigned short& x, unsigned short& y);
    // Receiving mode, after Init: one received screen packet (header and
    // payload) with its RTP timestamp, into the codec and the pointer
    // position; what the receiving thread does with each frame.
    void FeedFrame(const unsigned char* frame, unsigned length, long long timestamp);
    // Sender side: the pointer position the next packets carry.
    void SetMousePosition(unsigned short x, unsigned short y);
    unsigned ClientToSharedWidth(unsigned width) const;
    unsigned ClientToSharedHeight(unsigned height) const;
    // "lost/total" of the receiver's counters, which the reading resets.
    std::wstring GetPckLost();

    // Set by the owner before Init.
    std::shared_ptr<IORV_SocketStackFactory> socketStackFactory;
    unsigned localPort;
    unsigned destinationPort = 60004;
    unsigned frameRate = 20;
    unsigned quality = 0;
    unsigned multicastTTL = 128;
    bool paced = false;
    unsigned queueLength = 10;
    unsigned outputImageFormat = ORV_IMG_BGRA;
    bool verticalFlip = false;

private:
    struct AlignedFree {
        void operator()(unsigned char* p) const;
    };
    using AlignedBuffer = std::unique_ptr<unsigned char, AlignedFree>;

    int initSender();
    int initReceiver();
    // Receiving: one received packet into the codec.
    void decodePacket(long long timestamp);
    // Codec 9: stores a partition into the frame being assembled; a frame is
    // decoded at its last partition, or when the next frame starts.
    void assemblePartition(const ORV_BITMAPINFOHEADER& info, long long timestamp);
    // Codec 9: decodes the frame assembled so far, if any, and empties it.
    void decodeAssembly();
    CORV_ScreenSender* sender() const;

    const bool m_sending;
    std::unique_ptr<CORV_ImageManager> m_codecImages;
    std::string m_localAddress = "0.0.0.0";
    // Lock order: m_mainLock before m_decodeLock before m_mouseLock; the
    // codec's own lock is taken inside any of them. The receiving thread
    // takes m_decodeLock alone (Init holds m_mainLock while it stops the
    // thread).
    CORV_CriticalSection m_mouseLock;
    // Receiving: the codec's switches and decoding against image output.
    CORV_CriticalSection m_decodeLock;
    std::atomic<unsigned> m_codec{5};
    float m_keyFrameSeconds = 4.0f;
    AlignedBuffer m_packet;
    unsigned m_packetCapacity = 0;
    unsigned m_packetLength = 0;
    ORV_BITMAPINFOHEADER m_packetInfo;
    unsigned m_blockIndex = 0;
    CORV_CriticalSection m_mainLock;
    std::unique_ptr<CORV_ScreenSender> m_plainSender;
    std::unique_ptr<CORV_ScreenSenderThread> m_pacedSender;
    std::string m_destinationAddress = "224.76.12.19";
    unsigned m_bitrate = 250;
    std::unique_ptr<CORV_ScreenReceiver> m_receiver;
    std::string m_sourceAddress = "224.76.12.19";
    unsigned short m_mouseX = CORV_ScreenSharingPacket::kPointerOutside;
    unsigned short m_mouseY = CORV_ScreenSharingPacket::kPointerOutside;
    AlignedBuffer m_partitions;
    unsigned m_partitionCapacity = 0;
    unsigned m_partitionFill = 0;
    long long m_lastPartitionTime = 0;
    ORV_BITMAPINFOHEADER m_partitionInfo;
};
