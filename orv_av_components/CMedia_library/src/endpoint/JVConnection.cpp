// The media session object: construction, life cycle, the tunnel start with
// the connection-type probe, the status text, properties, the recorder and
// the external packets.
#include "JVConnection.h"

#include "AudioCodec.h"
#include "AudioDSP.h"
#include "ORV_ByteOrder.h"
#include "CAudioSender.h"
#include "CNetworkSocket.h"
#include "CTunnel.h"
#include "CVideoReceiverLight.h"
#include "CVideoSender.h"
#include "JVAudioThreads.h"
#include "JVVideoThreads.h"
#include "MJPEGDecoder.h"
#include "TunnelEventsBridge.h"
#include "VideoDecoder.h"
#include "VideoEncoder.h"

#include <cstring>
#include <list>

namespace {

// Long enough for the last field the probe sets, the two port bytes at offsets 20 and 21.
constexpr unsigned kProbeLength = 23;
constexpr unsigned kProbeAnswerCapacity = 256;
constexpr unsigned char kProbeKind = 3;

// True for an answer from the property grammar's point of view: a text that
// holds its item separator cannot be written back as one item.
bool isPlainValue(const std::string& text) { return text.find('?') == std::string::npos; }

} // namespace

// The base class is built before the members, so Messages() can already be used here to make the
// bridge.
CORV_JVConnection::CORV_JVConnection() : m_tunnelBridge(std::make_unique<CORV_TunnelEventsBridge>(Messages())) {}

// The derived object's part is already gone when this runs, so virtual calls made from DeInit end
// in this class, while all members declared here still exist.
CORV_JVConnection::~CORV_JVConnection() { DeInit(); }

// Only the pointer is stored. The bridge gets it at the next Init that sets up a tunnel, while
// queryProxy reads it at each query and so sees a new record at once.
void CORV_JVConnection::SetITunnelEvents(IORV_TunnelEvents2* events) { m_tunnelEvents = events; }

std::shared_ptr<CORV_Tunnel> CORV_JVConnection::GetTunnel()
{
    // The lock covers only the copy. The caller's copy keeps the tunnel object alive even when
    // StopTunnel removes it from the session in the meantime.
    CORV_AutoLock lock(&m_tunnelLock);
    return m_tunnel;
}

void CORV_JVConnection::reportException(const ORV_BaseException& e)
{
    Messages().PutErrorMessage(ORV_FormatSessionError(e));
}

void CORV_JVConnection::reportException(const std::exception_ptr& error)
{
    // Throwing again is how the type is recovered: an ORV_BaseException gets its formatted report,
    // everything else one fixed text. The pointer must not be null, which std::rethrow_exception
    // does not allow.
    try {
        std::rethrow_exception(error);
    } catch (const ORV_BaseException& e) {
        reportException(e);
    } catch (...) {
        Messages().PutErrorMessage(kORV_UnknownSessionError);
    }
}

std::shared_ptr<IORV_SocketStackFactory>
CORV_JVConnection::socketStackFactory(const std::shared_ptr<CORV_Tunnel>& tunnel)
{
    if (tunnel)
        return tunnel->GetSocketStackFactoryInstance();
    return Configuration().GetValues().socket_stack_factory;
}

// ------------------------------------------------------------------ Init

