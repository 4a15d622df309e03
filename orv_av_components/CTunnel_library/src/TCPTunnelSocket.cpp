/*
 * Carries tunnel packets over one TCP stream: a worker run makes the connection and callers then
 * write and read frames on it. Connect starts the run, and MediaThread makes the attempts, sends
 * the preamble, hands bytes left over from the proxy to the frame reader and settles the state.
 * After that Send builds a frame and writes it whole, while Receive fills the reader and GetPacket
 * empties it. A broken stream leads both directions into connectionLost, where the state change
 * picks the one thread that starts the next run.
 */
#include "TCPTunnelSocket.h"

#include "ORV_ByteOrder.h"

#include <algorithm>
#include <cstring>

using namespace orv::tunnel;

namespace {

using State = CORV_TCPTunnelSocket::State;

// Idle and connected never follow each other directly: a broken connection goes back to
// connecting, and only a run that fails or cannot start leads from there to idle.
const ORV_StateTable<State, 3> kStates{
    "TCPTunnel",
    {"idle", "connecting", "connected"},
    {{
        // to:  idle   connecting  connected
        {false, true, false},  // from idle
        {true, false, true},   // from connecting
        {false, true, false},  // from connected
    }},
};

constexpr int kMaxStalledWrites = CORV_ProxyExchange::kMaxStalledWrites;
// Receive's mark for a full buffer (no socket result has this value).
constexpr int kBufferOverflow = -1000;

} // namespace

CORV_TCPTunnelSocket::CORV_TCPTunnelSocket(IORV_TunnelEvents* listener)
    : m_state(kStates, State::Idle), m_listener(listener)
{
}

CORV_TCPTunnelSocket::~CORV_TCPTunnelSocket()
{
    Stop();
}

bool CORV_TCPTunnelSocket::changeState(State to, std::optional<State> from)
{
    return m_state.Change(to, m_listener, from);
}

bool CORV_TCPTunnelSocket::Run()
{
    // The marks of the last Stop have to go before the worker starts, or its first check of
    // m_abort would end the run without an attempt.
    m_abort = false;
    m_abortEvent.Reset();
    return CORV_MediaThread::Run();
}

bool CORV_TCPTunnelSocket::Stop()
{
    // The flag and the event are raised before the base class stops the thread, so a worker in its
    // 2 s retry pause wakes at once and gives up.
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
    m_proxy.SetProxy(host, port, user, password);
    return true;
}

bool CORV_TCPTunnelSocket::Connect(const char* host, unsigned short port)
{
    // True means that a run is under way, not that a connection exists; the outcome comes through
    // the listener. While a run is active the call changes nothing, not even the host and port.
    if (IsRunning())
        return true;
    m_port = port;
    // Through a proxy the name goes out as given: the proxy resolves it.
    m_host = m_proxy.IsSet() ? std::string(host ? host : "") : CORV_NetworkSocket::ResolveIPAddress(host);
    Stop();
    // A connection that is still up gets a run that makes no attempt and
    // reports it again.
    changeState(State::Connecting, State::Idle);
    if (Run())
        return true;
    changeState(State::Idle, State::Connecting);
    return false;
}

void CORV_TCPTunnelSocket::clearReceived()
{
    CORV_AutoLock guard(&m_receiveLock);
    m_frames.Clear();
}

