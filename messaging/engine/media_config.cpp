// The media engine's configuration from the kept configuration reply, and the
// participant text: both "key=value" items joined by "?".
#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "TMessageM2M_CONFIG_REPLY_4.h"
#include "core_engine.h"
#include "jvmp_utilities.h"
#include "wire_conversion.h"

namespace {

// Indexed by the reply's AudioChannel, so 3 yields 4. The range test in mediaConfigString must
// change together with the size of this table.
constexpr std::array<int, 4> CFAudioChannel{0, 1, 2, 4};

// Audio bit rate by "AudioCodec" (row) and "AudioBaud" (column).
constexpr std::array<std::array<int, 7>, 6> CFAudioBaud{{
    {13, 0, 0, 0, 0, 0, 0},
    {16, 24, 32, 40, 0, 0, 0},
    {8, 11, 15, 18, 25, 0, 0},
    {12, 15, 22, 26, 44, 0, 0},
    {64, 0, 0, 0, 0, 0, 0},
    {8, 12, 16, 24, 32, 48, 64},
}};

// Written as the value when a table index from the reply is out of range, so the key still appears
// in the configuration.
const std::string kWrongParameter = "_Wrong_parameter_";

// Values come from the server or a recording.  The media engine splits its
// configuration at "?", so a "?" inside a value would add keys of the
// sender's choosing; control bytes are blanked with it.  "=" may stay: the
// reader splits an item at its first "=".
std::string value_text(std::string value)
{
    // The cast matters where char is signed: bytes of 0x80 and above, as in UTF-8 text, would
    // otherwise compare as negative and be blanked like control bytes. Bytes are replaced one for
    // one, so "a?b" becomes "a b" and the length stays the same.
    std::replace_if(
        value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '?'; }, ' ');
    return value;
}

// Names in the participant text: "=" goes too, as a name is read whole.
std::string cleaned(std::string text)
{
    // The same cast keeps UTF-8 names intact. A name such as "A=B?C" becomes "A B C".
    std::replace_if(
        text.begin(), text.end(),
        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '?' || c == '='; }, ' ');
    return text;
}

// Builds the configuration text item by item. Values pass through value_text and keys do not, so
// keys must be literals without "?" or "=". Adding "a" with 1 and then "b" with "x?y" gives
// "a=1?b=x y".
class item_writer {
public:
    void add(const char* key, const std::string& value)
    {
        // The separator goes in front of every item but the first, so the text neither starts nor
        // ends with "?".
        if (!text_.empty())
            text_ += '?';
        text_ += key;
        text_ += '=';
        text_ += value_text(value);
    }
    void add(const char* key, int value) { add(key, IntToStr(value)); }
    // Moves the text out, so it is to be the last call on a writer.
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

// For codec 5 and above, extension mode 1 sends the rate directly and bypasses the table, which is
// the only way a codec beyond 5 gets a number. Otherwise the table decides: codec 1 with baud 2
// gives "32", codec 5 with baud 6 gives "64". A column that a codec does not fill yields "0", not
// the wrong-parameter text.
std::string audio_bitrate(const TMessageM2M_CONFIG_REPLY_4& reply)
{
    const int codec = reply.AudioCodec();
    // Tested before the table, since codec 5 has a table row too and would otherwise ignore the
    // extension rate.
    if (codec >= 5 && reply.audio_baud_ext_mode() == 1)
        return IntToStr(reply.audio_baud_ext());
    const int baud = reply.AudioBaud();
    if (codec >= 0 && codec <= 5 && baud >= 0 && baud <= 6)
        return IntToStr(CFAudioBaud[static_cast<std::size_t>(codec)][static_cast<std::size_t>(baud)]);
    return kWrongParameter;
}

// Returns four fields separated by blanks. With mki 3 and both old values present the text starts
// with 2 and carries the old pair; with mki 0 it starts with 0 and carries the current pair. Any
// other case, such as mki 3 without an old pair, gives an empty text, and the caller then writes
// the key with an empty value.
std::string crypto_context(const TMessageM2M_CONFIG_REPLY_4& reply)
{
    const int mki = reply.mki();
    const std::string kd = IntToStr(reply.kd());
    if (mki > 0 && !reply.mk_old().empty() && !reply.ms_old().empty())
        return IntToStr(mki - 1) + " " + reply.mk_old() + " " + reply.ms_old() + " " + kd;
    if (mki == 0)
        return "0 " + reply.mk() + " " + reply.ms() + " " + kd;
    return {};
}

}  // namespace

