/*
 * Pins down how the configuration object parses property strings, answers its getters and reports
 * its state. A string of key=value items joined by "?" goes into SetProperties, which walks it
 * from left to right and returns 0, -1 or, for a few keys, a positive code that ends the walk
 * early. Results are then read back through the typed getters, through the GetValues snapshot
 * where no getter answers, and through GetLastError for the refusal text. One table of keys drives
 * the broad checks; smaller case tables cover the keys with rules of their own. Most cases start
 * from a fresh object, since settings and errors stay in it between calls.
 */
#include "ORV_Configuration.h"

#include "AllocationHook.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// None means that the three typed getters all give their fallback answer. Indexed keys do so too
// for the bare name and answer only when a channel number follows, as in "r_local_port 1".
enum class Getter { None, Int, Float, Text, Indexed };

// Every key: its code, which getter answers it and what it answers at the
// defaults, and its maximum with the refusal text's prefix where one applies.
struct KeyCase {
    const char* key;
    // Codes are not unique: ss_image_vflip and sr_image_vflip share 112.
    unsigned code;
    Getter getter;
    // Null for None and Indexed keys, so it may be read only after the getter kind has been
    // checked.
    const char* byDefault; // the getter's answer (int and float in decimal)
    // Zero means that the shared maximum test skips the key, not that the key is unlimited:
    // rl_channels and r_local_port have limits that are checked separately below.
    long long maximum = 0;
    // The text up to the opening bracket; the test appends the maximum and the refused number.
    const char* refusal = nullptr;
};

