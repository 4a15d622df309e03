// Audio and video RTP streams end to end: random frames through a Python
// relay that drops, reorders and duplicates packets with a fixed seed, over
// loopback UDP and over tunnel socket stacks, across a sequence-number wrap.

#include "CAudioReceiver.h"
#include "CAudioSender.h"
#include "CVideoReceiver.h"
#include "CVideoReceiverLight.h"
#include "CVideoSender.h"
#include "rtp/loop_tunnel.h"
#include "rtp/rtp_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

using namespace orv::rtp::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kLoopback = "127.0.0.1";
// Equals 65496, so numbers 65496 to 65535 cover the first 40 packets and the 41st takes number 0.
constexpr uint16_t kFirstSequence = 65536 - 40; // every stream wraps early on
// Tunnel ports step by two per stream from here: stream 0 uses 6000, stream 1 uses 6002.
constexpr unsigned short kTunnelPortBase = 6000;

enum class Transport { Udp, Tunnel };
const char* Name(Transport t) { return t == Transport::Udp ? "udp" : "tunnel"; }

// Frames carry their index in the first four bytes, then seeded bytes.
Bytes MakeFrame(std::mt19937& rnd, uint32_t index, unsigned minLength, unsigned maxLength)
{
    // Both bounds are inclusive. minLength must be at least 4, because the index is copied over
    // the first four bytes whatever the length.
    Bytes f(std::uniform_int_distribution<unsigned>(minLength, maxLength)(rnd));
    for (auto& b : f)
        b = static_cast<unsigned char>(rnd());
    std::memcpy(f.data(), &index, 4);
    return f;
}

// Reads the index back in the byte order MakeFrame wrote it. The copy avoids an unaligned read;
// the frame must hold at least four bytes.
uint32_t IndexOf(const unsigned char* frame) { uint32_t i; std::memcpy(&i, frame, 4); return i; }

// Polls on the calling thread every 5 ms, testing the condition before the clock, so a condition
// that already holds returns at once. The condition must take whatever locks its data needs.
bool WaitFor(const std::function<bool()>& done, int ms = 5000)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Frames (by RTP timestamp without bit 0) that lost a packet in the relay.
std::set<uint32_t> HitFrames(const std::vector<std::pair<unsigned, unsigned>>& dropped)
{
    std::set<uint32_t> hit;
    // Clearing bit 0 folds several losses of one frame into one entry: 300 and 301 both become
    // 300. This works because the video tests use even timestamps, 100 * (i + 1).
    for (const auto& d : dropped)
        hit.insert(d.second & ~1u);
    return hit;
}

// Copies each packet under the lock, so the test thread can call Count() while packets still
// arrive. The tests read the vector without the lock, which is allowed only after Stop().
class CollectingAudio : public CORV_AudioReceiver {
public:
    // Stopping here, not in the base destructor, ends the callbacks while the override, the lock
    // and the vector still exist.
    ~CollectingAudio() override { Stop(); }
    int AudioThreadProc(CORV_Packet& p) override
    {
        std::lock_guard<std::mutex> g(lock);
        packets.emplace_back(p.data, p.data + p.length);
        return 0;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(lock);
        return packets.size();
    }
    std::mutex lock;
    std::vector<Bytes> packets;
};

// Video counterpart of CollectingAudio: one entry per frame handed over, in the order of the
// calls, with the same rule that direct access waits for Stop().
class CollectingVideo : public CORV_VideoReceiver {
public:
    ~CollectingVideo() override { Stop(); }
    int VideoThreadProc(CORV_Packet& p) override
    {
        std::lock_guard<std::mutex> g(lock);
        frames.emplace_back(p.data, p.data + p.length);
        return 0;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(lock);
        return frames.size();
    }
    std::mutex lock;
    std::vector<Bytes> frames;
};

