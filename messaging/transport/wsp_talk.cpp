/*
 * Takes a connection from the first packet to a running channel and brings it back when it drops.
 * CommSend starts an attempt; control then passes through the completions Async_Resolve,
 * Async_Connect, WebCheck and Async_Handshake to StartOperation, which gives the surviving socket
 * to the channel. The packet travels along as a copy in each handler. Handlers name their socket
 * by an id, not a pointer, so a socket may be removed while its completion is still queued. Mutex
 * is not recursive: steps that raise events or send are collected in an After and run once it is
 * released.
 */
#include "wsp_talk.h"

#include "tls_config.h"
#include "twsp_proxy.h"
#include "wsp_tls.h"

#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <openssl/crypto.h>

#include <iostream>

namespace {

// The id of the socket held in Socket. Race ids count up from 0, so -1 cannot collide with one.
constexpr int kWinnerId = -1;

std::string ErrorText(const std::error_code& error)
{
    return error.message() + ", " + std::to_string(error.value());
}

// Recognises the empty packet made by ChanOnReconnect, which travels the same path as a real one
// but must not be queued for sending.
bool IsReconnect(const TwspTXPacket& packet)
{
    return packet.Type == kTwspReconnectOnlyType;
}

}  // namespace

// Keeps its own copy of the configuration, because NewSocket builds a TLS context from it for
// later sockets, long after the constructor has returned.
TwspTalk::TwspTalk(asio::io_context& io, TTLSConfig* config)
    : Chan(&io, false),
      Timer(io),
      TlsConfig(config ? std::make_unique<TTLSConfig>(*config) : nullptr),
      IoContext(io),
      Resolver(io),
      UseTLS(config != nullptr)
{
    Chan.UseTLS = UseTLS;
    Chan.SetSocketGuard(&Mutex);
    Chan.FOnSockStr = [this](TwspChan* c, TwspRXPacket p) { ChanOnSockStr(c, std::move(p)); };
    Chan.FOnPingFailed = [this](TwspChan* c, const std::string& a, int p, int id) { ChanOnPingFailed(c, a, p, id); };
    Chan.FOnSockHND = [this](TwspChan* c, int e, TwspCommHand o, const TwspHNDPacket& r, const std::string& a, int p,
                             int id) { ChanOnSockHND(c, e, o, r, a, p, id); };
    Chan.FOnSockError = [this](TwspChan* c, int code, const std::string& a, int p) { ChanOnSockError(c, code, a, p); };
    Chan.FOnSockSSLError = [this](TwspChan* c, int code, const std::string& t, const std::string& a, int p) {
        ChanOnSockSSLError(c, code, t, a, p);
    };
    Chan.FOnSockDisconnect = [this](TwspChan* c, const std::string& a, int p, int id) {
        ChanOnSockDisconnect(c, a, p, id);
    };
    Chan.FOnLog = [this](const std::string& where, const std::string& text, int level) { LogMsg(where, text, level); };
    // A reconnection always runs on the io thread, whoever asked for it.
    Chan.FOnReconnect = [this] { asio::post(IoContext, [this] { ChanOnReconnect(); }); };
    Chan.SetPingEnable(false);
    Chan.SetCompress(true);
    Chan.SetSckClosed(true);
}

TwspTalk::~TwspTalk()
{
    // The owner's sinks are emptied first, so nothing in the teardown below can raise an event or
    // a log line into an owner that is itself going away.
    OnHND = nullptr;
    OnMSG = nullptr;
    OnDisconnect = nullptr;
    OnConnect = nullptr;
    OnError = nullptr;
    OnSSLError = nullptr;
    OnPingFailed = nullptr;
    OnLog = nullptr;
    Proxy.reset();
    if (Chan.GetStatus() != CLOSED)
        CancelTimer();
    // An exception leaving a destructor would end the process, so whatever the socket calls throw
    // stops here.
    try {
        std::error_code ignored;
        if (Socket && Socket->HasSocket() && Socket->GetSocket().is_open()) {
            Socket->GetSocket().shutdown(asio::socket_base::shutdown_both, ignored);
            Socket->Cancel(ignored);
            Socket->GetSocket().close(ignored);
        }
        for (auto& [id, prober] : Probers) {
            if (prober->HasSocket()) {
                prober->Cancel(ignored);
                prober->GetSocket().close(ignored);
            }
        }
    } catch (...) {
        std::cerr << "Unknown error in ~TwspTalk" << std::endl;
    }
    Chan.DetachSocket(Chan.GetSocket());
}

