/*
 * Keeps the engine's settings in one value struct that is written and read through text keys. A
 * constant table describes how a key is stored, checked, defaulted and read back; the constructor
 * indexes it by key and fills in the defaults. SetProperties walks the key/value pairs of a text
 * under the object's lock and hands them one by one to apply, which follows the row's rule and
 * either stores the value or records an error text. The typed getters find the same row and read
 * its field under that lock, while GetStatus prints from a copy of the values. Some rules touch
 * several fields, so the order of the pairs in a text matters.
 */
#include "ORV_Configuration.h"

#include "ORV_Codecs.h"
#include "ORV_Encoding.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string_view>
#include <type_traits>

// The tunnel passphrase that the deployment presets; it is never logged nor
// printed in the status report.
#ifndef ORV_TUNNEL_PASSPHRASE
#define ORV_TUNNEL_PASSPHRASE ""
#endif

namespace {

using V = ORV_ConfigValues;
using R = ORV_SetRule;
using G = ORV_GetClass;

// These limits go into the table's maximum column and are upper bounds, with the limit itself
// still accepted: 65535 passes as a port and 65536 is refused. A maximum of 0 in a Store row means
// that no limit is checked.
constexpr long long kPortMax = 65535;
constexpr long long kWidthMax = ORV_MAX_IMAGE_WIDTH;
constexpr long long kHeightMax = ORV_MAX_IMAGE_HEIGHT;

// The media ports lie at fixed distances above the conference's base port:
// the screen stream, the receive port of channel i (1 to 20) and, past the
// default conference of two channels, the receiver-light port of channel i.
constexpr int kScreenPortOffset = 4;
// With a base port of 60000 the receive ports are 60010 for channel 1, 60020 for channel 2 and so
// on in steps of 10. The receiver-light ports begin at 60030, and the sender's destination is
// 60020, the receive port of channel 2.
constexpr int kChannelPortOffset = 10;
constexpr int kRlPortOffset = kChannelPortOffset + 10 * 2;
constexpr int kSenderPortOffset = kChannelPortOffset + 10; // channel 2

// Moves every media port that still lies at its distance from the old base to
// the same distance from the new one; ports the host set itself stay, so live
// streams and the recordings of them use the base the conference names.
void FollowBasePort(ORV_ConfigValues& v, int from, int to)
{
    // Both sides are cut to 16 bits, so a port that wrapped past 65535 is still recognised: base
    // 65530 with offset 10 gives port 4. When the base goes from 60000 to 50000, a port at 60010
    // with offset 10 becomes 50010, while one that the host set to 60500 matches nothing and
    // stays. The parameter is generic because the port fields need not share one integer type.
    const auto follow = [from, to](auto& port, int offset) {
        if (static_cast<int>(port) == ((from + offset) & 0xFFFF))
            port = static_cast<std::remove_reference_t<decltype(port)>>((to + offset) & 0xFFFF);
    };
    // The walk covers the whole arrays and not just the channels of the current conference, so
    // that channels added later by a larger conference_channels already have ports at the right
    // distance from the base.
    for (int i = 0; i < ORV_ConfigValues::kMaxChannels; ++i) {
        follow(v.r_local_port[i], kChannelPortOffset + 10 * i);
        follow(v.rl_local_port[i], kRlPortOffset + 10 * i);
    }
    // The table's defaults for these three, 60020, 60004 and 60004, lie at exactly these distances
    // from the default base 60000. A default changed on its own would no longer match here, and
    // that port would stop following the base.
    follow(v.s_dest_port, kSenderPortOffset);
    follow(v.ss_dest_port, kScreenPortOffset);
    follow(v.ss_local_port, kScreenPortOffset);
}

// The columns of a row are the key, its code, the rule for writing, the field, the default text,
// the getter class, the maximum, the refusal text and, for some ports, the 16-bit mark. Refusal
// texts that end in "(" are completed by apply with the maximum and the value: 21 conference
// channels give "Setting conference channels, maximum value(20)  exceeded : 21". Those that end in
// ": " get the value alone. ss_image_vflip and sr_image_vflip share one code and one field, so
// setting either changes both.
std::vector<ORV_ConfigKey> BuildTable()
{
    // The empty field marks keys that have no single value to store: StoreField does nothing for
    // it, and ReadIntField answers -1. Rows that use it either have a rule that does its own
    // storing, such as LocalPort, or store nothing at all.
    const ORV_ConfigField none{};
    return {
        // General and conference
        {"jv_version", 1, R::Refuse, none, nullptr, G::Text, 0, nullptr},
        {"conference_channels", 2, R::Store, &V::conference_channels, "2", G::Int, 20,
         "Setting conference channels, maximum value("},
        {"conference_audio_channels", 3, R::Store, &V::conference_audio_channels, "1", G::Int, 8,
         "Setting conference audio channels, maximum value("},
        {"conference_base_port", 4, R::BasePort, &V::conference_base_port, "60000", G::Int, kPortMax,
         "Setting conference base port, maximum value("},
        {"enable_tunnel", 5, R::NonZeroFlag, &V::enable_tunnel, "0", G::None, 0, nullptr},
        // Codecs
        {"audio_codec_idx", 6, R::AudioCodec, &V::audio_codec_idx, "5", G::Int, 0, nullptr},
        {"audio_bitrate", 7, R::Store, &V::audio_bitrate, "32", G::Int, 0, nullptr},
        {"audio_codec_sound_level", 8, R::Refuse, &V::audio_codec_sound_level, "0", G::Int, 0, nullptr},
        {"video_codec_idx", 9, R::VideoCodec, &V::video_codec_idx, "2", G::Int, 0, nullptr},
        {"video_codec_rc", 10, R::Ignore, none, nullptr, G::None, 0, nullptr},
        {"video_bitrate", 11, R::VideoBitrate, &V::video_bitrate, "350", G::Int, 0, nullptr},
        {"video_k_interval", 12, R::KInterval, &V::video_k_interval, "4", G::Int, 0, nullptr},
        {"video_quality", 13, R::Store, &V::video_quality, "4", G::Int, 0, nullptr},
        {"video_decoder_hardware", 14, R::PositiveFlag, &V::video_decoder_hardware, "0", G::Int, 0, nullptr},
        {"video_encoder_hardware", 15, R::PositiveFlag, &V::video_encoder_hardware, "0", G::Int, 0, nullptr},
        {"audio_render", 16, R::Store, &V::audio_render, "0", G::Int, 0, nullptr},
        {"video_render", 17, R::Store, &V::video_render, "0", G::Int, 0, nullptr},
        // Devices
        {"speaker_idx", 18, R::Store, &V::speaker_idx, "0", G::Int, 0, nullptr},
        {"speaker_gain", 19, R::Store, &V::speaker_gain, "1.0", G::Float, 0, nullptr},
        {"speaker_volume", 20, R::Store, &V::speaker_volume, "0.5", G::Float, 0, nullptr},
        {"mic_idx", 21, R::Store, &V::mic_idx, "0", G::Int, 0, nullptr},
        {"mic_gain", 22, R::Store, &V::mic_gain, "1.0", G::Float, 0, nullptr},
        {"mic_volume", 23, R::Store, &V::mic_volume, "0.5", G::Float, 0, nullptr},
        {"camera_idx", 24, R::Store, &V::camera_idx, "0", G::Int, 0, nullptr},
        {"enable_aec", 25, R::Store, &V::enable_aec, "0", G::Int, 0, nullptr},
        {"aec_rec_index", 26, R::Refuse, none, nullptr, G::None, 0, nullptr},
        {"enable_vcontrol_aec", 27, R::Refuse, none, nullptr, G::None, 0, nullptr},
        {"enable_fec", 28, R::Store, &V::enable_fec, "0", G::None, 0, nullptr},
        {"multicast_loop", 29, R::NonZeroFlag, &V::multicast_loop, "0", G::None, 0, nullptr},
        // Tunnel
        {"t_connection_mode", 30, R::Store, &V::t_connection_mode, "auto", G::Text, 0, nullptr},
        {"t_local_address", 31, R::Store, &V::t_local_address, "0.0.0.0", G::None, 0, nullptr},
        {"t_local_port", 32, R::Store, &V::t_local_port, "60000", G::None, kPortMax,
         "Setting tunnel local port, maximum value("},
        {"t_dest_addr", 33, R::Store, &V::t_dest_addr, "224.76.12.19", G::None, 0, nullptr},
        {"t_dest_port", 34, R::Store, &V::t_dest_port, "60000", G::None, kPortMax,
         "Setting tunnel destination port, maximum value(", true},
        {"t_rcv_addr", 35, R::Store, &V::t_rcv_addr, "0.0.0.0", G::None, 0, nullptr},
        {"t_snd_nic", 36, R::Store, &V::t_snd_nic, "0.0.0.0", G::None, 0, nullptr},
        {"t_rcv_nic", 37, R::Store, &V::t_rcv_nic, "0.0.0.0", G::None, 0, nullptr},
        {"t_source_tag", 38, R::SourceTag, &V::t_source_tag, "123", G::None, 0, nullptr},
        {"t_crypto_context", 39, R::CryptoContext, none, nullptr, G::None, 0, nullptr},
        {"t_crypto_key", 40, R::Store, &V::t_crypto_key, ORV_TUNNEL_PASSPHRASE, G::None, 0, nullptr},
        {"t_crypto_type", 41, R::Store, &V::t_crypto_type, "0", G::None, 0, nullptr},
        {"t_stack_instance", 42, R::Refuse, none, nullptr, G::None, 0, nullptr},
        {"t_filename", 43, R::Ignore, none, nullptr, G::None, 0, nullptr},
        {"t_internal_dest_addr", 45, R::Store, &V::t_internal_dest_addr, "127.42.42.42", G::None, 0, nullptr},
        {"t_tcp_server_addr", 46, R::Store, &V::t_tcp_server_addr, "", G::Text, 0, nullptr},
        {"t_tcp_server_port", 47, R::Store, &V::t_tcp_server_port, "443", G::Int, kPortMax,
         "Setting TCP tunnel server port, maximum value("},
        {"t_tcp_proxy_addr", 48, R::Store, &V::t_tcp_proxy_addr, "", G::None, 0, nullptr},
        {"t_tcp_proxy_port", 49, R::Store, &V::t_tcp_proxy_port, "0", G::Int, kPortMax,
         "Setting TCP tunnel proxy port, maximum value("},
        {"t_tcp_proxy_usr", 50, R::Store, &V::t_tcp_proxy_usr, "", G::Text, 0, nullptr},
        {"t_tcp_proxy_pwd", 51, R::Store, &V::t_tcp_proxy_pwd, "", G::Text, 0, nullptr},
        {"t_tcp_proxy_dom", 52, R::Store, &V::t_tcp_proxy_dom, "", G::Text, 0, nullptr},
        {"t_add_ext_port", 53, R::AddExtPort, none, nullptr, G::None, kPortMax,
         "Setting tunnel external port, maximum value("},
        {"t_rem_ext_port", 54, R::RemExtPort, none, nullptr, G::None, 0, nullptr},
        // Receiver
        {"r_image_width", 55, R::Store, &V::r_image_width, "352", G::Int, kWidthMax,
         "Setting receiver image width, maximum value("},
        {"r_image_height", 56, R::Store, &V::r_image_height, "288", G::Int, kHeightMax,
         "Setting receiver image height, maximum value("},
        {"r_image_fps", 57, R::Store, &V::r_image_fps, "20", G::Int, 0, nullptr},
        {"r_image_fourcc", 58, R::Store, &V::r_image_fourcc, "20", G::Int, 0, nullptr},
        {"r_source_address", 59, R::Store, &V::r_source_address, "224.76.12.19", G::None, 0, nullptr},
        {"r_local_address", 60, R::Store, &V::r_local_address, "0.0.0.0", G::None, 0, nullptr},
        {"r_local_port", 61, R::LocalPort, none, nullptr, G::IntIndexed, kPortMax,
         "Setting local ports, maximum value exceeded or invalid value: "},
        {"r_receive_audio", 62, R::NonZeroFlag, &V::r_receive_audio, "1", G::Int, 0, nullptr},
        {"r_receive_video", 63, R::NonZeroFlag, &V::r_receive_video, "1", G::Int, 0, nullptr},
        {"r_draw_logo", 64, R::NonZeroFlag, &V::r_draw_logo, "0", G::Int, 0, nullptr},
        {"r_bg_color", 65, R::Store, &V::r_bg_color, "1", G::Int, 0, nullptr},
        {"r_sync_kframe", 66, R::NonZeroFlag, &V::r_sync_kframe, "0", G::None, 0, nullptr},
        {"r_audio_buffer_len", 67, R::Store, &V::r_audio_buffer_len, "4", G::None, 0, nullptr},
        {"r_video_buffer_len", 68, R::Store, &V::r_video_buffer_len, "15", G::None, 0, nullptr},
        {"r_reordering_buffer_len", 69, R::Store, &V::r_reordering_buffer_len, "10", G::None, 0, nullptr},
        {"r_pplevel", 70, R::Store, &V::r_pplevel, "3", G::Int, 0, nullptr},
        {"r_receive_audio_loop", 71, R::AudioLoop, none, nullptr, G::None, 0,
         "Setting audio loop, maximum value exceeded or invalid value: "},
        {"r_receive_video_loop", 72, R::VideoLoop, none, nullptr, G::None, 0,
         "Setting video, maximum value exceeded or invalid value: "},
        // Sender
        {"s_image_fourcc", 73, R::Store, &V::s_image_fourcc, "4", G::Int, 0, nullptr},
        {"s_image_width", 74, R::Store, &V::s_image_width, "352", G::Int, kWidthMax,
         "Setting sender image width, maximum value("},
        {"s_image_height", 75, R::Store, &V::s_image_height, "288", G::Int, kHeightMax,
         "Setting sender image height, maximum value("},
        {"s_image_fps", 76, R::Store, &V::s_image_fps, "20", G::Int, 0, nullptr},
        {"s_k_interval", 77, R::KInterval, &V::s_k_interval, "80", G::Int, 0, nullptr},
        {"s_bitrate", 78, R::Store, &V::s_bitrate, "350", G::Int, 0, nullptr},
        {"s_local_address", 79, R::Refuse, &V::s_local_address, "0.0.0.0", G::None, 0, nullptr},
        {"s_local_port", 80, R::Refuse, &V::s_local_port, "0", G::None, 0, nullptr},
        {"s_dest_address", 81, R::Store, &V::s_dest_address, "224.76.12.19", G::None, 0, nullptr},
        {"s_dest_port", 82, R::Store, &V::s_dest_port, "60020", G::None, kPortMax,
         "Setting sender destination port, maximum value("},
        {"s_send_audio", 83, R::NonZeroFlag, &V::s_send_audio, "1", G::Int, 0, nullptr},
        {"s_send_video", 84, R::NonZeroFlag, &V::s_send_video, "1", G::Int, 0, nullptr},
        {"s_throughput", 85, R::Store, &V::s_throughput, "1", G::None, 0, nullptr},
        {"s_strict_bitrate", 86, R::NonZeroFlag, &V::s_strict_bitrate, "0", G::None, 0, nullptr},
        {"s_audio_pck_size", 87, R::Store, &V::s_audio_pck_size, "1024", G::None, 0, nullptr},
        {"s_video_pck_size", 88, R::Store, &V::s_video_pck_size, "1024", G::None, 0, nullptr},
        {"s_audio_aec_denoise", 89, R::Store, &V::s_audio_aec_denoise, "1", G::Int, 0, nullptr},
        {"s_audio_rnn_denoise", 90, R::Store, &V::s_audio_rnn_denoise, "0", G::Int, 0, nullptr},
        {"s_audio_spx_denoise", 91, R::Store, &V::s_audio_spx_denoise, "-25", G::Int, 0, nullptr},
        // Receiver light
        {"rl_channels", 92, R::RlChannels, &V::rl_channels, "20", G::Int, 20,
         "Setting receiver light channels, maximum value exceeded: "},
        {"rl_image_period", 93, R::Store, &V::rl_image_period, "30", G::Int, 0, nullptr},
        {"rl_image_width", 94, R::Store, &V::rl_image_width, "176", G::Int, kWidthMax,
         "Setting receiver light image width, maximum value("},
        {"rl_image_height", 95, R::Store, &V::rl_image_height, "144", G::Int, kHeightMax,
         "Setting receiver light image height, maximum value("},
        {"rl_image_fourcc", 96, R::Store, &V::rl_image_fourcc, "20", G::Int, 0, nullptr},
        {"rl_local_port", 97, R::RlLocalPort, none, nullptr, G::IntIndexed, kPortMax,
         "Setting receiver light channels, maximum value exceeded or invalid value: "},
        {"rl_video_loop", 98, R::RlVideoLoop, none, nullptr, G::None, 0,
         "Setting receiver light video loop, maximum value exceeded or invalid value: "},
        // Screen sender and receiver
        {"ss_codec", 99, R::Store, &V::ss_codec, "5", G::Int, 0, nullptr},
        {"ss_color_mode", 100, R::Store, &V::ss_color_mode, "4", G::Int, 0, nullptr},
        {"ss_quality", 101, R::Store, &V::ss_quality, "90", G::Int, 0, nullptr},
        {"ss_k_interval", 102, R::Store, &V::ss_k_interval, "3.0", G::None, 0, nullptr},
        {"ss_dest_port", 103, R::Store, &V::ss_dest_port, "60004", G::Int, kPortMax,
         "Setting screen sender destination port, maximum value(", true},
        {"ss_local_port", 104, R::Store, &V::ss_local_port, "60004", G::Int, kPortMax,
         "Setting screen sender local port, maximum value(", true},
        {"ss_width", 105, R::Store, &V::ss_width, "800", G::Int, kWidthMax,
         "Setting screen sender image width, maximum value("},
        {"ss_height", 106, R::Store, &V::ss_height, "600", G::Int, kHeightMax,
         "Setting screen sender image height, maximum value("},
        {"ss_bitrate", 107, R::Store, &V::ss_bitrate, "250", G::Int, 0, nullptr},
        {"ss_fps", 108, R::Store, &V::ss_fps, "20", G::Int, 0, nullptr},
        {"sr_fps", 109, R::Store, &V::sr_fps, "20", G::Int, 0, nullptr},
        {"ss_hwnd", 110, R::Store, &V::ss_hwnd, "0", G::Int, 0, nullptr},
        {"sr_image_fourcc", 111, R::Store, &V::sr_image_fourcc, "20", G::Int, 0, nullptr},
        {"ss_image_vflip", 112, R::NonZeroFlag, &V::image_vflip, "0", G::Int, 0, nullptr},
        {"sr_image_vflip", 112, R::NonZeroFlag, &V::image_vflip, "0", G::Int, 0, nullptr},
        {"sr_palette_cc", 113, R::NonZeroFlag, &V::sr_palette_cc, "0", G::Int, 0, nullptr},
        {"ss_rc_dest_addr", 114, R::Store, &V::ss_rc_dest_addr, "", G::None, 0, nullptr},
        {"ss_rc_local_addr", 115, R::Store, &V::ss_rc_local_addr, "", G::None, 0, nullptr},
        {"ss_rc_base_port", 116, R::Store, &V::ss_rc_base_port, "0", G::None, kPortMax,
         "Setting remote control base port, maximum value("},
        {"ss_scale_factor", 117, R::Store, &V::ss_scale_factor, "1.0", G::None, 0, nullptr},
        {"ss_enable_t_sender", 118, R::NonZeroFlag, &V::ss_enable_t_sender, "0", G::None, 0, nullptr},
        {"ss_t_sender_buffer_size", 119, R::Store, &V::ss_t_sender_buffer_size, "10", G::None, 0, nullptr},
        // DataCast
        {"dc_file_path", 120, R::Store, &V::dc_file_path, "", G::None, 0, nullptr},
        {"dc_user_id", 121, R::Store, &V::dc_user_id, "0", G::Int, 0, nullptr},
        {"dc_bitrate", 122, R::Store, &V::dc_bitrate, "250", G::Int, 0, nullptr},
        {"dc_dst_addr", 123, R::Store, &V::dc_dst_addr, "", G::None, 0, nullptr},
        {"dc_snd_port", 124, R::Store, &V::dc_snd_port, "4242", G::Int, kPortMax,
         "Setting datacast sender port, maximum value("},
        {"dc_rcv_port", 125, R::Store, &V::dc_rcv_port, "4243", G::Int, kPortMax,
         "Setting datacast receiver port, maximum value("},
        // Session player, movie sender and snapshots
        {"sp_file_path", 126, R::Store, &V::sp_file_path, "", G::None, 0, nullptr},
        {"sp_enable_loop", 127, R::NonZeroFlag, &V::sp_enable_loop, "0", G::None, 0, nullptr},
        {"ms_file_path", 128, R::Store, &V::ms_file_path, "", G::None, 0, nullptr},
        {"ms_enable_loop", 129, R::NonZeroFlag, &V::ms_enable_loop, "0", G::None, 0, nullptr},
        {"ms_enable_sender", 130, R::NonZeroFlag, &V::ms_enable_sender, "0", G::Int, 0, nullptr},
        {"sshot_width", 131, R::Store, &V::sshot_width, "352", G::Int, kWidthMax,
         "Setting snapshot image width, maximum value("},
        {"sshot_height", 132, R::Store, &V::sshot_height, "288", G::Int, kHeightMax,
         "Setting snapshot image height, maximum value("},
    };
}

// Stores text into the row's field as its kind reads it: numbers by the
// leading-integer rules, 16-bit fields their low 16 bits, floats by atof.
void StoreField(ORV_ConfigValues& values, const ORV_ConfigKey& row, const std::string& text)
{
    // The lambda is compiled once for each alternative of the field variant, and the branch is
    // picked by the type of the member pointer. There is no final else, so a new field type
    // without a branch here would compile and silently store nothing.
    std::visit(
        [&](auto member) {
            using M = decltype(member);
            if constexpr (std::is_same_v<M, std::monostate>) {
                return;
            } else if constexpr (std::is_same_v<M, int V::*>) {
                // An int field marked port16 is cut in the same way as a uint16_t field, so both
                // kinds of port hold 0 to 65535. The caller's limit check only looks upwards; a
                // negative number gets here and -1 is stored as 65535.
                const int n = ORV_ReadInt(text);
                values.*member = row.port16 ? (n & 0xFFFF) : n;
            } else if constexpr (std::is_same_v<M, uint16_t V::*>) {
                values.*member = static_cast<uint16_t>(ORV_ReadInt(text) & 0xFFFF);
            } else if constexpr (std::is_same_v<M, bool V::*>) {
                // The two flag rules differ for negative numbers: -1 switches a NonZeroFlag on but
                // leaves a PositiveFlag off. A bool field under another rule is read like a
                // NonZeroFlag.
                values.*member = row.rule == R::PositiveFlag ? ORV_ReadInt(text) > 0
                                                             : ORV_ReadInt(text) != 0;
            } else if constexpr (std::is_same_v<M, float V::*>) {
                // Text that does not begin with a number gives 0.0 here; atof has no way to report
                // it, so such a value is stored without an error.
                values.*member = static_cast<float>(std::atof(text.c_str()));
            } else if constexpr (std::is_same_v<M, std::string V::*>) {
                values.*member = text;
            } else if constexpr (std::is_same_v<M, uint64_t V::*>) {
                // The value is parsed directly as 64 bits, because going through ORV_ReadInt would
                // limit it to the range of int. Text without leading digits gives 0, and a number
                // too large for the type gives its highest value.
                values.*member = std::strtoull(text.c_str(), nullptr, 10);
            }
        },
        row.field);
}

// The integer getter's answer for a row of the Int class.
int ReadIntField(const ORV_ConfigValues& values, const ORV_ConfigKey& row)
{
    // Ports are widened from 16 bits without a sign, so 60000 comes back as 60000, and flags come
    // back as 0 or 1. The -1 for other field types cannot be told apart from an int setting that
    // really holds -1. The caller holds the lock, since the values are passed by reference.
    return std::visit(
        [&](auto member) -> int {
            using M = decltype(member);
            if constexpr (std::is_same_v<M, int V::*> || std::is_same_v<M, uint16_t V::*> ||
                          std::is_same_v<M, bool V::*>)
                return static_cast<int>(values.*member);
            else
                return -1;
        },
        row.field);
}

// Reads a master key or salt of hexadecimal text two characters at a time
// into out (64 bytes); false at a piece that does not begin with a digit.
// Each piece is read as a base-16 number: after any leading
// white space and up to its first character that is not a digit, so an odd
// last digit is a byte of its own ("c" is 0x0C).
bool ReadHexKey(const std::string& hex, unsigned char* out)
{
    // Byte number offset / 2 is written for each piece, so "0a1b" gives 0x0A, 0x1B and "abc" gives
    // 0xAB, 0x0C. The function does not check the length itself: the caller must limit the text to
    // 128 characters, or the writes would run past the 64 bytes. Bytes beyond the text are not
    // touched, and a failure leaves the bytes read so far in place.
    for (std::size_t offset = 0; offset < hex.size(); offset += 2) {
        const std::string_view piece = std::string_view(hex).substr(offset, 2);
        std::size_t at = 0;
        // Skipping moves the start inside the two-character piece only. The piece " 7" becomes
        // 0x07, and a piece of two blanks has no digit left and makes the whole key fail.
        while (at < piece.size() && std::isspace(static_cast<unsigned char>(piece[at])))
            ++at;
        int value = at < piece.size() ? ORV_HexDigitValue(piece[at]) : -1;
        if (value < 0)
            return false;
        // The second character counts only if it exists and is a digit, so "7g" is read as 0x07
        // while "g7" has already failed above. The bad character is dropped and the next piece
        // still starts two characters further on.
        if (at + 1 < piece.size() && ORV_HexDigitValue(piece[at + 1]) >= 0)
            value = value << 4 | ORV_HexDigitValue(piece[at + 1]);
        out[offset / 2] = static_cast<unsigned char>(value);
    }
    return true;
}

const char* Enabled(bool on) { return on ? "enabled" : "disabled"; }

} // namespace