// Where a sender must send to reach the relay's input i, per transport.
struct Route {
    Transport transport;
    // Not owned, and null over UDP, where Connect does not touch it.
    LoopTunnel* tunnel;
    PythonRelay* relay;
    // i: the relay's input; stream: the receiving stream (tunnel port).
    void Connect(CORV_NetworkSender& sender, size_t i, size_t stream)
    {
        if (transport == Transport::Udp) {
            sender.addDestination(kLoopback, relay->ListenPorts()[i]);
        } else {
            // Must give the same number as Streams::ReceivePort for this stream, so that one
            // tunnel port names the stream on both sides. The sender addresses that port, and the
            // route set next leads it to the relay's input.
            const auto port = static_cast<unsigned short>(kTunnelPortBase + 2 * stream);
            tunnel->Route(port, relay->ListenPorts()[i]);
            sender.addDestination(kLoopback, port);
        }
    }
};

class Streams : public ::testing::TestWithParam<Transport> {
protected:
    Transport transport() const { return GetParam(); }
    // Creates the tunnel on first use and then hands out the same one, so sender and receiver
    // share it. Over UDP the result stays null.
    std::shared_ptr<LoopTunnel> Tunnel()
    {
        if (transport() == Transport::Tunnel && !tunnel_)
            tunnel_ = std::make_shared<LoopTunnel>();
        return tunnel_;
    }
    // Port a receiver of stream i opens, and where the relay must deliver it.
    unsigned ReceivePort(size_t i) const
    {
        // Over UDP, port 0 lets the system pick a free port, which Delivery reads back later. A
        // tunnel port has to be known beforehand.
        return transport() == Transport::Udp ? 0 : kTunnelPortBase + 2 * static_cast<unsigned>(i);
    }
    unsigned Delivery(CORV_NetworkReceiver& r, size_t i)
    {
        // Call this after the receiver's Init, since a system-chosen port is known only once the
        // socket is open. In tunnel mode Tunnel() must also have run, because tunnel_ is
        // dereferenced here.
        return transport() == Transport::Udp ? r.GetLocalPort()
                                             : tunnel_->UdpPortOf(static_cast<unsigned short>(ReceivePort(i)));
    }

    std::shared_ptr<LoopTunnel> tunnel_;
};

} // namespace

