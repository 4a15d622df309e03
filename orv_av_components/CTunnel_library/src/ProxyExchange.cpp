/*
 * Opens a tunnel to a host through an HTTP proxy. Attempt() connects, sends a CONNECT request and
 * reads the answer; a 407 leads to further tries with NTLM or Basic, each on a fresh socket of
 * m_link. The helpers share the target, the credentials from SetProxy() and the current socket, so
 * their order on one connection matters. Bytes received behind an answer are kept in m_relayBytes
 * for TakeRelayBytes(), and failures leave their text in m_link.
 */
#include "ProxyExchange.h"

#include "HttpProxy.h"

#include <vector>

namespace proxy = orv::proxy;

void CORV_ProxyExchange::SetProxy(const std::string& host, unsigned short port, const std::string& user,
                                  const std::string& password)
{
    m_proxyHost = host;
    m_proxyPort = port;
    m_proxyUser = user;
    m_proxyPassword = password;
    // Takes a domain prefix out of the user name, as NTLM needs the two apart; Basic then sends
    // the name without the prefix.
    proxy::SplitDomainUser(m_proxyUser, m_proxyDomain);
    m_set = true;
}

// These bytes already belong to the tunnelled stream, so the caller has to process them before
// reading the socket again. The swap hands them over once.
std::string CORV_ProxyExchange::TakeRelayBytes()
{
    std::string bytes;
    bytes.swap(m_relayBytes);
    return bytes;
}

bool CORV_ProxyExchange::writeRequest(const std::string& request)
{
    CORV_NetworkSocket& socket = m_link.Socket();
    size_t sent = 0;
    int stalled = 0;
    while (sent < request.size()) {
        const int r = socket.Send(reinterpret_cast<const unsigned char*>(request.data()) + sent,
                                  unsigned(request.size() - sent), kWriteWaitMs);
        // Empty sends are counted over the whole request, and progress does not reset the count,
        // so a proxy that hardly reads cannot hold the caller for long. A stop request fails the
        // write even if the last piece went out.
        if (r < 0 || (r == 0 && ++stalled >= kMaxStalledWrites) || m_link.StopRequested())
            return false;
        sent += size_t(r > 0 ? r : 0);
    }
    return true;
}

// Length of head and body together, or 0 while either is incomplete. A head of 120 bytes with
// Content-Length 50 needs 170: 130 bytes received give 0, 180 give 170 and leave 10 as extra. Only
// the head is searched, and a missing or negative length counts as no body.
size_t CORV_ProxyExchange::CompleteAnswerLength(const std::string& text)
{
    const size_t head = proxy::HeadLength(text);
    if (!head)
        return 0;
    const int body = proxy::GetContentLength(text.c_str(), int(head));
    const size_t whole = head + size_t(body > 0 ? body : 0);
    return text.size() >= whole ? whole : 0;
}

// Reads until one answer is complete and splits off what follows it. If the connection ends or the
// wait runs out first, the part received is still returned, since its status line may be enough.
// An incomplete answer larger than kMaxAnswer is discarded.
bool CORV_ProxyExchange::readProxyAnswer(std::string& answer, std::string& extra)
{
    answer.clear();
    extra.clear();
    CORV_NetworkSocket& socket = m_link.Socket();
    std::vector<unsigned char> buf(kReadSize);
    for (;;) {
        const int n = socket.Receive(buf.data(), unsigned(buf.size()), kReadWaitMs);
        if (n <= 0 || m_link.StopRequested())
            break;
        answer.append(reinterpret_cast<const char*>(buf.data()), size_t(n));
        if (const size_t whole = CompleteAnswerLength(answer)) {
            extra = answer.substr(whole);
            answer.resize(whole);
            break;
        }
        if (answer.size() > kMaxAnswer) {
            answer.clear();
            break;
        }
    }
    return !answer.empty();
}

bool CORV_ProxyExchange::getProxyResponse(std::stringstream& response, std::string& code, std::string& reason)
{
    std::string answer;
    // The result can be ignored because an empty answer makes ParseStatus() fail. The text, code
    // and reason go back to the caller even on false, which is how a 407 and its challenges are
    // recognised.
    readProxyAnswer(answer, m_relayBytes);
    response << answer;
    if (!proxy::ParseStatus(answer, code, reason))
        return false;
    return code == "200";
}

bool CORV_ProxyExchange::negotiateAuthentication()
{
    if (writeRequest(proxy::BuildConnectRequest(m_host, m_port, proxy::RequestKind::First, {})))
        return true;
    m_link.setLastError("Proxy login : sendPacket() error");
    return false;
}

// True means only that the request was sent; the caller reads the answer. Without a user or
// password the request goes out with no Proxy-Authorization line.
bool CORV_ProxyExchange::basicAuthentication()
{
    const std::string authorization = m_proxyUser.empty() || m_proxyPassword.empty()
                                          ? std::string()
                                          : proxy::BasicAuthorization(m_proxyUser, m_proxyPassword);
    if (writeRequest(proxy::BuildConnectRequest(m_host, m_port, proxy::RequestKind::Authenticated, authorization)))
        return true;
    m_link.setLastError("Proxy login : sendPacket() error");
    return false;
}