// Gives a loop bound that stays inside the per-channel arrays. The clamp is needed because the
// limit check for conference_channels refuses only numbers that are too large, so a negative count
// can be stored; it then means no channels.
int ORV_ConfigValues::ChannelWalk() const
{
    return std::clamp(conference_channels, 0, kMaxChannels);
}

// The table is built once, on the first call, and the language makes that safe when several
// threads arrive together. Configurations keep pointers to its rows, so it must not be changed or
// reallocated afterwards.
const std::vector<ORV_ConfigKey>& ORV_ConfigKeys()
{
    // Never destroyed: engine threads may still read it while the process exits.
    static const auto* table = new std::vector<ORV_ConfigKey>(BuildTable());
    return *table;
}

// Starts a configuration with the table's defaults and the ports derived from them. The map is
// sized before it is filled, so it does not have to rehash while the rows are added.
CORV_Configuration::CORV_Configuration()
{
    const auto& table = ORV_ConfigKeys();
    m_keys.max_load_factor(1.0f);
    m_keys.reserve(table.size());
    for (const auto& row : table) {
        m_keys.emplace(row.key, &row);
        // Defaults bypass apply on purpose of their rules: the rows marked Refuse get a value here
        // although the host cannot set them, and rules that write two fields do not run. That is
        // why video_k_interval starts at 4 and s_k_interval at 80, although setting either key
        // later gives both the same number.
        if (row.defaultValue)
            StoreField(m_values, row, row.defaultValue);
    }
    // The per-channel ports have no default in the table and are computed here, after the loop
    // above has stored the base port. The formula must stay the same as in FollowBasePort;
    // otherwise the ports would not be recognised as derived and would stay behind when the base
    // changes.
    for (int i = 0; i < ORV_ConfigValues::kMaxChannels; ++i) {
        m_values.r_local_port[i] =
            static_cast<uint16_t>(m_values.conference_base_port + kChannelPortOffset + 10 * i);
        m_values.rl_local_port[i] =
            static_cast<uint16_t>(m_values.conference_base_port + kRlPortOffset + 10 * i);
    }
}

