/*
 * Carries packets between socket stacks and a UDP or TCP tunnel socket. SetTunnel or SetTCPTunnel
 * creates the socket, Start launches the receiver thread, and its loop passes data packets to the
 * recorder, the stack of their port and, for external ports, the listener. Outgoing packets come
 * from one thread per sender stack or from SendExternalPacket and meet in sendLocked under
 * m_sendLock. That lock is held while m_stackMapLock is taken, so the opposite order must not
 * occur. When both sockets exist, UDP carries the data.
 */
#include "CTunnel.h"

#include "ORV_Exception.h"

#include <algorithm>

namespace {

using State = CORV_Tunnel::State;

// Rows are the current state, columns the wanted one. Running leads only to ended, so a stop
// passes through ended before idle; starting may go straight to ended when no socket is set, or
// back to idle.
const ORV_StateTable<State, 4> kStates{
    "Tunnel",
    {"idle", "starting", "running", "ended"},
    {{
        // to:  idle   starting running ended
        {false, true, false, false},  // from idle
        {true, false, true, true},    // from starting
        {false, false, false, true},  // from running
        {true, false, false, false},  // from ended
    }},
};

} // namespace

// ---------------------------------------------------------------------------
// Threads

CORV_TunnelReceiverThread::~CORV_TunnelReceiverThread()
{
    // Stopped here and not left to a base destructor, because the worker calls the overridden
    // MediaThread and uses m_tunnel, which are gone once this class is destroyed.
    Stop();
}

int CORV_TunnelReceiverThread::MediaThread()
{
    m_tunnel->receiverThread();
    return kStopWorker;
}

CORV_TunnelSenderThread::CORV_TunnelSenderThread(CORV_Tunnel* tunnel) : m_tunnel(tunnel)
{
    // Run comes in the body, after the members are initialised, since the worker may use m_tunnel
    // and m_packet at once. A null tunnel gives a stack without a thread.
    if (m_tunnel)
        Run();
}

CORV_TunnelSenderThread::~CORV_TunnelSenderThread()
{
    Stop();
}

void CORV_TunnelSenderThread::Detach()
{
    Stop();
    // The thread is joined: nothing reads the pointer any more.
    m_tunnel = nullptr;
}

int CORV_TunnelSenderThread::MediaThread()
{
    if (!m_tunnel)
        return kStopWorker;
    // The wait is bounded so that the worker returns regularly and a Stop does not depend on a
    // packet arriving. Each call sends at most one packet; the result is ignored, so a failed send
    // is not repeated.
    if (GetSenderEvent()->Wait(100) && GetPacketFromSendQueue(m_packet))
        m_tunnel->sendToTunnelSocket(&m_packet);
    return 0;
}

// ---------------------------------------------------------------------------
// Set-up and life cycle

CORV_Tunnel::CORV_Tunnel() : m_state(kStates, State::Idle), m_recorder(std::make_shared<CORV_IVCSaver>(true)) {}

CORV_Tunnel::~CORV_Tunnel()
{
    // Threads go first: the receive loop and the senders use m_udp and m_tcp, which are freed
    // below.
    Stop();
    Clear();
    if (m_udp) {
        const std::string group = m_destination.GetAddress();
        m_udp->LeaveMulticastGroup(nullptr, group.c_str());
    }
    m_tcp.reset();
    m_udp.reset();
}

void CORV_Tunnel::SetListener(IORV_TunnelEvents* listener)
{
    // Not owned: the listener must outlive its use by the tunnel and the recorder. A TCP socket is
    // given the listener when SetTCPTunnel creates it, so set it before that call.
    m_listener = listener;
    m_recorder->SetEventSink(listener);
}

bool CORV_Tunnel::changeState(State to, std::optional<State> from)
{
    return m_state.Change(to, m_listener, from);
}

void CORV_Tunnel::report(const std::string& text, int code)
{
    if (m_listener)
        m_listener->OnError(text.c_str(), code);
}

