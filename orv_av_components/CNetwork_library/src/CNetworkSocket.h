// The engine's socket wrapper: at most one UDP socket, one TCP socket and one
// TCP acceptor, with blocking and time-limited operations. Failures are
// return codes; the text and system code of the last one stay in the object.
#pragma once

#include <memory>
#include <mutex>
#include <string>

class CORV_NetworkSocket
{
public:
    static constexpr int kOk = 0;
    static constexpr int kNotMulticast = -1;
    static constexpr int kFailure = -2;
    static constexpr int kConnectionFailure = -123;

    CORV_NetworkSocket();
    virtual ~CORV_NetworkSocket();

    CORV_NetworkSocket(const CORV_NetworkSocket&) = delete;
    CORV_NetworkSocket& operator=(const CORV_NetworkSocket&) = delete;

    void CloseSocket();
    bool CreateSocket(bool ipv6 = false);
    bool CreateTCPSocket(const char* address);

    // UDP
    int Bind(const char* address, unsigned int port);
    int SendTo(const char* address, unsigned int port, const unsigned char* data, unsigned int len);
    int ReceiveFrom(std::string& address, unsigned short& port, unsigned char* buf, unsigned int size);
    int ReceiveFrom(std::string& address, unsigned short& port, unsigned char* buf, unsigned int size, long long ms);

    // TCP
    int Connect(const char* address, unsigned int port);
    // The same connect, abandoned (and the socket closed) once ms have passed.
    int Connect(const char* address, unsigned int port, long long ms);
    int Send(const unsigned char* data, unsigned int len);
    int Send(const unsigned char* data, unsigned int len, long long ms);
    int Receive(unsigned char* buf, unsigned int size);
    int Receive(unsigned char* buf, unsigned int size, long long ms);
    int Listen(unsigned int backlog);
    int Accept(long long ms);
    int GetNativeSocket();

    // Options and state
    int SetSendBufferLen(unsigned int bytes);
    int SetReceiveBufferLen(unsigned int bytes);
    int GetSendBufferLen();
    int GetReceiveBufferLen();
    int SetReuseAddress();
    int SetMulticastLoop(unsigned int on);
    int SetMulticastNIC(const char* address);
    int SetMulticastTTL(unsigned int ttl);
    int SetTOS(unsigned int tos);
    int JoinMulticastGroup(const char* interfaceAddress, const char* group);
    int LeaveMulticastGroup(const char* interfaceAddress, const char* group);
    int GetAvailableData();
    int GetSocketIpPort(std::string& address, unsigned int& port);
    int GetLastError();
    std::string GetLastErrorAsString();

    // Static address helpers
    static bool IsValidAddress(const char* text);
    static bool IsMulticastAddress(const char* text);
    static std::string ResolveIPAddress(const char* host);
    static std::string GetLocalIP();
    // The choice GetLocalIP makes from an interface address list.
    static std::string ChooseLocalIP(const struct ifaddrs* list);
    static unsigned int StrToNetAddr(const char* text);
    static void NetAddrToStr(unsigned int address, char* dst, unsigned int size);
    static std::string LastStdError();
    static int LastStdErrorCode();

    static std::string last_std_error;
    static int last_std_error_code;

private:
    struct Sockets;

    void recordError(int code, const std::string& text, bool withCode);
    // Waits up to `ms` for `events` on `fd`: above 0 when ready, 0 on
    // timeout, kFailure (recorded as the last error) when the wait fails.
    int awaitReady(int fd, short events, long long ms, bool withCode);
    int membership(const char* group, bool join);

    std::string m_lastError;
    int m_lastErrorCode = 0;
    std::mutex m_errorLock;
    std::unique_ptr<Sockets> m_sockets;
};

unsigned int ORV_htonl(unsigned int v);
unsigned int ORV_ntohl(unsigned int v);
unsigned short ORV_htons(unsigned short v);
unsigned short ORV_ntohs(unsigned short v);