// Sends the type-1 message, reads the challenge and answers with type 3, all on the current
// socket, because NTLM authenticates the connection and a reconnect would void the challenge. Null
// arguments become empty strings.
bool CORV_ProxyExchange::ntlmAuthentication(const char* user, const char* password, const char* domain)
{
    const std::string u = user ? user : "";
    const std::string p = password ? password : "";
    const std::string d = domain ? domain : "";
    if (!writeRequest(proxy::BuildConnectRequest(m_host, m_port, proxy::RequestKind::Authenticated,
                                                 proxy::NtlmNegotiate(u, d)))) {
        m_link.setLastError("Proxy NTLM login : sendPacket() error");
        return false;
    }
    std::stringstream challenge;
    std::string code;
    std::string reason;
    // The proxy may already accept the first message, and then no second one is sent.
    if (getProxyResponse(challenge, code, reason))
        return true;
    std::string token;
    const std::string text = challenge.str();
    if (!proxy::GetNtlmToken(text.c_str(), int(text.size()), token))
        return false;
    const std::string authenticate = proxy::NtlmAuthenticate(token, u, p);
    // An empty message means the challenge token could not be decoded.
    if (authenticate.empty())
        return false;
    if (!writeRequest(proxy::BuildConnectRequest(m_host, m_port, proxy::RequestKind::Authenticated, authenticate))) {
        m_link.setLastError("Proxy NTLM login : sendPacket(2) error");
        return false;
    }
    std::stringstream answer;
    return getProxyResponse(answer, code, reason);
}

// A new connection to the proxy. The first of an attempt and the ones for
// authentication word their connect failure differently.
bool CORV_ProxyExchange::connect(bool again)
{
    // Bytes kept from an earlier connection must not be taken for the start of the new tunnel.
    m_relayBytes.clear();
    if (!m_link.NewSocket(m_proxyHost.c_str())) {
        m_link.setLastError(("Proxy login : Creating TCP socket : " + m_proxyHost + "\n").c_str());
        return false;
    }
    const int c = m_link.Socket().Connect(m_proxyHost.c_str(), m_proxyPort, kConnectTimeoutMs);
    if (c == 0)
        return true;
    const std::string text = again ? "Proxy login : connect(" + m_host + ":" + std::to_string(m_port) + ") failed : "
                                   : std::string("Proxy login : connect() failed : ");
    m_link.setLastError((text + std::to_string(c) + "\n").c_str());
    return false;
}

// A CONNECT without credentials and, when the proxy asks for them, NTLM
// (preferred, so no password leaves in the clear) or Basic, each on a new
// connection.
bool CORV_ProxyExchange::Attempt(const std::string& host, unsigned short port)
{
    m_host = host;
    m_port = port;
    if (!connect(false) || !negotiateAuthentication())
        return false;
    std::stringstream response;
    std::string code;
    std::string reason;
    if (getProxyResponse(response, code, reason))
        return true;
    // Only 407 asks for credentials; any other refusal would not change with a login, so the
    // attempt ends here.
    if (code != "407") {
        m_link.setLastError(
            ("Proxy login : invalid proxy response : " + code + " : " + m_proxyHost + "\n").c_str());
        return false;
    }
    const std::string text = response.str();
    const int schemes = proxy::GetAuthSchemes(text.c_str(), int(text.size()));
    std::string log = "Proxy Authentication failed : ";
    bool ok = false;
    if (schemes & proxy::kSchemeNtlm) {
        log += "NTLM.\n";
        // With a user name, its credentials are tried once; without one, the exchange runs with an
        // empty identity.
        if (!m_proxyUser.empty())
            ok = connect(true) && ntlmAuthentication(m_proxyUser.c_str(), m_proxyPassword.c_str(),
                                                     m_proxyDomain.empty() ? nullptr : m_proxyDomain.c_str());
        if (!ok && m_proxyUser.empty())
            ok = connect(true) && ntlmAuthentication(nullptr, nullptr, nullptr);
    }
    // Also reached when NTLM was offered but failed, and the log then names both schemes.
    if (!ok && (schemes & proxy::kSchemeBasic)) {
        log += "Basic.\n";
        std::stringstream answer;
        ok = connect(true) && basicAuthentication() && getProxyResponse(answer, code, reason);
    }
    // Neither supported scheme was offered, so nothing was tried and ok is still false. If both
    // Negotiate and Kerberos are offered, the text names Negotiate.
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
    // The last detailed error is appended before setLastError() replaces it with the combined
    // text.
    log += m_link.GetLastError() + "\n";
    m_link.setLastError(log.c_str());
    return false;
}
