// The engine configuration: 132 keys described by one table (key, code,
// storage, default, getter class, limit and refusal text) and served by one
// setter, three getters and the status report.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ORV_Properties.h"

class IORV_SocketStackFactory;

// Every setting, named after its key. Media code reads these fields directly
// from a copy taken with CORV_Configuration::GetValues().
struct ORV_ConfigValues {
    static constexpr int kMaxChannels = 20;

    int conference_channels = 0;
    int conference_audio_channels = 0;
    uint16_t conference_base_port = 0;
    bool decode_all = true; // no key sets it
    int audio_codec_idx = 0;
    int audio_bitrate = 0;
    int audio_codec_sound_level = 0;
    int video_codec_idx = 0;
    int video_bitrate = 0;
    int video_k_interval = 0;
    int video_quality = 0;
    bool video_decoder_hardware = false;
    bool video_encoder_hardware = false;
    int audio_render = 0;
    int video_render = 0;
    int speaker_idx = 0;
    float speaker_gain = 0;
    float speaker_volume = 0;
    int mic_idx = 0;
    float mic_gain = 0;
    float mic_volume = 0;
    int camera_idx = 0;
    int enable_fec = 0;
    bool multicast_loop = false;
    int enable_aec = 0;
    std::shared_ptr<IORV_SocketStackFactory> socket_stack_factory; // no key sets it
    bool enable_tunnel = false;
    std::string t_connection_mode;
    std::string t_local_address;
    uint16_t t_local_port = 0;
    std::string t_dest_addr;
    int t_dest_port = 0; // holds a 16-bit port
    std::string t_rcv_addr;
    uint64_t t_source_tag = 0;
    std::string t_crypto_key;
    int t_crypto_type = 0;
    // Tunnel session key (t_crypto_context). The lengths count hexadecimal
    // characters of the text they were read from, not bytes.
    unsigned char master_key[64] = {};
    unsigned char master_salt[64] = {};
    int master_key_length = 0;
    int master_salt_length = 0;
    int key_identifier = 0;
    int key_derivation_rate = 0;
    std::string t_snd_nic;
    std::string t_rcv_nic;
    std::string t_internal_dest_addr;
    std::string t_tcp_server_addr;
    uint16_t t_tcp_server_port = 0;
    std::string t_tcp_proxy_addr;
    uint16_t t_tcp_proxy_port = 0;
    std::string t_tcp_proxy_usr;
    std::string t_tcp_proxy_pwd;
    std::string t_tcp_proxy_dom;
    std::vector<uint16_t> external_ports;
    int r_image_fourcc = 0;
    int r_image_width = 0;
    int r_image_height = 0;
    int r_image_fps = 0;
    std::string r_source_address;
    std::string r_local_address;
    uint16_t r_local_port[kMaxChannels] = {}; // entry i - 1 for channel i
    bool r_sync_kframe = false;
    int r_audio_buffer_len = 0;
    int r_video_buffer_len = 0;
    int r_reordering_buffer_len = 0;
    bool r_draw_logo = false;
    int r_bg_color = 0;
    bool r_receive_video = false;
    bool r_receive_audio = false;
    int r_pplevel = 0;
    int receiver_loop_channel = 0;
    bool video_loop = false;
    bool audio_loop = false;
    int s_image_fourcc = 0;
    int s_image_width = 0;
    int s_image_height = 0;
    int s_image_fps = 0;
    int s_k_interval = 0;
    int s_bitrate = 0;
    std::string s_dest_address;
    uint16_t s_dest_port = 0;
    std::string s_local_address;
    int s_local_port = 0;
    bool s_send_video = false;
    bool s_send_audio = false;
    int s_audio_pck_size = 0;
    int s_video_pck_size = 0;
    int sender_multicast_ttl = 10; // no key sets it
    int sender_tos = 0;            // no key sets it
    int s_throughput = 0;
    bool s_strict_bitrate = false;
    int s_audio_aec_denoise = 0;
    int s_audio_rnn_denoise = 0;
    int s_audio_spx_denoise = 0;
    int rl_channels = 0;
    int rl_image_period = 0;
    int rl_image_width = 0;
    int rl_image_height = 0;
    int rl_image_fourcc = 0;
    uint16_t rl_local_port[kMaxChannels] = {};
    int rl_loop_channel = 0;
    bool rl_video_loop = false;
    int ss_codec = 0;
    float ss_k_interval = 0;
    int ss_color_mode = 0;
    int ss_quality = 0;
    int ss_dest_port = 0;  // holds a 16-bit port
    int ss_local_port = 0; // holds a 16-bit port
    int ss_width = 0;
    int ss_height = 0;
    int ss_bitrate = 0;
    int ss_fps = 0;
    int sr_fps = 0;
    int ss_hwnd = 0;
    int sr_image_fourcc = 0;
    bool image_vflip = false; // ss_image_vflip and sr_image_vflip
    bool sr_palette_cc = false;
    float ss_scale_factor = 0;
    bool ss_enable_t_sender = false;
    int ss_t_sender_buffer_size = 0;
    std::string ss_rc_dest_addr;
    std::string ss_rc_local_addr;
    uint16_t ss_rc_base_port = 0;
    std::string dc_file_path;
    int dc_user_id = 0;
    int dc_bitrate = 0;
    std::string dc_dst_addr;
    uint16_t dc_snd_port = 0;
    uint16_t dc_rcv_port = 0;
    std::string sp_file_path;
    bool sp_enable_loop = false;
    std::string ms_file_path;
    bool ms_enable_loop = false;
    bool ms_enable_sender = false;
    int sshot_width = 0;
    int sshot_height = 0;

