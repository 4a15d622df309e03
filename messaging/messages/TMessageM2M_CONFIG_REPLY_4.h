// The conference's media and tunnel configuration for this user (type 45).
// The four key fields travel enciphered; the class carries them as opaque
// text.  "tunnel_pin" defaults to the library's tunnel passphrase setting as
// it stands when the reply is built.
#pragma once

#include "field_table.h"
#include "login_settings.h"
#include "m2m_message_type.h"

// The size defaults agree with each other: VideoSize 6 is the 352x288 entry of the size table in
// wire_conversion.cpp, and video_size_x and video_size_y start at 352 and 288. Since those two do
// not start at -1, the table is consulted only when a reply sets -1 itself; changing VideoSize
// alone leaves the picture at 352x288. Uf is a bit mask whose default 0x688000 has bits 15, 19, 21
// and 22 set, and fromWire tests it flag by flag. The tunnel_pin default is a function call,
// unlike the literals around it.
#define TMessageM2M_CONFIG_REPLY_4_FIELDS(POS, NAMED)                         \
    POS(VideoChannel,         0, MPT_INT,    20)                              \
    POS(VideoCodec,           1, MPT_INT,    0)                               \
    POS(VideoSize,            2, MPT_INT,    6)                               \
    POS(VideoFps,             3, MPT_INT,    20)                              \
    POS(VideoLfp,             4, MPT_INT,    30)                              \
    POS(VideoBaud,            5, MPT_INT,    350)                             \
    POS(VideoPsize,           6, MPT_INT,    1200)                            \
    POS(VideoPfp,             7, MPT_INT,    100)                             \
    POS(AudioChannel,         8, MPT_INT,    1)                               \
    POS(AudioCodec,           9, MPT_INT,    5)                               \
    POS(AudioDecodeAll,      10, MPT_INT,    0)                               \
    POS(AudioBaud,           11, MPT_INT,    4)                               \
    POS(AppsharingBaud,      12, MPT_INT,    250)                             \
    POS(AppsharingPsize,     13, MPT_INT,    950)                             \
    POS(DatacastBaud,        14, MPT_INT,    250)                             \
    POS(DatacastPsize,       15, MPT_INT,    950)                             \
    POS(BasePort,            16, MPT_INT,    60000)                           \
    POS(Tunnel,              17, MPT_INT,    2)                               \
    POS(MCastRecv,           18, MPT_STRING, "224.1.1.1")                     \
    POS(MCastSend,           19, MPT_STRING, "224.1.1.250")                   \
    POS(IP_video_ttl,        20, MPT_INT,    128)                             \
    POS(IP_audio_ttl,        21, MPT_INT,    128)                             \
    POS(IP_video_tos,        22, MPT_INT,    0)                               \
    POS(IP_audio_tos,        23, MPT_INT,    0)                               \
    POS(Uf,                  24, MPT_INT,    0x688000)                        \
    NAMED(audio_mask,            MPT_INT,    3)                               \
    NAMED(tunnel_alg,            MPT_INT,    8)                               \
    NAMED(tunnel_pin,            MPT_STRING, orv::settings::TunnelPin())      \
    NAMED(room_kind,             MPT_INT,    0)                               \
    NAMED(video_size_x,          MPT_INT,    352)                             \
    NAMED(video_size_y,          MPT_INT,    288)                             \
    NAMED(cli_udpctrl,           MPT_INT,    0)                               \
    NAMED(cli_udpctrl_port,      MPT_INT,    8750)                            \
    NAMED(isstream,              MPT_BOOL,   false)                           \
    NAMED(stream_upurl,          MPT_STRING, "")                              \
    NAMED(audio_baud_ext_mode,   MPT_INT,    1)                               \
    NAMED(audio_baud_ext,        MPT_INT,    24)                              \
    NAMED(mk_old,                MPT_STRING, M2MMessageGenerics::DEFAULT_STR) \
    NAMED(ms_old,                MPT_STRING, M2MMessageGenerics::DEFAULT_STR) \
    NAMED(mk,                    MPT_STRING, M2MMessageGenerics::DEFAULT_STR) \
    NAMED(ms,                    MPT_STRING, M2MMessageGenerics::DEFAULT_STR) \
    NAMED(mki,                   MPT_INT,    0)                               \
    NAMED(kd,                    MPT_INT,    30000)                           \
    NAMED(cmver,                 MPT_INT,    1)                               \
    NAMED(stream_type,           MPT_INT,    0)                               \
    NAMED(audio_codec_name,      MPT_STRING, M2MMessageGenerics::DEFAULT_STR) \
    NAMED(audio_codec_config,    MPT_STRING, M2MMessageGenerics::DEFAULT_STR) \
    NAMED(video_codec_name,      MPT_STRING, M2MMessageGenerics::DEFAULT_STR) \
    NAMED(video_codec_config,    MPT_STRING, M2MMessageGenerics::DEFAULT_STR)

// The 25 equals the number of POS rows, 0 to 24, and must follow any change to them. A new row in
// the table gives the message a field but does not bring it into the conference model: the
// ServerConfig overload of fromWire copies each value by name and needs its own line for it.
// Several rows stop at the message for that reason, among them VideoCodec, VideoBaud, AudioCodec,
// AudioBaud and the Appsharing and Datacast pairs. Renaming a row also breaks the accessor calls
// made there.
ORV_MESSAGE_CLASS(TMessageM2M_CONFIG_REPLY_4, 45, 25, true, TMessageM2M_CONFIG_REPLY_4_FIELDS)
