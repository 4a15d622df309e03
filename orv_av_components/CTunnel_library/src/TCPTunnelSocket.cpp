#include "TCPTunnelSocket.h"

#include "ORV_ByteOrder.h"
#include "HttpProxy.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace orv::tunnel;
namespace proxy = orv::proxy;

namespace {

// Writes that make no progress for this many 200 ms waits mean a peer that
// no longer reads: the connection is treated as broken.
constexpr int kMaxStalledWrites = 25;

} // namespace

CORV_TCPTunnelSocket::CORV_TCPTunnelSocket(IORV_TunnelEvents* listener) : m_listener(listener) {}

CORV_TCPTunnelSocket::~CORV_TCPTunnelSocket()
{
    Stop();
}

bool CORV_TCPTunnelSocket::Run()
{
    m_abort = false;
    m_abortEvent.Reset();
    return CORV_MediaThread::Run();
}

bool CORV_TCPTunnelSocket::Stop()
{
    m_abort = true;
    m_abortEvent.Set();
    return CORV_MediaThread::Stop();
}

bool CORV_TCPTunnelSocket::pause(long long ms)
{
    return !m_abortEvent.Wait(ms) && !m_abort;
}

std::string CORV_TCPTunnelSocket::GetLastError()
{
    CORV_AutoLock guard(&m_errorLock);
    return m_lastError;
}

void CORV_TCPTunnelSocket::setLastError(const char* text)
{
    CORV_AutoLock guard(&m_errorLock);
    m_lastError = text ? text : "";
}

bool CORV_TCPTunnelSocket::SetProxy(const std::string& host, unsigned short port, const std::string& user,
                                    const std::string& password)
{
    m_proxyHost = host;
    m_proxyPort = port;
    m_proxyUser = user;
    m_proxyPassword = password;
    proxy::SplitDomainUser(m_proxyUser, m_proxyDomain);
    m_proxySelected = true;
    return true;
}

bool CORV_TCPTunnelSocket::Connect(const char* host, unsigned short port)
{
    if (IsRunning())
        return true;
    m_port = port;
    // Through a proxy the name goes out as given: the proxy resolves it.
    m_host = m_proxySelected ? std::string(host ? host : "") : CORV_NetworkSocket::ResolveIPAddress(host);
    Stop();
    return Run();
}

bool CORV_TCPTunnelSocket::newTCPSocket(const char* address)
{
    m_connected = false;
    {
        CORV_AutoLock guard(&m_receiveLock);
        m_received = 0;
        m_skip = 0;
    }
    m_pendingBytes.clear();
    if (!m_socket.CreateTCPSocket(address))
        return false;
    const unsigned receive = m_receiveBufferLen ? m_receiveBufferLen : kDefaultSocketBuffer;
    const unsigned send = m_sendBufferLen ? m_sendBufferLen : kDefaultSocketBuffer;
    return m_socket.SetReceiveBufferLen(receive) == 0 && m_socket.SetSendBufferLen(send) == 0;
}

bool CORV_TCPTunnelSocket::directAttempt()
{
    if (!newTCPSocket(m_host.c_str())) {
        setLastError(("TCPTunnel : Creating TCP socket : " + m_host + "\n").c_str());
        return false;
    }
    const int c = m_socket.Connect(m_host.c_str(), m_port, kConnectTimeoutMs);
    if (c != 0) {
        setLastError(("TCPTunnel : connect(" + m_host + ":" + std::to_string(m_port) + ") failed : " +
                      std::to_string(c) + "\n").c_str());
        return false;
    }
    return true;
}

int CORV_TCPTunnelSocket::MediaThread()
{
    const long long start = CORV_Time::GetTimestamp();
    bool connected = m_connected.load();
    if (!connected) {
        bool made = false;
        for (bool first = true; !made; first = false) {
            if (CORV_Time::GetTimestamp() - start >= kRunLimitMs || m_abort)
                break;
            if (!first && (!pause(kRetryDelayMs) || CORV_Time::GetTimestamp() - start >= kRunLimitMs))
                break;
            made = m_proxySelected ? proxyAttempt() : directAttempt();
        }
        if (made && m_preamble) {
            // The preamble precedes every frame, so the connection is marked
            // usable only once it is out.
            int sent = 0;
            while (sent == 0 && !m_abort)
                sent = m_socket.Send(&m_preamble, 1, kIoWaitMs);
            made = sent == 1;
        }
        if (made) {
            CORV_AutoLock guard(&m_receiveLock);
            const size_t n = std::min(m_pendingBytes.size(), size_t(kReceiveBufferSize));
            std::memcpy(m_receiveBuffer, m_pendingBytes.data(), n);
            m_received = unsigned(n);
            m_pendingBytes.clear();
            m_connected = true;
        } else if (m_preamble) {
            pause(kIoWaitMs);
        }
        connected = made;
    }
    if (m_listener) {
        if (connected)
            m_listener->OnConnect(m_host.c_str(), m_port);
        else
            m_listener->OnDisconnect(m_host.c_str(), m_socket.GetLastError());
    }
    return kStopWorker;
}

