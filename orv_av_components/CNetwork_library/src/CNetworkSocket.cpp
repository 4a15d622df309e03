/*
 * Wraps asio's synchronous sockets in calls that return integer codes and remember the last error.
 * An object holds up to one UDP socket, one TCP socket and one TCP acceptor; calls that can serve
 * both kinds prefer an open UDP socket. Each call works on its own shared_ptr copy, so another
 * thread may close or replace the socket meanwhile. A server goes through CreateTCPSocket, Bind,
 * Listen and Accept, which stores the connection where Send and Receive look for it; a client
 * needs CreateTCPSocket and Connect. The timed calls poll the descriptor before they transfer
 * data.
 */
#include "CNetworkSocket.h"

#include <asio.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <climits>
#include <cstring>
#include <optional>

using asio::ip::tcp;
using asio::ip::udp;

std::string CORV_NetworkSocket::last_std_error;
int CORV_NetworkSocket::last_std_error_code = 0;

namespace {

// Guards the two static error fields, which all socket objects share. The function-local static is
// built on first use, and C++ lets just one thread do that.
std::mutex& StdErrorLock()
{
    static std::mutex lock;
    return lock;
}

void RecordStdError(const asio::error_code& ec)
{
    std::lock_guard guard(StdErrorLock());
    CORV_NetworkSocket::last_std_error = ec.message();
    CORV_NetworkSocket::last_std_error_code = ec.value();
}

void RecordStdError(int code, const char* text)
{
    std::lock_guard guard(StdErrorLock());
    CORV_NetworkSocket::last_std_error = text;
    CORV_NetworkSocket::last_std_error_code = code;
}

// Waits until fd is ready for events or ms have passed: 1 ready, 0 timed out,
// -1 failure (errno set).
int WaitReady(int fd, short events, long long ms)
{
    pollfd p{fd, events, 0};
    // poll takes an int and treats a negative value as an endless wait, so ms = -5 becomes 0 (look
    // once, don't wait) and ms = 3000000000 becomes INT_MAX.
    const int timeout = ms <= 0 ? 0 : (ms > INT_MAX ? INT_MAX : int(ms));
    for (;;) {
        const int r = ::poll(&p, 1, timeout);
        // A signal can end poll although nothing happened on the socket; the wait is taken up
        // again instead of being reported as a failure.
        if (r < 0 && errno == EINTR)
            continue;
        // poll reports POLLERR and POLLHUP unasked, so 1 can also mean that the next call on the
        // socket will return an error at once.
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
}

asio::error_code Errno(int e)
{
    return asio::error_code(e, asio::system_category());
}

} // namespace

struct CORV_NetworkSocket::Sockets
{
    // The context is not run, as only synchronous calls are made; the sockets need it for their
    // construction. Being declared before them, it is destroyed after these members.
    asio::io_context io;
    // Guards the three pointers. A call copies the pointer it works on, so a
    // socket replaced or closed by another thread stays valid (and open)
    // until the last call on it returns, and is closed then.
    std::mutex lock;
    std::shared_ptr<tcp::acceptor> acceptor;
    std::shared_ptr<tcp::socket> tcpSocket;
    std::shared_ptr<udp::socket> udpSocket;
    // Tells whether Accept has already switched the current acceptor to non-blocking mode; it must
    // be reset whenever the acceptor is replaced or dropped.
    bool acceptorNonBlocking = false;

