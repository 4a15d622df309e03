// The server's byte stream into the message channel: frames split anywhere,
// negative and oversized lengths, acknowledgements with nothing in flight,
// token pings of any size, restart and disconnect frames in any state, and
// compressed payloads (zlib bombs included), interleaved with sends, closes
// and supervision ticks.
//
// Input: a series of records. Each record's first byte picks an action; a
// "bytes" action takes a one-byte length and that many bytes of stream.
#include "wsp_chan.h"

#include <asio/executor_work_guard.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    TwspChan chan(&io, false);
    std::size_t delivered = 0;
    chan.FOnSockStr = [&](TwspChan*, TwspRXPacket packet) {
        delivered += packet.Payload.size();
        if (packet.Payload.size() > wspFrame::kMaxInflated + wspFrame::kMaxPayload)
            __builtin_trap();
    };
    chan.FOnReconnect = [&] {};
    chan.Initialize(30000);
    chan.SetSckClosed(false);
    chan.SetClientStat(READY);

    const std::int64_t start = wspTips::iGetTickCount();
    std::int64_t now = start;
    static const TClientStatus states[] = {CLOSED, CONNECTING, RECONNECTING, READY, WAIT_ACK, WAIT_RECONNECT,
                                           READ_FAILED};
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t action = data[at++];
        switch (action % 8) {
        case 0:
        case 1:
        case 2: {  // stream bytes
            if (at >= size)
                break;
            const std::size_t n = std::min<std::size_t>(data[at++], size - at);
            chan.OnRead(std::string(reinterpret_cast<const char*>(data + at), n));
            at += n;
            break;
        }
        case 3:  // a whole frame around the following bytes
        {
            if (at + 2 > size)
                break;
            const std::int32_t type = -static_cast<std::int32_t>(data[at] % 7);
            const std::size_t n = std::min<std::size_t>(data[at + 1], size - at - 2);
            std::string payload(reinterpret_cast<const char*>(data + at + 2), n);
            const bool compressed = action & 0x80;
            if (compressed)
                payload = OrvZLib::Compress(payload, 1);
            chan.OnRead(wspFrame::Build(compressed ? 0x80000000u | ((action & 0x70u) << 23) : 0, type, payload));
            at += 2 + n;
            break;
        }
        case 4:
            chan.Send({static_cast<std::uint64_t>(action) * 100, std::string(action >> 3, 'p'),
                       action & 0x40 ? -2 : 0, 0},
                      true, action & 0x20);
            break;
        case 5:
            chan.SetClientStat(states[(action >> 3) % 7]);
            break;
        case 6:
            now += static_cast<std::int64_t>(action) * 250;
            chan.CheckTimeOut(static_cast<long>(now), true);
            break;
        case 7:
            if (action & 0x80)
                chan.ExtDisconnect(true);
            else
                chan.SendPing(true, action & 0x40);
            break;
        }
        io.poll();
    }
    (void)delivered;
    return 0;
}
