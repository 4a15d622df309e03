// Server traffic into a logged-in engine: packets and transport events in
// any order, through a scripted transport (a redirect logs in again on a new
// one).
//
// Input: steps one after another, each one control byte and its operands.
//   control % 8 == 0..3  a packet: 2 bytes of length (big-endian), then that
//                        many payload bytes (fewer when the input ends);
//   4  the connection ends          5  a network error: 1 byte of code
//   6  a delivery outcome: 1 byte   7  a ping failure, or (control & 8) a
//                                      TLS error with a 1-byte signed code
// Bits 4..7 of a packet's control byte, when set, replace the frame's type
// byte with the next input byte, so types past the table are reached.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "TMessageM2M_AUTH_REPLY_4.h"
#include "core_engine.h"
#include "opaque.h"
#include "talk_stand_in.h"

namespace {

struct Session {
    TCoreEngine engine;
    HostRecord host;
    ScriptedTalk* talk = nullptr;

    Session()
    {
        engine.FEvents = &host;
        engine.SetLogLevel(6);  // the log rule runs, the record stays small
        engine.set_CertificatesPath("");
        engine.FTalkCreator = [this](TalkImpl, TTLSConfig*, const std::function<void(const std::string&)>&) {
            auto t = std::make_unique<ScriptedTalk>();
            talk = t.get();
            return std::unique_ptr<ITalk>(std::move(t));
        };
        TLoginCredentials c;
        c.userName = "fuzz";
        c.password = "p";
        c.serverAddress = "127.0.0.1";
        c.serverPort = 5000;
        engine.SendAuthReqMessage(c);
        TMessageM2M_AUTH_REPLY_4 accepted;
        accepted.Result = 0;
        accepted.UserId = 3;
        talk->deliver(43, accepted.Encode());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool secrets = (OPAQUE_InitSecrets(), true);
    (void)secrets;
    Session s;
    std::size_t pos = 0;
    const auto byte = [&]() -> std::uint8_t { return pos < size ? data[pos++] : 0; };
    while (pos < size) {
        const std::uint8_t control = byte();
        ScriptedTalk& talk = *s.talk;
        switch (control % 8) {
        case 4:
            talk.disconnect();
            break;
        case 5:
            talk.events.OnError(&talk, byte(), "127.0.0.1", 5000);
            break;
        case 6:
            talk.events.OnHND(&talk, nullptr, 0, static_cast<TwspCommHand>(static_cast<std::int8_t>(byte())));
            break;
        case 7:
            if (control & 8)
                talk.events.OnSSLError(&talk, static_cast<std::int8_t>(byte()), "detail", "127.0.0.1", 5000);
            else
                talk.events.OnPingFailed(&talk, "127.0.0.1", 5000, -1);
            break;
        default: {
            const bool retype = (control >> 4) != 0;
            const std::uint8_t type = retype ? byte() : 0;
            std::size_t length = std::size_t{byte()} << 8;
            length |= byte();
            length = std::min(length, size - pos);
            TwspRXPacket packet;
            packet.Payload.assign(reinterpret_cast<const char*>(data + pos), length);
            pos += length;
            if (retype && packet.Payload.size() >= 2)
                packet.Payload[1] = static_cast<char>(type);
            talk.events.OnMSG(packet);
            break;
        }
        }
    }
    return 0;
}
