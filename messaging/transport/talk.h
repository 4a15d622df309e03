// The boundary between the conference engine and its transport: the records
// that cross it, the outcome codes of a delivery and the abstract transport
// with its event record.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class TwspChan;

// The meeting server, kept by the engine and passed with every send.
struct TwspChanIPinfo {
    std::string Address;
    std::int32_t Port = 0;  // used in transport mode 0 only
};

// One outgoing packet, passed and stored by value.
struct TwspTXPacket {
    std::uint64_t TimeOut = 0;  // ms: wait for the acknowledgement (and the connection it opens)
    std::string Payload;        // the framed conference message; opaque to the transport
    std::int32_t Type = 0;      // 0 data; negative types are the channel's own
    std::int32_t Flags = 0;     // ORed into the frame's flags word
};

// Frame type of a packet that only drives a reconnection and is never written.
inline constexpr std::int32_t kTwspReconnectOnlyType = -6;

// One received data packet, handed to the engine by value.
struct TwspRXPacket {
    std::string Payload;        // decompressed when the frame was compressed
    std::int32_t Type = 0;
    std::int32_t Flags = 0;     // the frame's flags word & 0x07FFFFFF
    std::string PeerAddress;
    std::int32_t PeerPort = 0;
    std::int32_t ChannelId = -1;
    bool UseTLS = false;
    bool Reserved1 = false;     // carried, never set
    bool Reserved2 = false;
};

// Outcome of the frame in flight or of a connection attempt.
enum TwspCommHand : std::int32_t {
    wspCommHandNIL = 0,  // not initialised; never raised
    wspCommHandACK = 1,  // acknowledged: delivered
    wspCommHandNAK = 2,  // connection closed while waiting for the acknowledgement
    wspCommHandTIM = 3,  // acknowledgement time-out
    wspConnectTIM = 4,   // no connection within the time-out
    wspConnectERR = 5,   // starting the connection failed
};

// Transport implementation selector; other values are carried through.
enum class TalkImpl : std::int32_t {
    Asio = 0,
};

// The transport. Operations run on the caller's thread and report by
// result; events arrive on the transport's io thread, except that a failed
// connection start inside CommSend raises OnSSLError or OnHND(wspConnectERR)
// on the sending thread before CommSend returns.
class ITalk {
public:
    // Assigned by the owner before the first send and not changed while the
    // transport runs; an event whose member is empty is dropped.
    struct Events {
        std::function<void(void* sender, TwspChan* channel, int elapsedMs, TwspCommHand outcome)> OnHND;
        std::function<void(TwspRXPacket packet)> OnMSG;
        std::function<void(void* sender, std::string address, int port, int id)> OnConnect;
        std::function<void(void* sender, std::string address, int port, int id)> OnDisconnect;
        std::function<void(void* sender, int code, std::string address, int port)> OnError;
        std::function<void(void* sender, int code, std::string text, std::string address, int port)> OnSSLError;
        std::function<void(void* sender, std::string address, int port, int id)> OnPingFailed;
        std::function<void(void* sender, std::string text, int level)> OnLog;
    };

    // CommSend results.
    static constexpr int kSendOk = 0;
    static constexpr int kSendFailed = -1;
    static constexpr int kSendClosed = -2;
    static constexpr int kSendQueueFull = -3;

    // Mode 0 connects to the server's port; any other mode connects to the
    // web port and writes the selector byte first; mode 2 also goes through
    // the HTTP proxy.
    static constexpr unsigned int kDefaultMode = 0;
    static constexpr unsigned int kDefaultWebPort = 443;
    static constexpr unsigned char kDefaultOneByte = 0;
    static constexpr unsigned int kDefaultProxyPort = 3128;

    virtual ~ITalk() = default;

    virtual int CommSend(const TwspChanIPinfo& server, const TwspTXPacket& packet) = 0;
    virtual void CommDisconnect() = 0;
    virtual void SetMode(unsigned int mode) = 0;
    virtual void SetWebPort(unsigned int port) = 0;
    virtual void SetOneByte(unsigned char value) = 0;
    // Every socket created from now on carries the keep-alive mark.
    virtual void SetKeepAlive() = 0;
    virtual void SetProxyAddr(const std::string& host) = 0;
    virtual void SetProxyPort(unsigned int port) = 0;
    virtual void SetProxyUser(const std::string& user) = 0;
    virtual void SetProxyPwd(const std::string& password) = 0;
    virtual const char* ImplementationName() const = 0;

    Events events;
};