const char* TwspTalk::GetSSLeay_version() { return OpenSSL_version(OPENSSL_VERSION); }
unsigned long TwspTalk::GetSSLeay() { return OpenSSL_version_num(); }

// ---- timer -----------------------------------------------------------------

void TwspTalk::ArmTimer()
{
    // Each wait fires once; ThrTimTimer arms the next one. Setting a new expiry also cancels a
    // wait still pending on this timer.
    Timer.expires_after(std::chrono::milliseconds(kTickMs));
    Timer.async_wait([this](const std::error_code& error) { ThrTimTimer(error); });
}

void TwspTalk::CancelTimer()
{
    try {
        Timer.cancel();
    } catch (const std::exception&) {
        // Cancelling an idle timer cannot fail; nothing to do if it does.
    }
}

void TwspTalk::ThrTimTimer(const std::error_code& error)
{
    // The tick chain ends by not arming again: on an error the filter rejects, or when
    // CheckTimeOut returns true. CheckTimeOut is called before Mutex is taken, because event
    // handlers such as ChanOnSockHND and ChanOnSockDisconnect lock it themselves.
    if (error) {
        LogMsg("TwspTalk::ThrTimTimer()", "Error occurred [" + ErrorText(error) + "]", 5);
        if (!wspTips::SignalErrorFilter(error))
            return;
    } else if (Chan.CheckTimeOut(static_cast<long>(wspTips::iGetTickCount()), true)) {
        return;
    }
    Guard lock(Mutex);
    ArmTimer();
}

// ---- sockets ---------------------------------------------------------------

std::unique_ptr<TwspSocket> TwspTalk::NewSocket()
{
    // A TLS context that cannot be built shows as a non-zero TlsErrorCode, not as an exception, so
    // callers must look at it before they use the socket.
    auto socket = std::make_unique<TwspSocket>(IoContext, TlsConfig.get());
    socket->KeepAlive = KeepAlive;
    return socket;
}

void TwspTalk::RetireSocket()
{
    if (!Socket)
        return;
    std::error_code ignored;
    Socket->Cancel(ignored);
    // The channel must not keep a pointer to a socket that goes away.
    Chan.DetachSocket(Socket.get());
    // One retired socket is kept. This move destroys the one retired before it.
    OldSocket = std::move(Socket);
}

void TwspTalk::RetireProxy()
{
    if (!Proxy)
        return;
    // A pending read of the negotiator finds it gone and does nothing; its
    // sinks are emptied first so that nothing of it reaches us meanwhile.
    Proxy->FOnResult = nullptr;
    Proxy->FOnLog = nullptr;
    Proxy.reset();
}

void TwspTalk::NewProxy(const std::string& targetHost, const TwspTXPacket& packet)
{
    // Needs Socket to be set already. The negotiator is given that TwspSocket, the proxy's own
    // address and the target host with WebPort as the far end. The packet is bound to its result
    // event, so that ProxyOnResult can carry on with it.
    RetireProxy();
    Proxy = std::make_unique<TwspProxy>(Socket.get(), ProxyAddr, static_cast<int>(ProxyPort.load()), targetHost,
                                        static_cast<int>(WebPort.load()), ProxyUser, ProxyPwd);
    Proxy->SetOnResultEvent(&TwspTalk::ProxyOnResult, this, packet);
    Proxy->FOnLog = [this](const std::string& where, const std::string& text, int level) {
        LogMsg(where, text, level);
    };
}

void TwspTalk::Connect(TwspSocket& socket, const asio::ip::tcp::endpoint& endpoint, const TwspTXPacket& packet,
                       int id)
{
    auto& tcp = socket.GetSocket();
    std::error_code error;
    // Opened here with the endpoint's protocol, so an IPv6 address gets an IPv6 socket. A socket
    // that is already open is used as it is.
    if (!tcp.is_open())
        tcp.open(endpoint.protocol(), error);
    if (error) {
        // Posted, not called directly: callers of Connect hold Mutex, and Async_Connect locks it,
        // so a direct call would deadlock.
        asio::post(IoContext, [this, error, packet, id] { Async_Connect(error, packet, id); });
        return;
    }
    tcp.async_connect(endpoint, [this, packet, id](const std::error_code& e) { Async_Connect(e, packet, id); });
}

