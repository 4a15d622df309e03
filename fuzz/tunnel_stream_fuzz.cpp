// The byte stream a TCP tunnel peer sends, and the proxy's answer before it,
// come from the network: however they are cut into reads, the framing must
// never read or write outside its buffers, and every packet it hands on must
// fit a tunnel packet. The path is the TCP tunnel socket's own: the proxy
// answer is completed as the exchange completes it, the bytes after it start
// the stream, each read goes into the frame reader's room, a full reader is
// dropped like the connection, and every whole frame is opened with the
// fuzzer's session keys (tunnel_fuzz_keys.h).
//
// Input: one byte of flags (bit 0: the stream starts with a proxy answer),
// then reads, each a length byte (below 200: 1 + the byte; otherwise 256
// times the byte - 199) and that many bytes (fewer at the end).
#include "HttpProxy.h"
#include "ProxyExchange.h"
#include "TunnelFrameReader.h"
#include "TunnelPacket.h"
#include "tunnel_fuzz_keys.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

size_t ReadLength(uint8_t selector)
{
    return selector < 200 ? size_t(selector) + 1 : size_t(selector - 199) * 256;
}

void TakeFrames(CORV_TunnelFrameReader& frames, CORV_TunnelCrypto& crypto, CORV_TunnelPacket& packet)
{
    unsigned char scratch[CORV_TunnelFrameReader::kMaxPacket];
    unsigned len = 0;
    while (frames.Next(scratch, len)) {
        Check(len <= sizeof scratch);
        const int payload = crypto.OpenPacket(scratch, len, packet);
        Check(payload < 0 || unsigned(payload) <= packet.capacity());
    }
    Check(frames.Held() <= CORV_TunnelFrameReader::kCapacity);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    auto frames = std::make_unique<CORV_TunnelFrameReader>();
    CORV_TunnelCrypto crypto;
    tunnel_fuzz::SetKeys(crypto);
    CORV_TunnelPacket packet(1284);

    bool answered = (data[0] & 1) == 0;
    std::string answer;
    size_t at = 1;
    while (at < size) {
        const size_t n = std::min(ReadLength(data[at]), size - at - 1);
        const auto* read = reinterpret_cast<const unsigned char*>(data + at + 1);
        at += 1 + n;
        if (!answered) {
            answer.append(reinterpret_cast<const char*>(read), n);
            const size_t whole = CORV_ProxyExchange::CompleteAnswerLength(answer);
            if (!whole)
                continue;
            Check(whole <= answer.size());
            std::string code;
            std::string reason;
            orv::proxy::ParseStatus(answer.substr(0, whole), code, reason);
            const std::string relayed = answer.substr(whole);
            frames->Append(reinterpret_cast<const unsigned char*>(relayed.data()), relayed.size());
            answered = true;
            TakeFrames(*frames, crypto, packet);
            continue;
        }
        // One socket read fills at most the room; the rest comes with the
        // next read.
        size_t done = 0;
        while (done < n) {
            if (frames->Full())
                frames->Clear();
            const size_t k = std::min<size_t>(n - done, frames->RoomSize());
            std::copy(read + done, read + done + k, frames->Room());
            Check(frames->Commit(unsigned(k)) <= CORV_TunnelFrameReader::kCapacity);
            done += k;
            TakeFrames(*frames, crypto, packet);
        }
    }
    return 0;
}
