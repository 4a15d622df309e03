/*
 * Sends or receives a shared screen, with the direction fixed at construction. Init rebuilds the
 * image manager and the network side; a sender is then driven by its callers, who encode a picture
 * and send the result, while a receiver's worker takes frames from the network and decodes them
 * into pictures that GetScreenImage hands out. Codecs below kBlockCodecLimit work on separate
 * blocks, the others on whole images, and each encode call serves one of these groups. m_mainLock
 * guards set-up and sending, m_decodeLock the decoded pictures and m_mouseLock the pointer
 * position; where they nest, m_mainLock is taken first.
 */
#include "ScreenSharing.h"

#include "CNetworkSocket.h"
#include "CodecIds.h"
#include "ORV_ByteOrder.h"
#include "SocketStack.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned kBlockCodecLimit = 3; // codecs below are block codecs
constexpr unsigned kBlockSize = 100;
constexpr unsigned kFrameBlockSize = 16;
constexpr unsigned kFirstMarkerBytes = 4; // key/delta marker of a partition

unsigned blockSizeOf(unsigned codec) { return codec < kBlockCodecLimit ? kBlockSize : kFrameBlockSize; }

// Bits per pixel of an image-format id as the block path counts them; 0 for
// ids it cannot code.
unsigned bitCountOf(unsigned format)
{
    // Ids 7, 15 and those above 17 yield 0, which also makes the image size computed from them 0.
    switch (format) {
    case 0: case 1: case 2: case 3: case 9: return 16;
    case 4: case 5: case 6: case 16: return 12;
    case 8: case 14: return 24;
    case 10: case 11: case 12: case 13: return 32;
    case 17: return 8;
    default: return 0;
    }
}

uint32_t imageBytes(unsigned width, unsigned height, unsigned bitCount)
{
    // Widened before multiplying, so the pixel count cannot wrap. 1920 x 1080 is 2,073,600 pixels:
    // 8,294,400 bytes at 32 bits, 3,110,400 at 12.
    const uint64_t pixels = uint64_t{width} * height;
    return static_cast<uint32_t>(bitCount == 12 ? pixels * 3 / 2 : pixels * bitCount / 8);
}

unsigned char* alignedAlloc(size_t bytes)
{
    // aligned_alloc wants a size that is a multiple of the alignment, so 100 bytes become 128. The
    // memory must go back through std::free, which is why the buffers carry AlignedFree.
    return static_cast<unsigned char*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
}

} // namespace

void CORV_ScreenSharing::AlignedFree::operator()(unsigned char* p) const { std::free(p); }

CORV_ScreenSharing::CORV_ScreenSharing(bool sending) : localPort(sending ? 0 : 60004), m_sending(sending) {}

CORV_ScreenSharing::~CORV_ScreenSharing()
{
    // Both stop paths run here whatever the direction. The receiver is told to exit before the
    // join, since the worker may be inside ReceiveFrame, and the join must finish before the
    // members that MediaThread uses are destroyed.
    if (m_pacedSender)
        m_pacedSender->Stop();
    if (m_receiver)
        m_receiver->SetExitEvent(true);
    CORV_MediaThread::Stop();
}

void CORV_ScreenSharing::SetVideoCodec(unsigned codecId)
{
    // An unknown id leaves the codec as it was. The image manager is not told here: it learns the
    // codec in Init or, when receiving, from each packet.
    if (codecId < ORV_SC_COUNT)
        m_codec = codecId;
}

void CORV_ScreenSharing::SetLocalAddress(const char* address)
{
    if (address)
        m_localAddress = address;
}

void CORV_ScreenSharing::SetDestinationAddress(const char* address)
{
    if (address)
        m_destinationAddress = address;
}

void CORV_ScreenSharing::SetSourceAddress(const char* address)
{
    if (address)
        m_sourceAddress = address;
}

void CORV_ScreenSharing::SetBitrate(unsigned kbps)
{
    // The value is stored as well as passed on, so that the next Init can give it to the objects
    // it creates.
    CORV_AutoLock guard(&m_mainLock);
    m_bitrate = kbps;
    if (m_pacedSender)
        m_pacedSender->SetBitrate(kbps);
    if (m_codecImages)
        m_codecImages->bitrate = kbps;
}

void CORV_ScreenSharing::SetKeyFrameInterval(float seconds)
{
    // Written as a negation so that NaN is refused along with zero and negative values.
    if (!(seconds > 0))
        return;
    CORV_AutoLock guard(&m_mainLock);
    m_keyFrameSeconds = seconds;
    // The manager counts in frames: 2.5 seconds at 20 frames per second gives 50.
    if (m_codecImages)
        m_codecImages->keyFrameInterval = static_cast<unsigned>(seconds * static_cast<float>(frameRate));
}