// Copies the values only: the last error text stays that of this object, and the key map needs no
// copy because it points into the shared table.
CORV_Configuration& CORV_Configuration::operator=(const CORV_Configuration& other)
{
    if (this == &other)
        return *this;
    // The other object's lock is released again before this one's is taken. The two are never held
    // together, so two threads that assign a pair of configurations to each other cannot block one
    // another. The cast is needed because GetValues takes the lock and is therefore not const.
    ORV_ConfigValues copy = const_cast<CORV_Configuration&>(other).GetValues();
    std::lock_guard lock(m_lock);
    m_generation.fetch_add(1);
    m_values = std::move(copy);
    return *this;
}

// Returns 0 for a null or unknown key, which is free for that use because the table's codes start
// at 1. The lookup takes no lock, since it reads the key map and not the values.
unsigned CORV_Configuration::getCommand(const char* key) const
{
    if (!key)
        return 0;
    const auto found = m_keys.find(std::string_view(key));
    return found == m_keys.end() ? 0 : found->second->code;
}

// Returns the text of the latest refusal. A later successful call does not clear it, and some
// failures, such as an unknown codec number, return -1 without setting a text, so it may belong to
// an earlier call.
std::string CORV_Configuration::GetLastError()
{
    std::lock_guard lock(m_lock);
    return m_lastError;
}