void CORV_Tunnel::reportException(const ORV_BaseException& e)
{
    report(ORV_FormatTunnelError(e), -2);
}

void CORV_Tunnel::setLastError(const std::string& text)
{
    CORV_AutoLock guard(&m_errorLock);
    m_lastError = text;
}

std::string CORV_Tunnel::GetLastError()
{
    CORV_AutoLock guard(&m_errorLock);
    return m_lastError;
}

CORV_TunnelAddress CORV_Tunnel::GetDestination()
{
    CORV_AutoLock guard(&m_sendLock);
    return m_destination;
}

void CORV_Tunnel::checkSetUp(const ORV_TunnelConfig& config)
{
    // Both checks throw to the caller before a socket is touched. The receive loop uses m_udp and
    // m_tcp without a lock, so they may be replaced only while it is stopped.
    if (IsStarted())
        ORV_THROW(exc_ORVTunnel, "Setting tunnel when tunnel is started");
    if (config.cryptoType != CORV_TunnelCrypto::kCryptoNone && config.cryptoType != CORV_TunnelCrypto::kCryptoAesGcmHmac)
        ORV_THROW(exc_ORVTunnel, "Tunnel security exception, unsupported algorithm.");
}

void CORV_Tunnel::SetTunnel(const ORV_TunnelConfig& config)
{
    checkSetUp(config);
    m_udp.reset();
    try {
        auto socket = std::make_unique<CORV_TunnelSocket>();
        socket->SetSourceTag(config.sourceTag);
        socket->SetCryptoType(config.cryptoType);
        m_udp = std::move(socket);
        {
            CORV_AutoLock guard(&m_sendLock);
            // An empty address means the peer is unknown: learnDestination takes it from received
            // packets, and m_peerKnown holds keep-alives back until then.
            m_learnDestination = config.destinationAddress.empty();
            m_destinationAuthenticated = false;
            m_destination = CORV_TunnelAddress(config.destinationAddress.c_str(), config.destinationPort);
        }
        if (!config.destinationAddress.empty()) {
            m_udp->SetSendBufferLen(kSocketBufferSize);
            m_udp->SetTOS(m_tos);
            m_peerKnown = true;
            // A multicast destination is not connected, because a connected UDP socket accepts
            // datagrams only from the connected address, and a group address is never a source.
            if (CORV_NetworkSocket::IsMulticastAddress(config.destinationAddress.c_str())) {
                m_udp->SetMulticastNIC(config.multicastSendInterface.c_str());
                m_udp->SetMulticastTTL(m_ttl);
            } else if (m_connect) {
                m_udp->Connect(CORV_TunnelAddress(config.destinationAddress.c_str(), config.destinationPort));
            }
        } else {
            m_peerKnown = false;
        }
        if (!config.receiveAddress.empty()) {
            m_udp->SetReceiveBufferLen(kSocketBufferSize);
            if (CORV_NetworkSocket::IsMulticastAddress(config.receiveAddress.c_str())) {
                m_udp->Bind(config.receiveInterface.c_str(), config.receivePort);
                m_udp->JoinMulticastAddress(config.receiveAddress.c_str(), config.receiveInterface.c_str(), true);
            }
        }
    } catch (const ORV_BaseException& e) {
        // Socket errors end here and reach the host only through OnError with code -2; the
        // exceptions of checkSetUp are thrown before the try and do propagate.
        reportException(e);
    }
}