// Codes run from 1 to 132 without 44, which makes 131 codes; the shared 112 brings the table to
// 132 rows. A new key needs a row here and new totals in the coverage test.
const KeyCase kKeys[] = {
    {"jv_version", 1, Getter::Text, "12.0.0.9"},
    {"conference_channels", 2, Getter::Int, "2", 20, "Setting conference channels, maximum value("},
    {"conference_audio_channels", 3, Getter::Int, "1", 8, "Setting conference audio channels, maximum value("},
    {"conference_base_port", 4, Getter::Int, "60000", 65535, "Setting conference base port, maximum value("},
    {"enable_tunnel", 5, Getter::None, nullptr},
    {"audio_codec_idx", 6, Getter::Int, "5"},
    {"audio_bitrate", 7, Getter::Int, "32"},
    {"audio_codec_sound_level", 8, Getter::Int, "0"},
    {"video_codec_idx", 9, Getter::Int, "2"},
    {"video_codec_rc", 10, Getter::None, nullptr},
    {"video_bitrate", 11, Getter::Int, "350"},
    {"video_k_interval", 12, Getter::Int, "4"},
    {"video_quality", 13, Getter::Int, "4"},
    {"video_decoder_hardware", 14, Getter::Int, "0"},
    {"video_encoder_hardware", 15, Getter::Int, "0"},
    {"audio_render", 16, Getter::Int, "0"},
    {"video_render", 17, Getter::Int, "0"},
    {"speaker_idx", 18, Getter::Int, "0"},
    {"speaker_gain", 19, Getter::Float, "1"},
    {"speaker_volume", 20, Getter::Float, "0.5"},
    {"mic_idx", 21, Getter::Int, "0"},
    {"mic_gain", 22, Getter::Float, "1"},
    {"mic_volume", 23, Getter::Float, "0.5"},
    {"camera_idx", 24, Getter::Int, "0"},
    {"enable_aec", 25, Getter::Int, "0"},
    {"aec_rec_index", 26, Getter::None, nullptr},
    {"enable_vcontrol_aec", 27, Getter::None, nullptr},
    {"enable_fec", 28, Getter::None, nullptr},
    {"multicast_loop", 29, Getter::None, nullptr},
    {"t_connection_mode", 30, Getter::Text, "auto"},
    {"t_local_address", 31, Getter::None, nullptr},
    {"t_local_port", 32, Getter::None, nullptr, 65535, "Setting tunnel local port, maximum value("},
    {"t_dest_addr", 33, Getter::None, nullptr},
    {"t_dest_port", 34, Getter::None, nullptr, 65535, "Setting tunnel destination port, maximum value("},
    {"t_rcv_addr", 35, Getter::None, nullptr},
    {"t_snd_nic", 36, Getter::None, nullptr},
    {"t_rcv_nic", 37, Getter::None, nullptr},
    {"t_source_tag", 38, Getter::None, nullptr},
    {"t_crypto_context", 39, Getter::None, nullptr},
    {"t_crypto_key", 40, Getter::None, nullptr},
    {"t_crypto_type", 41, Getter::None, nullptr},
    {"t_stack_instance", 42, Getter::None, nullptr},
    {"t_filename", 43, Getter::None, nullptr},
    {"t_internal_dest_addr", 45, Getter::None, nullptr},
    {"t_tcp_server_addr", 46, Getter::Text, ""},
    {"t_tcp_server_port", 47, Getter::Int, "443", 65535, "Setting TCP tunnel server port, maximum value("},
    {"t_tcp_proxy_addr", 48, Getter::None, nullptr},
    {"t_tcp_proxy_port", 49, Getter::Int, "0", 65535, "Setting TCP tunnel proxy port, maximum value("},
    {"t_tcp_proxy_usr", 50, Getter::Text, ""},
    {"t_tcp_proxy_pwd", 51, Getter::Text, ""},
    {"t_tcp_proxy_dom", 52, Getter::Text, ""},
    {"t_add_ext_port", 53, Getter::None, nullptr, 65535, "Setting tunnel external port, maximum value("},
    {"t_rem_ext_port", 54, Getter::None, nullptr},
    {"r_image_width", 55, Getter::Int, "352", 7680, "Setting receiver image width, maximum value("},
    {"r_image_height", 56, Getter::Int, "288", 4320, "Setting receiver image height, maximum value("},
    {"r_image_fps", 57, Getter::Int, "20"},
    {"r_image_fourcc", 58, Getter::Int, "20"},
    {"r_source_address", 59, Getter::None, nullptr},
    {"r_local_address", 60, Getter::None, nullptr},
    {"r_local_port", 61, Getter::Indexed, nullptr},
    {"r_receive_audio", 62, Getter::Int, "1"},
    {"r_receive_video", 63, Getter::Int, "1"},
    {"r_draw_logo", 64, Getter::Int, "0"},
    {"r_bg_color", 65, Getter::Int, "1"},
    {"r_sync_kframe", 66, Getter::None, nullptr},
    {"r_audio_buffer_len", 67, Getter::None, nullptr},
    {"r_video_buffer_len", 68, Getter::None, nullptr},
    {"r_reordering_buffer_len", 69, Getter::None, nullptr},
    {"r_pplevel", 70, Getter::Int, "3"},
    {"r_receive_audio_loop", 71, Getter::None, nullptr},
    {"r_receive_video_loop", 72, Getter::None, nullptr},
    {"s_image_fourcc", 73, Getter::Int, "4"},
    {"s_image_width", 74, Getter::Int, "352", 7680, "Setting sender image width, maximum value("},
    {"s_image_height", 75, Getter::Int, "288", 4320, "Setting sender image height, maximum value("},
    {"s_image_fps", 76, Getter::Int, "20"},
    {"s_k_interval", 77, Getter::Int, "80"},
    {"s_bitrate", 78, Getter::Int, "350"},
    {"s_local_address", 79, Getter::None, nullptr},
    {"s_local_port", 80, Getter::None, nullptr},
    {"s_dest_address", 81, Getter::None, nullptr},
    {"s_dest_port", 82, Getter::None, nullptr, 65535, "Setting sender destination port, maximum value("},
    {"s_send_audio", 83, Getter::Int, "1"},
    {"s_send_video", 84, Getter::Int, "1"},
    {"s_throughput", 85, Getter::None, nullptr},
    {"s_strict_bitrate", 86, Getter::None, nullptr},
    {"s_audio_pck_size", 87, Getter::None, nullptr},
    {"s_video_pck_size", 88, Getter::None, nullptr},
    {"s_audio_aec_denoise", 89, Getter::Int, "1"},
    {"s_audio_rnn_denoise", 90, Getter::Int, "0"},
    {"s_audio_spx_denoise", 91, Getter::Int, "-25"},
    {"rl_channels", 92, Getter::Int, "20"},
    {"rl_image_period", 93, Getter::Int, "30"},
    {"rl_image_width", 94, Getter::Int, "176", 7680, "Setting receiver light image width, maximum value("},
    {"rl_image_height", 95, Getter::Int, "144", 4320, "Setting receiver light image height, maximum value("},
    {"rl_image_fourcc", 96, Getter::Int, "20"},
    {"rl_local_port", 97, Getter::Indexed, nullptr},
    {"rl_video_loop", 98, Getter::None, nullptr},
    {"ss_codec", 99, Getter::Int, "5"},
    {"ss_color_mode", 100, Getter::Int, "4"},
    {"ss_quality", 101, Getter::Int, "90"},
    {"ss_k_interval", 102, Getter::None, nullptr},
    {"ss_dest_port", 103, Getter::Int, "60004", 65535, "Setting screen sender destination port, maximum value("},
    {"ss_local_port", 104, Getter::Int, "60004", 65535, "Setting screen sender local port, maximum value("},
    {"ss_width", 105, Getter::Int, "800", 7680, "Setting screen sender image width, maximum value("},
    {"ss_height", 106, Getter::Int, "600", 4320, "Setting screen sender image height, maximum value("},
    {"ss_bitrate", 107, Getter::Int, "250"},
    {"ss_fps", 108, Getter::Int, "20"},
    {"sr_fps", 109, Getter::Int, "20"},
    {"ss_hwnd", 110, Getter::Int, "0"},
    {"sr_image_fourcc", 111, Getter::Int, "20"},
    {"ss_image_vflip", 112, Getter::Int, "0"},
    {"sr_image_vflip", 112, Getter::Int, "0"},
    {"sr_palette_cc", 113, Getter::Int, "0"},
    {"ss_rc_dest_addr", 114, Getter::None, nullptr},
    {"ss_rc_local_addr", 115, Getter::None, nullptr},
    {"ss_rc_base_port", 116, Getter::None, nullptr, 65535, "Setting remote control base port, maximum value("},
    {"ss_scale_factor", 117, Getter::None, nullptr},
    {"ss_enable_t_sender", 118, Getter::None, nullptr},
    {"ss_t_sender_buffer_size", 119, Getter::None, nullptr},
    {"dc_file_path", 120, Getter::None, nullptr},
    {"dc_user_id", 121, Getter::Int, "0"},
    {"dc_bitrate", 122, Getter::Int, "250"},
    {"dc_dst_addr", 123, Getter::None, nullptr},
    {"dc_snd_port", 124, Getter::Int, "4242", 65535, "Setting datacast sender port, maximum value("},
    {"dc_rcv_port", 125, Getter::Int, "4243", 65535, "Setting datacast receiver port, maximum value("},
    {"sp_file_path", 126, Getter::None, nullptr},
    {"sp_enable_loop", 127, Getter::None, nullptr},
    {"ms_file_path", 128, Getter::None, nullptr},
    {"ms_enable_loop", 129, Getter::None, nullptr},
    {"ms_enable_sender", 130, Getter::Int, "0"},
    {"sshot_width", 131, Getter::Int, "352", 7680, "Setting snapshot image width, maximum value("},
    {"sshot_height", 132, Getter::Int, "288", 4320, "Setting snapshot image height, maximum value("},
};