TwspSocket* TwspTalk::SocketForId(int id)
{
    if (id == kWinnerId)
        return Socket.get();
    // Once Socket is set the race is decided, and a race id finds nothing even if its entry is
    // still in the map. With ids 0 and 1, after 1 has won, SocketForId(0) gives null and WebCheck
    // then removes 0.
    if (Socket)
        return nullptr;
    const auto found = Probers.find(id);
    return found == Probers.end() ? nullptr : found->second.get();
}

void TwspTalk::RemoveProber(int id)
{
    // An unknown id is ignored, because a cancelled socket's completion can arrive after its entry
    // was erased.
    const auto found = Probers.find(id);
    if (found == Probers.end())
        return;
    std::error_code ignored;
    if (found->second->HasSocket()) {
        found->second->Cancel(ignored);
        found->second->GetSocket().close(ignored);
    }
    Probers.erase(found);
}

bool TwspTalk::handleSocketProberError(int id)
{
    // Returns true when this failure leaves nothing else to wait for, so that the caller ends the
    // attempt once. With probers 0, 1 and 2 failing in turn, the first two calls return false and
    // the third returns true. With a winner in Socket, a failing prober gives false.
    if (id == kWinnerId)
        return true;
    RemoveProber(id);
    return !Socket && Probers.empty();
}

// A connection attempt ends once: by the connect deadline, a TLS error or a
// disconnection, each of which reports it. What its sockets complete
// afterwards (a handshake that had already finished or failed when the
// deadline cancelled it, a connection that came in just after) is dropped
// without a second report. The channel's status cannot tell: a close posted
// earlier may still set it after a new attempt began.
bool TwspTalk::AttemptEnded() const { return !AttemptOpen; }

void TwspTalk::DropAttemptSocket(int id)
{
    if (id != kWinnerId) {
        RemoveProber(id);
        return;
    }
    // The winner is closed but stays in Socket, where a later CommSend or ChanOnReconnect deals
    // with it; a prober is erased at once.
    std::error_code ignored;
    if (Socket && Socket->HasSocket()) {
        Socket->Cancel(ignored);
        Socket->GetSocket().close(ignored);
    }
}

// ---- sending and connecting ------------------------------------------------

int TwspTalk::CommSend(const TwspChanIPinfo& target, const TwspTXPacket& packet)
{
    // Declared outside the try block, so that steps collected before an exception still run at the
    // end. kSendOk here means that the attempt was started: a later failure, and also a TLS
    // context that cannot be built, reaches the owner through the events.
    After after;
    int result = ITalk::kSendOk;
    try {
        Guard lock(Mutex);
        // Only a packet that finds the channel closed opens a connection. One that comes while the
        // first is still connecting goes straight to the channel.
        if (Chan.GetStatus() != CLOSED) {
            lock.unlock();
            return Chan.Send(packet, true, false);
        }
        Chan.Initialize(static_cast<unsigned long>(packet.TimeOut));
        Chan.SetClientStat(CONNECTING);
        // Must be set for each new attempt. Left false by the end of the previous one, it would
        // make Async_Connect drop the new socket as a leftover.
        AttemptOpen = true;
        Chan.SetSckClosed(false);
        Chan.PeerAddress = target.Address;
        Chan.PeerPort = target.Port;
        CancelTimer();
        // The tick starts with the attempt and not with the connection, so CheckTimeOut is also
        // called while resolution, connecting and the handshake are pending.
        ArmTimer();

        auto failTls = [&](TwspSocket& socket) {
            // Code and text are copied now, since the step runs after the mutex is released and
            // the socket may have been replaced by then.
            after.Add([this, code = socket.TlsErrorCode, text = socket.TlsErrorText] {
                SignalSSLError(code, text, Chan.PeerAddress, Chan.PeerPort);
            });
        };

        std::string host;
        unsigned short port = 0;
        // Mode picks the first hop. Mode 2 connects to ProxyAddr and ProxyPort, mode 0 to the
        // target on its own port, and other values to the target on WebPort. In mode 2 Socket must
        // exist before the connection starts, because the negotiator is built around it and there
        // is no race.
        if (Mode == 2) {
            if (!Socket)
                Socket = NewSocket();
            else
                Socket->Refresh();
            if (Socket->TlsErrorCode != 0) {
                failTls(*Socket);
                lock.unlock();
                after.Run();
                return ITalk::kSendOk;
            }
            Socket->KeepAlive = KeepAlive;
            NewProxy(target.Address, packet);
            host = ProxyAddr;
            port = static_cast<unsigned short>(ProxyPort.load());
        } else {
            host = target.Address;
            port = static_cast<unsigned short>(Mode == 0 ? target.Port : static_cast<int>(WebPort.load()));
            // Socket must be empty during a race, as that is how SocketForId and StartOperation
            // know that no one has won yet.
            RetireSocket();
            for (auto& entry : Probers) {
                std::error_code ignored;
                entry.second->Cancel(ignored);
            }
            // Async_Resolve numbers its probers from 0 again, so entries of an earlier race must
            // not remain under the same ids.
            Probers.clear();
        }

        std::error_code parseError;
        const asio::ip::address literal = asio::ip::make_address(host, parseError);
        // An address given as a literal needs neither the resolver nor a race: its one socket goes
        // directly into Socket and uses the winner's id.
        if (!parseError) {
            if (!Socket) {
                Socket = NewSocket();
                if (Socket->TlsErrorCode != 0) {
                    failTls(*Socket);
                    lock.unlock();
                    after.Run();
                    return ITalk::kSendOk;
                }
            }
            Endpoint = asio::ip::tcp::endpoint(literal, port);
            Connect(*Socket, Endpoint, packet, kWinnerId);
        } else {
            Resolver.async_resolve(host, std::to_string(port),
                                   [this, packet](const std::error_code& error,
                                                  asio::ip::tcp::resolver::results_type results) {
                                       Async_Resolve(error, results, packet);
                                   });
        }
    } catch (const std::string& text) {
        std::cerr << "Error in async_connect: " << text << std::endl;
        Chan.SetClientStat(CLOSED);
        after.Add([this] {
            if (OnHND)
                OnHND(this, nullptr, 0, wspConnectERR);
        });
        result = ITalk::kSendFailed;
    } catch (const std::exception& e) {
        std::cerr << "Caught standard exception: " << e.what() << std::endl;
        result = ITalk::kSendFailed;
    } catch (...) {
        std::cerr << "Unknown error in async_connect" << std::endl;
        result = ITalk::kSendFailed;
    }
    after.Run();
    return result;
}