void CORV_Tunnel::SetTCPTunnel(const ORV_TunnelConfig& config, bool preamble)
{
    checkSetUp(config);
    m_tcp.reset();
    auto socket = std::make_unique<CORV_TCPTunnelSocket>(m_listener);
    socket->SetSourceTag(config.sourceTag);
    socket->SetCryptoType(config.cryptoType);
    socket->SetReceiveBufferLen(kSocketBufferSize);
    socket->SetSendBufferLen(kSocketBufferSize);
    if (preamble)
        socket->SetPreamble(2);
    m_tcp = std::move(socket);
    try {
        m_tcpServer = config.destinationAddress;
        m_tcpPort = config.destinationPort;
        {
            CORV_AutoLock guard(&m_sendLock);
            m_destination = CORV_TunnelAddress(config.destinationAddress.c_str(), config.destinationPort);
            m_learnDestination = false;
        }
        if (m_tcpServer.empty() || m_tcpPort == 0)
            ORV_THROW(exc_ORVTunnel, "No TCP destination address/port.");
        if (!config.proxyHost.empty())
            m_tcp->SetProxy(config.proxyHost, config.proxyPort, config.proxyUser, config.proxyPassword);
        m_peerKnown = m_tcp->Connect(m_tcpServer.c_str(), m_tcpPort);
    } catch (const ORV_BaseException& e) {
        reportException(e);
    }
}

void CORV_Tunnel::SetCryptoSessionKeys(unsigned int id, const unsigned char* key, int keyLen,
                                       const unsigned char* salt, int saltLen, unsigned int rate)
{
    // Keys reach only the sockets that exist now, and SetTunnel or SetTCPTunnel creates a new one,
    // so set the keys after the tunnel.
    if (m_udp)
        m_udp->SetCryptoSessionKeys(id, key, keyLen, salt, saltLen, rate);
    if (m_tcp)
        m_tcp->SetCryptoSessionKeys(id, key, keyLen, salt, saltLen, rate);
}

bool CORV_Tunnel::Start()
{
    CORV_AutoLock guard(&m_mainLock);
    // The thread object stays after its loop has ended by itself, so Start returns true here
    // without a restart until Stop has removed it.
    if (m_receiveThread)
        return true;
    m_stop = false;
    m_receiveThread = std::make_unique<CORV_TunnelReceiverThread>(this);
    if (m_udp) {
        CORV_AutoLock send(&m_sendLock);
        m_udp->SetDestination(m_destination);
    }
    // Starting has to be set before Run, because receiverThread moves to running only from
    // starting. m_stop is cleared before Run too, or the loop would end at once.
    changeState(State::Starting, State::Idle);
    m_receiveThread->Run();
    return true;
}

void CORV_Tunnel::Stop()
{
    CORV_AutoLock guard(&m_mainLock);
    std::list<std::shared_ptr<CORV_TunnelSenderThread>> senders;
    {
        CORV_AutoLock list(&m_senderListLock);
        // Detach waits for the sender's worker while the list lock is held. The tunnel's send path
        // takes m_sendLock, m_stackMapLock and m_errorLock but not this lock, and has to stay that
        // way.
        for (auto& sender : m_senders)
            sender->Detach();
        senders.swap(m_senders);
    }
    m_stop = true;
    if (m_receiveThread) {
        // Waits for the loop under m_mainLock, so the receiver thread must not take that lock. A
        // loop that ran has set ended by then, from which the table allows idle.
        m_receiveThread->Stop();
        m_receiveThread.reset();
        changeState(State::Idle);
    }
    m_recorder->StopRecording();
}

void CORV_Tunnel::Clear()
{
    {
        CORV_AutoLock guard(&m_stackMapLock);
        // A session may keep its shared receiver stack after this; it gets nothing more from the
        // tunnel, because dispatchReceived finds stacks only through m_receivers.
        for (auto& [port, stack] : m_receivers)
            stack->Reset();
        m_receivers.clear();
    }
    std::list<std::shared_ptr<CORV_TunnelSenderThread>> senders;
    {
        CORV_AutoLock guard(&m_senderListLock);
        for (auto& sender : m_senders)
            sender->Reset();
        senders.swap(m_senders);
    }
    // Stopped outside the lock. A session may still hold a stack: it stays,
    // without a thread and without a way into the tunnel.
    for (auto& sender : senders)
        sender->Detach();
}