// Items follow a fixed order, and several reply fields are repeated under different keys:
// BasePort, for one, fills the base, local and destination ports. The result includes the tunnel
// key and crypto context, so it does not belong in a log.
std::string TCoreEngine::mediaConfigString(int sourceTagLow, int sourceTagHigh, int connectionMode) const
{
    // Without a kept reply the result is empty, which a caller can tell from a real configuration
    // because that always has items.
    if (!FConfigReply)
        return {};
    const TMessageM2M_CONFIG_REPLY_4& reply = *FConfigReply;
    const orv::ServerConfig server = orv::wire::fromWire(reply);
    const int tunnel_alg = reply.tunnel_alg();
    const int audio_channel = reply.AudioChannel();

    item_writer items;
    items.add("t_tcp_server_addr", reply.MCastSend());
    items.add("t_tcp_server_port", 443);
    items.add("conference_channels", reply.VideoChannel());
    if (audio_channel >= 0 && audio_channel <= 3)
        items.add("conference_audio_channels", CFAudioChannel[static_cast<std::size_t>(audio_channel)]);
    else
        items.add("conference_audio_channels", kWrongParameter);
    items.add("conference_base_port", reply.BasePort());
    items.add("enable_tunnel", reply.Tunnel());
    // An index above 5 is left out altogether, key included, while the bit-rate item that follows
    // is still written. The video codec is treated the same way with 6 as its limit.
    if (reply.AudioCodec() <= 5)
        items.add("audio_codec_idx", reply.AudioCodec());
    items.add("audio_bitrate", audio_bitrate(reply));
    if (reply.VideoCodec() <= 6)
        items.add("video_codec_idx", reply.VideoCodec());
    items.add("video_bitrate", reply.VideoBaud());
    // Any mode other than 0 and 1 counts as proxy.
    items.add("t_connection_mode", connectionMode == 0 ? "udp" : connectionMode == 1 ? "tcp" : "proxy");
    items.add("t_local_port", reply.BasePort());
    items.add("t_dest_addr", reply.MCastSend());
    items.add("t_rcv_addr", reply.MCastRecv());
    items.add("t_dest_port", reply.BasePort());
    if (tunnel_alg == 8) {
        // The high half is widened before the shift, as shifting a 32-bit int by 32 is undefined.
        // High 1 and low 5 give 4294967301.
        const long long tag = (static_cast<long long>(sourceTagHigh) << 32) + static_cast<long long>(sourceTagLow);
        items.add("t_source_tag", IntToStr64(tag));
        items.add("t_crypto_context", crypto_context(reply));
    } else {
        // For the other algorithms the tag is the low half alone, sourceTagHigh is ignored and no
        // crypto context is written.
        items.add("t_source_tag", sourceTagLow);
    }
    items.add("t_crypto_key", reply.tunnel_pin());
    items.add("t_crypto_type", tunnel_alg);
    items.add("rl_image_period", reply.VideoLfp());
    items.add("r_image_width", server.videoWidth);
    items.add("r_image_height", server.videoHeight);
    const int fps = reply.VideoFps();
    // The check only reports: the rate goes into both fps items unchanged.
    if (fps < 1 || fps > 30)
        std::fputs("Attention! VideoFps are <= 0 or > 30!!!", stderr);
    items.add("r_image_fps", fps);
    items.add("r_source_address", reply.MCastRecv());
    items.add("s_image_width", server.videoWidth);
    items.add("s_image_height", server.videoHeight);
    items.add("s_image_fps", fps);
    items.add("s_dest_address", reply.MCastSend());
    items.add("s_video_pck_size", reply.VideoPsize());
    items.add("ss_bitrate", reply.AppsharingBaud());
    items.add("dc_dst_addr", reply.MCastRecv());
    return items.take();
}

// Copies what it needs under the lock and builds the text afterwards, so the string work does not
// hold up other users of the conference. A result may read
// "participant_2_name=Ann?participant_2_watermark=X?screenshare_owner_name=Ann".
std::string TCoreEngine::participantConfigString() const
{
    std::vector<orv::Participant> on_channel;
    std::string owner_name;
    std::string conference_watermark;
    {
        std::lock_guard lock(FConferenceLock);
        on_channel = FConference.activeParticipants();
        // An id of -1 means that nobody is sharing; the holder of the delegation is then named
        // instead. If that is -1 too, the owner item is omitted.
        int owner = FScreenSharerId;
        if (owner == -1)
            owner = FConference.delegateScreenShare;
        // An owner id that matches no participant leaves the name empty, which drops the item
        // further down.
        if (owner != -1)
            if (const auto it = FConference.find(owner); it != FConference.participantsByChannel.end())
                owner_name = it->second.name;
        conference_watermark = FConferenceWatermark;
    }

    std::string text;
    // Joins items without cleaning them, so each caller has to pass names and watermarks through
    // cleaned() first.
    auto append = [&text](const std::string& item) {
        if (!text.empty())
            text += '?';
        text += item;
    };
    for (const orv::Participant& p : on_channel) {
        const std::string name = cleaned(p.name);
        // A participant without a name loses the watermark item as well. A name made up of blanked
        // characters is not empty and is still written.
        if (name.empty())
            continue;
        // Numbered by the active channel, not by the participant's own `channel`.
        const std::string channel = IntToStr(p.activeChannel);
        append("participant_" + channel + "_name=" + name);
        const std::string watermark = cleaned(p.watermark);
        if (!watermark.empty())
            append("participant_" + channel + "_watermark=" + watermark);
    }
    const std::string owner = cleaned(owner_name);
    if (!owner.empty())
        append("screenshare_owner_name=" + owner);
    const std::string watermark = cleaned(conference_watermark);
    if (!watermark.empty())
        append("conference_watermark=" + watermark);
    return text;
}