CORV_ScreenSender* CORV_ScreenSharing::sender() const
{
    // initSender creates one of the two and clears the other; both are null on a receiver and
    // before Init.
    return m_pacedSender ? m_pacedSender.get() : m_plainSender.get();
}

// ------------------------------------------------------------------ set-up

int CORV_ScreenSharing::Init()
{
    CORV_AutoLock guard(&m_mainLock);
    // Ends the receive worker before the image manager it decodes into is replaced. Joining under
    // m_mainLock cannot deadlock, because MediaThread takes only m_decodeLock and m_mouseLock of
    // this object's locks.
    Stop();
    const unsigned codec = m_codec;
    const unsigned block = blockSizeOf(codec);
    m_codecImages = std::make_unique<CORV_ImageManager>(block, block);
    m_codecImages->SetVideoCodec(codec);
    m_codecImages->bitrate = m_bitrate;
    m_codecImages->frameRate = frameRate;
    // Zero leaves the manager's own default quality in force.
    if (quality)
        m_codecImages->quality = quality;
    m_codecImages->keyFrameInterval = static_cast<unsigned>(static_cast<float>(frameRate) * m_keyFrameSeconds);
    m_codecImages->verticalFlip = verticalFlip;
    return m_sending ? initSender() : initReceiver();
}

int CORV_ScreenSharing::initSender()
{
    // Clears both, since paced may have changed since the last Init and sender() would go on
    // preferring a leftover paced one.
    m_pacedSender.reset();
    m_plainSender.reset();
    CORV_ScreenSender* s = nullptr;
    if (paced) {
        m_pacedSender = std::make_unique<CORV_ScreenSenderThread>(queueLength);
        m_pacedSender->SetBitrate(m_bitrate);
        m_pacedSender->SetFps(frameRate);
        s = m_pacedSender.get();
    } else {
        m_plainSender = std::make_unique<CORV_ScreenSender>();
        s = m_plainSender.get();
    }
    s->SetVideoCodec(m_codec);
    s->SetTunnel(socketStackFactory);
    if (!socketStackFactory)
        s->SetBufferSize(kSocketBufferBytes);
    // An empty or wildcard address is passed as null, meaning no particular local address.
    const char* bind = m_localAddress.empty() || m_localAddress == "0.0.0.0" ? nullptr : m_localAddress.c_str();
    if (s->Init(localPort, bind, true) != 0)
        return -2;
    if (!socketStackFactory && CORV_NetworkSocket::IsMulticastAddress(m_destinationAddress.c_str()))
        s->SetMulticastTTL(multicastTTL);
    s->addDestination(m_destinationAddress.c_str(), destinationPort);
    // A paced sender that cannot run would leave every producer waiting for
    // queue space for ever.
    if (m_pacedSender && !m_pacedSender->Run())
        return -2;
    return 0;
}

int CORV_ScreenSharing::initReceiver()
{
    if (!m_codecImages->SetImageFormat(outputImageFormat))
        return -2;
    m_receiver = std::make_unique<CORV_ScreenReceiver>();
    m_receiver->SetTunnel(socketStackFactory);
    if (!socketStackFactory)
        m_receiver->SetBufferSize(kSocketBufferBytes);
    const char* bind = m_localAddress.empty() || m_localAddress == "0.0.0.0" ? nullptr : m_localAddress.c_str();
    if (m_receiver->Init(localPort, bind, false) != 0) {
        // Dropping the receiver makes a later Run answer false instead of starting a worker on a
        // channel that was not set up.
        m_receiver.reset();
        return -2;
    }
    if (!socketStackFactory && CORV_NetworkSocket::IsMulticastAddress(m_sourceAddress.c_str()))
        m_receiver->JoinMulticastGroup(m_sourceAddress.c_str());
    // Buffers of the right size from an earlier Init are kept.
    if (!m_packet || m_packetCapacity != kPacketBufferBytes) {
        m_packet.reset(alignedAlloc(kPacketBufferBytes));
        // Capacity follows the allocation, so a failed one reads as 0 and the next Init tries
        // again.
        m_packetCapacity = m_packet ? kPacketBufferBytes : 0;
    }
    if (!m_partitions) {
        m_partitions.reset(alignedAlloc(kPartitionBufferBytes));
        m_partitionCapacity = m_partitions ? kPartitionBufferBytes : 0;
    }
    // Discards partitions left from an earlier stream; time 0 marks that no partition has been
    // seen, so the first one is not taken for the end of an older frame.
    m_partitionFill = 0;
    m_lastPartitionTime = 0;
    return 0;
}