void TwspTalk::Async_Resolve(const std::error_code& error, const asio::ip::tcp::resolver::results_type& results,
                             const TwspTXPacket& packet)
{
    After after;
    try {
        Guard lock(Mutex);
        if (error) {
            Chan.SetClientStat(CLOSED);
            after.Add([this, error] {
                LogMsg("TwspTalk::Async_Resolve()", "Error occurred [" + ErrorText(error) + "]", 5);
                // Run as a later step because ChanOnSockDisconnect locks Mutex, which is held
                // here.
                ChanOnSockDisconnect(&Chan, Chan.PeerAddress, Chan.PeerPort, Chan.ChannelId);
            });
        } else if (Mode == 2) {
            // Through a proxy only the first address is tried. A resolution without error has at
            // least one result.
            Endpoint = results.begin()->endpoint();
            after.Add([this, text = Endpoint.address().to_string()] {
                LogMsg("TwspTalk::Async_Resolve()", "endpoint : " + text, 1);
            });
            Connect(*Socket, Endpoint, packet, kWinnerId);
        } else {
            // One socket per resolved address, all connecting at the same time. A host with two
            // addresses gets probers 0 and 1, and the first to pass the connection, the selector
            // byte and the handshake is taken by StartOperation.
            int i = 0;
            for (const auto& result : results) {
                const int id = i++;
                after.Add([this, id, text = result.endpoint().address().to_string()] {
                    LogMsg("TwspTalk::Async_Resolve()", "endpoint[" + std::to_string(id) + "] : " + text, 1);
                });
                auto socket = NewSocket();
                if (socket->TlsErrorCode != 0) {
                    after.Add([this, code = socket->TlsErrorCode, text = socket->TlsErrorText] {
                        SignalSSLError(code, text, Chan.PeerAddress, Chan.PeerPort);
                    });
                    // Each socket is built from the same configuration, so the loop stops at the
                    // first TLS failure and queues one report, not one per address.
                    break;
                }
                // Stored before connecting, so the completion can find it by id. The reference
                // stays good as the map grows, because the map owns the socket through a pointer.
                TwspSocket& prober = *(Probers[id] = std::move(socket));
                Connect(prober, result.endpoint(), packet, id);
            }
        }
    } catch (const std::exception& e) {
        ReportCaught(after, "Twsp::Async_Resolve", e);
    }
    after.Run();
}