bool CORV_JVConnection::Init()
{
    // Held for the whole start, so two calls cannot both find no tunnel and build one each. With
    // mode "auto" that can last about 10 seconds with the default waits: 3000 ms for UDP and 3500
    // ms for each of two TCP connections. StopTunnel waits that long too.
    CORV_AutoLock session(&m_sessionLock);
    if (!Configuration().GetValues().enable_tunnel || GetTunnel())
        return true;
    // Declared outside the try block so that the failure path can still stop a tunnel that never
    // reached m_tunnel.
    std::shared_ptr<CORV_Tunnel> tunnel;
    try {
        // Checked before the probe, so a missing key is reported without waiting for the network.
        refuseCryptoWithoutKey(Configuration().GetValues());
        bool fromProbe = false;
        const std::string mode = resolveConnectionMode(fromProbe);
        // Copied only after the mode is known: the probe may have taken seconds, and the steps
        // below should all work from one later set of values.
        const ORV_ConfigValues v = Configuration().GetValues();

        tunnel = std::make_shared<CORV_Tunnel>();
        m_tunnelBridge->SetRecord(m_tunnelEvents);
        tunnel->SetListener(m_tunnelBridge.get());
        tunnel->SetInternalDestinationAddress(v.t_internal_dest_addr.c_str());
        tunnel->AddExternalPortList(std::list<unsigned short>(v.external_ports.begin(), v.external_ports.end()));

        // Every mode text other than "tcp" and "proxy" takes the UDP branch.
        if (mode == "tcp" || mode == "proxy")
            setUpTcpTunnel(*tunnel, v, mode == "proxy", fromProbe);
        else
            setUpUdpTunnel(*tunnel, v, fromProbe && mode == "udp");
        // The keys go in before Start, so that the tunnel does not begin to run without them.
        applyCryptoContext(*tunnel, v);
        {
            // From here on GetTunnel hands the tunnel to other threads, even before Start has
            // returned. A failure after this point must therefore take it out again.
            CORV_AutoLock lock(&m_tunnelLock);
            m_tunnel = tunnel;
        }
        if (tunnel->Start())
            Messages().PutLogMessage("Starting Tunnel.", 1);
        return true;
    } catch (...) {
        reportException(std::current_exception());
    }
    // Emptying m_tunnel lets a later Init try again instead of taking the failed tunnel for an
    // existing one.
    std::shared_ptr<CORV_Tunnel> failed;
    {
        CORV_AutoLock lock(&m_tunnelLock);
        failed = std::move(m_tunnel);
    }
    if (failed)
        failed->Stop();
    // When the failure came before m_tunnel was set, only this local pointer holds the tunnel.
    // When it came later, both pointers name the same object and Stop is called on it twice, so
    // Stop has to bear a second call.
    if (tunnel)
        tunnel->Stop();
    return false;
}

std::string CORV_JVConnection::resolveConnectionMode(bool& fromProbe)
{
    std::string mode = Configuration().GetPropertyAsString("t_connection_mode");
    fromProbe = false;
    // A configured mode is returned unchecked, with fromProbe false.
    if (mode != "auto")
        return mode;
    mode = GetTunnelConnectionMode();
    fromProbe = true;
    // The result replaces "auto" in the configuration. After a probe that found "tcp", the next
    // Init reads "tcp" and does not probe again until "auto" is set anew.
    Configuration().SetProperties(("t_connection_mode=" + mode).c_str());
    if (mode == "unknown")
        ORV_THROW(exc_CORV_JVConnection, "Defining connection type.", -2);
    return mode;
}

void CORV_JVConnection::setUpTcpTunnel(CORV_Tunnel& tunnel, const ORV_ConfigValues& v, bool proxy,
                                       bool fromProbe)
{
    // Needed for a direct TCP tunnel and for one through a proxy alike, so it is checked before
    // either is set up.
    if (v.t_local_address.empty())
        ORV_THROW(exc_CORV_JVConnection, "Getting local IP address.", -1);
    std::string line = "Tunnel configuration dst_addr:" + v.t_tcp_server_addr +
                       ", dst_port:" + std::to_string(v.t_tcp_server_port);
    ORV_TunnelConfig config;
    config.cryptoType = static_cast<unsigned>(v.t_crypto_type);
    config.sourceTag = v.t_source_tag;
    config.destinationAddress = v.t_tcp_server_addr;
    config.destinationPort = v.t_tcp_server_port;
    if (proxy) {
        Messages().PutLogMessage("Tunnel mode : PROXY", 1);
        // Logged before the host is asked, so this shows the configured proxy, perhaps an empty
        // address and port 0, and not the host's answer. User and password are left out of the
        // line.
        line += ", proxy_addr:" + v.t_tcp_proxy_addr + ", proxy_port:" + std::to_string(v.t_tcp_proxy_port);
        if (!proxySettings(v, config.proxyHost, config.proxyPort, config.proxyUser, config.proxyPassword)) {
            // The same failure gets two texts, so that the report tells a proxy mode chosen by the
            // probe from one that was configured.
            if (fromProbe)
                ORV_THROW(exc_CORV_JVConnection, "Automatic connection mode failure.", -2);
            ORV_THROW(exc_CORV_JVConnection, "Getting proxy configuration.", -2);
        }
    } else {
        Messages().PutLogMessage("Tunnel mode : TCP", 1);
    }
    Messages().PutLogMessage(line, 1);
    tunnel.SetTCPTunnel(config, true);
}