bool CORV_ScreenSharing::Run()
{
    // A sending object never starts this worker; a paced sender's own thread is started in
    // initSender.
    if (m_sending || IsRunning())
        return true;
    if (!m_receiver)
        return false;
    // Stop leaves the exit event set, so it has to be cleared before the worker receives again.
    m_receiver->SetExitEvent(false);
    return CORV_MediaThread::Run();
}

bool CORV_ScreenSharing::Stop()
{
    if (m_pacedSender)
        return m_pacedSender->Stop();
    if (m_sending || !IsRunning())
        return true;
    // Signalled before the join, which waits for the pass under way and so for ReceiveFrame to
    // return.
    if (m_receiver)
        m_receiver->SetExitEvent(true);
    return CORV_MediaThread::Stop();
}

// --------------------------------------------------------------- receiving

int CORV_ScreenSharing::MediaThread()
{
    if (!m_receiver)
        return kStopWorker;
    // The cast through uint32_t keeps a timestamp with its top bit set positive, as the ordering
    // test in assemblePartition needs.
    if (const CORV_Packet* frame = m_receiver->ReceiveFrame())
        FeedFrame(frame->data, frame->length, static_cast<long long>(static_cast<uint32_t>(frame->timestamp)));
    return 0;
}

void CORV_ScreenSharing::FeedFrame(const unsigned char* frame, unsigned length, long long timestamp)
{
    if (!m_receiver || !m_packet || !m_codecImages)
        return;
    // Fills m_packetInfo and m_blockIndex, which decodePacket uses together with the payload
    // copied below.
    if (!m_receiver->ReadFrame(frame, length, m_packetInfo, m_blockIndex))
        return;
    const unsigned payload = length - CORV_ScreenSharingPacket::kHeaderSize;
    if (payload > m_packetCapacity)
        return;
    if (payload)
        std::memcpy(m_packet.get(), frame + CORV_ScreenSharingPacket::kHeaderSize, payload);
    m_packetLength = payload;
    decodePacket(timestamp);
    unsigned short x = 0, y = 0;
    m_receiver->GetMousePosition(x, y);
    // The position is fetched first and only published under the lock, so readers are never held
    // up by the receiver or by decoding.
    CORV_AutoLock guard(&m_mouseLock);
    m_mouseX = x;
    m_mouseY = y;
}

void CORV_ScreenSharing::decodePacket(long long timestamp)
{
    ORV_BITMAPINFOHEADER& info = m_packetInfo;
    const unsigned bytesPerPixel = info.bitCount / 8;
    // Only 8- to 32-bit images exist; anything else is a damaged packet.
    if (bytesPerPixel < 1 || bytesPerPixel > 4)
        return;
    // Held through the whole decode, so GetScreenImage cannot read a picture while it is being
    // changed.
    CORV_AutoLock guard(&m_decodeLock);
    // On the wire the type field holds the codec, so the sender's choice overrides SetVideoCodec.
    // The field is then reused for bytes per pixel, which is what Decode gets: a bitCount of 24
    // gives 3.
    const unsigned codec = info.type;
    m_codec = codec;
    m_codecImages->SetVideoCodec(codec);
    info.type = bytesPerPixel;
    if (codec == ORV_SC_VP8_PARTITIONS) {
        assemblePartition(info, timestamp);
        return;
    }
    m_codecImages->Decode(info, m_blockIndex, m_packet.get(), m_packetLength);
}