void TwspTalk::Async_Connect(const std::error_code& error, const TwspTXPacket& packet, int id)
{
    After after;
    try {
        Guard lock(Mutex);
        if (AttemptEnded()) {
            DropAttemptSocket(id);
        } else if (!error) {
            after.Add([this, id] {
                LogMsg("TwspTalk::Async_Connect() socket[" + std::to_string(id) + "]", "OK", 0);
            });
            if (Mode == 2) {
                if (Proxy) {
                    // Released before the negotiation starts, and the collected log line is
                    // written first so that it precedes the negotiator's own. The attempt goes on
                    // in ProxyOnResult.
                    lock.unlock();
                    after.Run();
                    // The negotiator reports through ProxyOnResult, which
                    // takes the mutex itself.
                    Proxy->Negotiation();
                    return;
                }
            } else {
                WebCheck(packet, id, after);
            }
        } else if (handleSocketProberError(id)) {
            after.Add([this, id, error] {
                LogMsg("TwspTalk::Async_Connect()",
                       "Socket[" + std::to_string(id) + "] Error occurred [" + ErrorText(error) + "]", 5);
            });
            // A failed reconnection is not reported as a disconnection. The channel goes back to
            // waiting, and it decides whether to ask again.
            if (Chan.GetStatus() == RECONNECTING) {
                Chan.SetClientStat(WAIT_RECONNECT);
            } else {
                Chan.SetClientStat(CLOSED);
                if (wspTips::SignalErrorFilter(error))
                    after.Add([this] { ChanOnSockDisconnect(&Chan, Chan.PeerAddress, Chan.PeerPort, Chan.ChannelId); });
            }
        }
    } catch (const std::exception& e) {
        ReportCaught(after, "Twsp::Async_Connect", e);
    }
    after.Run();
}

void TwspTalk::ReportCaught(After& after, const char* where, const std::exception& e)
{
    // The exception is gone by the time the step runs, so its text is copied. `where` is kept as a
    // bare pointer and must therefore be a string literal, as it is at the calls here.
    after.Add([this, where, text = std::string(e.what())] {
        LogMsg(where, "Exception raised: " + text, 1);
        ChanOnSockError(&Chan, 0, Chan.PeerAddress, Chan.PeerPort);
    });
}

void TwspTalk::WebCheck(const TwspTXPacket& packet, int id, After& after)
{
    // Runs with Mutex held, by Async_Connect or by ProxyOnResult, so whatever raises an event goes
    // into the caller's After.
    TwspSocket* socket = SocketForId(id);
    if (!socket) {
        RemoveProber(id);
        return;
    }
    if (Mode != 0) {
        // The selector byte goes straight to the TCP socket, before the handshake and outside TLS.
        // Through a proxy it follows the finished negotiation, so it is the first byte this class
        // sends through the tunnel. Mode 0 sends none.
        const unsigned char byte = OneByte;
        std::error_code error;
        asio::write(socket->GetSocket(), asio::buffer(&byte, 1), error);
        if (error) {
            if (handleSocketProberError(id)) {
                // The attempt is over: say so, or the owner waits for ever.
                if (AttemptEnded()) {
                    // Reported already.
                } else if (Chan.GetStatus() == RECONNECTING) {
                    Chan.SetClientStat(WAIT_RECONNECT);
                } else {
                    Chan.SetClientStat(CLOSED);
                    after.Add([this, error] {
                        LogMsg("TwspTalk::WebCheck()", "Error occurred [" + ErrorText(error) + "]", 5);
                        ChanOnSockDisconnect(&Chan, Chan.PeerAddress, Chan.PeerPort, Chan.ChannelId);
                    });
                }
            }
            return;
        }
    }
    if (UseTLS) {
        socket->GetSSL().async_handshake(asio::ssl::stream_base::client,
                                         [this, packet, id](const std::error_code& e) {
                                             Async_Handshake(e, packet, id);
                                         });
        return;
    }
    // Without TLS the connection is ready now; with it, Async_Handshake gets here once the
    // handshake succeeds.
    StartOperation(packet, id, after);
}