void CORV_JVConnection::setUpUdpTunnel(CORV_Tunnel& tunnel, const ORV_ConfigValues& v, bool probeChoseUdp)
{
    // Only the low 16 bits are used: 70000 becomes 4464. The log line below still shows the
    // configured number.
    const unsigned short destinationPort = static_cast<unsigned short>(v.t_dest_port & 0xFFFF);
    Messages().PutLogMessage("Tunnel mode : UDP", 1);
    Messages().PutLogMessage("Tunnel configuration dst_addr:" + v.t_dest_addr +
                                 ", dst_port:" + std::to_string(v.t_dest_port) + ", snd_nic:" + v.t_snd_nic +
                                 ", rcv_addr:" + v.t_rcv_addr + ", rcv_nic:" + v.t_rcv_nic,
                             1);
    // An interface is chosen only for a multicast destination with a configured one. Otherwise the
    // tunnel keeps its own setting.
    if (CORV_NetworkSocket::IsMulticastAddress(v.t_dest_addr.c_str()) && !v.t_snd_nic.empty()) {
        tunnel.SetMulticastSenderNIC(v.t_snd_nic.c_str());
        tunnel.SetMulticastLoop(v.multicast_loop ? 1 : 0);
    }
    // Tested apart from the sending side, since either address can be multicast alone. That is why
    // the loop setting is made in both branches.
    if (CORV_NetworkSocket::IsMulticastAddress(v.t_rcv_addr.c_str()) && !v.t_rcv_nic.empty()) {
        tunnel.SetMulticastReceiverNIC(v.t_rcv_nic.c_str());
        tunnel.SetMulticastLoop(v.multicast_loop ? 1 : 0);
    }
    // True only when the probe itself got a UDP answer; a configured "udp" leaves it false.
    tunnel.m_connect = probeChoseUdp;
    ORV_TunnelConfig config;
    config.cryptoType = static_cast<unsigned>(v.t_crypto_type);
    config.sourceTag = v.t_source_tag;
    config.destinationAddress = v.t_dest_addr;
    config.destinationPort = destinationPort;
    config.multicastSendInterface = v.t_snd_nic;
    config.receiveAddress = v.t_rcv_addr;
    config.receiveInterface = v.t_rcv_nic;
    config.receivePort = v.t_local_port;
    tunnel.SetTunnel(config);
}

// An encrypting tunnel without a session key would send nothing but
// keep-alives (every media packet refused) while the receivers saw no loss:
// the start fails instead, saying why.
void CORV_JVConnection::refuseCryptoWithoutKey(const ORV_ConfigValues& v)
{
    // Both lengths must be non-zero, because applyCryptoContext passes on nothing when either is
    // 0. A key of 16 bytes with a salt of 0 is refused here; other crypto types start without a
    // key.
    if (static_cast<unsigned>(v.t_crypto_type) == CORV_TunnelCrypto::kCryptoAesGcmHmac &&
        (v.master_key_length == 0 || v.master_salt_length == 0))
        ORV_THROW(exc_CORV_JVConnection, "Tunnel security exception, no session key for crypto type 8.", -2);
}

void CORV_JVConnection::applyCryptoContext(CORV_Tunnel& tunnel, const ORV_ConfigValues& v)
{
    // An incomplete key leaves the tunnel's keys as they are. This matters for SetProperties,
    // which calls here with a tunnel that may already be running.
    if (v.master_key_length == 0 || v.master_salt_length == 0)
        return;
    tunnel.SetCryptoSessionKeys(static_cast<unsigned>(v.key_identifier), v.master_key, v.master_key_length,
                                v.master_salt, v.master_salt_length,
                                static_cast<unsigned>(v.key_derivation_rate));
}