std::string FloatText(float f)
{
    std::ostringstream out;
    // Default stream formatting drops trailing zeros, so 1.0f becomes "1" and 0.5f becomes "0.5",
    // the form used in the table.
    out << f;
    return out.str();
}

// Checks the result of one call and hands back the error text, so that a caller can compare both
// in a single line. The check is not fatal: the text is returned even when the result was wrong.
std::string Set(CORV_Configuration& config, const std::string& item, int expected)
{
    EXPECT_EQ(config.SetProperties(item.c_str()), expected) << item;
    return config.GetLastError();
}

} // namespace

TEST(CORV_Configuration, TableCoversEveryKeyWithItsCodeAndGetterAnswer)
{
    // Comparing both sizes with the same number catches a key that was added to the code but not
    // to this table. The checks are fatal, as the loop would prove little with an incomplete
    // table.
    ASSERT_EQ(std::size(kKeys), 132u);
    ASSERT_EQ(ORV_ConfigKeys().size(), 132u);
    CORV_Configuration config;
    std::set<unsigned> codes;
    for (const auto& c : kKeys) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(config.getCommand(c.key), c.code);
        codes.insert(c.code);
        // Each key goes through all three getters, because a getter of the wrong kind must give
        // its fallback: -1, -1.0f or an empty string. For conference_channels that means 2, -1.0f
        // and "".
        const int asInt = config.GetPropertyAsInt(c.key);
        const float asFloat = config.GetPropertyAsFloat(c.key);
        const std::string asText = config.GetPropertyAsString(c.key);
        // The conditional keeps std::stoi away from the null default of keys without a getter;
        // building a string from null is undefined behaviour.
        EXPECT_EQ(asInt, c.getter == Getter::Int ? std::stoi(c.byDefault) : -1);
        EXPECT_EQ(asFloat, c.getter == Getter::Float ? std::stof(c.byDefault) : -1.0f);
        if (c.getter == Getter::Float) {
            EXPECT_EQ(FloatText(asFloat), c.byDefault);
        }
        // Text keys whose default is empty, such as t_tcp_server_addr, look the same here as keys
        // without a text getter.
        EXPECT_EQ(asText, c.getter == Getter::Text ? c.byDefault : "");
    }
    // The set folds the two vflip keys into one entry, hence one fewer than the number of keys.
    EXPECT_EQ(codes.size(), 131u);
    EXPECT_EQ(codes.count(44), 0u) << "code 44 has no key";
    // Code 0 stands for an unknown key, so no real key may use it.
    EXPECT_EQ(config.getCommand("Conference_Channels"), 0u) << "keys are case-sensitive";
}

TEST(CORV_Configuration, EveryMaximumIsAcceptedAndOneMoreIsRefusedWithItsText)
{
    for (const auto& c : kKeys) {
        if (c.maximum == 0)
            continue;
        SCOPED_TRACE(c.key);
        // A fresh object for each key keeps one key's setting from affecting the next, which
        // matters for the base port because other ports are derived from it.
        CORV_Configuration config;
        const std::string key = c.key;
        Set(config, key + "=" + std::to_string(c.maximum), 0);
        // Keys without an integer getter are judged by result and error text alone.
        if (c.getter == Getter::Int) {
            EXPECT_EQ(config.GetPropertyAsInt(c.key), c.maximum);
        }
        const std::string over = std::to_string(c.maximum + 1);
        // For conference_channels, 21 must give "Setting conference channels, maximum value(20)
        // exceeded : 21". The two blanks after the bracket are part of the text.
        EXPECT_EQ(Set(config, key + "=" + over, -1),
                  std::string(c.refusal) + std::to_string(c.maximum) + ")  exceeded : " + over);
        if (c.getter == Getter::Int) {
            EXPECT_EQ(config.GetPropertyAsInt(c.key), c.maximum) << "a refused value is not stored";
        }
        // The limits work upwards only: a negative number returns 0 even for ports and image
        // sizes.
        Set(config, key + "=-3", 0); // no lower bound
    }
}