    std::shared_ptr<tcp::socket> Tcp()
    {
        std::lock_guard guard(lock);
        return tcpSocket;
    }
    std::shared_ptr<udp::socket> Udp()
    {
        std::lock_guard guard(lock);
        return udpSocket;
    }
    std::shared_ptr<tcp::acceptor> Acceptor()
    {
        std::lock_guard guard(lock);
        return acceptor;
    }
};

CORV_NetworkSocket::CORV_NetworkSocket() : m_sockets(std::make_unique<Sockets>()) {}

CORV_NetworkSocket::~CORV_NetworkSocket()
{
    CloseSocket();
}

// The text is replaced each time, the code only when withCode is set. GetLastError can therefore
// describe an older failure than GetLastErrorAsString.
void CORV_NetworkSocket::recordError(int code, const std::string& text, bool withCode)
{
    std::lock_guard guard(m_errorLock);
    m_lastError = text;
    if (withCode)
        m_lastErrorCode = code;
}

int CORV_NetworkSocket::GetLastError()
{
    std::lock_guard guard(m_errorLock);
    return m_lastErrorCode;
}

std::string CORV_NetworkSocket::GetLastErrorAsString()
{
    std::lock_guard guard(m_errorLock);
    return m_lastError;
}

void CORV_NetworkSocket::CloseSocket()
{
    // The pointers are moved out under the lock and the system calls made after its release; from
    // then on new calls find no socket here.
    std::shared_ptr<udp::socket> u;
    std::shared_ptr<tcp::socket> t;
    std::shared_ptr<tcp::acceptor> a;
    {
        std::lock_guard guard(m_sockets->lock);
        u.swap(m_sockets->udpSocket);
        t.swap(m_sockets->tcpSocket);
        a.swap(m_sockets->acceptor);
        m_sockets->acceptorNonBlocking = false;
    }
    asio::error_code ec;
    // Shutting a connection down wakes a call that another thread still has
    // in progress on it; the descriptor is closed once that call returns.
    if (t && t->is_open())
        t->shutdown(asio::socket_base::shutdown_both, ec);
    // A use count of 1 means that only this function still holds the socket. Otherwise another
    // thread is working on a copy, and the socket closes when the last copy is destroyed.
    const auto closeIfLast = [this](auto& socket) {
        asio::error_code error;
        if (socket && socket.use_count() == 1 && socket->is_open()) {
            socket->close(error);
            if (error)
                recordError(error.value(), error.message(), false);
        }
    };
    closeIfLast(t);
    closeIfLast(u);
    closeIfLast(a);
}

bool CORV_NetworkSocket::CreateSocket(bool ipv6)
{
    auto s = std::make_shared<udp::socket>(m_sockets->io);
    asio::error_code ec;
    s->open(ipv6 ? udp::v6() : udp::v4(), ec);
    std::lock_guard guard(m_sockets->lock);
    // A socket that failed to open is stored as well and replaces the previous one; the is_open
    // checks in the other methods treat it like a missing socket.
    m_sockets->udpSocket = s;
    return !ec;
}

// Opens both a socket for Connect and an acceptor for Listen, so the object can become client or
// server. The address decides only between IPv4 and IPv6; nothing is bound here.
bool CORV_NetworkSocket::CreateTCPSocket(const char* address)
{
    asio::error_code ec;
    const auto addr = asio::ip::make_address(address ? address : "0.0.0.0", ec);
    if (ec) {
        recordError(ec.value(), ec.message(), false);
        return false;
    }
    const tcp protocol = addr.is_v6() ? tcp::v6() : tcp::v4();
    auto s = std::make_shared<tcp::socket>(m_sockets->io);
    auto a = std::make_shared<tcp::acceptor>(m_sockets->io);
    s->open(protocol, ec);
    if (!ec)
        a->open(protocol, ec);
    const bool ok = !ec && s->is_open() && a->is_open();
    // Media packets are small and due now: a segment held back until the
    // previous one is acknowledged (Nagle) would add up to a delayed ACK's
    // 40 ms to their way.
    if (ok)
        s->set_option(tcp::no_delay(true), ec);
    std::lock_guard guard(m_sockets->lock);
    // The previous pair is released here: it closes as soon as no call of
    // another thread is still using it.
    m_sockets->tcpSocket = s;
    m_sockets->acceptor = a;
    m_sockets->acceptorNonBlocking = false;
    return ok;
}

int CORV_NetworkSocket::Bind(const char* address, unsigned int port)
{
    asio::error_code ec;
    const auto addr = asio::ip::make_address(address ? address : "0.0.0.0", ec);
    auto u = m_sockets->Udp();
    auto a = m_sockets->Acceptor();
    if (u && u->is_open()) {
        if (ec) {
            recordError(ec.value(), ec.message(), true);
            return kFailure;
        }
        u->bind(udp::endpoint(addr, uint16_t(port)), ec);
    } else if (a && a->is_open()) {
        if (ec) {
            recordError(ec.value(), ec.message(), true);
            return kFailure;
        }
        a->set_option(asio::socket_base::reuse_address(false), ec);
        a->bind(tcp::endpoint(addr, uint16_t(port)), ec);
    } else {
        // With neither an open UDP socket nor an open acceptor there is nothing to bind, and the
        // call succeeds without looking at the parse result.
        return kOk;
    }
    if (ec) {
        recordError(ec.value(), ec.message(), true);
        return kFailure;
    }
    return kOk;
}

int CORV_NetworkSocket::SendTo(const char* address, unsigned int port, const unsigned char* data, unsigned int len)
{
    auto u = m_sockets->Udp();
    if (!u || !u->is_open())
        return kFailure;
    asio::error_code ec;
    // make_address takes literal addresses only, so a host name has to go through ResolveIPAddress
    // first.
    const auto addr = asio::ip::make_address(address ? address : "", ec);
    if (ec) {
        recordError(ec.value(), ec.message(), false);
        return kFailure;
    }
    // A null data is sent as zero bytes whatever len says: with len 10, sent is 0, the comparison
    // below fails and the result is kFailure.
    const size_t sent = u->send_to(asio::buffer(data, data ? len : 0), udp::endpoint(addr, uint16_t(port)), 0, ec);
    if (ec) {
        recordError(ec.value(), ec.message(), false);
        return kFailure;
    }
    return sent == len ? int(len) : kFailure;
}

int CORV_NetworkSocket::ReceiveFrom(std::string& address, unsigned short& port, unsigned char* buf, unsigned int size)
{
    auto u = m_sockets->Udp();
    if (!u || !u->is_open() || !buf)
        return kFailure;
    udp::endpoint from;
    asio::error_code ec;
    const size_t n = u->receive_from(asio::buffer(buf, size), from, 0, ec);
    if (ec) {
        recordError(ec.value(), ec.message(), false);
        return kFailure;
    }
    // An empty datagram counts as a failure, without a recorded error. This leaves 0 free to mean
    // a timeout in the overload with ms.
    if (n == 0)
        return kFailure;
    address = from.address().to_string();
    port = from.port();
    return int(n);
}

// Common first step of the timed calls: a positive result lets the caller go on, while a timeout
// (0) or a poll error (kFailure) is handed back as the caller's own result.
int CORV_NetworkSocket::awaitReady(int fd, short events, long long ms, bool withCode)
{
    const int ready = WaitReady(fd, events, ms);
    if (ready < 0) {
        recordError(errno, Errno(errno).message(), withCode);
        return kFailure;
    }
    return ready;
}

int CORV_NetworkSocket::ReceiveFrom(std::string& address, unsigned short& port, unsigned char* buf, unsigned int size,
                                    long long ms)
{
    auto u = m_sockets->Udp();
    if (!u || !u->is_open())
        return kFailure;
    if (const int ready = awaitReady(u->native_handle(), POLLIN, ms, false); ready <= 0)
        return ready;
    return ReceiveFrom(address, port, buf, size);
}

int CORV_NetworkSocket::Connect(const char* address, unsigned int port)
{
    // A negative ms selects the blocking connect, which lasts until the system itself reports
    // success or failure.
    return Connect(address, port, -1);
}

int CORV_NetworkSocket::Connect(const char* address, unsigned int port, long long ms)
{
    auto s = m_sockets->Tcp();
    if (!s)
        return kFailure;
    asio::error_code ec;
    const auto addr = asio::ip::make_address(address ? address : "", ec);
    if (ec) {
        recordError(ec.value(), ec.message(), true);
        return kFailure;
    }
    const tcp::endpoint peer(addr, uint16_t(port));
    // A timed Connect that failed has closed the socket, so it is opened again here, in the
    // address family of the peer.
    if (!s->is_open())
        s->open(peer.protocol(), ec);
    if (ec) {
        recordError(ec.value(), ec.message(), true);
        return kFailure;
    }
    if (ms < 0) {
        s->connect(peer, ec);
    } else {
        // Non-blocking connect bounded by ms; a socket whose connect was
        // abandoned is closed, so the next Connect opens a fresh one.
        s->non_blocking(true, ec);
        // On a non-blocking socket the native call returns at once: 0 means already connected,
        // EINPROGRESS that the handshake continues in the background.
        if (!ec && ::connect(s->native_handle(), peer.data(), socklen_t(peer.size())) != 0) {
            if (errno != EINPROGRESS) {
                ec = Errno(errno);
            } else {
                // POLLOUT signals that the attempt has ended, not that it succeeded. SO_ERROR
                // holds the outcome: 0 for a connection, or a code such as ECONNREFUSED.
                const int ready = WaitReady(s->native_handle(), POLLOUT, ms);
                int soError = 0;
                socklen_t soLen = sizeof soError;
                if (ready < 0)
                    ec = Errno(errno);
                else if (ready == 0)
                    ec = Errno(ETIMEDOUT);
                else if (::getsockopt(s->native_handle(), SOL_SOCKET, SO_ERROR, &soError, &soLen) != 0)
                    ec = Errno(errno);
                else if (soError != 0)
                    ec = Errno(soError);
            }
        }
        asio::error_code ignored;
        // Send and Receive rely on a blocking socket, so the mode is switched back. If that fails,
        // the connect counts as failed too and the socket is closed.
        if (!ec)
            s->non_blocking(false, ec);
        if (ec)
            s->close(ignored);
    }
    if (ec) {
        recordError(ec.value(), ec.message(), true);
        return kFailure;
    }
    return kOk;
}

// kFailure means that there was no open socket, kConnectionFailure that the send itself failed. A
// stream may take fewer bytes than offered: if len is 1000 and the result 600, the caller still
// has to send the last 400.
int CORV_NetworkSocket::Send(const unsigned char* data, unsigned int len)
{
    auto s = m_sockets->Tcp();
    if (!s || !s->is_open())
        return kFailure;
    asio::error_code ec;
    const size_t n = s->send(asio::buffer(data, data ? len : 0), 0, ec);
    if (ec) {
        recordError(ec.value(), ec.message(), true);
        return kConnectionFailure;
    }
    return int(n);
}

int CORV_NetworkSocket::Send(const unsigned char* data, unsigned int len, long long ms)
{
    auto s = m_sockets->Tcp();
    if (!s || !s->is_open())
        return kFailure;
    // ms limits only the wait for room in the send buffer; the send below is an ordinary blocking
    // one.
    if (const int ready = awaitReady(s->native_handle(), POLLOUT, ms, true); ready <= 0)
        return ready;
    asio::error_code ec;
    const size_t n = s->send(asio::buffer(data, data ? len : 0), 0, ec);
    if (ec) {
        recordError(ec.value(), ec.message(), true);
        return kConnectionFailure;
    }
    return int(n);
}

int CORV_NetworkSocket::Receive(unsigned char* buf, unsigned int size)
{
    auto s = m_sockets->Tcp();
    if (!s || !s->is_open() || !buf)
        return kFailure;
    asio::error_code ec;
    // asio reports the peer's orderly close as the error eof rather than as 0 bytes, so the end of
    // the stream also returns kConnectionFailure.
    const size_t n = s->receive(asio::buffer(buf, size), 0, ec);
    if (ec) {
        recordError(ec.value(), ec.message(), true);
        return kConnectionFailure;
    }
    return int(n);
}

int CORV_NetworkSocket::Receive(unsigned char* buf, unsigned int size, long long ms)
{
    auto s = m_sockets->Tcp();
    if (!s || !s->is_open())
        return kFailure;
    const int ready = awaitReady(s->native_handle(), POLLIN, ms, true);
    if (ready < 0)
        return ready;
    // As the end of the stream has its own code, 0 means that nothing arrived within ms or that
    // the caller offered no room.
    if (ready == 0 || size == 0)
        return 0;
    return Receive(buf, size);
}

int CORV_NetworkSocket::Listen(unsigned int)
{
    auto a = m_sockets->Acceptor();
    if (!a)
        return kFailure;
    asio::error_code ec;
    // The queue of waiting connections has length 1 whatever the caller passes.
    a->listen(1, ec);
    if (ec) {
        recordError(ec.value(), ec.message(), true);
        return kFailure;
    }
    return kOk;
}

// Does not wait: the acceptor is non-blocking, so without a waiting client the call returns
// kFailure at once, and the caller has to try again later.
int CORV_NetworkSocket::Accept(long long)
{
    auto a = m_sockets->Acceptor();
    if (!a)
        return kFailure;
    asio::error_code ec;
    {
        std::lock_guard guard(m_sockets->lock);
        // The current connection is given up before the new accept is tried, even if no client is
        // waiting. An unopened socket takes its place, so Send and Receive return kFailure until a
        // connection is made.
        if (m_sockets->tcpSocket && m_sockets->tcpSocket->is_open())
            m_sockets->tcpSocket = std::make_shared<tcp::socket>(m_sockets->io);
        if (!m_sockets->acceptorNonBlocking) {
            a->non_blocking(true, ec);
            m_sockets->acceptorNonBlocking = !ec;
        }
    }
    auto accepted = std::make_shared<tcp::socket>(m_sockets->io);
    a->accept(*accepted, ec);
    if (ec) {
        // Finding no client is the normal outcome of a non-blocking accept, so it leaves the
        // recorded error alone.
        if (ec != asio::error::would_block && ec != asio::error::try_again)
            recordError(ec.value(), ec.message(), true);
        return kFailure;
    }
    // Blocking mode is what Send and Receive expect, and keep-alive lets the system notice a peer
    // that vanished without closing. The results are not checked; the connection is stored either
    // way.
    accepted->non_blocking(false, ec);
    accepted->set_option(asio::socket_base::keep_alive(true), ec);
    accepted->set_option(tcp::no_delay(true), ec);
    std::lock_guard guard(m_sockets->lock);
    m_sockets->tcpSocket = accepted;
    return kOk;
}

int CORV_NetworkSocket::GetNativeSocket()
{
    auto s = m_sockets->Tcp();
    // Only the TCP socket is considered, so an object with just a UDP socket yields -1. The
    // descriptor still belongs to the asio socket, and the caller must not close it.
    return s && s->is_open() ? s->native_handle() : -1;
}

namespace {

// Applies an option to the UDP socket when there is one, else to the TCP socket.
template <typename Fn>
int WithSocket(const std::shared_ptr<udp::socket>& u, const std::shared_ptr<tcp::socket>& t, Fn fn,
               asio::error_code& ec)
{
    if (u && u->is_open())
        fn(*u, ec);
    else if (t && t->is_open())
        fn(*t, ec);
    else
        return -2;
    // A missing socket and a failed option both give -2. Only the second sets ec, which is why the
    // setters below test ec before they record an error.
    return ec ? -2 : 0;
}

// Sets a buffer size option (send or receive) on the socket WithSocket picks.
template <typename Option>
int SetBufferOption(const std::shared_ptr<udp::socket>& u, const std::shared_ptr<tcp::socket>& t, Option option,
                    asio::error_code& ec)
{
    // The lambda is generic because UDP and TCP sockets are different types and WithSocket
    // compiles the call for both.
    return WithSocket(u, t, [&](auto& s, asio::error_code& e) { s.set_option(option, e); }, ec);
}

// The size of a buffer option (send or receive), or the error of WithSocket.
template <typename Option>
int GetBufferOption(const std::shared_ptr<udp::socket>& u, const std::shared_ptr<tcp::socket>& t)
{
    asio::error_code ec;
    Option option;
    const int r = WithSocket(u, t, [&](auto& s, asio::error_code& e) { s.get_option(option, e); }, ec);
    // A buffer size is not negative, so -2 cannot be mistaken for one.
    return r == 0 ? option.value() : r;
}

} // namespace

int CORV_NetworkSocket::SetSendBufferLen(unsigned int bytes)
{
    asio::error_code ec;
    const int r = SetBufferOption(m_sockets->Udp(), m_sockets->Tcp(), asio::socket_base::send_buffer_size(int(bytes)), ec);
    if (ec)
        recordError(ec.value(), ec.message(), false);
    return r;
}

int CORV_NetworkSocket::SetReceiveBufferLen(unsigned int bytes)
{
    asio::error_code ec;
    const int r = SetBufferOption(m_sockets->Udp(), m_sockets->Tcp(), asio::socket_base::receive_buffer_size(int(bytes)), ec);
    if (ec)
        recordError(ec.value(), ec.message(), false);
    return r;
}

int CORV_NetworkSocket::GetSendBufferLen()
{
    return GetBufferOption<asio::socket_base::send_buffer_size>(m_sockets->Udp(), m_sockets->Tcp());
}

int CORV_NetworkSocket::GetReceiveBufferLen()
{
    return GetBufferOption<asio::socket_base::receive_buffer_size>(m_sockets->Udp(), m_sockets->Tcp());
}

int CORV_NetworkSocket::SetReuseAddress()
{
    asio::error_code ec;
    auto u = m_sockets->Udp();
    if (u && u->is_open()) {
        // The system consults this option when the socket is bound, so it has to be set between
        // CreateSocket and Bind.
        u->set_option(asio::socket_base::reuse_address(true), ec);
    } else {
        auto t = m_sockets->Tcp();
        auto a = m_sockets->Acceptor();
        if (t && t->is_open())
            t->set_option(asio::socket_base::reuse_address(true), ec);
        // The acceptor is left out after a failure on the socket, as its result would overwrite
        // the error to be reported.
        if (!ec && a && a->is_open())
            a->set_option(asio::socket_base::reuse_address(true), ec);
    }
    if (ec) {
        recordError(ec.value(), ec.message(), false);
        return kFailure;
    }
    return kOk;
}

int CORV_NetworkSocket::SetMulticastLoop(unsigned int on)
{
    auto u = m_sockets->Udp();
    // Multicast concerns UDP only; without an open UDP socket the call changes nothing and reports
    // success.
    if (!u || !u->is_open())
        return kOk;
    asio::error_code ec;
    u->set_option(asio::ip::multicast::enable_loopback(on != 0), ec);
    if (ec) {
        recordError(ec.value(), ec.message(), false);
        return kFailure;
    }
    return kOk;
}

int CORV_NetworkSocket::SetMulticastNIC(const char* address)
{
    auto u = m_sockets->Udp();
    if (!u || !u->is_open())
        return kOk;
    asio::error_code ec;
    const auto nic = asio::ip::make_address_v4(address ? address : "0.0.0.0", ec);
    if (!ec)
        u->set_option(asio::ip::multicast::outbound_interface(nic), ec);
    if (ec) {
        recordError(ec.value(), ec.message(), false);
        return kFailure;
    }
    return kOk;
}

int CORV_NetworkSocket::SetMulticastTTL(unsigned int)
{
    return kOk;
}

int CORV_NetworkSocket::SetTOS(unsigned int)
{
    return kOk;
}

int CORV_NetworkSocket::membership(const char* group, bool join)
{
    // Null and unparsable texts are no multicast addresses either, so make_address below is not
    // handed a null. The check comes before the socket test, so a wrong group is reported even
    // without a socket.
    if (!IsMulticastAddress(group))
        return kNotMulticast;
    auto u = m_sockets->Udp();
    if (!u || !u->is_open())
        return kOk;
    asio::error_code ec;
    const auto addr = asio::ip::make_address(group, ec);
    if (!ec) {
        // Both options get the group alone, so the system picks the interface.
        if (join)
            u->set_option(asio::ip::multicast::join_group(addr), ec);
        else
            u->set_option(asio::ip::multicast::leave_group(addr), ec);
    }
    if (ec) {
        recordError(ec.value(), ec.message(), false);
        return kFailure;
    }
    return kOk;
}

int CORV_NetworkSocket::JoinMulticastGroup(const char*, const char* group)
{
    return membership(group, true);
}

int CORV_NetworkSocket::LeaveMulticastGroup(const char*, const char* group)
{
    return membership(group, false);
}

int CORV_NetworkSocket::GetAvailableData()
{
    asio::error_code ec;
    size_t n = 0;
    auto u = m_sockets->Udp();
    auto t = m_sockets->Tcp();
    // For TCP this counts the bytes ready to read; for UDP, Linux reports the size of the next
    // datagram, not of the whole queue. A result of 0 can also mean that no socket is open.
    if (u && u->is_open())
        n = u->available(ec);
    else if (t && t->is_open())
        n = t->available(ec);
    else
        return 0;
    if (ec) {
        recordError(ec.value(), ec.message(), false);
        return kFailure;
    }
    return int(n);
}

// Gives the local end, for example the port the system chose after a Bind to port 0. For TCP it
// asks the acceptor, not the connection. The outputs are written only on success.
int CORV_NetworkSocket::GetSocketIpPort(std::string& address, unsigned int& port)
{
    asio::error_code ec;
    auto u = m_sockets->Udp();
    auto a = m_sockets->Acceptor();
    if (u && u->is_open()) {
        const auto ep = u->local_endpoint(ec);
        if (!ec) {
            address = ep.address().to_string();
            port = ep.port();
        }
    } else if (a && a->is_open()) {
        const auto ep = a->local_endpoint(ec);
        if (!ec) {
            address = ep.address().to_string();
            port = ep.port();
        }
    } else {
        return kFailure;
    }
    if (ec) {
        recordError(ec.value(), ec.message(), false);
        return kFailure;
    }
    return kOk;
}

namespace {

// A literal IPv4 or IPv6 address; a text that is none is recorded as the
// last error.
std::optional<asio::ip::address> LiteralAddress(const char* text)
{
    // Null is answered without recording anything, so LastStdError keeps its earlier text.
    if (!text)
        return std::nullopt;
    asio::error_code ec;
    const auto addr = asio::ip::make_address(text, ec);
    if (ec) {
        RecordStdError(ec);
        return std::nullopt;
    }
    return addr;
}

}  // namespace

bool CORV_NetworkSocket::IsValidAddress(const char* text)
{
    return LiteralAddress(text).has_value();
}

bool CORV_NetworkSocket::IsMulticastAddress(const char* text)
{
    const auto addr = LiteralAddress(text);
    if (!addr)
        return false;
    if (addr->is_v4()) {
        const unsigned first = addr->to_v4().to_bytes()[0];
        return first >= 224 && first <= 239;
    }
    return addr->to_v6().to_bytes()[0] == 0xFF;
}

std::string CORV_NetworkSocket::ResolveIPAddress(const char* host)
{
    if (!host)
        return {};
    asio::error_code ec;
    // A literal needs no lookup and comes back in asio's normal spelling. An empty result means
    // that the host was null or could not be resolved.
    const auto literal = asio::ip::make_address(host, ec);
    if (!ec)
        return literal.to_string();
    // IPv4 is asked for first, and the open query runs only if that gave nothing. A host with both
    // kinds thus yields its IPv4 address, and one with IPv6 alone is still found.
    for (const int family : {AF_INET, AF_UNSPEC}) {
        addrinfo hints{};
        hints.ai_family = family;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* result = nullptr;
        // The service name only fills in a port, which is not used here; the socket type in hints
        // avoids a repeated entry per type.
        const int rc = ::getaddrinfo(host, "http", &hints, &result);
        if (rc != 0) {
            // These are getaddrinfo's own codes, not errno values. A failed IPv4 query stays
            // recorded even if the second query succeeds.
            RecordStdError(rc, ::gai_strerror(rc));
            continue;
        }
        std::string text;
        for (addrinfo* ai = result; ai && text.empty(); ai = ai->ai_next) {
            char buf[INET6_ADDRSTRLEN] = {};
            if (ai->ai_family == AF_INET)
                ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, buf, sizeof buf);
            else if (ai->ai_family == AF_INET6)
                ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, buf, sizeof buf);
            text = buf;
        }
        ::freeaddrinfo(result);
        if (!text.empty())
            return text;
    }
    return {};
}