int CORV_TCPTunnelSocket::connectionLost()
{
    bool expected = true;
    if (!m_connected.compare_exchange_strong(expected, false))
        return 0;
    {
        CORV_AutoLock guard(&m_receiveLock);
        m_received = 0;
        m_skip = 0;
    }
    Stop();
    return Run() ? 1 : 0;
}

int CORV_TCPTunnelSocket::tunnelWrite(const unsigned char* data, unsigned int len)
{
    if (!m_connected) {
        CORV_Time::Sleep(kIoWaitMs);
        return 0;
    }
    unsigned int sent = 0;
    int stalled = 0;
    while (sent < len) {
        const int r = m_socket.Send(data + sent, len - sent, kIoWaitMs);
        if (r < 0 || (r == 0 && ++stalled >= kMaxStalledWrites))
            return connectionLost();
        if (r == 0 && !m_connected)
            return 0;
        if (r > 0) {
            stalled = 0;
            sent += unsigned(r);
        }
    }
    return int(len);
}

int CORV_TCPTunnelSocket::sendPacket(const char* data, int len)
{
    if (!data || len < 0)
        return 0;
    return tunnelWrite(reinterpret_cast<const unsigned char*>(data), unsigned(len));
}

int CORV_TCPTunnelSocket::Send(const unsigned char* data, unsigned int len, unsigned short port, bool keepAlive)
{
    if (len + kFrameOverhead > kBufferSize)
        return -5;
    unsigned int packetLen = 0;
    if (keepAlive) {
        packetLen = BuildKeepAlive(m_frame + 2, kBufferSize - 2, GetSourceTag(), data, len);
    } else {
        orv::bytes::StoreBE16(m_plain, port);
        if (data && len)
            std::memcpy(m_plain + kPortSize, data, len);
        else if (len)
            std::memset(m_plain + kPortSize, 0, len);
        const int sealed = SealDataPacket(m_plain, len + kPortSize, m_frame + 2, kBufferSize - 2, packetLen);
        if (sealed != 0)
            return sealed;
    }
    orv::bytes::StoreLE16(m_frame, uint16_t(packetLen));
    return tunnelWrite(m_frame, packetLen + 2);
}

int CORV_TCPTunnelSocket::Receive()
{
    if (!m_connected) {
        CORV_Time::Sleep(kIoWaitMs);
        return 0;
    }
    int n = 0;
    {
        CORV_AutoLock guard(&m_receiveLock);
        if (m_received < kReceiveBufferSize) {
            n = m_socket.Receive(m_receiveBuffer + m_received, kReceiveBufferSize - m_received, kIoWaitMs);
            if (n > 0 && m_skip) {
                // The tail of an oversized frame: thrown away as it arrives.
                const unsigned k = unsigned(std::min<unsigned long>(m_skip, unsigned(n)));
                std::memmove(m_receiveBuffer + m_received, m_receiveBuffer + m_received + k, size_t(n) - k);
                m_skip -= k;
                n -= int(k);
            }
            if (n >= 0) {
                m_received += unsigned(n);
                return int(m_received);
            }
        } else {
            // Every frame that fits is taken after each read and longer ones
            // are skipped, so a full buffer means a caller that stopped
            // taking frames. Rather than read the stream from a wrong place,
            // the connection is dropped and made anew.
            n = CORV_NetworkSocket::kConnectionFailure;
            if (m_listener)
                m_listener->OnError("TCPTunnel unspected buffer overflow", -2);
        }
    }
    if (n == CORV_NetworkSocket::kConnectionFailure)
        return connectionLost();
    return n;
}