void CORV_Tunnel::GetStatus(std::stringstream& out)
{
    out << "\n__Tunnel__\n";
    bool receiving = false;
    {
        CORV_AutoLock guard(&m_mainLock);
        receiving = m_receiveThread && m_receiveThread->IsRunning();
    }
    out << "ReceiverThread : " << (receiving ? "OK" : "NO") << "\n";
    bool sending = false;
    {
        CORV_AutoLock guard(&m_senderListLock);
        sending = !m_senders.empty();
    }
    out << "SenderThread : " << (sending ? "OK" : "NO") << "\n";
    const std::string error = GetLastError();
    if (!error.empty())
        out << "LastError : " << error << "\n";
}

void CORV_Tunnel::AddExternalPortList(const std::list<unsigned short>& ports)
{
    CORV_AutoLock guard(&m_stackMapLock);
    m_externalPorts = ports;
}

void CORV_Tunnel::SetInternalDestinationAddress(const char* address)
{
    if (address)
        m_internalDestination = address;
}

void CORV_Tunnel::SetMulticastSenderNIC(const char* nic)
{
    if (nic)
        m_multicastSendNic = nic;
}

void CORV_Tunnel::SetMulticastReceiverNIC(const char* nic)
{
    if (nic)
        m_multicastReceiveNic = nic;
}

void CORV_Tunnel::SetReceiveBufferLen(int n)
{
    if (m_udp && m_udp->SetReceiveBufferLen(unsigned(n)) != 0)
        report("Tunnel : setting the receive buffer length failed : " + m_udp->GetLastErrorAsString(), -2);
    if (m_tcp)
        m_tcp->SetReceiveBufferLen(unsigned(n));
}

void CORV_Tunnel::SetSendBufferLen(int n)
{
    if (m_udp && m_udp->SetSendBufferLen(unsigned(n)) != 0)
        report("Tunnel : setting the send buffer length failed : " + m_udp->GetLastErrorAsString(), -2);
    if (m_tcp)
        m_tcp->SetSendBufferLen(unsigned(n));
}

// ---------------------------------------------------------------------------
// Socket stacks

std::shared_ptr<CORV_TunnelStack> CORV_Tunnel::addReceiverStack(unsigned short port)
{
    CORV_AutoLock guard(&m_stackMapLock);
    // operator[] inserts an empty pointer for a new port; it is filled under the same lock, so no
    // other thread meets a null entry. Asking twice for a port gives the same shared stack.
    auto& stack = m_receivers[port];
    if (!stack)
        stack = std::make_shared<CORV_TunnelStack>();
    return stack;
}

std::shared_ptr<IORV_SocketStack> CORV_Tunnel::addSenderStack()
{
    if (m_udp) {
        CORV_AutoLock send(&m_sendLock);
        const CORV_TunnelAddress destination = m_udp->GetDestination();
        // While the destination is still to be learned there is nowhere to send, so the caller
        // gets null and can ask again later. TCP is not tested here: sendLocked drops packets
        // without a connection.
        if (destination.GetAddress().empty() || destination.GetPort() == 0)
            return nullptr;
    }
    auto sender = std::make_shared<CORV_TunnelSenderThread>(this);
    CORV_AutoLock guard(&m_senderListLock);
    m_senders.push_back(sender);
    return sender;
}

std::shared_ptr<IORV_SocketStack> CORV_Tunnel::AddSocketStack(unsigned short port)
{
    if (port != 0)
        return addReceiverStack(port);
    return addSenderStack();
}