// Hands out a copy of the whole struct, so the caller sees values from one moment and can work
// with them without holding the lock.
ORV_ConfigValues CORV_Configuration::GetValues()
{
    std::lock_guard lock(m_lock);
    return m_values;
}

// Counts as a change of the configuration and raises the generation, as SetProperties and the
// assignment do. While a factory is set, the status report shows the tunnel as enabled even if
// enable_tunnel is off.
void CORV_Configuration::SetSocketStackFactory(std::shared_ptr<IORV_SocketStackFactory> factory)
{
    std::lock_guard lock(m_lock);
    m_generation.fetch_add(1);
    m_values.socket_stack_factory = std::move(factory);
}

void CORV_Configuration::HexToAscii(const char* hex, int length, unsigned char* out)
{
    // Only lower-case digits count; any other character is 0.
    auto nibble = [](char c) { return std::isupper(static_cast<unsigned char>(c)) ? 0 : std::max(0, ORV_HexDigitValue(c)); };
    // Writes length / 2 bytes, so out must have room for them; an odd last character is ignored.
    // Unlike ReadHexKey it cannot fail: "1f" gives 0x1F, but "1F" gives 0x10, because the capital
    // counts as 0.
    for (int i = 0; i + 1 < length; i += 2)
        out[i / 2] = static_cast<unsigned char>(nibble(hex[i]) << 4 | nibble(hex[i + 1]));
}