std::string CORV_NetworkSocket::GetLocalIP()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return "127.0.0.1";
    // The result is a string of its own, so the list can be freed before it is returned.
    std::string answer = ChooseLocalIP(list);
    ::freeifaddrs(list);
    return answer;
}

std::string CORV_NetworkSocket::ChooseLocalIP(const ifaddrs* list)
{
    std::string answer = "127.0.0.1";
    for (const ifaddrs* it = list; it; it = it->ifa_next) {
        // getifaddrs leaves ifa_addr null for an interface without an address, so this test has to
        // precede the look at sa_family.
        if (!it->ifa_addr || !(it->ifa_flags & IFF_UP))
            continue;
        char buf[INET6_ADDRSTRLEN] = {};
        if (it->ifa_addr->sa_family == AF_INET) {
            const auto* a = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr);
            // Skips loopback (127.x.x.x) and link-local addresses (169.254.x.x), which other
            // networks cannot reach.
            if (a[0] == 127 || (a[0] == 169 && a[1] == 254))
                continue;
            ::inet_ntop(AF_INET, a, buf, sizeof buf);
        } else if (it->ifa_addr->sa_family == AF_INET6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr)->sin6_addr.s6_addr;
            static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
            // Link-local IPv6 is fe80::/10, so only the top two bits of the second byte count:
            // febf gives 0xBF & 0xC0 = 0x80 and is skipped, fec0 gives 0xC0 and is not.
            if (std::memcmp(a, loopback, 16) == 0 || (a[0] == 0xFE && (a[1] & 0xC0) == 0x80))
                continue;
            ::inet_ntop(AF_INET6, a, buf, sizeof buf);
        } else {
            continue;
        }
        // Addresses with shorter texts than "127.0.0.1" are passed over.
        if (std::strlen(buf) >= answer.size())
            return buf;
    }
    return answer;
}