bool CORV_JVConnection::queryProxy(std::string& address, uint16_t& port, std::string& user, std::string& password)
{
    IORV_TunnelEvents2* record = m_tunnelEvents;
    // Pointer and function are each read once into a local, so the test for null and the call use
    // the same value even if the host changes its record in between.
    ORV_ProxyQueryFunction query = record ? record->OnProxyQuery.load() : nullptr;
    return query && query(&address, &port, &user, &password);
}

bool CORV_JVConnection::proxySettings(const ORV_ConfigValues& v, std::string& address, uint16_t& port,
                                      std::string& user, std::string& password)
{
    // The outputs start as the configured values, so the host's query is handed whatever part of
    // them is known.
    address = v.t_tcp_proxy_addr;
    port = v.t_tcp_proxy_port;
    user = v.t_tcp_proxy_usr;
    password = v.t_tcp_proxy_pwd;
    // Address and port together are enough to skip the query; user and password may be empty.
    if (!address.empty() && port != 0) {
        // Settings that the query filled in before: its password goes with them.
        if (m_queriedProxy.valid && password.empty() && m_queriedProxy.address == address &&
            m_queriedProxy.port == port && m_queriedProxy.user == user)
            password = m_queriedProxy.password;
        return true;
    }
    if (!queryProxy(address, port, user, password))
        return false;
    // Kept for the next start: it then finds address, port and user in the configuration with an
    // empty password, matches them above and takes the password from here. Changing any of the
    // three ends the match.
    m_queriedProxy = {true, address, port, user, password};
    // Address, port and user become visible settings; the password never
    // leaves the session. An answer that the property grammar cannot carry
    // is used for this start only.
    if (isPlainValue(address) && isPlainValue(user))
        Configuration().SetProperties(("t_tcp_proxy_addr=" + address + "?t_tcp_proxy_port=" +
                                       std::to_string(port) + "?t_tcp_proxy_usr=" + user)
                                          .c_str());
    return true;
}

bool CORV_JVConnection::GetProxySettings()
{
    // Asks the host but throws the answer away: neither the configuration nor m_queriedProxy
    // changes. The result only says whether an answer was given.
    const ORV_ConfigValues v = Configuration().GetValues();
    std::string address = v.t_tcp_proxy_addr;
    uint16_t port = v.t_tcp_proxy_port;
    std::string user = v.t_tcp_proxy_usr;
    std::string password = v.t_tcp_proxy_pwd;
    return queryProxy(address, port, user, password);
}

// ----------------------------------------------------------------- probe

std::string CORV_JVConnection::GetTunnelConnectionMode()
{
    // The ways are tried in a fixed order, UDP, TCP, then proxy, and the first that works is the
    // answer. A socket that cannot be created ends the probe with "unknown" at once, without
    // trying the next way.
    const ORV_ConfigValues v = Configuration().GetValues();
    const unsigned short destinationPort = static_cast<unsigned short>(v.t_dest_port & 0xFFFF);

    // UDP: the relay echoes a probe whose second byte is 3.
    {
        // Bytes not set below go out as zero. The source tag fills bytes 4 to 11, lowest byte
        // first, and the port bytes 20 and 21, highest first: port 5000 is sent as 0x13, 0x88.
        unsigned char probe[kProbeLength] = {};
        probe[1] = kProbeKind;
        orv::bytes::StoreLE64(probe + 4, v.t_source_tag);
        orv::bytes::StoreBE16(probe + 20, destinationPort);
        CORV_NetworkSocket udp;
        // A colon occurs in a numeric IPv6 address but not in a dotted IPv4 one.
        const bool ipv6 = v.t_dest_addr.find(':') != std::string::npos;
        if (!udp.CreateSocket(ipv6))
            return "unknown";
        // UDP may lose a datagram, so three are sent 10 ms apart. One answer is enough, and no
        // pause follows the last.
        for (int i = 0; i < 3; ++i) {
            udp.SendTo(v.t_dest_addr.c_str(), destinationPort, probe, kProbeLength);
            if (i < 2)
                CORV_Time::Sleep(10);
        }
        unsigned char answer[kProbeAnswerCapacity];
        std::string from;
        unsigned short fromPort = 0;
        // Only one datagram is read. A timeout, an error, an answer shorter than two bytes or one
        // of another kind all lead on to the TCP test.
        const int n = udp.ReceiveFrom(from, fromPort, answer, sizeof(answer), m_probeAnswerMs);
        if (n >= 2 && answer[1] == kProbeKind)
            return "udp";
    }

    // TCP: the relay's server accepts a connection.
    {
        CORV_NetworkSocket tcp;
        if (!tcp.CreateTCPSocket(v.t_tcp_server_addr.c_str()))
            return "unknown";
        if (tcp.Connect(v.t_tcp_server_addr.c_str(), v.t_tcp_server_port, m_probeConnectMs) ==
            CORV_NetworkSocket::kOk)
            return "tcp";
    }

    // Proxy: only its reachability is tested.
    std::string address = v.t_tcp_proxy_addr;
    uint16_t port = v.t_tcp_proxy_port;
    // An answer from the host serves this test only and is not stored, so setting up the tunnel
    // afterwards asks the host once more.
    if (address.empty() || port == 0) {
        std::string user = v.t_tcp_proxy_usr;
        std::string password = v.t_tcp_proxy_pwd;
        if (!queryProxy(address, port, user, password))
            return "unknown";
    }
    CORV_NetworkSocket proxy;
    if (!proxy.CreateTCPSocket(address.c_str()))
        return "unknown";
    return proxy.Connect(address.c_str(), port, m_probeConnectMs) == CORV_NetworkSocket::kOk ? "proxy" : "unknown";
}