void TwspTalk::Async_Handshake(const std::error_code& error, const TwspTXPacket& packet, int id)
{
    After after;
    try {
        Guard lock(Mutex);
        if (AttemptEnded()) {
            DropAttemptSocket(id);
        } else if (!error) {
            StartOperation(packet, id, after);
        } else {
            int code = error.value();
            std::string text = error.message();
            const bool tls = wspTips::GetSSLErrorFromAsio(error, code, text);
            // A certificate verification error recorded on the socket says more than the general
            // handshake failure, so it replaces code and text. It has to be read before
            // handleSocketProberError, which destroys a prober together with its VerifyError.
            if (TwspSocket* socket = SocketForId(id); tls && socket && socket->VerifyError.code != 0) {
                code = socket->VerifyError.code;
                text = socket->VerifyError.text;
            }
            if (handleSocketProberError(id)) {
                // While reconnecting, even a TLS failure only puts the channel back to waiting;
                // OnSSLError is raised for the first connection alone.
                if (Chan.GetStatus() == RECONNECTING) {
                    Chan.SetClientStat(WAIT_RECONNECT);
                } else if (tls) {
                    after.Add([this, code, text] { SignalSSLError(code, text, Chan.PeerAddress, Chan.PeerPort); });
                } else if (wspTips::SignalErrorFilter(error)) {
                    after.Add([this, error] {
                        LogMsg("TwspTalk::Async_Handshake()", "Error occurred [" + ErrorText(error) + "]", 5);
                        ChanOnSockDisconnect(&Chan, Chan.PeerAddress, Chan.PeerPort, Chan.ChannelId);
                    });
                }
            }
        }
    } catch (const std::exception& e) {
        ReportCaught(after, "TwspTalk::Async_Handshake", e);
    }
    after.Run();
}

void TwspTalk::StartOperation(const TwspTXPacket& packet, int id, After& after)
{
    try {
        // Another socket has won already. If probers 0 and 1 both finish their handshakes and 1
        // gets here first, 0 is removed at this point.
        if (Socket && id != kWinnerId) {
            RemoveProber(id);
            return;
        }
        const bool opening = !IsReconnect(packet);
        if (!Socket) {
            const auto found = Probers.find(id);
            if (found == Probers.end()) {
                after.Add([this] {
                    LogMsg("Twsp::StartOperation", "The winning socket could not be found", 5);
                    ChanOnSockError(&Chan, 0, Chan.PeerAddress, Chan.PeerPort);
                });
                return;
            }
            // The winner moves from the race to Socket, and its emptied entry must go before the
            // loop below dereferences the remaining ones.
            Socket = std::move(found->second);
            Probers.erase(found);
            for (auto& entry : Probers) {
                std::error_code ignored;
                // The losers are only cancelled here. Their completions come back through
                // Async_Connect or Async_Handshake and remove them by id, without a report, since
                // Socket is now set.
                entry.second->Cancel(ignored);
            }
            std::error_code ignored;
            // Kept for ChanOnReconnect, which goes back to this same address without resolving or
            // racing again.
            Endpoint = Socket->GetSocket().remote_endpoint(ignored);
            after.Add([this, text = Endpoint.address().to_string() + ":" + std::to_string(Endpoint.port())] {
                LogMsg("Twsp::StartOperation", "Connected to " + text, 0);
            });
        }
        if (opening)
            Chan.SetClientStat(READY);
        Chan.SetSocket(Socket.get(), false);
        Chan.SetSckClosed(false);
        // Queueing, the connection event and the first read follow on
        // this thread once the mutex is released.
        after.Add([this, packet, opening] {
            // For a first connection the packet is queued before the owner hears of the
            // connection, so it goes ahead of anything the owner sends from OnConnect. For a
            // reconnection the marker packet is dropped and only reading starts.
            if (opening) {
                Chan.Send(packet, true, false);
                Chan.ResetLastPing();
                ChanOnSockConnect(Chan.PeerAddress);
            }
            Chan.StartRead();
        });
    } catch (const std::exception& e) {
        ReportCaught(after, "Twsp::StartOperation", e);
    }
}

void TwspTalk::ChanOnSockConnect(const std::string& address)
{
    // Stored before the event, so that GetSockAddr already gives the new address inside OnConnect.
    SockAddr = address;
    if (OnConnect)
        OnConnect(this, SockAddr, Chan.PeerPort, Chan.ChannelId);
}

