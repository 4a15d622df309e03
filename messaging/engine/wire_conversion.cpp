/*
 * Copies message records into conference model records and, for the SoCoEx layout, back again. The
 * argument's type picks the fromWire overload, which reads the record's properties, fills a fresh
 * model object and returns it by value. Most fields pass straight through; the exceptions are flag
 * words split into one bool per bit, two H.323 integers turned into bools, and a picture size that
 * may come from the constant table. No call leaves state behind, so the functions can be called in
 * any order. The chunks helper is independent of the conversions and only splits id lists.
 */
#include "wire_conversion.h"

#include <algorithm>
#include <array>
#include <utility>

#include "TMessageM2M_CONFIG_REPLY_4.h"
#include "msg_m2m_enter_element_4.h"
#include "msg_m2m_gw_templ_element.h"
#include "msg_m2m_socoex_req_layout.h"
#include "msg_m2m_suser_fep.h"
#include "msg_m2m_sync_user.h"

namespace orv::wire {

namespace {

// Width and height of each "VideoSize" code; code 23 is 1920x1072, not 1080.
constexpr std::array<std::pair<int, int>, 24> kVideoSizes{{
    {64, 48},   {96, 80},   {128, 96},  {176, 144}, {192, 144},  {320, 240},  {352, 288},  {384, 288},
    {448, 336}, {512, 384}, {576, 432}, {640, 480}, {704, 528},  {704, 576},  {768, 576},  {832, 624},
    {896, 672}, {960, 720}, {1024, 768}, {1088, 816}, {720, 576}, {1280, 720}, {1280, 960}, {1920, 1072},
}};

}  // namespace

Participant fromWire(const msg_m2m_enter_element_4& element)
{
    using namespace userflags;
    Participant p;
    p.identity.dbId = element.dbid();
    p.identity.user = element.user();
    p.identity.imageId = element.imageId();
    p.identity.companyRole = element.comprole();
    p.name = element.UserNameUNI();
    p.email = element.email();
    p.department = element.department();
    p.id = element.UserId();
    p.channel = element.UserIdx();
    p.role = element.UserRole();
    // UF_SR, UF_INT, UF_OAS and UF_OAR are also tested against the configuration reply's Uf, so
    // the two flag words share these masks, and changing one affects both conversions.
    const int flags = element.UserFlag();
    p.flagSpk = isSet(UF_SPK, flags);
    p.flagSr = isSet(UF_SR, flags);
    p.flagPsv = isSet(UF_PSV, flags);
    p.flagInt = isSet(UF_INT, flags);
    p.flagOas = isSet(UF_OAS, flags);
    p.flagOar = isSet(UF_OAR, flags);
    p.flagRost = isSet(UF_ROST, flags);
    p.flagDesk = isSet(UF_DESK, flags);
    p.clientType = element.client_type();
    p.h323Connected = element.h323_connected() != 0;
    p.h323RemoteParty = element.h323_remote_part();
    // Only the value 1 counts as a gateway link, while any non-zero h323_connected counts as
    // connected: a 2 in both fields gives connected true and link false.
    p.h323GatewayLink = element.h323gw_link() == 1;
    p.gatewayType = element.gwtype();
    p.watermark = element.watermark();
    p.h323Gid = element.h323_gid();
    p.clientIvcVersion = element.clientivcvers();
    return p;
}

Conference::PassiveParticipant fromWire(const msg_m2m_suser_fep& element)
{
    Conference::PassiveParticipant p;
    p.id = element.id();
    p.user = element.user();
    p.name = element.name();
    p.displayName = element.displayname();
    p.email = element.email();
    p.watermark = element.watermark();
    return p;
}

SyncUser fromWire(const msg_m2m_sync_user& element)
{
    SyncUser user;
    user.name = element.Name();
    user.id = element.Id();
    user.channel = element.Cchan();
    user.activeChannel = element.Achan();
    return user;
}

GatewayTemplate fromWire(const msg_m2m_gw_templ_element& element)
{
    GatewayTemplate gateway;
    gateway.type = element.GwType();
    gateway.baud = element.GwBaud();
    gateway.name = element.GwName();
    gateway.prefix = element.PfxName();
    return gateway;
}

SoCoExUser fromWire(const msg_m2m_socoex_req_layout& layout)
{
    SoCoExUser user;
    user.userId = layout.user_id();
    user.conferenceName = layout.conf_name();
    user.channel = layout.chan();
    return user;
}

// The inverse of the SoCoEx fromWire: the same three fields go back, so a field added to one
// direction must be added to the other to survive a round trip.
msg_m2m_socoex_req_layout toWire(const SoCoExUser& user)
{
    msg_m2m_socoex_req_layout layout;
    layout.user_id = user.userId;
    layout.conf_name = user.conferenceName;
    layout.chan = user.channel;
    return layout;
}

ServerConfig fromWire(const TMessageM2M_CONFIG_REPLY_4& reply)
{
    using namespace userflags;
    ServerConfig config;
    const int uf = reply.Uf();
    config.flagO2m = isSet(UF_O2M, uf);
    config.flagInt = isSet(UF_INT, uf);
    config.flagSr = isSet(UF_SR, uf);
    config.flagOas = isSet(UF_OAS, uf);
    config.flagOar = isSet(UF_OAR, uf);
    config.flagFrcpar = isSet(UF_FRCPAR, uf);
    config.flagAcons = isSet(UF_ACONS, uf);
    config.flagVdl = isSet(UF_VDL, uf);
    config.flagMr = isSet(UF_MR, uf);
    config.flagMs = isSet(UF_MS, uf);
    config.videoChannel = reply.VideoChannel();
    config.videoFps = reply.VideoFps();
    const int size_code = reply.VideoSize();
    // The cast lets one comparison reject both ends of the range: -1 becomes the largest unsigned
    // value and fails, as does 24, while 0 to 23 pass.
    const bool known = static_cast<unsigned>(size_code) < kVideoSizes.size();
    config.videoWidth = reply.video_size_x();
    // Width and height fall back separately, so with code 21 a reply carrying 800 and -1 gives
    // 800x720, and one carrying -1 twice gives 1280x720. With an unknown code the -1 stays in the
    // config, and users of the size must expect it.
    if (config.videoWidth == -1 && known)
        config.videoWidth = kVideoSizes[static_cast<unsigned>(size_code)].first;
    config.videoHeight = reply.video_size_y();
    if (config.videoHeight == -1 && known)
        config.videoHeight = kVideoSizes[static_cast<unsigned>(size_code)].second;
    config.videoPfp = reply.VideoPfp();
    config.audioMask = reply.audio_mask();
    config.audioBaudExtMode = reply.audio_baud_ext_mode();
    config.audioBaudExt = reply.audio_baud_ext();
    config.audioCodecName = reply.audio_codec_name();
    config.audioCodecConfig = reply.audio_codec_config();
    config.videoCodecName = reply.video_codec_name();
    config.videoCodecConfig = reply.video_codec_config();
    config.basePort = reply.BasePort();
    config.multicastSend = reply.MCastSend();
    config.multicastReceive = reply.MCastRecv();
    config.videoTtl = reply.IP_video_ttl();
    config.audioTtl = reply.IP_audio_ttl();
    config.videoTos = reply.IP_video_tos();
    config.audioTos = reply.IP_audio_tos();
    config.tunnel = reply.Tunnel();
    config.tunnelAlgorithm = reply.tunnel_alg();
    config.tunnelPin = reply.tunnel_pin();
    config.roomKind = reply.room_kind();
    // The key texts are handed on still enciphered, just as the reply carries them.
    config.mki = reply.mki();
    config.mk = reply.mk();
    config.ms = reply.ms();
    config.mkOld = reply.mk_old();
    config.msOld = reply.ms_old();
    config.kd = reply.kd();
    config.isStream = reply.isstream();
    config.streamUploadUrl = reply.stream_upurl();
    config.streamType = reply.stream_type();
    config.clientUdpControl = reply.cli_udpctrl();
    config.clientUdpControlPort = reply.cli_udpctrl_port();
    config.cmver = reply.cmver();
    return config;
}

std::vector<std::vector<int>> chunks(const std::vector<int>& ids, std::size_t n)
{
    // An n of 0 has to leave here, because the code below divides by n and steps by it. An empty
    // list would otherwise yield no piece at all.
    if (ids.empty() || n == 0)
        return {ids};
    std::vector<std::vector<int>> pieces;
    // Rounds the division up: 7 ids in pieces of 3 give (7 + 2) / 3 = 3 pieces.
    pieces.reserve((ids.size() + n - 1) / n);
    for (std::size_t start = 0; start < ids.size(); start += n) {
        // Taking the smaller of n and what remains keeps the end inside the list: with 7 ids and n
        // = 3, the last start is 6 and the end is 7, not 9.
        const std::size_t end = start + std::min(n, ids.size() - start);
        pieces.emplace_back(ids.begin() + static_cast<std::ptrdiff_t>(start),
                            ids.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return pieces;
}

}  // namespace orv::wire