void CORV_Tunnel::ReleaseSocketStack(std::shared_ptr<IORV_SocketStack> stack)
{
    if (!stack)
        return;
    {
        CORV_AutoLock guard(&m_stackMapLock);
        for (auto it = m_receivers.begin(); it != m_receivers.end(); ++it) {
            // Both sides are compared as IORV_SocketStack pointers, since the address of a base
            // subobject can differ from that of the whole object.
            if (static_cast<IORV_SocketStack*>(it->second.get()) == stack.get()) {
                it->second->Reset();
                m_receivers.erase(it);
                return;
            }
        }
    }
    std::shared_ptr<CORV_TunnelSenderThread> released;
    {
        CORV_AutoLock guard(&m_senderListLock);
        for (auto it = m_senders.begin(); it != m_senders.end(); ++it) {
            if (static_cast<IORV_SocketStack*>(it->get()) == stack.get()) {
                (*it)->Detach();
                released = *it;
                m_senders.erase(it);
                break;
            }
        }
    }
}

std::shared_ptr<IORV_SocketStackFactory> CORV_Tunnel::GetSocketStackFactoryInstance()
{
    // Works only for a tunnel owned by a shared_ptr; otherwise shared_from_this throws
    // std::bad_weak_ptr.
    return shared_from_this();
}

void CORV_Tunnel::Flush()
{
    CORV_AutoLock guard(&m_stackMapLock);
    // The stacks are reset but stay registered, so packets for their ports still arrive, unlike
    // after Clear.
    for (auto& [port, stack] : m_receivers)
        stack->Reset();
}

// ---------------------------------------------------------------------------
// Traffic

void CORV_Tunnel::dispatchReceived(const unsigned char* data, int len, unsigned short port)
{
    // Offered to the recorder first and for every port, so a packet that no stack takes can still
    // be recorded.
    m_recorder->SavePacket(data, len, port);
    // The copied shared_ptr keeps the stack alive if ReleaseSocketStack removes it between the
    // unlock and the queueing.
    std::shared_ptr<CORV_TunnelStack> stack;
    bool external = false;
    {
        CORV_AutoLock guard(&m_stackMapLock);
        auto it = m_receivers.find(port);
        if (it != m_receivers.end())
            stack = it->second;
        external = std::find(m_externalPorts.begin(), m_externalPorts.end(), port) != m_externalPorts.end();
    }
    // Outside the stack-map lock: the queue has its own, and the host's
    // callback must run under no engine lock.
    if (stack)
        stack->AddPacketToReceiveQueue(CORV_TunnelPacket(data, unsigned(len), port));
    if (external && m_listener)
        m_listener->OnReceivePacket(data, len, port);
}

void CORV_Tunnel::SendToTunnelStack(const unsigned char* data, int len, unsigned short port)
{
    if (!data || len < 0)
        return;
    // Creates the stack when the port has none, so packets can queue before a session asks for it;
    // dispatchReceived queues nothing in that case. This path does not record.
    addReceiverStack(port)->AddPacketToReceiveQueue(CORV_TunnelPacket(data, unsigned(len), port));
    bool external = false;
    {
        CORV_AutoLock guard(&m_stackMapLock);
        external = std::find(m_externalPorts.begin(), m_externalPorts.end(), port) != m_externalPorts.end();
    }
    if (external && m_listener)
        m_listener->OnReceivePacket(data, len, port);
}

void CORV_Tunnel::savePacket(const unsigned char* data, unsigned int len, unsigned short port)
{
    m_recorder->SavePacket(data, int(len), port);
}

bool CORV_Tunnel::sendToTunnelSocket(CORV_TunnelPacket* packet)
{
    if (!packet)
        return false;
    std::string firstFailure;
    bool sent = false;
    {
        CORV_AutoLock guard(&m_sendLock);
        sent = sendLocked(*packet, firstFailure);
    }
    // Reported after m_sendLock is released, so that the host may send again from inside
    // OnSendError without blocking on it.
    reportSendFailure(firstFailure);
    return sent;
}

bool CORV_Tunnel::SendExternalPacket(const unsigned char* data, int len, unsigned short port)
{
    if (len < 0)
        return false;
    std::string firstFailure;
    bool sent = false;
    {
        // Hosts may call this from any thread: the single external packet is
        // filled under the send lock.
        CORV_AutoLock guard(&m_sendLock);
        m_externalPacket.Write(data, unsigned(len), port, orv::tunnel::kTypeData);
        m_externalPacket.setOffset(0);
        sent = sendLocked(m_externalPacket, firstFailure);
    }
    reportSendFailure(firstFailure);
    return sent;
}