TEST(CORV_Configuration, NumbersPast32BitsAreRefusedNotWrappedOrClamped)
{
    CORV_Configuration config;
    // 4294967298 is 2^32 + 2. Cut to 32 bits it would become 2 and pass the limit of 20, and
    // clamped it would appear as another number in the text. Since 2 is also the default, the
    // result and the message carry the proof here, not the value read back.
    EXPECT_EQ(Set(config, "conference_channels=4294967298", -1),
              "Setting conference channels, maximum value(20)  exceeded : 4294967298");
    EXPECT_EQ(config.GetPropertyAsInt("conference_channels"), 2);
}

// Two outcomes are kept apart: a refused key gives -1 and an error that quotes the value rather
// than the key, while an ignored key gives 0 and leaves the error empty. Having a getter does not
// make a key settable, as audio_codec_sound_level shows.
TEST(CORV_Configuration, RefusedAndIgnoredKeys)
{
    struct Case {
        const char* item;
        int result;
        const char* lastError;
    } cases[] = {
        {"jv_version=13", -1, "Invalid property: 13"},
        {"audio_codec_sound_level=4", -1, "Invalid property: 4"},
        {"aec_rec_index=1", -1, "Invalid property: 1"},
        {"enable_vcontrol_aec=1", -1, "Invalid property: 1"},
        {"t_stack_instance=1", -1, "Invalid property: 1"},
        {"s_local_address=1.2.3.4", -1, "Invalid property: 1.2.3.4"},
        {"s_local_port=5", -1, "Invalid property: 5"},
        {"unknown_key=7", -1, "Invalid property: 7"},
        {"video_codec_rc=3", 0, ""},
        {"t_filename=x", 0, ""},
    };
    for (const auto& c : cases) {
        CORV_Configuration config;
        EXPECT_EQ(Set(config, c.item, c.result), c.lastError) << c.item;
    }
}

// A refusal does not mean that nothing changed. A codec id that is refused is still stored, either
// as given (audio 1, video 5) or replaced by a null id: audio 9 and -1 become 7, video -2 becomes
// 13. Channel counts and ports, by contrast, keep their earlier value when refused.
TEST(CORV_Configuration, ChannelAndCodecRules)
{
    // Several rows read back a different key from the one they set, to show what is shared. The
    // key-frame interval is linked in both directions, but the bitrate in one: video_bitrate=500
    // changes s_bitrate, while s_bitrate=500 leaves video_bitrate at 350. The last rows cover -1,
    // which becomes 0 or 1 for a switch depending on the key, and 65535 for ss_dest_port, as in 16
    // unsigned bits.
    struct Case {
        const char* item;
        int result;
        const char* key;     // read back with the integer getter
        int readBack;
        // An empty text can go with -1: refused codec ids and "r_local_port=3", which lacks the
        // port number, leave no message.
        const char* lastError;
    } cases[] = {
        {"rl_channels=0", 0, "rl_channels", 0, ""},
        {"rl_channels=20", 0, "rl_channels", 20, ""},
        {"rl_channels=21", -1, "rl_channels", 20, "Setting receiver light channels, maximum value exceeded: 21"},
        {"rl_channels=-1", -1, "rl_channels", 20, "Setting receiver light channels, maximum value exceeded: -1"},
        {"audio_codec_idx=2", 0, "audio_codec_idx", 2, ""},
        {"audio_codec_idx=6", 0, "audio_codec_idx", 6, ""},
        {"audio_codec_idx=9", -1, "audio_codec_idx", 7, ""},
        {"audio_codec_idx=1", -1, "audio_codec_idx", 1, ""},
        {"audio_codec_idx=-1", -1, "audio_codec_idx", 7, ""},
        {"video_codec_idx=0", 0, "video_codec_idx", 0, ""},
        {"video_codec_idx=12", 0, "video_codec_idx", 12, ""},
        {"video_codec_idx=5", -1, "video_codec_idx", 5, ""},
        {"video_codec_idx=13", -1, "video_codec_idx", 13, ""},
        {"video_codec_idx=-2", -1, "video_codec_idx", 13, ""},
        {"r_local_port=3 61000", 0, "r_local_port 3", 61000, ""},
        {"r_local_port=1 0", 0, "r_local_port 1", 0, ""},
        {"r_local_port=20 65535", 0, "r_local_port 20", 65535, ""},
        {"r_local_port=21 61000", -1, "r_local_port 20", 60200,
         "Setting local ports, maximum value exceeded or invalid value: 21 61000"},
        {"r_local_port=0 61000", -1, "r_local_port 1", 60010,
         "Setting local ports, maximum value exceeded or invalid value: 0 61000"},
        {"r_local_port=3 65536", -1, "r_local_port 3", 60030,
         "Setting local ports, maximum value exceeded or invalid value: 3 65536"},
        {"r_local_port=3", -1, "r_local_port 3", 60030, ""},
        {"rl_local_port=20 65535", 0, "rl_local_port 20", 65535, ""},
        {"rl_local_port=21 5", -1, "rl_local_port 1", 60030,
         "Setting receiver light channels, maximum value exceeded or invalid value: 21 5"},
        {"rl_local_port=2 -1", -1, "rl_local_port 2", 60040,
         "Setting receiver light channels, maximum value exceeded or invalid value: 2 -1"},
        {"rl_local_port=2 65536", -1, "rl_local_port 2", 60040,
         "Setting receiver light local port, maximum value(65535)  exceeded : 65536"},
        {"video_k_interval=6", 0, "s_k_interval", 6, ""},
        {"s_k_interval=9", 0, "video_k_interval", 9, ""},
        {"s_bitrate=500", 0, "video_bitrate", 350, ""},
        {"video_bitrate=500", 0, "s_bitrate", 500, ""},
        {"ss_image_vflip=1", 0, "sr_image_vflip", 1, ""},
        {"sr_image_vflip=1", 0, "ss_image_vflip", 1, ""},
        {"video_decoder_hardware=-1", 0, "video_decoder_hardware", 0, ""},
        {"r_draw_logo=-1", 0, "r_draw_logo", 1, ""},
        {"ss_dest_port=-1", 0, "ss_dest_port", 65535, ""},
    };
    for (const auto& c : cases) {
        CORV_Configuration config;
        EXPECT_EQ(Set(config, c.item, c.result), c.lastError) << c.item;
        // Where the channel itself was refused, the key names a valid neighbour, which must still
        // have its default: after "r_local_port=21 61000" channel 20 answers 60200.
        EXPECT_EQ(config.GetPropertyAsInt(c.key), c.readBack) << c.item;
    }
}