TEST_P(Streams, AudioPacketsArriveWithExactLossCounts)
{
    CollectingAudio receiver;
    ASSERT_EQ(receiver.SetAudioCodec(0), 0);
    receiver.SetPacketSize(1000);
    receiver.SetLocalAddress(kLoopback);
    receiver.SetBasePort(ReceivePort(0));
    receiver.SetTunnel(0, Tunnel());
    receiver.SetEnableReordering(0, true, 40);
    ASSERT_EQ(receiver.Init(0), 0);
    ASSERT_TRUE(receiver.Run());

    // The set-up order matters: the relay needs the receiver's open port, and the sender needs the
    // relay's listening port.
    PythonRelay relay({Delivery(receiver.Receiver(0), 0)}, "--seed 11 --drop 0.04 --reorder 0.05 --dup 0.04");
    CORV_AudioSender sender;
    sender.SetLocalAddress(kLoopback);
    sender.SetTunnel(Tunnel());
    ASSERT_EQ(sender.Init(), 0);
    Route{transport(), tunnel_.get(), &relay}.Connect(sender, 0, 0);
    sender.Session().SetNextSequence(kFirstSequence);

    std::mt19937 rnd(7);
    std::vector<Bytes> sent;
    // The five tail packets pass a clean relay. A receiver learns of a loss from a later sequence
    // number, so the tail exposes a drop at the very end of the impaired part.
    const unsigned kImpaired = 120, kTail = 5;
    for (uint32_t i = 0; i < kImpaired + kTail; ++i) {
        if (i == kImpaired)
            relay.Clean();
        sent.push_back(MakeFrame(rnd, i, 20, 320));
        // The timestamp is 20 times the index, which lets the loss check below turn a dropped
        // packet's timestamp back into its index.
        ASSERT_EQ(sender.SendPacket(sent.back().data(), static_cast<unsigned>(sent.back().size()), 20 * i, 112), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    const auto dropped = relay.Dropped()[0];
    const size_t expected = sent.size() - dropped.size();
    ASSERT_TRUE(WaitFor([&] { return receiver.Count() >= expected; })) << receiver.Count() << " of " << expected;
    // Stop before reading packets without the lock and before comparing the final counters.
    receiver.Stop();

    std::set<uint32_t> lostIndexes;
    for (const auto& d : dropped)
        lostIndexes.insert(d.second / 20);
    size_t next = 0;
    for (const Bytes& p : receiver.packets) {
        // Steps over the indexes the relay dropped. With index 2 lost, the packets received are
        // matched to 0, 1, 3, so a duplicate or a late packet let through would show up as a
        // content mismatch.
        while (lostIndexes.count(static_cast<uint32_t>(next)))
            ++next;
        ASSERT_LT(next, sent.size());
        EXPECT_EQ(p, sent[next]) << "packet " << next;
        ++next;
    }
    EXPECT_EQ(receiver.packets.size(), expected);
    unsigned total = 0, lost = 0;
    receiver.GetPacketLost(0, &total, &lost);
    // Equality shows that reordered and duplicated packets are not counted as lost. The total
    // below includes the lost packets, hence the comparison with everything sent.
    EXPECT_EQ(lost, dropped.size());
    EXPECT_EQ(total, sent.size());
    EXPECT_GT(dropped.size(), 2u) << "the seed must drop something";
}

TEST_P(Streams, VideoFramesArriveWholeOrNotAtAll)
{
    CollectingVideo receiver;
    receiver.codecId = 4;
    receiver.localAddress = kLoopback;
    receiver.localPort = ReceivePort(0);
    receiver.SetTunnel(Tunnel());
    receiver.SetBufferLen(64 * 1024);
    ASSERT_EQ(receiver.Init(), 0);
    ASSERT_TRUE(receiver.Run());

    PythonRelay relay({Delivery(receiver, 0)}, "--seed 5 --drop 0.03 --reorder 0.05 --dup 0.03");
    CORV_VideoSender sender;
    sender.SetVideoCodec(4);
    sender.SetLocalAddress(kLoopback);
    sender.SetTunnel(Tunnel());
    ASSERT_EQ(sender.Init(), 0);
    Route{transport(), tunnel_.get(), &relay}.Connect(sender, 0, 0);
    sender.Session().SetNextSequence(kFirstSequence);

    std::mt19937 rnd(9);
    std::vector<Bytes> sent;
    unsigned packets = 0;
    const unsigned kImpaired = 70, kTail = 4;
    for (uint32_t i = 0; i < kImpaired + kTail; ++i) {
        if (i == kImpaired)
            relay.Clean();
        sent.push_back(MakeFrame(rnd, i, 50, 5000));
        // Rounds up to packets of 1088 bytes: 1088 bytes give 1, 1089 give 2 and 5000 give 5. The
        // sum is checked against the receiver's total at the end.
        packets += static_cast<unsigned>((sent.back().size() + 1087) / 1088);
        // Timestamps are even and start at 100, so HitFrames can clear bit 0 without changing
        // them, and frame i is found again as 100 * (i + 1).
        ASSERT_EQ(sender.SendPacket(sent.back().data(), static_cast<unsigned>(sent.back().size()), 100 * (i + 1), false), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    const auto dropped = relay.Dropped()[0];
    const std::set<uint32_t> hit = HitFrames(dropped);
    // One lost packet costs the whole frame, so the count falls by the number of frames hit, not
    // by the number of packets dropped.
    const size_t expected = sent.size() - hit.size();
    ASSERT_TRUE(WaitFor([&] { return receiver.Count() >= expected; })) << receiver.Count() << " of " << expected;
    receiver.Stop();

    std::vector<uint32_t> delivered;
    for (const Bytes& f : receiver.frames) {
        const uint32_t i = IndexOf(f.data());
        // Checked before sent is indexed, since a damaged frame could carry any index.
        ASSERT_LT(i, sent.size());
        EXPECT_EQ(f, sent[i]) << "frame " << i;
        EXPECT_EQ(hit.count(100 * (i + 1)), 0u) << "frame " << i << " lost a packet yet came out";
        delivered.push_back(i);
    }
    EXPECT_EQ(delivered.size(), expected);
    // Gaps are allowed where frames were lost, but a frame must not come out after a later one.
    EXPECT_TRUE(std::is_sorted(delivered.begin(), delivered.end()));
    unsigned total = 0, lost = 0;
    receiver.GetPacketLost(&total, &lost);
    EXPECT_EQ(lost, dropped.size());
    EXPECT_EQ(total, packets);
    EXPECT_GT(hit.size(), 1u);
}

TEST_P(Streams, FecRepairsOneLossPerPair)
{
    for (unsigned mode : {1u, 2u}) {
        SCOPED_TRACE(mode);
        CollectingVideo receiver;
        receiver.codecId = 10;
        receiver.localAddress = kLoopback;
        // Each mode is its own stream, on tunnel port 6002 or 6004, because both passes share the
        // fixture's one tunnel.
        receiver.localPort = ReceivePort(mode);
        receiver.SetTunnel(Tunnel());
        receiver.SetBufferLen(64 * 1024);
        ASSERT_EQ(receiver.Init(), 0);
        ASSERT_TRUE(receiver.Run());

        // The second packet of every frame of two packets or more is lost.
        PythonRelay relay({Delivery(receiver, mode)}, "--drop-in-frame 1 --clean-first 0");
        CORV_VideoSenderThread sender(10);
        sender.SetVideoCodec(10);
        sender.SetLocalAddress(kLoopback);
        sender.SetTunnel(Tunnel());
        ASSERT_EQ(sender.Init(), 0);
        // The relay is new in each pass and has a single input, hence input 0, while the stream
        // number follows the mode.
        Route{transport(), tunnel_.get(), &relay}.Connect(sender, 0, mode);
        sender.Session().SetNextSequence(kFirstSequence);
        sender.SetEnableFEC(mode);
        sender.SetBitrate(20000000);
        sender.SetFps(100);
        ASSERT_TRUE(sender.Run());

        std::mt19937 rnd(3 + mode);
        std::vector<Bytes> sent;
        for (uint32_t i = 0; i < 24; ++i) {
            if (i == 20) {
                // Twenty frames have been handed over by now, and asking for 19 lets one still be
                // pending. Without the wait, frames still on their way would pass the relay after
                // it turned clean and would not test the repair.
                ASSERT_TRUE(WaitFor([&] { return receiver.Count() >= 19; })) << receiver.Count();
                relay.Clean();
            }
            // At least 1100 bytes is more than one 1088-byte packet, so each frame has a second
            // packet for the relay to drop.
            sent.push_back(MakeFrame(rnd, i, 1100, 4300));
            sender.SendPacket(sent.back().data(), static_cast<unsigned>(sent.back().size()), 40 * (i + 1), true);
        }
        ASSERT_TRUE(WaitFor([&] { return receiver.Count() >= sent.size(); })) << receiver.Count();
        receiver.Stop();
        sender.Stop();
        EXPECT_GE(relay.Dropped()[0].size(), 19u) << "one packet of every impaired frame";
        // Must stop the test on a mismatch, because the loop below indexes both vectors by the
        // same number.
        ASSERT_EQ(receiver.frames.size(), sent.size());
        for (size_t i = 0; i < sent.size(); ++i)
            EXPECT_EQ(receiver.frames[i], sent[i]) << "frame " << i;
        unsigned total = 0, lost = 0;
        receiver.GetPacketLost(&total, &lost);
        // Although the relay dropped at least 19 packets, the receiver must report none lost: a
        // repaired packet does not count as a loss.
        EXPECT_EQ(lost, 0u);
    }
}

TEST_P(Streams, ReceiverLightKeepsTheNewestFrameOfTwentyChannels)
{
    constexpr unsigned kChannels = 20;
    CORV_VideoReceiverLight light;
    light.codecId = 3;
    light.localAddress = kLoopback;
    light.factory = Tunnel();
    unsigned short ports[kChannels];
    // All zero over UDP; 6000, 6002 and so on up to 6038 through the tunnel.
    for (unsigned i = 0; i < kChannels; ++i)
        ports[i] = static_cast<unsigned short>(ReceivePort(i));
    ASSERT_EQ(light.Init(3, kChannels, ports), 0);
    light.SetEnableReordering(true, 40);
    std::vector<unsigned> deliveries;
    // Position i belongs to channel i from here on: the relay's listening ports and its drop lists
    // are later indexed the same way.
    for (unsigned i = 0; i < kChannels; ++i)
        deliveries.push_back(Delivery(light.Receiver(i), i));
    ASSERT_TRUE(light.Run());

    PythonRelay relay(deliveries, "--seed 21 --drop 0.03 --reorder 0.05 --dup 0.03");
    std::vector<std::unique_ptr<CORV_VideoSender>> senders;
    for (unsigned i = 0; i < kChannels; ++i) {
        senders.push_back(std::make_unique<CORV_VideoSender>());
        senders[i]->SetVideoCodec(3);
        senders[i]->SetLocalAddress(kLoopback);
        senders[i]->SetTunnel(Tunnel());
        ASSERT_EQ(senders[i]->Init(), 0);
        Route{transport(), tunnel_.get(), &relay}.Connect(*senders[i], i, i);
        // Channel 0 starts at 65496 and channel 19 at 65515, so they reach the end of the 16-bit
        // range after 40 and 21 packets.
        senders[i]->Session().SetNextSequence(static_cast<uint16_t>(kFirstSequence + i));
    }

    // A consumer polls every channel; every frame it gets must be one sent.
    std::mt19937 rnd(13);
    std::vector<std::vector<Bytes>> sent(kChannels);
    // The value ~0u means no frame yet; the failure text below casts it to int and shows it as -1.
    std::vector<uint32_t> newest(kChannels, ~0u);
    std::atomic<bool> polling{true};
    std::atomic<unsigned> torn{0};
    std::mutex sentLock;
    std::thread consumer([&] {
        Bytes frame(30000);
        while (polling) {
            for (unsigned k = 0; k < kChannels; ++k) {
                // Zero means there is nothing to take, so the channel's newest index stays as it
                // was.
                const unsigned n = light.GetPacket(k, frame.data(), static_cast<unsigned>(frame.size()));
                if (n == 0)
                    continue;
                std::lock_guard<std::mutex> g(sentLock);
                const uint32_t i = IndexOf(frame.data());
                // The index is tested first, since a torn frame may carry a wild one. The content
                // is then compared over the n bytes returned, not over the whole buffer.
                if (i >= sent[k].size() || Bytes(frame.begin(), frame.begin() + n) != sent[k][i])
                    ++torn;
                else
                    newest[k] = i;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    unsigned packets[kChannels] = {};
    const unsigned kFrames = 20, kTail = 2;
    for (uint32_t f = 0; f < kFrames + kTail; ++f) {
        if (f == kFrames)
            relay.Clean();
        for (unsigned k = 0; k < kChannels; ++k) {
            Bytes frame = MakeFrame(rnd, f, 50, 2000);
            {
                // The frame is recorded before it is sent. In the other order the consumer could
                // receive it first, miss it in sent and count it as torn.
                std::lock_guard<std::mutex> g(sentLock);
                sent[k].push_back(frame);
            }
            packets[k] += static_cast<unsigned>((frame.size() + 1087) / 1088);
            senders[k]->SendPacket(frame.data(), static_cast<unsigned>(frame.size()), 100 * (f + 1), false);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(6));
    }
    const auto dropped = relay.Dropped();
    // Frames 0 to 19 may be lost, but 20 and 21 cross a clean relay, so each channel must end at
    // index 21.
    const bool all = WaitFor([&] {
        std::lock_guard<std::mutex> g(sentLock);
        return std::all_of(newest.begin(), newest.end(), [&](uint32_t i) { return i == kFrames + kTail - 1; });
    });
    polling = false;
    // Joined before the assertion below, because a failed ASSERT returns from the test and
    // destroying a joinable thread ends the program. After the join, newest can be read without
    // the lock.
    consumer.join();
    light.Stop();
    ASSERT_TRUE(all) << "every channel ends with its last frame: " << [&] {
        std::string text;
        for (uint32_t i : newest)
            text += std::to_string(static_cast<int>(i)) + " ";
        return text;
    }();
    EXPECT_EQ(torn.load(), 0u) << "a poll never sees a half-written frame";

    // Channels 1 to 10 one by one, the others through the sum.
    unsigned droppedTotal = 0, packetsTotal = 0, sumTotal = 0, sumLost = 0;
    for (unsigned k = 0; k < kChannels; ++k) {
        if (k < 10) {
            unsigned total = 0, lost = 0;
            // Numbers 1 to 10 select channels 0 to 9, hence k + 1. Number 0, used after the loop,
            // gives the sum over channels 10 to 19.
            light.GetPacketLost(k + 1, &total, &lost);
            EXPECT_EQ(lost, dropped[k].size()) << "channel " << k;
            EXPECT_EQ(total, packets[k]) << "channel " << k;
        } else {
            droppedTotal += static_cast<unsigned>(dropped[k].size());
            packetsTotal += packets[k];
        }
    }
    light.GetPacketLost(0, &sumTotal, &sumLost);
    EXPECT_EQ(sumLost, droppedTotal);
    EXPECT_EQ(sumTotal, packetsTotal);
    // Preset to 7 so the check proves that a number out of range sets both results to zero instead
    // of leaving them alone.
    unsigned total = 7, lost = 7;
    light.GetPacketLost(21, &total, &lost);
    EXPECT_EQ(total + lost, 0u);
}

INSTANTIATE_TEST_SUITE_P(Transports, Streams, ::testing::Values(Transport::Udp, Transport::Tunnel),
    [](const auto& info) { return std::string(Name(info.param)); });

TEST(StreamSettings, RefuseWhatCannotWork)
{
    class Idle : public CORV_AudioReceiver {
        int AudioThreadProc(CORV_Packet&) override { return 0; }
    } audio;
    EXPECT_EQ(audio.Init(0), 243) << "no packet size";
    audio.SetPacketSize(200);
    // The packet size is now set, so this refusal comes from the codec alone.
    EXPECT_EQ(audio.Init(0), 243) << "codec id 7 by default";
    EXPECT_EQ(audio.SetAudioCodec(7), -2);
    ASSERT_EQ(audio.SetAudioCodec(6), 0);
    EXPECT_EQ(audio.Init(4), 243);
    audio.SetLocalAddress(kLoopback);
    ASSERT_EQ(audio.Init(1), 0);
    EXPECT_EQ(audio.Init(1), 0) << "already open";
    EXPECT_EQ(audio.GetAudioChannel(), 1u);
    audio.SetAudioChannel(0);
    EXPECT_EQ(audio.GetAudioChannel(), 1u) << "channel 0 is not open";
    // Channels 2 and 3 were not opened, yet their settings count: the timeout is 500 with
    // reordering off and 100 after channel 3 turns it on.
    audio.SetEnableReordering(2, false, 7);
    EXPECT_EQ(audio.GetReceiveTimeout(), 500);
    audio.SetEnableReordering(3, true, 7);
    EXPECT_EQ(audio.GetReceiveTimeout(), 100);
    EXPECT_EQ(ORV_GetAudioPayloadType(6), 122);
    CORV_AudioSender sender;
    // An empty send reports success even though Init was not called.
    EXPECT_EQ(sender.SendPacket(nullptr, 0, 0, 112), 0);

    CORV_VideoSender video;
    video.SetVideoCodec(9);
    EXPECT_EQ(video.GetPayloadType(), 113);
    video.SetVideoCodec(12);
    // An unsupported codec is ignored, so codec 12 and its payload type 124 stay in force.
    video.SetVideoCodec(13);
    EXPECT_EQ(video.GetVideoCodec(), 12u);
    EXPECT_EQ(video.GetPayloadType(), 124);
    EXPECT_EQ(ORV_GetVideoReceivePayloadType(9), 0);

    class Frames : public CORV_VideoReceiver {
        int VideoThreadProc(CORV_Packet&) override { return 0; }
    } receiver;
    receiver.codecId = 9;
    receiver.localAddress = kLoopback;
    // Init returns 0 although no socket opens, so success has to be read from IsOpen() as well.
    EXPECT_EQ(receiver.Init(), 0);
    EXPECT_FALSE(receiver.IsOpen()) << "codec 9 has no receivable payload type";

    CORV_VideoReceiverLight light;
    unsigned short ports[21] = {};
    // One channel more than the 20 the stream test opens; the next check refuses on the codec
    // instead.
    EXPECT_EQ(light.Init(3, 21, ports), 243);
    EXPECT_EQ(light.Init(13, 2, ports), 243);
    light.localAddress = kLoopback;
    ASSERT_EQ(light.Init(3, 2, ports), 0);
    EXPECT_EQ(light.Init(3, 3, ports), 0);
    EXPECT_EQ(light.GetChannelCount(), 2u) << "a second Init opens nothing";
    // Channel numbers out of range are answered with false or 0, and the null buffer of length 0
    // is accepted there.
    EXPECT_FALSE(light.QueryPacket(20));
    EXPECT_EQ(light.GetPacket(25, nullptr, 0), 0u);
}

TEST(StreamSettings, ReceiverLightKeepsAFrameTooLargeForThePoll)
{
    CORV_VideoReceiverLight light;
    light.localAddress = kLoopback;
    unsigned short port = 0;
    ASSERT_EQ(light.Init(3, 1, &port), 0);
    ASSERT_TRUE(light.Run());
    CORV_VideoSender sender;
    sender.SetVideoCodec(3);
    ASSERT_EQ(sender.Init(), 0);
    // The sender goes straight to the port the system chose, with no relay between, so no losses
    // are planned here.
    sender.addDestination(kLoopback, light.Receiver(0).GetLocalPort());
    std::mt19937 rnd(1);
    for (uint32_t i = 0; i < 4; ++i) {
        const Bytes f = MakeFrame(rnd, i, 2000, 2000);
        sender.SendPacket(f.data(), 2000, 100 * (i + 1), false);
    }
    ASSERT_TRUE(WaitFor([&] { return light.QueryPacket(0); }));
    unsigned char small[1000];
    // The 2000-byte frame does not fit into 1000 bytes: the call returns 0 and leaves the frame in
    // place.
    EXPECT_EQ(light.GetPacket(0, small, sizeof small), 0u);
    EXPECT_TRUE(light.QueryPacket(0)) << "the frame stays for a larger buffer";
    // The frames came in a burst: polled afterwards, only the newest is left.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Bytes frame(4000);
    ASSERT_EQ(light.GetPacket(0, frame.data(), 4000), 2000u);
    // Index 3 is the last of the four frames sent. Taking it empties the channel, as the next
    // check shows.
    EXPECT_EQ(IndexOf(frame.data()), 3u);
    EXPECT_FALSE(light.QueryPacket(0));
    light.Stop();
}