void TwspTalk::SignalSSLError(int code, const std::string& text, const std::string& address, int port)
{
    {
        // Must be called without Mutex, which is held only for this block. The attempt is marked
        // ended and the status set to CLOSED before the event, so an owner that calls CommSend
        // from OnSSLError starts a new attempt.
        Guard lock(Mutex);
        AttemptOpen = false;
        CancelTimer();
    }
    Chan.SetClientStat(CLOSED);
    if (OnSSLError)
        OnSSLError(this, code, text, address, port);
}

void TwspTalk::LogMsg(std::string_view where, std::string_view text, int level)
{
    // With no sink the line is not even built. No lock is taken, so this may be called with or
    // without Mutex held.
    if (!OnLog)
        return;
    wspTips::LogLine line;
    line.text().append(where).append(" ").append(text);
    OnLog(this, line.text(), level);
}

// ---- channel events --------------------------------------------------------

void TwspTalk::ChanOnSockStr(TwspChan*, TwspRXPacket packet)
{
    if (OnMSG)
        OnMSG(std::move(packet));
}

void TwspTalk::ChanOnPingFailed(TwspChan*, const std::string& address, int port, int id)
{
    if (OnPingFailed)
        OnPingFailed(this, address, port, id);
}

void TwspTalk::ChanOnSockHND(TwspChan* chan, int elapsed, TwspCommHand outcome, const TwspHNDPacket&,
                             const std::string&, int, int)
{
    // The connect deadline ends the attempt before the owner is told. The sockets are only
    // cancelled: their completions find AttemptOpen false, and DropAttemptSocket closes them
    // without a second report.
    if (outcome == wspConnectTIM) {
        Guard lock(Mutex);
        AttemptOpen = false;
        std::error_code ignored;
        if (Socket)
            Socket->Cancel(ignored);
        for (auto& entry : Probers)
            entry.second->Cancel(ignored);
    }
    if (OnHND)
        OnHND(this, chan, elapsed, outcome);
}

void TwspTalk::ChanOnSockError(TwspChan*, int code, const std::string& address, int port)
{
    if (OnError)
        OnError(this, code, address, port);
}

void TwspTalk::ChanOnSockSSLError(TwspChan*, int code, const std::string& text, const std::string& address,
                                  int port)
{
    SignalSSLError(code, text, address, port);
}

void TwspTalk::ChanOnSockDisconnect(TwspChan*, const std::string& address, int port, int id)
{
    {
        // The same order as in SignalSSLError: end the attempt and stop the tick under the mutex,
        // set CLOSED, then raise the event unlocked.
        Guard lock(Mutex);
        AttemptOpen = false;
        CancelTimer();
    }
    Chan.SetClientStat(CLOSED);
    if (OnDisconnect)
        OnDisconnect(this, address, port, id);
}

// ---- reconnection and proxy ------------------------------------------------

void TwspTalk::ChanOnReconnect()
{
    // Carries no data. Its type tells StartOperation to resume reading and not to queue a packet
    // or announce a new connection.
    const TwspTXPacket reconnect{0, std::string(), kTwspReconnectOnlyType, 0};
    Guard lock(Mutex);
    // A give-up or a close may have overtaken the posted request.
    const int status = Chan.GetStatus();
    if (status == CLOSED)
        return;
    if (Endpoint.port() == 0) {
        // Never connected (the deadline struck during a race): nothing to
        // connect to again; the channel's wait decides what follows.
        Chan.SetClientStat(WAIT_RECONNECT);
        return;
    }
    if (!Socket)
        Socket = NewSocket();
    else {
        // The old stream is done with: close it so that its peer and its
        // pending read learn it at once.
        std::error_code ignored;
        if (Socket->HasSocket() && Socket->GetSocket().is_open()) {
            Socket->Cancel(ignored);
            Socket->GetSocket().close(ignored);
        }
        Socket->Refresh();
    }
    // A socket that cannot be built is treated like a failed reconnection: the channel waits
    // again, and no error is raised.
    if (Socket->TlsErrorCode != 0 || !Socket->HasSocket()) {
        Chan.SetClientStat(WAIT_RECONNECT);
        return;
    }
    // A negotiator serves one attempt, so the new connection needs a new one, bound to the marker
    // packet and not to the packet that first opened the connection.
    if (Mode == 2)
        NewProxy(Chan.PeerAddress, reconnect);
    // Set before connecting, because the completions look at this status to choose between waiting
    // again and reporting the end.
    Chan.SetClientStat(RECONNECTING);
    AttemptOpen = true;
    Connect(*Socket, Endpoint, reconnect, kWinnerId);
}