// These items carry a channel and a switch, and SetProperties returns their code at once instead
// of 0. A caller therefore has to treat a positive result as an accepted item with the rest of the
// string unread.
TEST(CORV_Configuration, LoopItemsReturnAtOnceWithTheirCode)
{
    struct Case {
        const char* key;
        int code;
        const char* refusal;
    } cases[] = {
        {"r_receive_audio_loop", 71, "Setting audio loop, maximum value exceeded or invalid value: "},
        {"r_receive_video_loop", 72, "Setting video, maximum value exceeded or invalid value: "},
        {"rl_video_loop", 98, "Setting receiver light video loop, maximum value exceeded or invalid value: "},
    };
    for (const auto& c : cases) {
        CORV_Configuration config;
        const std::string key = c.key;
        // Channel 20 is the highest accepted; 21 and 0 are refused further down. The second item
        // would set r_bg_color to 9 if the walk went on.
        EXPECT_EQ(config.SetProperties((key + "=20 1?r_bg_color=9").c_str()), c.code);
        EXPECT_EQ(config.GetPropertyAsInt("r_bg_color"), 1) << "items behind a loop item wait";
        const ORV_ConfigValues v = config.GetValues();
        // The light receiver has a loop channel field of its own, while the audio and video loop
        // keys both write receiver_loop_channel.
        if (c.code == 98) {
            EXPECT_TRUE(v.rl_loop_channel == 20 && v.rl_video_loop);
        } else {
            EXPECT_EQ(v.receiver_loop_channel, 20);
        }
        // The refusal quotes the whole value, channel and switch together, whichever of the two
        // was out of range.
        EXPECT_EQ(Set(config, key + "=21 1", -1), std::string(c.refusal) + "21 1");
        EXPECT_EQ(Set(config, key + "=1 -1", -1), std::string(c.refusal) + "1 -1");
        EXPECT_EQ(Set(config, key + "=0 1", -1), std::string(c.refusal) + "0 1");
    }
}

TEST(CORV_Configuration, WalkStopsAtTheFirstRefusalOrAtAnItemWithoutEquals)
{
    CORV_Configuration config;
    // There is no rollback: rl_channels was applied before foo was refused and stays 5, while the
    // width behind foo keeps its default of 176.
    EXPECT_EQ(Set(config, "rl_channels=5?foo=1?rl_image_width=200", -1), "Invalid property: 1");
    EXPECT_EQ(config.GetPropertyAsInt("rl_channels"), 5);
    EXPECT_EQ(config.GetPropertyAsInt("rl_image_width"), 176);
    CORV_Configuration other;
    // An item without "=" also ends the walk, but the result is 0, so success does not prove that
    // the whole string was applied.
    EXPECT_EQ(other.SetProperties("rl_channels=5?junk?rl_image_width=200"), 0);
    EXPECT_EQ(other.GetPropertyAsInt("rl_image_width"), 176);
    EXPECT_EQ(other.SetProperties(nullptr), -1);
}

// Live streams, and so the recordings of them, must use the base port that the
// conference names: the session tool finds channel k at base + 10 * (k + 1).
TEST(CORV_Configuration, MediaPortsFollowTheConferenceBasePort)
{
    CORV_Configuration config;
    // These two ports are set before the base port changes, which marks them as the host's choice;
    // later changes of the base must leave them alone.
    ASSERT_EQ(config.SetProperties("r_local_port=2 61000?ss_local_port=7000"), 0);
    const struct {
        const char* item;
        // Receiver n gets base + 10 * n and light receiver n gets base + 20 + 10 * n, so base 5000
        // gives 5010 and 5200 for receivers 1 and 20, and 5030 and 5220 for the light ones. The
        // sender uses base + 20 and the screen ports base + 4.
        int r1, r2, r20, rl1, rl20, sender, screenDest, screenLocal;
    } steps[] = {
        {"conference_base_port=5000", 5010, 61000, 5200, 5030, 5220, 5020, 5004, 7000},
        {"conference_base_port=60000", 60010, 61000, 60200, 60030, 60220, 60020, 60004, 7000},
        {"conference_base_port=65536", 60010, 61000, 60200, 60030, 60220, 60020, 60004, 7000},
    };
    // The steps share one object on purpose: the second has to move the derived ports back, and
    // the third, refused for exceeding 65535, has to leave the ports of the second in place.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.item);
        // The result is not checked because the last step is meant to fail; the ports below show
        // the effect.
        config.SetProperties(s.item);
        EXPECT_EQ(config.GetPropertyAsInt("r_local_port 1"), s.r1);
        EXPECT_EQ(config.GetPropertyAsInt("r_local_port 2"), s.r2) << "set by the host";
        EXPECT_EQ(config.GetPropertyAsInt("r_local_port 20"), s.r20);
        EXPECT_EQ(config.GetPropertyAsInt("rl_local_port 1"), s.rl1);
        EXPECT_EQ(config.GetPropertyAsInt("rl_local_port 20"), s.rl20);
        // s_dest_port has no getter, hence the snapshot.
        EXPECT_EQ(config.GetValues().s_dest_port, s.sender);
        EXPECT_EQ(config.GetPropertyAsInt("ss_dest_port"), s.screenDest);
        EXPECT_EQ(config.GetPropertyAsInt("ss_local_port"), s.screenLocal) << "set by the host";
    }
}