// Keeps the error text and returns -1, so that a rule can refuse in a single return statement. It
// takes no lock itself; the callers run inside SetProperties, which already holds it.
int CORV_Configuration::refuse(std::string text)
{
    m_lastError = std::move(text);
    return -1;
}

// Changes s_k_interval alone, whereas the keys of the KInterval rule also write video_k_interval.
// The generation is left as it is.
void CORV_Configuration::SetSenderKeyInterval(int frames)
{
    std::lock_guard lock(m_lock);
    m_values.s_k_interval = frames;
}

// Applies the pairs in the order of the text and stops at the first result other than 0. There is
// no rollback: pairs before a refused one stay stored, and those after it are not read. The
// generation is raised before parsing, so a text that is refused at once counts as a change too. A
// null text returns -1 and changes nothing.
int CORV_Configuration::SetProperties(const char* text)
{
    if (!text)
        return -1;
    std::lock_guard lock(m_lock);
    m_generation.fetch_add(1);
    // The class name is needed: without it the call would go to this same method again instead of
    // the base class, which takes in the text that GetNextPair then walks.
    CORV_Properties::SetProperties(text);
    bool cryptoSet = false;
    std::string key;
    std::string value;
    while (GetNextPair(key, value)) {
        const auto found = m_keys.find(key);
        if (found == m_keys.end())
            return refuse("Invalid property: " + value);
        const int result = apply(*found->second, value, cryptoSet);
        if (result != 0)
            return result;
    }
    // A crypto context is reported only here, through the flag, so that pairs after it in the text
    // are still applied. The loop keys work differently: their codes come back from apply as the
    // result and end the walk at that pair.
    return cryptoSet ? kCryptoContextSet : 0;
}