unsigned int CORV_NetworkSocket::StrToNetAddr(const char* text)
{
    if (!text || !*text)
        return 0;
    in_addr a{};
    if (::inet_pton(AF_INET, text, &a) != 1)
        return 0xFFFFFFFFu;
    return a.s_addr;
}

void CORV_NetworkSocket::NetAddrToStr(unsigned int address, char* dst, unsigned int size)
{
    char buf[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    if (!dst || !::inet_ntop(AF_INET, &a, buf, sizeof buf))
        return;
    const size_t len = std::strlen(buf);
    if (len < size)
        std::memcpy(dst, buf, len + 1);
}

// Returns a copy made under the lock. Text and code are fetched by separate calls, so a failure in
// another thread can fall between them.
std::string CORV_NetworkSocket::LastStdError()
{
    std::lock_guard guard(StdErrorLock());
    return last_std_error;
}

int CORV_NetworkSocket::LastStdErrorCode()
{
    std::lock_guard guard(StdErrorLock());
    return last_std_error_code;
}

// On a little-endian host these swap the bytes, so port 80 (0x0050) becomes 0x5000; on a
// big-endian one the value stays the same. StrToNetAddr and NetAddrToStr already use network order
// and need no conversion.
unsigned int ORV_htonl(unsigned int v) { return htonl(v); }
unsigned int ORV_ntohl(unsigned int v) { return ntohl(v); }
unsigned short ORV_htons(unsigned short v) { return htons(v); }
unsigned short ORV_ntohs(unsigned short v) { return ntohs(v); }