void CORV_ScreenSharing::assemblePartition(const ORV_BITMAPINFOHEADER& info, long long timestamp)
{
    const unsigned length = m_packetLength;
    // Every partition starts with the frame's 4-byte marker.
    if (length < kFirstMarkerBytes || !m_partitions)
        return;
    unsigned char* assembly = m_partitions.get();
    const unsigned char* partition = m_packet.get();
    // Continuation packets carry the frame's timestamp with bit 0 set, so t
    // and t + 1 are one frame. A new frame ends one whose last partition
    // never came.
    const bool newFrame = m_lastPartitionTime != 0 && m_lastPartitionTime + 1 < timestamp;
    // With a last time of 1000, a partition at 1001 joins the same frame, while one at 1040 first
    // flushes what was gathered.
    if (newFrame)
        decodeAssembly();
    // Starts an assembly, or starts over with this partition when appending would overflow the
    // buffer. The sum is taken in 64 bits so that it cannot wrap and pass the test.
    if (m_partitionFill == 0 || uint64_t{m_partitionFill} + length > m_partitionCapacity) {
        if (length > m_partitionCapacity)
            return;
        std::memcpy(assembly, partition, length);
        m_partitionFill = length;
    } else {
        // Only the first partition keeps its marker: 1000 bytes followed by a partition of 504
        // make 1500.
        const unsigned rest = length - kFirstMarkerBytes;
        std::memcpy(assembly + m_partitionFill, partition + kFirstMarkerBytes, rest);
        m_partitionFill += rest;
    }
    m_lastPartitionTime = timestamp;
    // Kept with the assembly because a frame may be flushed by the next frame's packet, whose
    // header describes another picture.
    m_partitionInfo = info;
    // The last partition completes its frame: decoded now, the last picture
    // of a stream is shown without waiting for a packet that may never come.
    if (orv::bytes::LoadLE32(partition) == ORV_MARKER_KEY)
        decodeAssembly();
}

void CORV_ScreenSharing::decodeAssembly()
{
    // A frame already decoded on its last partition leaves the fill at 0, so the flush at the next
    // frame's start does not decode it twice.
    if (m_partitionFill == 0)
        return;
    // The assembly is a whole frame, which the codec knows by the marker of
    // a last partition; the first partition's own marker says more follow.
    orv::bytes::StoreLE32(m_partitions.get(), ORV_MARKER_KEY);
    m_codecImages->Decode(m_partitionInfo, 0, m_partitions.get(), m_partitionFill);
    m_partitionFill = 0;
}

bool CORV_ScreenSharing::GetScreenImage(unsigned char** planes, int* strides, unsigned& width, unsigned& height,
                                        unsigned& format)
{
    CORV_AutoLock guard(&m_mainLock);
    if (!m_codecImages)
        return false;
    // Taken after m_mainLock; the worker takes m_decodeLock alone, so the two cannot block each
    // other in a cycle.
    CORV_AutoLock decoding(&m_decodeLock);
    if (m_codec >= kBlockCodecLimit)
        return m_codecImages->GetDecodedImage(planes, strides, width, height, format);
    return m_codecImages->GetScreenImage(planes, strides, width, height, format);
}

void CORV_ScreenSharing::GetMousePosition(unsigned short& x, unsigned short& y)
{
    CORV_AutoLock guard(&m_mouseLock);
    x = m_mouseX;
    y = m_mouseY;
}

void CORV_ScreenSharing::SetMousePosition(unsigned short x, unsigned short y)
{
    CORV_AutoLock guard(&m_mouseLock);
    m_mouseX = x;
    m_mouseY = y;
}

unsigned CORV_ScreenSharing::ClientToSharedWidth(unsigned width) const
{
    // Rounds up to whole blocks: 1920 becomes 2000 with blocks of 100 and stays 1920 with blocks
    // of 16.
    const unsigned b = blockSizeOf(m_codec);
    return (width + b - 1) / b * b;
}

unsigned CORV_ScreenSharing::ClientToSharedHeight(unsigned height) const
{
    // Same rounding as for the width: 1080 becomes 1100 or 1088.
    const unsigned b = blockSizeOf(m_codec);
    return (height + b - 1) / b * b;
}

std::wstring CORV_ScreenSharing::GetPckLost()
{
    // Both stay 0 without a receiver, giving "0/0"; 3 lost of 200 expected reads "3/200".
    unsigned expected = 0, lost = 0;
    if (m_receiver)
        m_receiver->GetPacketLost(&expected, &lost);
    return std::to_wstring(lost) + L"/" + std::to_wstring(expected);
}

// ----------------------------------------------------------------- sending

unsigned CORV_ScreenSharing::ScreenEncode(unsigned char* image, unsigned unused, unsigned width, unsigned height,
                                          unsigned format, unsigned colourMode)
{
    CORV_AutoLock guard(&m_mainLock);
    // Whole-image codecs are refused here and served by ScreenEncodeImage, whose test is the exact
    // opposite.
    if (!m_codecImages || m_codec >= kBlockCodecLimit)
        return 0;
    ORV_BITMAPINFOHEADER info;
    info.width = width;
    info.height = height;
    info.bitCount = bitCountOf(format);
    info.size = imageBytes(width, height, info.bitCount);
    info.type = m_codec == ORV_SC_ZLIB ? colourMode : format;
    // Read again on each call, so a changed quality applies without another Init.
    if (quality)
        m_codecImages->quality = quality;
    const unsigned fps = frameRate ? frameRate : 20;
    // The last argument is the byte budget of one frame: 1000 kbit/s at 20 frames per second is
    // 1000 * 1000 / 8 / 20 = 6250. The fallback of 20 above prevents a division by zero.
    return m_codecImages->Encode(info, image, unused, m_bitrate * 1000 / 8 / fps);
}