// Carries out one pair by the rule of its row; the caller must hold the lock. A result of 0 lets
// the walk go on, -1 is a failure and the loop rules return codes of their own. cryptoSet is only
// ever set to true here, so one context anywhere in the text is enough.
int CORV_Configuration::apply(const ORV_ConfigKey& row, std::string& value, bool& cryptoSet)
{
    ORV_ConfigValues& v = m_values;
    const int n = ORV_ReadInt(value);
    switch (row.rule) {
    case R::Store:
        // The check comes before the store, so a refused value leaves the old one in place. Text
        // and float rows have a maximum of 0 and skip it, which matters because n means nothing
        // for them.
        if (row.maximum != 0 && n > row.maximum)
            return refuse(row.refusal + std::to_string(row.maximum) + ")  exceeded : " + value);
        StoreField(v, row, value);
        return 0;
    case R::BasePort: {
        if (n > row.maximum)
            return refuse(row.refusal + std::to_string(row.maximum) + ")  exceeded : " + value);
        // The old base has to be read before the new one is stored, since FollowBasePort
        // recognises derived ports by it. Ports are compared by number only: one that the host set
        // earlier to exactly its derived value moves along too, while one set after the base in
        // the same text keeps its value.
        const int from = v.conference_base_port;
        StoreField(v, row, value);
        FollowBasePort(v, from, v.conference_base_port);
        return 0;
    }
    case R::NonZeroFlag:
    case R::PositiveFlag:
        StoreField(v, row, value);
        return 0;
    case R::VideoBitrate:
        // One key sets the bitrate in both places. The key s_bitrate writes only its own field, so
        // a host that wants the two to differ must set it after video_bitrate.
        v.video_bitrate = v.s_bitrate = n;
        return 0;
    case R::KInterval:
        // Both video_k_interval and s_k_interval lead here, so whichever comes last decides the
        // value of both fields.
        v.video_k_interval = v.s_k_interval = n;
        return 0;
    case R::Ignore:
        // The key is accepted without any effect, so a text that contains it goes on to its next
        // pair. A Refuse key would end the text at this point.
        return 0;
    case R::Refuse:
        return refuse("Invalid property: " + value);
    case R::RlChannels:
        // The comparison as unsigned checks both ends at once: -1 becomes 4294967295 and is
        // refused like 21, which leaves 0 to 20.
        if (static_cast<unsigned>(n) > static_cast<unsigned>(row.maximum))
            return refuse(row.refusal + value);
        v.rl_channels = n;
        return 0;
    case R::AddExtPort: {
        if (n > row.maximum)
            return refuse(row.refusal + std::to_string(row.maximum) + ")  exceeded : " + value);
        const auto port = static_cast<uint16_t>(n & 0xFFFF);
        // The list holds each port once, so adding a port twice is no error and a single removal
        // is enough to take it out.
        if (std::find(v.external_ports.begin(), v.external_ports.end(), port) == v.external_ports.end())
            v.external_ports.push_back(port);
        return 0;
    }
    case R::RemExtPort: {
        const auto port = static_cast<uint16_t>(n & 0xFFFF);
        // Removing a port that is not in the list changes nothing and still counts as success.
        std::erase(v.external_ports, port);
        return 0;
    }
    case R::SourceTag:
        StoreField(v, row, value);
        return 0;
    case R::AudioCodec:
        // The number is stored before it is checked. A negative number or one from ORV_AC_NONE
        // upwards is replaced by ORV_AC_NONE, the cast to unsigned catching the negative ones. A
        // number below that without codec information stays stored, though the result is -1.
        v.audio_codec_idx = n;
        if (static_cast<unsigned>(n) >= ORV_AC_NONE) {
            v.audio_codec_idx = ORV_AC_NONE;
            return -1;
        }
        return ORV_GetAudioCodecInfo(static_cast<unsigned>(n)) ? 0 : -1;
    case R::VideoCodec:
        // Works like the audio codec, with ORV_VC_COUNT as the value kept for numbers out of
        // range. Code that reads video_codec_idx must therefore expect an id that belongs to no
        // codec.
        v.video_codec_idx = n;
        if (static_cast<unsigned>(n) >= ORV_VC_COUNT) {
            v.video_codec_idx = ORV_VC_COUNT;
            return -1;
        }
        return ORV_IsVideoCodecId(static_cast<unsigned>(n)) ? 0 : -1;
    case R::LocalPort:
    case R::RlLocalPort: {
        int channel = 0;
        int port = 0;
        // The value holds two numbers, the channel and the port. A value that cannot be split
        // returns -1 without an error text.
        if (!CORV_Properties::Get2IntFromVal(value, channel, port))
            return -1;
        if (channel < 1 || channel > ORV_ConfigValues::kMaxChannels || port < 0)
            return refuse(row.refusal + value);
        if (port > row.maximum) {
            if (row.rule == R::LocalPort)
                return refuse(row.refusal + value);
            // The row's own refusal text speaks of the channel, so a receiver-light port that is
            // too large gets a text built here, which names the port alone.
            return refuse("Setting receiver light local port, maximum value(" +
                          std::to_string(row.maximum) + ")  exceeded : " + std::to_string(port));
        }
        auto& table = row.rule == R::LocalPort ? v.r_local_port : v.rl_local_port;
        // Channels count from 1 and the arrays from 0, so "2" and 60020 set element 1. The range
        // check above must come first, as it is what keeps the index inside the array.
        table[channel - 1] = static_cast<uint16_t>(port);
        return 0;
    }
    case R::AudioLoop:
    case R::VideoLoop:
    case R::RlVideoLoop: {
        int channel = 0;
        int flag = 0;
        if (!CORV_Properties::Get2IntFromVal(value, channel, flag))
            return -1;
        if (channel < 1 || channel > ORV_ConfigValues::kMaxChannels || flag < 0)
            return refuse(row.refusal + value);
        if (row.rule == R::RlVideoLoop) {
            v.rl_loop_channel = channel;
            v.rl_video_loop = flag != 0;
            return kRlVideoLoopSet;
        }
        // Audio and video loop share this one channel field: switching on the audio loop for
        // channel 3 and then the video loop for channel 5 leaves 5 as the channel for both. The
        // receiver-light loop has a channel of its own.
        v.receiver_loop_channel = channel;
        if (row.rule == R::AudioLoop) {
            v.audio_loop = flag != 0;
            return kAudioLoopSet;
        }
        v.video_loop = flag != 0;
        return kVideoLoopSet;
    }
    case R::CryptoContext:
        if (applyCryptoContext(value) != 0)
            return -1;
        cryptoSet = true;
        return 0;
    }
    // Reached only by a rule that has no case above. The switch has no default, so a compiler that
    // warns about unhandled enum values can point out a newly added rule.
    return -1;
}

