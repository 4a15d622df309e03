// The HTTP CONNECT exchange with a proxy on behalf of the TCP tunnel socket:
// one attempt opens a connection to the proxy, asks it to join the relay and,
// when it asks for credentials, authenticates with NTLM or Basic on a new
// connection. Requests and answers are built and read by HttpProxy.h.
#pragma once

#include "CNetworkSocket.h"

#include <atomic>
#include <sstream>
#include <string>

class CORV_ProxyExchange
{
public:
    // What the exchange needs of the transport it runs for.
    class Link
    {
    public:
        virtual ~Link() = default;
        // Makes a new TCP socket (the one Socket() then gives) for address;
        // false when that fails.
        virtual bool NewSocket(const char* address) = 0;
        virtual CORV_NetworkSocket& Socket() = 0;
        // The transport is being stopped: the exchange gives up.
        virtual bool StopRequested() const = 0;
        virtual std::string GetLastError() = 0;
        virtual void setLastError(const char* text) = 0;
    };

    static constexpr unsigned kReadSize = 11520;
    static constexpr long long kReadWaitMs = 3000;
    static constexpr long long kWriteWaitMs = 200;
    // An answer longer than this is no answer: a proxy that streams without
    // end would otherwise grow it for as long as it keeps sending.
    static constexpr size_t kMaxAnswer = 65536;
    // Writes that make no progress for this many waits mean a peer that no
    // longer reads (the tunnel's own writes use the same bound).
    static constexpr int kMaxStalledWrites = 25;
    // How long one connect to the proxy may wait.
    static constexpr long long kConnectTimeoutMs = 3000;

    explicit CORV_ProxyExchange(Link& link) : m_link(link) {}

    // Stores the proxy and its credentials; a user written "DOMAIN\user" or
    // "DOMAIN+user" is split into the domain and the user.
    void SetProxy(const std::string& host, unsigned short port, const std::string& user, const std::string& password);
    bool IsSet() const { return m_set; }

    // One attempt to reach host:port (sent as given: the proxy resolves it)
    // through the proxy. False, with the transport's last error set, when the
    // proxy could not be reached or refused.
    bool Attempt(const std::string& host, unsigned short port);
    // The length of the whole answer at the start of text (its head and the
    // body its "Content-Length: " announces), 0 while it is incomplete.
    static size_t CompleteAnswerLength(const std::string& text);
    // The bytes that followed the proxy's last answer: after a successful
    // attempt, the relay's first bytes.
    std::string TakeRelayBytes();

private:
    bool connect(bool again);
    bool negotiateAuthentication();
    bool getProxyResponse(std::stringstream& response, std::string& code, std::string& reason);
    bool basicAuthentication();
    bool ntlmAuthentication(const char* user, const char* password, const char* domain);
    bool writeRequest(const std::string& request);
    // One proxy answer: its text, and the bytes after it.
    bool readProxyAnswer(std::string& answer, std::string& extra);

    Link& m_link;
    bool m_set = false;
    std::string m_proxyHost;
    unsigned short m_proxyPort = 0;
    std::string m_proxyUser;
    std::string m_proxyPassword;
    std::string m_proxyDomain;
    // The destination of the attempt under way.
    std::string m_host;
    unsigned short m_port = 0;
    std::string m_relayBytes;
};