// ---------------------------------------------------------------- DeInit

void CORV_JVConnection::DeInit()
{
    if (auto tunnel = GetTunnel())
        tunnel->StopRecording();
    // Receivers and senders stop before the tunnel, whose socket stacks they may be using.
    for (unsigned c = 0; c < kChannels; ++c)
        StopJoviraAudioReceiver(c);
    StopJoviraAudioSender();
    for (unsigned c = 0; c < kChannels; ++c)
        StopJoviraVideoReceiver(c);
    StopJoviraVideoSender();
    StopJoviraVideoReceiverLight();
    StopTunnel();
    {
        // The engine object's receiver snapshots read it under this lock.
        CORV_AutoLock lock(&m_videoReceiversLock);
        m_snapshot.reset();
    }
    m_audioProcessor.reset();
    m_movieVoiceDetector.reset();
}

void CORV_JVConnection::StopTunnel()
{
    CORV_AutoLock session(&m_sessionLock);
    std::shared_ptr<CORV_Tunnel> tunnel;
    {
        // The pointer is moved out under the short lock and Stop runs after it is released, so
        // GetTunnel callers get an empty pointer at once instead of waiting for the stop.
        CORV_AutoLock lock(&m_tunnelLock);
        tunnel = std::move(m_tunnel);
    }
    if (tunnel) {
        tunnel->Stop();
        tunnel.reset();
        Messages().PutLogMessage("Stopping Tunnel.", 1);
    }
}

// ---------------------------------------------------------------- status

void CORV_JVConnection::GetStatus(std::stringstream& out)
{
    // Each lock is released before the next is taken, which keeps the rule of never holding two of
    // them. The numbers may therefore come from slightly different moments.
    int activeAudio = 0;
    {
        CORV_AutoLock lock(&m_audioReceiversLock);
        for (auto& r : m_audioReceivers)
            activeAudio += r && r->IsRunning();
    }
    int activeVideo = 0;
    {
        CORV_AutoLock lock(&m_videoReceiversLock);
        for (auto& r : m_videoReceivers)
            activeVideo += r && r->IsRunning();
    }
    bool audioSender = false;
    {
        CORV_AutoLock lock(&m_audioSenderLock);
        // "OK" for a sender means that its thread object exists; receivers are counted only while
        // they are running.
        audioSender = m_audioSenderThread != nullptr;
    }
    bool videoSender = false;
    {
        CORV_AutoLock lock(&m_videoSenderLock);
        videoSender = m_videoSenderThread != nullptr;
    }
    const int channels = Configuration().GetPropertyAsInt("conference_channels");
    out << std::endl;
    out << "__Jovira connection__" << std::endl;
    out << "Audio sender : " << (audioSender ? "OK" : "NO") << std::endl;
    out << "Video sender : " << (videoSender ? "OK" : "NO") << std::endl;
    out << "Audio receivers : max " << channels << ", active " << activeAudio << std::endl;
    out << "Video receivers : max " << channels << ", active " << activeVideo << std::endl;
    if (auto tunnel = GetTunnel())
        tunnel->GetStatus(out);
    else
        out << "Tunnel : NO " << std::endl;
}