bool CORV_Tunnel::failed(const std::string& text, std::string& firstFailure)
{
    setLastError(text);
    // Only the first failure of a run is handed on: fail, fail, success, fail gives two
    // OnSendError calls, while m_lastError takes each text.
    if (!m_sendFailing)
        firstFailure = text;
    m_sendFailing = true;
    return false;
}

void CORV_Tunnel::reportSendFailure(const std::string& firstFailure)
{
    if (!firstFailure.empty() && m_listener)
        m_listener->OnSendError(firstFailure.c_str());
}

bool CORV_Tunnel::sendLocked(const CORV_TunnelPacket& packet, std::string& firstFailure)
{
    // The caller must hold m_sendLock, which also guards m_sendFailing.
    if (!m_udp && !m_tcp)
        return false;
    std::shared_ptr<CORV_TunnelStack> loop;
    {
        CORV_AutoLock guard(&m_stackMapLock);
        auto it = m_receivers.find(packet.port());
        if (it != m_receivers.end() && it->second->GetEnableLoopback())
            loop = it->second;
    }
    // Loopback and recording come before the socket send, so both get the packet even when sending
    // fails or TCP has no connection.
    if (loop)
        loop->AddPacketToReceiveQueue(packet);
    m_recorder->SavePacket(packet.data(), int(packet.length()), packet.port());

    if (m_udp) {
        const int r = m_udp->Send(packet.data(), int(packet.length()), packet.port(), false);
        if (r >= 0) {
            m_lastSendTime = CORV_Time::GetTimestamp();
            m_sendFailing = false;
            return true;
        }
        return failed(r == -3   ? "Tunnel : Sending packet error : SSL_Digest error"
                      : r == -2 ? "Tunnel : Sending packet error : sslEncrypt error"
                                : "Tunnel : Sending packet error",
                      firstFailure);
    }
    // A packet without a connection is dropped yet counts as sent: no error is reported, and
    // m_lastSendTime and m_sendFailing stay as they were.
    if (!m_tcp->IsConnected())
        return true;
    const int r = m_tcp->Send(packet.data(), packet.length(), packet.port(), false);
    if (r >= 0) {
        m_lastSendTime = CORV_Time::GetTimestamp();
        m_sendFailing = false;
        return true;
    }
    return failed(r == -4   ? "TCPTunnel : Sending packet error : reconnection error"
                  : r == -3 ? "TCPTunnel : Sending packet error : SSL_Digest error"
                  : r == -2 ? "TCPTunnel : Sending packet error : sslEncrypt error"
                            : "TCPTunnel : Sending packet error",
                  firstFailure);
}

void CORV_Tunnel::learnDestination(const CORV_TunnelPacket& packet)
{
    // A configured destination is not replaced; a received packet only shows that the peer is
    // there.
    if (!m_learnDestination) {
        m_peerKnown = true;
        return;
    }
    const bool authenticated = packet.type() == orv::tunnel::kTypeData;
    // A keep-alive proves nothing about its sender: it may point the tunnel
    // somewhere only until a packet that passed the MAC and GCM checks has.
    if (!authenticated && m_destinationAuthenticated)
        return;
    // The address belongs to the latest Receive, so it must be read before the loop receives
    // again. Data from a new address moves the destination there, for example when a NAT has
    // changed the peer's port.
    const CORV_TunnelAddress& sender = m_udp->GetLastSender();
    CORV_AutoLock guard(&m_sendLock);
    if (authenticated)
        m_destinationAuthenticated = true;
    if (!(m_destination == sender)) {
        m_destination = sender;
        m_udp->SetDestination(sender);
    }
    m_peerKnown = true;
}