TEST(CORV_Configuration, ExternalPortListKeepsEachPortOnce)
{
    CORV_Configuration config;
    // Adding 5000 twice is no error: the repeat returns success and leaves one entry. The ports
    // keep the order in which they were added.
    EXPECT_EQ(config.SetProperties("t_add_ext_port=5000?t_add_ext_port=5000?t_add_ext_port=6000"), 0);
    EXPECT_EQ(config.GetValues().external_ports, (std::vector<uint16_t>{5000, 6000}));
    EXPECT_EQ(config.SetProperties("t_rem_ext_port=5000"), 0);
    EXPECT_EQ(config.GetValues().external_ports, (std::vector<uint16_t>{6000}));
}

// The value consists of four words: identifier, key, salt and derivation rate. As with the loop
// items, success returns the key's code, 39, and not 0.
TEST(CORV_Configuration, CryptoContextReadsKeyAndSaltAsHexPairs)
{
    CORV_Configuration config;
    EXPECT_EQ(config.SetProperties("t_crypto_context=7 a1B2c 00ff 24"), 39);
    ORV_ConfigValues v = config.GetValues();
    EXPECT_EQ(v.key_identifier, 7);
    EXPECT_EQ(v.key_derivation_rate, 24);
    // An odd number of characters is allowed: "a1B2c" splits into a1, B2 and c, giving the bytes
    // A1 B2 0C, yet the stored length is 5 and not 3. Code that needs the byte count must not take
    // this length for it.
    EXPECT_EQ(v.master_key_length, 5) << "lengths count hexadecimal characters";
    EXPECT_EQ(v.master_salt_length, 4);
    EXPECT_EQ(v.master_key[0], 0xA1);
    EXPECT_EQ(v.master_key[1], 0xB2);
    EXPECT_EQ(v.master_key[2], 0x0C);
    EXPECT_EQ(v.master_salt[1], 0xFF);

    // The cases cover, in turn, a missing fourth word, a key that is too long, a key that is not
    // hexadecimal, and the same two faults in the salt. The last one is accepted, because a pair
    // is judged by whether reading can start at its first character.
    struct Case {
        std::string value;
        int result;
        const char* lastError;
    } cases[] = {
        {"1 aa bb", -1, "Setting tunnel context, error reading master kies"},
        {"1 " + std::string(130, 'a') + " bb 2", -1, "Setting tunnel context, error reading master key"},
        {"1 zz bb 2", -1, "Setting tunnel context, error reading master key"},
        {"1 aa " + std::string(129, 'b') + " 2", -1, "Setting tunnel context, error reading master salt key"},
        {"1 aa -b 2", -1, "Setting tunnel context, error reading master salt key"},
        {"1 aa b- 2", 39, ""}, // a piece that begins with a digit reads up to it
    };
    for (const auto& c : cases) {
        CORV_Configuration fresh;
        EXPECT_EQ(fresh.SetProperties(("t_crypto_context=" + c.value).c_str()), c.result) << c.value;
        EXPECT_EQ(fresh.GetLastError(), c.lastError) << c.value;
    }
    // The identifier and the length are written before the key is checked, so after a refusal the
    // snapshot can hold a length of 130 with no matching key. Check the result before using these
    // fields.
    CORV_Configuration longKey;
    longKey.SetProperties(("t_crypto_context=3 " + std::string(130, 'a') + " bb 2").c_str());
    EXPECT_EQ(longKey.GetValues().key_identifier, 3) << "stored before the refusal";
    EXPECT_EQ(longKey.GetValues().master_key_length, 130);
}