void TwspTalk::Async_Reconnect(const std::error_code& error)
{
    try {
        // Completes the second TCP connection that ProxyOnResult opens for code 4; a reconnection
        // asked for by the channel completes in Async_Connect. On success the same negotiator goes
        // on over the new connection. Mutex is not held here, as ChanOnSockDisconnect locks it.
        if (!error) {
            LogMsg("TwspTalk::Async_Reconnect()", "OK", 0);
            if (Proxy) {
                Proxy->Continue();
                return;
            }
            Chan.SetClientStat(CLOSED);
            LogMsg("TwspTalk::Async_Reconnect()", "Error occurred [Proxy server not created]", 5);
            return;
        }
        LogMsg("TwspTalk::Async_Reconnect()", "Error occurred [" + ErrorText(error) + "]", 5);
        if (Chan.GetStatus() == RECONNECTING) {
            Chan.SetClientStat(WAIT_RECONNECT);
        } else {
            Chan.SetClientStat(CLOSED);
            ChanOnSockDisconnect(&Chan, Chan.PeerAddress, Chan.PeerPort, Chan.ChannelId);
        }
    } catch (const std::exception& e) {
        LogMsg("Twsp::Async_Reconnect", std::string("Exception raised: ") + e.what(), 1);
        ChanOnSockError(&Chan, 0, Chan.PeerAddress, Chan.PeerPort);
    }
}

void TwspTalk::ProxyOnResult(int code, const std::string& text, const TwspTXPacket& packet)
{
    static const char* const kTexts[] = {
        "Proxy Connected", "Proxy generic error", "AsyncRead read 0bytes, socket might be closed",
        "Asking Network Disconnection", "Reconnecting after Failed auth", "Asking Network Error",
        "OnRead Error", "AsyncRead received Error", "SafeSendText Error", "Failed to Create Auth message",
        "Exception ", "No authentication worked"};
    const char* where = "TwspTalk::ProxyOnResult()";
    try {
        LogMsg(where, "Starting Function", 0);
        // Keeps the index inside kTexts, whose 12 entries are numbered 0 to 11.
        if (code < 0 || code > 11)
            return;
        // Only code 10 adds the negotiator's own text: with "bad reply" the line reads "Exception
        // bad reply".
        LogMsg(where, code == 10 ? kTexts[10] + text : std::string(kTexts[code]), 0);
        if (code == 0) {
            After after;
            {
                Guard lock(Mutex);
                // The tunnel stands, so the attempt continues as it would after a direct
                // connection, on the socket in Socket.
                WebCheck(packet, kWinnerId, after);
            }
            after.Run();
            return;
        }
        if (code == 4) {
            Guard lock(Mutex);
            // The negotiation goes on over a fresh connection to the same proxy address. Refresh
            // is used, not a new TwspSocket, because the negotiator was given a pointer to this
            // object.
            Socket->Refresh();
            auto& tcp = Socket->GetSocket();
            std::error_code error;
            if (!tcp.is_open())
                tcp.open(Endpoint.protocol(), error);
            if (error) {
                // Posted because Mutex is held here and Async_Reconnect may end in
                // ChanOnSockDisconnect, which locks it.
                asio::post(IoContext, [this, error] { Async_Reconnect(error); });
                return;
            }
            tcp.async_connect(Endpoint, [this](const std::error_code& e) { Async_Reconnect(e); });
            return;
        }
        // The remaining codes end up here. The owner gets error 0 for each of them; which one it
        // was shows only in the log line above.
        ChanOnSockError(&Chan, 0, Chan.PeerAddress, Chan.PeerPort);
    } catch (const std::exception& e) {
        LogMsg("Twsp::ProxyOnResult", std::string("Exception raised: ") + e.what(), 1);
    }
}

void TwspTalk::CommDisconnect()
{
    {
        Guard lock(Mutex);
        // In token mode the tick still watches the goodbye: its
        // acknowledgement time-out, and the report of the end once it is
        // acknowledged ("Disconnected by peer"), which the owner waits for.
        if (Chan.GetTokenState() != 2)
            CancelTimer();
        // A pending resolution then completes with an error, and Async_Resolve takes its failure
        // branch and opens no sockets.
        Resolver.cancel();
        std::error_code ignored;
        for (auto& entry : Probers)
            entry.second->Cancel(ignored);
    }
    // Called after the mutex is released, since channel events raised from it lead to handlers
    // that lock it.
    Chan.ExtDisconnect(true);
}