int CORV_Tunnel::receiverThread()
{
    CORV_TunnelPacket packet(kReceivePacketSize);
    if (!m_udp && !m_tcp) {
        m_recorder->StopRecording();
        reportException(exc_ORVTunnel(__FILE__, __LINE__, "CORV_Tunnel not set."));
        changeState(State::Ended, State::Starting);
        return CORV_MediaThread::kStopWorker;
    }
    changeState(State::Running, State::Starting);
    try {
        // m_stop and the keep-alive time are looked at only between receives, so both wait until
        // Receive returns.
        while (!m_stop) {
            if (m_udp) {
                const int r = m_udp->Receive(packet);
                if (r > 0) {
                    learnDestination(packet);
                    if (packet.type() == orv::tunnel::kTypeData)
                        dispatchReceived(packet.payload(), int(packet.length()), packet.port());
                }
            } else if (m_tcp) {
                const int r = m_tcp->Receive();
                if (r < 0) {
                    // A TCP receive error ends the loop: m_stop also skips the packet loop below,
                    // and the thread object stays until Stop is called.
                    m_stop = true;
                    report("TCPTunnel : receive error : " + m_tcp->GetLastError() + " (" + std::to_string(r) + ")", -2);
                }
                // TCP is a byte stream, so one Receive can bring several tunnel packets or only
                // part of one; packets are taken until GetPacket has no more.
                while (!m_stop && m_tcp->GetPacket(packet))
                    if (packet.type() == orv::tunnel::kTypeData)
                        dispatchReceived(packet.payload(), int(packet.length()), packet.port());
            } else {
                CORV_Time::Sleep(10);
            }
            // Silence counts from the last successful send or keep-alive attempt, so a busy tunnel
            // sends none. The time is updated even if the keep-alive fails, which leaves a full
            // interval before the next try.
            if (m_peerKnown && CORV_Time::GetTimestamp() - m_lastSendTime > kKeepAliveSilenceMs) {
                static const unsigned char kKeepAlivePayload[1] = {0};
                CORV_AutoLock guard(&m_sendLock);
                if (m_udp)
                    m_udp->Send(kKeepAlivePayload, 1, m_destination.GetPort(), true);
                // Without a connection there is nobody to keep alive, and the
                // send would only wait.
                if (m_tcp && m_tcp->IsConnected())
                    m_tcp->Send(kKeepAlivePayload, 1, m_destination.GetPort(), true);
                m_lastSendTime = CORV_Time::GetTimestamp();
            }
        }
    } catch (const ORV_BaseException& e) {
        m_recorder->StopRecording();
        reportException(e);
    } catch (...) {
        m_recorder->StopRecording();
    }
    changeState(State::Ended, State::Running);
    return CORV_MediaThread::kStopWorker;
}

// ---------------------------------------------------------------------------
// Recording

bool CORV_Tunnel::SetFilename(const char* name)
{
    return m_recorder->SetFilename(name ? name : "");
}

std::string CORV_Tunnel::GetFilename()
{
    return m_recorder->GetFilename();
}

void CORV_Tunnel::SaveExternalHeader(const unsigned char* data, int len)
{
    m_recorder->SaveExternalHeader(data, len);
}

bool CORV_Tunnel::SaveExternalPacket(const unsigned char* data, int len, int value)
{
    return m_recorder->SaveExternalPacket(data, len, value);
}

bool CORV_Tunnel::StartRecording()
{
    // Keeps the low 32 bits of the millisecond clock: 4294967301 becomes 5, so the value restarts
    // about every 49.7 days.
    const long long start = CORV_Time::GetTimestamp() & 0xFFFFFFFFLL;
    if (m_recorder->StartRecording(start))
        return true;
    report("Waiting for file header", -2);
    return false;
}

bool CORV_Tunnel::StopRecording()
{
    return m_recorder->StopRecording();
}

bool CORV_Tunnel::IsRecording()
{
    return m_recorder->IsOpen();
}
