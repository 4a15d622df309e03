// A host event sink and a transport that record what the engine does.
#pragma once

#include <string>
#include <vector>

#include "TMessageM2M_CONFIG_REPLY_4.h"
#include "core_engine.h"
#include "core_engine_null_events.h"
#include "engine_frames.h"
#include "m2m_base_message.h"

struct LogLine {
    std::string text;
    int level;
    int origin;
};

// Records the callbacks it overrides in call order; the others fall through to
// TCoreEngineNullEvents. Nothing is cleared here, so a test that checks for the absence of a later
// entry must empty the vector itself first.
class RecordingSink : public TCoreEngineNullEvents {
public:
    std::vector<LogLine> logs;
    std::vector<std::string> raw;
    std::vector<std::string> userTexts;
    std::vector<std::string> dialogTexts;
    std::vector<std::pair<int, std::string>> authReplies;
    std::vector<std::pair<int, std::string>> connectionErrors;
    int configReplies = 0;

    // Text and level must match in the same line: the right text at another level counts as not
    // logged.
    bool logged(const std::string& text, int level) const
    {
        for (const auto& l : logs)
            if (l.text == text && l.level == level)
                return true;
        return false;
    }
    bool loggedPrefix(const std::string& prefix, int level) const
    {
        // Searching backwards from position 0 can match at the start alone, so this is a
        // starts-with test.
        for (const auto& l : logs)
            if (l.text.rfind(prefix, 0) == 0 && l.level == level)
                return true;
        return false;
    }

    // The pair holds an int, so this relies on ConnectionError converting to int implicitly.
    void OnConnectionError(ConnectionError e, const std::string& t) override { connectionErrors.emplace_back(e, t); }
    void OnRawMessage(const std::string& frame) override { raw.push_back(frame); }
    void OnAuthReply(int code, const std::string& t) override { authReplies.emplace_back(code, t); }
    void OnConfigReply() override { ++configReplies; }
    void OnLog(const std::string& t, int level, int origin) override { logs.push_back({t, level, origin}); }
    void OnUserMessage(const std::string& t) override { userTexts.push_back(t); }
    void OnShowMessageToUserInDialog(const std::string& t) override { dialogTexts.push_back(t); }
};

// Accepts or refuses every packet with a fixed result.
class FakeTalk : public ITalk {
public:
    // With 0 packets are accepted; another value makes CommSend refuse them with that result.
    explicit FakeTalk(int result = 0) : result_(result) {}
    std::vector<TwspTXPacket> sent;
    int disconnects = 0;

    int CommSend(const TwspChanIPinfo&, const TwspTXPacket& packet) override
    {
        // A refused packet is not kept, so SentFrames leaves refusals out.
        if (result_ == 0)
            sent.push_back(packet);
        return result_;
    }
    void CommDisconnect() override { ++disconnects; }
    void SetMode(unsigned int) override {}
    void SetWebPort(unsigned int) override {}
    void SetOneByte(unsigned char) override {}
    void SetKeepAlive() override {}
    void SetProxyAddr(const std::string&) override {}
    void SetProxyPort(unsigned int) override {}
    void SetProxyUser(const std::string&) override {}
    void SetProxyPwd(const std::string&) override {}
    const char* ImplementationName() const override { return "fake"; }

private:
    int result_;
};

// Uses the engine's own framing function, so the tests need not repeat the frame layout.
inline std::string Frame(int type, const std::string& body)
{
    return orv::engine::frame_text(type, body);
}

// "type:body" of each packet the transport took, in order.
inline std::vector<std::string> SentFrames(const FakeTalk& talk)
{
    std::vector<std::string> out;
    for (const auto& packet : talk.sent) {
        const TM2MBaseMessage frame(packet.Payload);
        out.push_back(std::to_string(frame.Type()) + ":" + frame.Payload());
    }
    return out;
}

// The configuration reply of the media text's worked example, and its text.
inline TMessageM2M_CONFIG_REPLY_4 WorkedExample()
{
    // These fields and kWorkedText must change together. Some values appear several times in the
    // text: BasePort 5000 gives conference_base_port, t_local_port and t_dest_port, and
    // video_size_x 640 gives both image widths.
    TMessageM2M_CONFIG_REPLY_4 r;
    r.MCastSend = std::string("10.0.0.1");
    r.MCastRecv = std::string("10.0.0.2");
    r.VideoChannel = 4;
    r.AudioChannel = 1;
    r.BasePort = 5000;
    r.Tunnel = 0;
    r.AudioCodec = 3;
    // Not copied as it stands: 2 appears in the text as audio_bitrate=22, whereas VideoBaud 512
    // goes out unchanged.
    r.AudioBaud = 2;
    r.VideoCodec = 6;
    r.VideoBaud = 512;
    r.tunnel_alg = 0;
    r.tunnel_pin = std::string();
    r.VideoLfp = 10;
    r.video_size_x = 640;
    r.video_size_y = 480;
    r.VideoFps = 25;
    r.VideoPsize = 1200;
    r.AppsharingBaud = 256;
    return r;
}

// One string made of adjacent literals, so a piece that is followed by another has to end with its
// own "?". Port 443 has no counterpart among the fields that WorkedExample sets.
inline const char* const kWorkedText =
    "t_tcp_server_addr=10.0.0.1?t_tcp_server_port=443?conference_channels=4?conference_audio_channels=1?"
    "conference_base_port=5000?enable_tunnel=0?audio_codec_idx=3?audio_bitrate=22?video_codec_idx=6?"
    "video_bitrate=512?t_connection_mode=udp?t_local_port=5000?t_dest_addr=10.0.0.1?t_rcv_addr=10.0.0.2?"
    "t_dest_port=5000?t_source_tag=0?t_crypto_key=?t_crypto_type=0?rl_image_period=10?r_image_width=640?"
    "r_image_height=480?r_image_fps=25?r_source_address=10.0.0.2?s_image_width=640?s_image_height=480?"
    "s_image_fps=25?s_dest_address=10.0.0.1?s_video_pck_size=1200?ss_bitrate=256?dc_dst_addr=10.0.0.2";