bool CORV_ScreenSharing::ScreenSendBlock(unsigned width, unsigned height, unsigned colourMode)
{
    CORV_AutoLock guard(&m_mainLock);
    CORV_ScreenSender* s = sender();
    if (!m_codecImages || !s)
        return false;
    unsigned char* data = nullptr;
    unsigned length = 0, index = 0;
    // One block goes out per call, so callers repeat until false, which also signals that no
    // encoded block is left.
    if (!m_codecImages->GetNextEncodedBlock(&data, &length, &index))
        return false;
    const bool zlib = m_codec == ORV_SC_ZLIB;
    ORV_BITMAPINFOHEADER info;
    info.width = width;
    info.height = height;
    // For zlib, colourMode counts bytes per pixel, so 3 gives 24 bits; the other block codecs are
    // announced as 32 bits, 4 bytes.
    info.bitCount = zlib ? colourMode * 8 : 32;
    info.type = zlib ? colourMode : 4;
    info.size = imageBytes(width, height, info.bitCount);
    {
        CORV_AutoLock mouse(&m_mouseLock);
        s->SetMousePosition(m_mouseX, m_mouseY);
    }
    if (m_pacedSender)
        m_pacedSender->SetBitrate(m_bitrate);
    s->SendBlock(info, index, data, length);
    return true;
}

unsigned CORV_ScreenSharing::ScreenEncodeImage(unsigned char** planes, int* strides, unsigned width,
                                               unsigned height, unsigned format, unsigned)
{
    CORV_AutoLock guard(&m_mainLock);
    if (!m_codecImages || m_codec < kBlockCodecLimit)
        return 0;
    ORV_BITMAPINFOHEADER info;
    info.width = width;
    info.height = height;
    info.bitCount = 32;
    info.type = format;
    info.size = imageBytes(width, height, 32);
    // The output buffer is sized as an uncompressed 32-bit picture and only ever grows. The new
    // one is allocated before the old is given up, so a failure leaves m_packet and its capacity
    // matching.
    if (m_packetCapacity < info.size || !m_packet) {
        AlignedBuffer grown(alignedAlloc(info.size));
        if (!grown)
            return CORV_ImageManager::kRefused;
        m_packet = std::move(grown);
        m_packetCapacity = info.size;
    }
    // The result stays in m_packet, from where SendScreenImage sends it; another encode before
    // that call overwrites it.
    return m_codecImages->EncodeImage(info, planes, strides, m_packet.get(), m_packetCapacity);
}

bool CORV_ScreenSharing::SendScreenImage(unsigned width, unsigned height, unsigned length)
{
    // Zero means that the encoder produced nothing to send.
    if (length == 0)
        return false;
    CORV_AutoLock guard(&m_mainLock);
    CORV_ScreenSender* s = sender();
    if (!m_codecImages || !s || !m_packet)
        return false;
    ORV_BITMAPINFOHEADER info;
    info.width = width;
    info.height = height;
    info.bitCount = 32;
    info.type = 4;
    info.size = imageBytes(width, height, 32);
    {
        CORV_AutoLock mouse(&m_mouseLock);
        s->SetMousePosition(m_mouseX, m_mouseY);
    }
    if (m_pacedSender)
        m_pacedSender->SetBitrate(m_bitrate);
    if (m_codec == ORV_SC_VP8_PARTITIONS) {
        // One time is taken for all partitions, because the receiver groups them into a frame by
        // timestamp.
        const long long now = CORV_Time::GetTimestamp();
        // n goes in as the buffer's capacity and comes back as the partition's length, so it must
        // be restored before each further call. The length parameter plays no part on this path.
        int n = static_cast<int>(m_packetCapacity);
        while (m_codecImages->EncoderGetNextPartition(m_packet.get(), &n)) {
            s->SendImagePartition(info, m_packet.get(), static_cast<unsigned>(n), now);
            n = static_cast<int>(m_packetCapacity);
        }
        return true;
    }
    // Capped so that a caller's length cannot read past the buffer.
    s->SendImage(info, m_packet.get(), std::min(length, m_packetCapacity));
    return true;
}