    // How many conference channels the per-channel walks cover: the count
    // kept within 0 to 20 whatever was stored.
    int ChannelWalk() const;
};

// How an item of a key is applied.
enum class ORV_SetRule {
    Store,        // stored as read (by the field's kind); a maximum may apply
    BasePort,     // as Store; the media ports still at their default follow it
    NonZeroFlag,  // true when the number is not 0
    PositiveFlag, // true when the number is greater than 0
    VideoBitrate, // also sets s_bitrate
    KInterval,    // sets video_k_interval and s_k_interval
    Ignore,       // accepted, nothing stored
    Refuse,       // "Invalid property: " + value
    RlChannels,
    AddExtPort,
    RemExtPort,
    SourceTag,
    AudioCodec,
    VideoCodec,
    LocalPort,
    RlLocalPort,
    AudioLoop,
    VideoLoop,
    RlVideoLoop,
    CryptoContext,
};

// Which typed getter answers a key.
enum class ORV_GetClass { None, Int, IntIndexed, Float, Text };

using ORV_ConfigField =
    std::variant<std::monostate, int ORV_ConfigValues::*, uint16_t ORV_ConfigValues::*,
                 bool ORV_ConfigValues::*, float ORV_ConfigValues::*,
                 std::string ORV_ConfigValues::*, uint64_t ORV_ConfigValues::*>;

struct ORV_ConfigKey {
    const char* key;
    unsigned code;
    ORV_SetRule rule;
    ORV_ConfigField field;
    const char* defaultValue; // null: no default of its own
    ORV_GetClass getter;
    long long maximum;        // 0: no maximum
    const char* refusal;      // prefix of the refusal text
    bool port16 = false;      // a 32-bit field that keeps a 16-bit port
};

// The 132 rows, in code order.
const std::vector<ORV_ConfigKey>& ORV_ConfigKeys();

class CORV_Configuration : public CORV_Properties {
public:
    static constexpr const char* kVersion = "12.0.0.9";

    // Special results of SetProperties that the session object acts on.
    static constexpr int kCryptoContextSet = 39;
    static constexpr int kAudioLoopSet = 71;
    static constexpr int kVideoLoopSet = 72;
    static constexpr int kRlVideoLoopSet = 98;

    CORV_Configuration();
    ~CORV_Configuration() override = default;
    // Copies the settings only: not the key table, the last error or the walk.
    CORV_Configuration& operator=(const CORV_Configuration& other);

    unsigned getCommand(const char* key) const;

    // 0, 39, 71, 72 or 98, or -1 at the first refused item (the items before
    // it stay applied). Serialised with the getters by the configuration's
    // own lock, never held across anything but the configuration.
    int SetProperties(const char* text) override;
    // Writes the sender's "s_k_interval" alone: the item of that key also
    // writes "video_k_interval", which the sender start reads back.
    void SetSenderKeyInterval(int frames);

    int GetPropertyAsInt(const char* name);
    std::string GetPropertyAsString(const char* name);
    float GetPropertyAsFloat(const char* name);
    void GetStatus(std::stringstream& out);

    std::string GetLastError();
    ORV_ConfigValues GetValues();
    void SetSocketStackFactory(std::shared_ptr<IORV_SocketStackFactory> factory);

    static void HexToAscii(const char* hex, int length, unsigned char* out);

    // Change count, for readers that keep a copy of the values (the media
    // paths that run every few milliseconds): it moves, under the lock, with
    // every call that may change a value, so a copy taken by GetValues after
    // reading it is at least that recent.
    uint64_t Generation() const { return m_generation.load(); }

private:
    int apply(const ORV_ConfigKey& row, std::string& value, bool& cryptoSet);
    int refuse(std::string text);
    int applyCryptoContext(std::string& value);

    mutable std::mutex m_lock;
    // Looked up by string_view too: render threads read settings per picture,
    // and a key past the short-string size would allocate a std::string.
    struct KeyHash {
        using is_transparent = void;
        size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    std::unordered_map<std::string, const ORV_ConfigKey*, KeyHash, std::equal_to<>> m_keys;
    std::string m_lastError;
    ORV_ConfigValues m_values;
    std::atomic<uint64_t> m_generation{0};
};