// ------------------------------------------------------------ properties

int CORV_JVConnection::SetProperties(const char* text)
{
    const int result = Configuration().SetProperties(text);
    // These four results ask for something to be applied right away and become 0 for the caller;
    // any other result is passed through.
    switch (result) {
    case CORV_Configuration::kCryptoContextSet:
        // Without a tunnel nothing is lost: the keys are in the configuration and the next Init
        // applies them.
        if (auto tunnel = GetTunnel())
            applyCryptoContext(*tunnel, Configuration().GetValues());
        return 0;
    case CORV_Configuration::kAudioLoopSet: {
        const ORV_ConfigValues v = Configuration().GetValues();
        // The setting counts channels from 1, the receivers from 0: 1 becomes 0 and 20 becomes 19.
        // A setting of 0 wraps to the largest unsigned number, which is no valid channel.
        SetAudioTunnelLoopback(static_cast<unsigned>(v.receiver_loop_channel - 1), v.audio_loop);
        return 0;
    }
    case CORV_Configuration::kVideoLoopSet: {
        const ORV_ConfigValues v = Configuration().GetValues();
        SetVideoTunnelLoopback(static_cast<unsigned>(v.receiver_loop_channel - 1), v.video_loop);
        return 0;
    }
    case CORV_Configuration::kRlVideoLoopSet: {
        const ORV_ConfigValues v = Configuration().GetValues();
        SetReceiverLightVideoTunnelLoopback(static_cast<unsigned>(v.rl_loop_channel - 1), v.rl_video_loop);
        return 0;
    }
    default:
        return result;
    }
}

int CORV_JVConnection::GetPropertyAsInt(const char* key)
{
    // The sound level is a live value held by the session, so it is answered before the
    // configuration is asked. A null key skips the comparison, as strcmp must not get one.
    if (key && std::strcmp(key, "audio_codec_sound_level") == 0)
        return m_soundLevel.load();
    return Configuration().GetPropertyAsInt(key);
}

// ------------------------------------------------- recorder and packets

int CORV_JVConnection::SetSessionFileName(const char* name)
{
    // Returns 0 when the tunnel took the name, -1 when it refused it and -2 without a tunnel.
    auto tunnel = GetTunnel();
    if (!tunnel)
        return -2;
    if (tunnel->SetFilename(name))
        return 0;
    // The test for null is needed because a std::string cannot be built from a null pointer.
    Messages().PutErrorMessage(std::string("Error when opening file for writing : ") + (name ? name : ""));
    return -1;
}

bool CORV_JVConnection::StartSessionRecorder()
{
    auto tunnel = GetTunnel();
    if (!tunnel)
        return false;
    if (tunnel->StartRecording())
        return true;
    Messages().PutErrorMessage("Error starting SessionRecorder.");
    return false;
}

bool CORV_JVConnection::StopSessionRecorder()
{
    auto tunnel = GetTunnel();
    // False without a tunnel as well as when the tunnel refuses; unlike a failed start, neither is
    // reported.
    return tunnel && tunnel->StopRecording();
}

int CORV_JVConnection::SendExternalPacket(const unsigned char* data, int length, int port)
{
    auto tunnel = GetTunnel();
    if (!tunnel)
        return -2;
    // The port is cut to 16 bits here, whereas SaveExternalPacket passes it on as a full int.
    return tunnel->SendExternalPacket(data, length, static_cast<unsigned short>(port)) ? 1 : 0;
}

int CORV_JVConnection::SaveExternalPacket(const unsigned char* data, int length, int port)
{
    auto tunnel = GetTunnel();
    if (!tunnel)
        return -2;
    tunnel->SaveExternalPacket(data, length, port);
    // 0 says only that there was a tunnel to hand the packet to, not that it was written.
    return 0;
}