// Reads the four parts of a tunnel context: identifier, master key, master salt and derivation
// rate. The fields are overwritten before the key texts are checked, so after a refusal they hold
// a mixture, and only a result of 0 means that the context is complete.
int CORV_Configuration::applyCryptoContext(std::string& value)
{
    static constexpr const char* kKeyRefusal = "Setting tunnel context, error reading master key";
    static constexpr const char* kSaltRefusal =
        "Setting tunnel context, error reading master salt key";
    static constexpr std::size_t kMaxHex = 128;

    ORV_ConfigValues& v = m_values;
    std::string id, key, salt, rate;
    if (!CORV_Properties::Get4StrFromVal(value, id, key, salt, rate))
        return refuse("Setting tunnel context, error reading master kies");
    v.key_identifier = ORV_ReadInt(id);
    v.key_derivation_rate = ORV_ReadInt(rate);
    // These lengths count hexadecimal characters and not bytes: a key of 32 characters has length
    // 32 and fills 16 bytes. The min keeps the conversion to int in range for very long texts,
    // which are refused below.
    v.master_key_length = static_cast<int>(std::min<std::size_t>(key.size(), 0x7FFFFFFF));
    v.master_salt_length = static_cast<int>(std::min<std::size_t>(salt.size(), 0x7FFFFFFF));
    // ReadHexKey writes only as many bytes as the text supplies, so without clearing, a shorter
    // key would keep the tail of the previous one.
    std::memset(v.master_key, 0, sizeof v.master_key);
    std::memset(v.master_salt, 0, sizeof v.master_salt);
    // The size test must stand first: it stops the evaluation before ReadHexKey could write beyond
    // the buffer. 128 characters at two per byte fill the 64 bytes exactly.
    if (key.size() > kMaxHex || !ReadHexKey(key, v.master_key))
        return refuse(kKeyRefusal);
    if (salt.size() > kMaxHex || !ReadHexKey(salt, v.master_salt))
        return refuse(kSaltRefusal);
    return 0;
}

// ------------------------------------------------------------------ getters

namespace {

// Splits "key index" (exactly two words at single blanks) into key and index.
void SplitIndexedName(const char* name, std::string& key, int& index)
{
    // The whole name with index 0 is the answer unless the split below succeeds. "r_local_port 2"
    // becomes the key "r_local_port" and index 2; a name of three words stays whole and is then
    // not found, since no key in the table contains a blank.
    key = name;
    index = 0;
    std::vector<std::string> words;
    CORV_Properties::split(key, 0, words, " ");
    if (!words.empty() && words.back().empty() && words.size() > 1)
        words.pop_back(); // a single trailing blank adds no word
    if (words.size() == 2) {
        std::string whole = key;
        std::string first;
        int number = 0;
        if (CORV_Properties::GetStrIntFromVal(whole, first, number)) {
            key = first;
            index = number;
        }
    }
}

} // namespace

// Answers -1 for a null name, an unknown key and a key whose class is not an integer one. An
// indexed key without a number has index 0 and also gives -1, while a plain Int key ignores an
// index given with it.
int CORV_Configuration::GetPropertyAsInt(const char* name)
{
    if (!name)
        return -1;
    std::string key;
    int index = 0;
    // A name without blanks is the key itself, looked up without a copy.
    std::string_view lookup(name);
    if (lookup.find(' ') != std::string_view::npos) {
        SplitIndexedName(name, key, index);
        // The view now refers to the local string, which must stay alive and unchanged until the
        // lookup is done; this is why key is declared outside the block.
        lookup = key;
    }
    const auto found = m_keys.find(lookup);
    if (found == m_keys.end())
        return -1;
    const ORV_ConfigKey& row = *found->second;
    std::lock_guard lock(m_lock);
    switch (row.getter) {
    case G::Int:
        return ReadIntField(m_values, row);
    case G::IntIndexed:
        if (index < 1 || index > ORV_ConfigValues::kMaxChannels)
            return -1;
        return row.rule == R::LocalPort ? m_values.r_local_port[index - 1]
                                        : m_values.rl_local_port[index - 1];
    default:
        return -1;
    }
}

std::string CORV_Configuration::GetPropertyAsString(const char* name)
{
    if (!name)
        return {};
    const auto found = m_keys.find(std::string_view(name));
    if (found == m_keys.end() || found->second->getter != G::Text)
        return {};
    const ORV_ConfigKey& row = *found->second;
    // The version row has no field, so it must be answered before the std::get below, which throws
    // when the variant holds another type. For the same reason a new row of class Text needs a
    // std::string field. An empty result can mean an empty setting as well as an unknown key.
    if (row.code == 1)
        return kVersion;
    std::lock_guard lock(m_lock);
    return m_values.*std::get<std::string V::*>(row.field);
}

// Answers -1.0f for a null name and for keys that are not of class Float. Rows of that class must
// have a float field, or std::get would throw.
float CORV_Configuration::GetPropertyAsFloat(const char* name)
{
    if (!name)
        return -1.0f;
    const auto found = m_keys.find(std::string_view(name));
    if (found == m_keys.end() || found->second->getter != G::Float)
        return -1.0f;
    std::lock_guard lock(m_lock);
    return m_values.*std::get<float V::*>(found->second->field);
}