bool CORV_TCPTunnelSocket::GetPacket(CORV_TunnelPacket& packet)
{
    for (;;) {
        unsigned int len = 0;
        {
            CORV_AutoLock guard(&m_receiveLock);
            if (m_received < 2)
                return false;
            len = orv::bytes::LoadLE16(m_receiveBuffer);
            if (len > kBufferSize) {
                const unsigned take = std::min(len + 2, m_received);
                std::memmove(m_receiveBuffer, m_receiveBuffer + take, m_received - take);
                m_received -= take;
                m_skip = len + 2 - take;
                ++m_oversizedFrames;
                continue;
            }
            if (len + 2 > m_received)
                return false;
            std::memcpy(m_scratch, m_receiveBuffer + 2, len);
            std::memmove(m_receiveBuffer, m_receiveBuffer + len + 2, m_received - len - 2);
            m_received -= len + 2;
        }
        if (len < kPlainHeaderSize || m_scratch[0] != kVersion || m_scratch[kOffType] > kTypeKeepAlive)
            continue;
        if (OpenPacket(m_scratch, len, packet) >= 0)
            return true;
    }
}

bool CORV_TCPTunnelSocket::getPacket(unsigned char* dst, unsigned int* len)
{
    CORV_AutoLock guard(&m_receiveLock);
    if (m_received < 2 || !len)
        return false;
    const unsigned frame = orv::bytes::LoadLE16(m_receiveBuffer);
    if (frame + 2 > m_received)
        return false;
    const bool fits = *len >= frame;
    if (fits) {
        if (dst)
            std::memcpy(dst, m_receiveBuffer + 2, frame);
        *len = frame;
    }
    std::memmove(m_receiveBuffer, m_receiveBuffer + frame + 2, m_received - frame - 2);
    m_received -= frame + 2;
    return fits;
}

// ---------------------------------------------------------------------------
// Proxy traversal

bool CORV_TCPTunnelSocket::writeRequest(const std::string& request)
{
    size_t sent = 0;
    int stalled = 0;
    while (sent < request.size()) {
        const int r = m_socket.Send(reinterpret_cast<const unsigned char*>(request.data()) + sent,
                                    unsigned(request.size() - sent), kIoWaitMs);
        if (r < 0 || (r == 0 && ++stalled >= kMaxStalledWrites) || m_abort)
            return false;
        sent += size_t(r > 0 ? r : 0);
    }
    return true;
}

bool CORV_TCPTunnelSocket::readProxyAnswer(std::string& answer, std::string& extra)
{
    answer.clear();
    extra.clear();
    std::vector<unsigned char> buf(kReceiveBufferSize);
    for (;;) {
        const int n = m_socket.Receive(buf.data(), unsigned(buf.size()), kProxyReadWaitMs);
        if (n <= 0 || m_abort)
            break;
        answer.append(reinterpret_cast<const char*>(buf.data()), size_t(n));
        const size_t head = proxy::HeadLength(answer);
        if (!head)
            continue;
        const int body = proxy::GetContentLength(answer.c_str(), int(head));
        const size_t whole = head + size_t(body > 0 ? body : 0);
        if (answer.size() >= whole) {
            extra = answer.substr(whole);
            answer.resize(whole);
            break;
        }
    }
    return !answer.empty();
}

bool CORV_TCPTunnelSocket::getProxyResponse(std::stringstream& response, std::string& code, std::string& reason)
{
    std::string answer;
    std::string extra;
    readProxyAnswer(answer, extra);
    response << answer;
    m_pendingBytes = extra;
    if (!proxy::ParseStatus(answer, code, reason))
        return false;
    return code == "200";
}

bool CORV_TCPTunnelSocket::negotiateAuthentication()
{
    if (writeRequest(proxy::BuildConnectRequest(m_host, m_port, proxy::RequestKind::First, {})))
        return true;
    setLastError("Proxy login : sendPacket() error");
    return false;
}

bool CORV_TCPTunnelSocket::basicAuthentication()
{
    const std::string authorization = m_proxyUser.empty() || m_proxyPassword.empty()
                                          ? std::string()
                                          : proxy::BasicAuthorization(m_proxyUser, m_proxyPassword);
    if (writeRequest(proxy::BuildConnectRequest(m_host, m_port, proxy::RequestKind::Authenticated, authorization)))
        return true;
    setLastError("Proxy login : sendPacket() error");
    return false;
}