TEST(CORV_Configuration, HexToAsciiReadsLowerCasePairsOnly)
{
    // The filler shows which bytes were written: nine characters make four pairs, so the fifth
    // byte must still be 0xEE. Unlike the crypto context above, this function takes an upper-case
    // digit as 0, which turns "B2" into 0x02.
    unsigned char out[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    CORV_Configuration::HexToAscii("a10fB2x9c", 9, out);
    const unsigned char expected[5] = {0xA1, 0x0F, 0x02, 0x09, 0xEE}; // "B" and "x" count as 0; "c" has no pair
    EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
}

// The name is split at single blanks. A leading blank or a double one yields an empty word and the
// answer -1, while one trailing blank is tolerated. A number after a key that takes none is
// ignored, so "rl_channels 5" answers 20.
TEST(CORV_Configuration, IndexedNamesNeedExactlyTwoWords)
{
    CORV_Configuration config;
    struct Case {
        const char* name;
        int answer;
    } cases[] = {
        {"r_local_port 1", 60010}, {"r_local_port 20", 60200}, {"r_local_port 0", -1},
        {"r_local_port 21", -1},   {"r_local_port", -1},       {"rl_local_port 1", 60030},
        {"rl_local_port 20", 60220}, {"rl_channels 5", 20},   {" r_local_port 1", -1},
        {"r_local_port  1", -1},   {"r_local_port 1 ", 60010},
    };
    for (const auto& c : cases)
        EXPECT_EQ(config.GetPropertyAsInt(c.name), c.answer) << '"' << c.name << '"';
    // An indexed name is answered by the integer getter; the text getter gives its empty fallback.
    EXPECT_EQ(config.GetPropertyAsString("r_local_port 1"), "");
}

// Render threads read settings for every picture they deliver: a plain name,
// however long, is read without touching the heap.
TEST(CORV_Configuration, PlainNamesAreReadWithoutAllocating)
{
    CORV_Configuration config;
    // The default is 0, so reading 1 proves that the stored setting is being read.
    ASSERT_EQ(config.SetProperties("ms_enable_sender=1"), 0);
    // conference_audio_channels has 25 characters, more than common std::string implementations
    // hold without the heap, so a lookup that copied the name into a string would be counted. The
    // unknown key checks that a miss does not allocate either.
    const struct {
        const char* name;
        int answer;
    } cases[] = {
        {"ms_enable_sender", 1}, {"conference_audio_channels", 1}, {"t_tcp_proxy_port", 0}, {"no_such_key_at_all", -1},
    };
    for (const auto& c : cases) {
        int answer = 0;
        orv::test::countedAllocations = 0;
        {
            // The inner block ends the counter's life before the checks run, so that what the test
            // framework allocates itself is not counted. The answer is declared outside to outlive
            // the block.
            const orv::test::AllocationCount count;
            answer = config.GetPropertyAsInt(c.name);
        }
        EXPECT_EQ(answer, c.answer) << c.name;
        EXPECT_EQ(orv::test::countedAllocations.load(), 0) << c.name;
    }
}

// The report is compared as one string, so wording, blanks and line order all matter, including
// the blank after the last port in a list. Values are partly translated: video codec 2 prints as
// ORV3 and the light image period of 30 as 3sec, while the screen codec stays the number 5. Two
// conference channels give two local ports; the light list has twenty.
TEST(CORV_Configuration, StatusReportAtTheDefaults)
{
    CORV_Configuration config;
    std::stringstream out;
    config.GetStatus(out);
    const std::string expected =
        "\n"
        "__Jovira configuration__\n"
        "Base port : 60000\n"
        "Tunnel : Disabled\n"
        "FEC : disabled\n"
        "Multicast loop : disabled\n"
        "\n"
        "__Video settings__\n"
        "Channels : 2\n"
        "Image size : 352x288\n"
        "fps : 20\n"
        "Codec : ORV3 350Kbps\n"
        "Codec quality: 4\n"
        "Decoder hw: no\n"
        "Encoder hw: no\n"
        "Kframe interval : 4sec\n"
        "Camera index : 0\n"
        "Renderer : 0\n"
        "\n"
        "__Audio settings__\n"
        "Channels : 1\n"
        "Codec : Opus 32Kbps\n"
        "Decode all : true\n"
        "Mic index : 0\n"
        "Sepaker index : 0\n"
        "Renderer : 0\n"
        "AEC type : 0\n"
        "\n"
        "__Sender settings__\n"
        "Video : enabled\n"
        "Audio : enabled\n"
        "Image size : 352x288\n"
        "fps : 20\n"
        "Strict bitrate : disabled\n"
        "Throughput : enabled\n"
        "Video packet size : 1024\n"
        "Audio packet size : 1024\n"
        "Destination address : 224.76.12.19\n"
        "Destination port : 60020\n"
        "Local address : 0.0.0.0\n"
        "Local port : 0\n"
        "AEC denoise : 1\n"
        "RNN denoise : 0\n"
        "SPX denoise : -25\n"
        "\n"
        "__Receiver settings__\n"
        "Video : enabled\n"
        "Audio : enabled\n"
        "pplevel : 3\n"
        "Audio buffer length : 4\n"
        "Video buffer length : 15\n"
        "Reordering buffer length : 10\n"
        "Source adddress : 224.76.12.19\n"
        "Local adddress : 0.0.0.0\n"
        "Local ports : 60010 60020 \n"
        "RL period : 3sec\n"
        "RL ports : 60030 60040 60050 60060 60070 60080 60090 60100 60110 60120 60130 60140 "
        "60150 60160 60170 60180 60190 60200 60210 60220 \n"
        "\n"
        "__ScreenSharing settings__\n"
        "Codec : 5 250Kbps\n"
        "K_interval : 3\n"
        "Mode : TrueColor\n"
        "Quality : 90%\n"
        "Destination port : 60004\n"
        "Local port : 60004\n"
        "Image size : 800x600\n"
        "Sender fps : 20\n"
        "Receiver fps : 20\n"
        "\n"
        "__DataCast settings__\n"
        "File : \n"
        "User ID : 0\n"
        "Bitrate : 250\n"
        "Destination address : \n"
        "Sender port : 4242\n"
        "Receiver Port : 4243\n";
    EXPECT_EQ(out.str(), expected);
}

TEST(CORV_Configuration, DefaultsThatNoGetterAnswers)
{
    CORV_Configuration config;
    // The tunnel details appear in the report only when the tunnel is enabled; at the defaults it
    // prints the single line "Tunnel : Disabled".
    ASSERT_EQ(config.SetProperties("enable_tunnel=1"), 0);
    std::stringstream out;
    config.GetStatus(out);
    // Searching for one unbroken block also proves that no other line stands between these, such
    // as a password between User and Domain.
    EXPECT_NE(out.str().find("Tunnel : Enabled\n"
                             "Mode : auto\n"
                             "Local address : 0.0.0.0\n"
                             "Local port : 60000\n"
                             "Destination address : 224.76.12.19\n"
                             "Destination port : 60000\n"
                             "Internal destination address : 127.42.42.42\n"
                             "TAG : 123\n"
                             "Crypto type : 0\n"
                             "Proxy\n"
                             "Address : \n"
                             "Port : 0\n"
                             "User : \n"
                             "Domain : \n"
                             "FEC : disabled\n"),
              std::string::npos)
        << out.str();
    // A new object is used so that the tunnel setting made above has no part in these defaults.
    const ORV_ConfigValues v = CORV_Configuration().GetValues();
    EXPECT_EQ(v.t_rcv_addr, "0.0.0.0");
    EXPECT_EQ(v.t_snd_nic, "0.0.0.0");
    EXPECT_EQ(v.t_rcv_nic, "0.0.0.0");
    EXPECT_EQ(v.t_tcp_server_addr, "");
    EXPECT_FALSE(v.r_sync_kframe);
    EXPECT_FALSE(v.s_strict_bitrate);
    EXPECT_FLOAT_EQ(v.ss_scale_factor, 1.0f);
    EXPECT_FALSE(v.ss_enable_t_sender);
    EXPECT_EQ(v.ss_t_sender_buffer_size, 10);
    EXPECT_EQ(v.ss_rc_base_port, 0);
    EXPECT_EQ(v.sp_file_path, "");
    EXPECT_FALSE(v.sp_enable_loop || v.ms_enable_loop || v.ms_enable_sender);
    EXPECT_TRUE(v.decode_all);
    EXPECT_EQ(v.sender_multicast_ttl, 10);
    EXPECT_EQ(v.sender_tos, 0);
    EXPECT_EQ(v.master_key_length + v.master_salt_length + v.key_identifier, 0);
    EXPECT_TRUE(v.external_ports.empty());
}

TEST(CORV_Configuration, StatusReportTunnelBlockFlagAndChannelWalks)
{
    CORV_Configuration config;
    // The refused codec comes last because a refusal ends the walk: the items before it are
    // applied, and id 13 itself is stored despite the -1, which the codec line below relies on.
    ASSERT_EQ(config.SetProperties("enable_tunnel=1?t_tcp_proxy_pwd=hunter2?t_crypto_key=phrase?"
                                   "s_image_fps=-2147483628?conference_channels=-5?"
                                   "video_codec_idx=13"),
              -1);
    std::stringstream out;
    config.GetStatus(out);
    const std::string report = out.str();
    EXPECT_NE(report.find("Tunnel : Enabled\nMode : auto\n"), std::string::npos);
    EXPECT_NE(report.find("TAG : 123\nCrypto type : 0\nProxy\n"), std::string::npos);
    EXPECT_EQ(report.find("hunter2"), std::string::npos) << "the proxy password is never printed";
    EXPECT_EQ(report.find("phrase"), std::string::npos);
    // The frame rate carries a flag in its top bit: -2147483628 is -2^31 + 20, so the report
    // prints 20 and names the flag separately.
    EXPECT_NE(report.find("fps : 20 + FLAG\n"), std::string::npos);
    // The count is printed as unsigned 32 bits: 2^32 - 5 = 4294967291. The port walk below must
    // still treat it as negative, or it would run far past the last channel.
    EXPECT_NE(report.find("Channels : 4294967291\n"), std::string::npos);
    EXPECT_NE(report.find("Local ports : \n"), std::string::npos) << "a negative count walks no port";
    EXPECT_NE(report.find("Codec : ORV_VC_NULL 350Kbps\n"), std::string::npos);
    EXPECT_EQ(config.GetPropertyAsString("t_tcp_proxy_pwd"), "hunter2") << "getters still answer";
}

TEST(CORV_Configuration, CopyTakesSettingsButNotTheLastError)
{
    CORV_Configuration source;
    // The second item exceeds the maximum of 20, so the source holds both an applied setting and
    // an error text when it is copied.
    source.SetProperties("rl_channels=3?conference_channels=99");
    CORV_Configuration copy;
    // Declaring first and assigning afterwards exercises the assignment operator; initialising in
    // one statement would call the copy constructor instead.
    copy = source;
    EXPECT_EQ(copy.GetPropertyAsInt("rl_channels"), 3);
    EXPECT_EQ(copy.GetLastError(), "");
}