bool CORV_TCPTunnelSocket::newTCPSocket(const char* address)
{
    // Bytes of the former stream must not be joined to the new one, where they would shift the
    // frame borders.
    clearReceived();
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

bool CORV_TCPTunnelSocket::attemptUntilConnected(long long start)
{
    // The first attempt starts without a delay. The limit is checked again after each pause, so no
    // attempt starts past it: one that fails at 299 s is followed by a pause to 301 s and then by
    // the end of the run.
    for (bool first = true;; first = false) {
        if (CORV_Time::GetTimestamp() - start >= kRunLimitMs || m_abort)
            return false;
        if (!first && (!pause(kRetryDelayMs) || CORV_Time::GetTimestamp() - start >= kRunLimitMs))
            return false;
        if (m_proxy.IsSet() ? m_proxy.Attempt(m_host, m_port) : directAttempt())
            return true;
    }
}

// The preamble precedes every frame, so the connection is marked usable only
// once it is out.
bool CORV_TCPTunnelSocket::writePreamble()
{
    int sent = 0;
    while (sent == 0 && !m_abort)
        sent = m_socket.Send(&m_preamble, 1, kIoWaitMs);
    return sent == 1;
}

int CORV_TCPTunnelSocket::MediaThread()
{
    const long long start = CORV_Time::GetTimestamp();
    bool connected = IsConnected();
    if (!connected) {
        bool made = attemptUntilConnected(start);
        if (made && m_preamble)
            made = writePreamble();
        if (made) {
            // What the proxy relayed after its answer is the stream's start.
            const std::string relayed = m_proxy.IsSet() ? m_proxy.TakeRelayBytes() : std::string();
            // Done before the state becomes connected: until then Receive reads nothing, so the
            // relayed bytes stay ahead of those still in the socket.
            CORV_AutoLock guard(&m_receiveLock);
            m_frames.Clear();
            m_frames.Append(reinterpret_cast<const unsigned char*>(relayed.data()), relayed.size());
        } else if (m_preamble) {
            pause(kIoWaitMs);
        }
        connected = made && changeState(State::Connected, State::Connecting);
        if (!made)
            changeState(State::Idle, State::Connecting);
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
    // Sender and receiver may both notice the break, but only the first finds the state connected;
    // the other gets 0 and leaves the restart to it. The result is 1 when a new run was started.
    if (!changeState(State::Connecting, State::Connected))
        return 0;
    clearReceived();
    Stop();
    if (Run())
        return 1;
    changeState(State::Idle, State::Connecting);
    return 0;
}

int CORV_TCPTunnelSocket::tunnelWrite(const unsigned char* data, unsigned int len)
{
    if (!IsConnected()) {
        CORV_Time::Sleep(kIoWaitMs);
        return 0;
    }
    unsigned int sent = 0;
    int stalled = 0;
    // A frame has to go out whole, as a gap would leave the peer reading lengths from the wrong
    // place. Any progress resets the stall count; 25 waits of 200 ms in a row without any, about 5
    // s, count as a broken connection.
    while (sent < len) {
        const int r = m_socket.Send(data + sent, len - sent, kIoWaitMs);
        if (r < 0 || (r == 0 && ++stalled >= kMaxStalledWrites))
            return connectionLost();
        if (r == 0 && !IsConnected())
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
    // With 72 bytes of overhead a payload of 1144 bytes fills the 1216 exactly; 1145 is refused.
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
    // The length counts the packet alone, not its own two bytes, as CORV_TunnelFrameReader
    // expects.
    orv::bytes::StoreLE16(m_frame, uint16_t(packetLen));
    return tunnelWrite(m_frame, packetLen + 2);
}

int CORV_TCPTunnelSocket::Receive()
{
    if (!IsConnected()) {
        CORV_Time::Sleep(kIoWaitMs);
        return 0;
    }
    int n = 0;
    {
        // The lock is held through the wait of up to 200 ms, since Room() must stay where it is
        // until Commit has counted the bytes.
        CORV_AutoLock guard(&m_receiveLock);
        if (!m_frames.Full()) {
            n = m_socket.Receive(m_frames.Room(), m_frames.RoomSize(), kIoWaitMs);
            if (n >= 0)
                return int(m_frames.Commit(unsigned(n)));
        } else {
            n = kBufferOverflow;
        }
    }
    if (n == kBufferOverflow) {
        // Every frame that fits is taken after each read and longer ones
        // are skipped, so a full buffer means a caller that stopped taking
        // frames. Rather than read the stream from a wrong place, the
        // connection is dropped and made anew.
        if (m_listener)
            m_listener->OnError("TCPTunnel unspected buffer overflow", -2);
        return connectionLost();
    }
    if (n == CORV_NetworkSocket::kConnectionFailure)
        return connectionLost();
    return n;
}

bool CORV_TCPTunnelSocket::GetPacket(CORV_TunnelPacket& packet)
{
    // Ends with the first packet that opens, or when the reader has no whole frame left; a payload
    // of length 0 counts as opened.
    for (;;) {
        unsigned int len = 0;
        {
            CORV_AutoLock guard(&m_receiveLock);
            if (!m_frames.Next(m_scratch, len))
                return false;
        }
        // Outside the receive lock: opening takes the crypto lock. A frame
        // too short, of another version or type, or that fails its checks
        // is skipped.
        if (OpenPacket(m_scratch, len, packet) >= 0)
            return true;
    }
}