bool CORV_TCPTunnelSocket::ntlmAuthentication(const char* user, const char* password, const char* domain)
{
    const std::string u = user ? user : "";
    const std::string p = password ? password : "";
    const std::string d = domain ? domain : "";
    if (!writeRequest(proxy::BuildConnectRequest(m_host, m_port, proxy::RequestKind::Authenticated,
                                                 proxy::NtlmNegotiate(u, d)))) {
        setLastError("Proxy NTLM login : sendPacket() error");
        return false;
    }
    std::stringstream challenge;
    std::string code;
    std::string reason;
    if (getProxyResponse(challenge, code, reason))
        return true;
    std::string token;
    const std::string text = challenge.str();
    if (!proxy::GetNtlmToken(text.c_str(), int(text.size()), token))
        return false;
    const std::string authenticate = proxy::NtlmAuthenticate(token, u, p);
    if (authenticate.empty())
        return false;
    if (!writeRequest(proxy::BuildConnectRequest(m_host, m_port, proxy::RequestKind::Authenticated, authenticate))) {
        setLastError("Proxy NTLM login : sendPacket(2) error");
        return false;
    }
    std::stringstream answer;
    return getProxyResponse(answer, code, reason);
}

bool CORV_TCPTunnelSocket::reconnectToProxy()
{
    if (!newTCPSocket(m_proxyHost.c_str())) {
        setLastError(("Proxy login : Creating TCP socket : " + m_proxyHost + "\n").c_str());
        return false;
    }
    const int c = m_socket.Connect(m_proxyHost.c_str(), m_proxyPort, kConnectTimeoutMs);
    if (c != 0) {
        setLastError(("Proxy login : connect(" + m_host + ":" + std::to_string(m_port) + ") failed : " +
                      std::to_string(c) + "\n").c_str());
        return false;
    }
    return true;
}

// One attempt through the proxy: a CONNECT without credentials and, when the
// proxy asks for them, NTLM (preferred, so no password leaves in the clear)
// or Basic on new connections. Every attempt of every run goes this way.
bool CORV_TCPTunnelSocket::proxyAttempt()
{
    if (!newTCPSocket(m_proxyHost.c_str())) {
        setLastError(("Proxy login : Creating TCP socket : " + m_proxyHost + "\n").c_str());
        return false;
    }
    const int c = m_socket.Connect(m_proxyHost.c_str(), m_proxyPort, kConnectTimeoutMs);
    if (c != 0) {
        setLastError(("Proxy login : connect() failed : " + std::to_string(c) + "\n").c_str());
        return false;
    }
    if (!negotiateAuthentication())
        return false;
    std::stringstream response;
    std::string code;
    std::string reason;
    if (getProxyResponse(response, code, reason))
        return true;
    if (code != "407") {
        setLastError(("Proxy login : invalid proxy response : " + code + " : " + m_proxyHost + "\n").c_str());
        return false;
    }
    const std::string text = response.str();
    const int schemes = proxy::GetAuthSchemes(text.c_str(), int(text.size()));
    std::string log = "Proxy Authentication failed : ";
    bool ok = false;
    if (schemes & proxy::kSchemeNtlm) {
        log += "NTLM.\n";
        if (!m_proxyUser.empty())
            ok = reconnectToProxy() && ntlmAuthentication(m_proxyUser.c_str(), m_proxyPassword.c_str(),
                                                          m_proxyDomain.empty() ? nullptr : m_proxyDomain.c_str());
        if (!ok && m_proxyUser.empty())
            ok = reconnectToProxy() && ntlmAuthentication(nullptr, nullptr, nullptr);
    }
    if (!ok && (schemes & proxy::kSchemeBasic)) {
        log += "Basic.\n";
        std::stringstream answer;
        ok = reconnectToProxy() && basicAuthentication() && getProxyResponse(answer, code, reason);
    }
    if (!(schemes & (proxy::kSchemeNtlm | proxy::kSchemeBasic))) {
        if (schemes & proxy::kSchemeNegotiate)
            log += "Negotiate scheme not supported.\n";
        else if (schemes & proxy::kSchemeKerberos)
            log += "Kerberos scheme not supported.\n";
        else
            log += "Authentication scheme not supported.\n";
    }
    if (ok)
        return true;
    log += GetLastError() + "\n";
    setLastError(log.c_str());
    return false;
}