void CORV_Configuration::GetStatus(std::stringstream& out)
{
    // The report is written from a copy, so its lines belong together and the lock is not held
    // while the text is formatted.
    const ORV_ConfigValues v = GetValues();
    // Settings printed through this show a negative number as a large one: -1 appears as
    // 4294967295. The SPX denoise value is printed without it, because its default is -25.
    auto u32 = [](int n) { return static_cast<unsigned>(n); };

    out << std::endl;
    out << "__Jovira configuration__" << std::endl;
    out << "Base port : " << v.conference_base_port << std::endl;
    if (v.socket_stack_factory || v.enable_tunnel) {
        // The proxy password and the passphrase are never printed.
        out << "Tunnel : Enabled" << std::endl;
        out << "Mode : " << v.t_connection_mode << std::endl;
        out << "Local address : " << v.t_local_address << std::endl;
        out << "Local port : " << v.t_local_port << std::endl;
        out << "Destination address : " << v.t_dest_addr << std::endl;
        out << "Destination port : " << u32(v.t_dest_port) << std::endl;
        out << "Internal destination address : " << v.t_internal_dest_addr << std::endl;
        out << "TAG : " << v.t_source_tag << std::endl;
        out << "Crypto type : " << u32(v.t_crypto_type) << std::endl;
        out << "Proxy" << std::endl;
        out << "Address : " << v.t_tcp_proxy_addr << std::endl;
        out << "Port : " << v.t_tcp_proxy_port << std::endl;
        out << "User : " << v.t_tcp_proxy_usr << std::endl;
        out << "Domain : " << v.t_tcp_proxy_dom << std::endl;
    } else {
        out << "Tunnel : Disabled" << std::endl;
    }
    out << "FEC : " << Enabled(v.enable_fec != 0) << std::endl;
    out << "Multicast loop : " << Enabled(v.multicast_loop) << std::endl;

    out << std::endl << "__Video settings__" << std::endl;
    out << "Channels : " << u32(v.conference_channels) << std::endl;
    out << "Image size : " << u32(v.r_image_width) << "x" << u32(v.r_image_height) << std::endl;
    out << "fps : " << u32(v.r_image_fps) << std::endl;
    // The id may be ORV_VC_COUNT here, the value left behind by a refused video_codec_idx, so the
    // name lookup is also asked for ids outside the codec range.
    out << "Codec : " << ORV_GetVideoCodecName(static_cast<unsigned>(v.video_codec_idx)) << " " << u32(v.video_bitrate) << "Kbps"
        << std::endl;
    out << "Codec quality: " << u32(v.video_quality) << std::endl;
    out << "Decoder hw: " << (v.video_decoder_hardware ? "yes" : "no") << std::endl;
    out << "Encoder hw: " << (v.video_encoder_hardware ? "yes" : "no") << std::endl;
    out << "Kframe interval : " << u32(v.video_k_interval) << "sec" << std::endl;
    out << "Camera index : " << u32(v.camera_idx) << std::endl;
    out << "Renderer : " << u32(v.video_render) << std::endl;

    out << std::endl << "__Audio settings__" << std::endl;
    out << "Channels : " << u32(v.conference_audio_channels) << std::endl;
    out << "Codec : " << ORV_GetAudioCodecName(static_cast<unsigned>(v.audio_codec_idx)) << " " << u32(v.audio_bitrate) << "Kbps"
        << std::endl;
    out << "Decode all : " << (v.decode_all ? "true" : "false") << std::endl;
    out << "Mic index : " << u32(v.mic_idx) << std::endl;
    out << "Sepaker index : " << u32(v.speaker_idx) << std::endl;
    out << "Renderer : " << u32(v.audio_render) << std::endl;
    out << "AEC type : " << u32(v.enable_aec) << std::endl;

    out << std::endl << "__Sender settings__" << std::endl;
    out << "Video : " << Enabled(v.s_send_video) << std::endl;
    out << "Audio : " << Enabled(v.s_send_audio) << std::endl;
    out << "Image size : " << u32(v.s_image_width) << "x" << u32(v.s_image_height) << std::endl;
    // The top bit of the frame rate is a flag and the low 24 bits are the rate, so 0x80000014 is
    // printed as "20 + FLAG". The bits between them are not shown.
    out << "fps : " << (u32(v.s_image_fps) & 0xFFFFFFu)
        << ((u32(v.s_image_fps) & 0x80000000u) ? " + FLAG" : "") << std::endl;
    out << "Strict bitrate : " << Enabled(v.s_strict_bitrate) << std::endl;
    out << "Throughput : " << Enabled(v.s_throughput != 0) << std::endl;
    out << "Video packet size : " << u32(v.s_video_pck_size) << std::endl;
    out << "Audio packet size : " << u32(v.s_audio_pck_size) << std::endl;
    out << "Destination address : " << v.s_dest_address << std::endl;
    out << "Destination port : " << v.s_dest_port << std::endl;
    out << "Local address : " << v.s_local_address << std::endl;
    out << "Local port : " << u32(v.s_local_port) << std::endl;
    out << "AEC denoise : " << u32(v.s_audio_aec_denoise) << std::endl;
    out << "RNN denoise : " << u32(v.s_audio_rnn_denoise) << std::endl;
    out << "SPX denoise : " << v.s_audio_spx_denoise << std::endl;

    out << std::endl << "__Receiver settings__" << std::endl;
    out << "Video : " << Enabled(v.r_receive_video) << std::endl;
    out << "Audio : " << Enabled(v.r_receive_audio) << std::endl;
    out << "pplevel : " << u32(v.r_pplevel) << std::endl;
    out << "Audio buffer length : " << u32(v.r_audio_buffer_len) << std::endl;
    out << "Video buffer length : " << u32(v.r_video_buffer_len) << std::endl;
    out << "Reordering buffer length : " << u32(v.r_reordering_buffer_len) << std::endl;
    out << "Source adddress : " << v.r_source_address << std::endl;
    out << "Local adddress : " << v.r_local_address << std::endl;
    out << "Local ports : ";
    // Only the ports of the conference's channels are listed, although all the array elements hold
    // one; the defaults print 60010 and 60020.
    for (int i = 0; i < v.ChannelWalk(); ++i)
        out << v.r_local_port[i] << " ";
    out << std::endl;
    out << "RL period : " << static_cast<float>(v.rl_image_period / 10) << "sec" << std::endl;
    out << "RL ports : ";
    // The clamp keeps the walk inside the port array whatever the stored count is, as ChannelWalk
    // does for the receive ports.
    for (int i = 0; i < std::clamp(v.rl_channels, 0, ORV_ConfigValues::kMaxChannels); ++i)
        out << v.rl_local_port[i] << " ";
    out << std::endl;

    out << std::endl << "__ScreenSharing settings__" << std::endl;
    out << "Codec : " << u32(v.ss_codec) << " " << u32(v.ss_bitrate) << "Kbps" << std::endl;
    out << "K_interval : " << v.ss_k_interval << std::endl;
    // Mode 1 is the palette mode, and any other number, the default 4 included, is reported as
    // TrueColor.
    out << "Mode : " << (v.ss_color_mode == 1 ? "Palette" : "TrueColor") << std::endl;
    out << "Quality : " << u32(v.ss_quality) << "%" << std::endl;
    out << "Destination port : " << u32(v.ss_dest_port) << std::endl;
    out << "Local port : " << u32(v.ss_local_port) << std::endl;
    out << "Image size : " << u32(v.ss_width) << "x" << u32(v.ss_height) << std::endl;
    out << "Sender fps : " << u32(v.ss_fps) << std::endl;
    out << "Receiver fps : " << u32(v.sr_fps) << std::endl;

    out << std::endl << "__DataCast settings__" << std::endl;
    out << "File : " << v.dc_file_path << std::endl;
    out << "User ID : " << u32(v.dc_user_id) << std::endl;
    out << "Bitrate : " << u32(v.dc_bitrate) << std::endl;
    out << "Destination address : " << v.dc_dst_addr << std::endl;
    out << "Sender port : " << v.dc_snd_port << std::endl;
    out << "Receiver Port : " << v.dc_rcv_port << std::endl;
}
