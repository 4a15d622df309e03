// The CONNECT negotiation: HTTP helpers, encoders and response framing on
// their own, then whole negotiations over loopback sockets against the
// scripted proxy, squid and tinyproxy, with bytes sent both ways through the
// tunnel to an echo server.
#include "twsp_proxy.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/connect.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include "TunnelTestSupport.h"
#include "crypto.h"
#include "proxy_fixtures.h"

using namespace orv::test;

namespace {

// What TwspProxy needs of the transport's socket.
struct TestSocket {
    explicit TestSocket(asio::io_context& io) : socket(io) {}
    asio::ip::tcp::socket& GetSocket() { return socket; }
    asio::ip::tcp::socket socket;
};

// The socket pointer is null, so the result serves only for calls that need no connection, such as
// feeding OnRead by hand. The cast gives the null a concrete socket type for the constructor.
TwspProxy Detached(const std::string& user = "", const std::string& password = "")
{
    return TwspProxy(static_cast<TestSocket*>(nullptr), "proxy", 3128, "10.1.2.3", 443, user, password);
}

// The scripted proxy's NTLM challenge: domain and target strings empty at 48.
std::string Challenge(std::uint32_t type = 2, std::uint16_t domainLength = 0, std::uint32_t domainOffset = 48)
{
    // The length of 8 is given because the signature ends in a NUL. Built from the bare literal,
    // the string would stop after seven characters and shift each later field by one.
    std::string m("NTLMSSP\0", 8);
    // Appends the n low bytes of v, lowest first, as NTLM stores its integers: 0x00008201 with n =
    // 4 becomes 01 82 00 00.
    auto le = [&m](std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            m += static_cast<char>(v >> (8 * i));
    };
    le(type, 4);
    // A string field in NTLM is a length, an allocated length and an offset, so the same length is
    // written twice. The offset is free to disagree with the bytes present, which the bounds cases
    // below rely on.
    le(domainLength, 2);
    le(domainLength, 2);
    le(domainOffset, 4);
    le(0x00008201, 4);
    // The eight challenge bytes, then eight reserved zero bytes. With the empty target field after
    // them the message is 8 + 4 + 8 + 4 + 16 + 8 = 48 bytes long, which is why 48 is the first
    // offset past the header.
    m += std::string("\x01\x23\x45\x67\x89\xab\xcd\xef", 8) + std::string(8, '\0');
    le(0, 2);
    le(0, 2);
    le(48, 4);
    return m;
}

// The scripted proxy reports requests in hex, so expected requests go through this before they are
// compared.
std::string Hex(const std::string& bytes)
{
    return orv::crypto::encoding::toHex(orv::crypto::asBytes(bytes));
}

}  // namespace

TEST(ProxyHttpTest, HeaderHelpers)
{
    const std::string refusal =
        "HTTP/1.1 407 Proxy Authentication Required\r\n"
        "proxy-authenticate: NTLM\r\n"
        "Proxy-Authenticate: Basic realm=\"corp\"\r\n"
        "Proxy-Authenticate: Digest realm=\"corp\", nonce=\"1\"\r\n"
        "Proxy-Authenticate: Kerberos\r\n"
        "Proxy-Connection: keep-alive\r\n"
        "Content-Length: 12\r\n\r\n";
    EXPECT_EQ(TwspProxy::GetHTTPStatus(refusal), 407);
    // One bit for each of the four schemes offered, gathered from four separate header lines. The
    // lookup therefore has to go on past the first match, and to ignore case, since the NTLM line
    // has a lower-case name.
    EXPECT_EQ(TwspProxy::GetHTTPProxyAuthenticate(refusal), 1u | 8u | 32u | 128u);
    EXPECT_TRUE(TwspProxy::GetHTTPProxyKeepAlive(refusal));
    // The length comes from the header alone; no body follows the head here.
    EXPECT_EQ(TwspProxy::GetHTTPContentLength(refusal), 12);

    struct KeepAlive {
        const char* headers;
        bool expected;
    };
    // Keep-alive has to be stated by the proxy. Without either header the answer is false, and a
    // "close" in the same value wins over "Keep-Alive".
    const KeepAlive keepAlive[] = {
        {"HTTP/1.0 407 x\r\nConnection: Keep-Alive\r\n\r\n", true},
        {"HTTP/1.0 407 x\r\nProxy-Connection: close\r\n\r\n", false},
        {"HTTP/1.0 407 x\r\nConnection: close\r\n\r\n", false},
        {"HTTP/1.0 407 x\r\nProxy-Connection: Keep-Alive, close\r\n\r\n", false},
        {"HTTP/1.0 407 x\r\n\r\n", false},
    };
    for (const KeepAlive& c : keepAlive)
        EXPECT_EQ(TwspProxy::GetHTTPProxyKeepAlive(c.headers), c.expected) << c.headers;

    std::string value = "unchanged";
    // An empty value and a line without its CRLF both count as not found, so a header cut off in
    // the middle of arriving is not taken for a whole one.
    EXPECT_EQ(TwspProxy::GetHTTPHeaderValue("Server: \r\n", "Server", value, 0), std::string::npos);
    EXPECT_EQ(TwspProxy::GetHTTPHeaderValue("Server: x", "Server", value, 0), std::string::npos);
    // The returned position is that of the value, not of the name: "Via: a" and its CRLF take 8
    // characters and "SERVER: " another 8, so "squid" starts at 16.
    EXPECT_EQ(TwspProxy::GetHTTPHeaderValue("Via: a\r\nSERVER: squid\r\n", "server", value, 0), 16u);
    EXPECT_EQ(value, "squid");
    EXPECT_EQ(TwspProxy::GetHTTPStatus("garbage"), 0);
    // Negative and overflowing lengths both give -1, which a caller can tell from a real length.
    // Text without digits reads as 0, the same as an empty body.
    EXPECT_EQ(TwspProxy::GetHTTPContentLength("HTTP/1.0 200 x\r\nContent-Length: -5\r\n\r\n"), -1);
    EXPECT_EQ(TwspProxy::GetHTTPContentLength("HTTP/1.0 200 x\r\nContent-Length: 99999999999999999999\r\n\r\n"), -1);
    EXPECT_EQ(TwspProxy::GetHTTPContentLength("HTTP/1.0 200 x\r\nContent-Length: abc\r\n\r\n"), 0);
}

TEST(ProxyHttpTest, Base64AsTheResolverFunctions)
{
    struct Case {
        const char* text;
        int expected;  // bytes, or -1
        const char* bytes;
    };
    // Whitespace is skipped anywhere, even between the two padding signs, but padding must be
    // complete and nothing may follow it. "TR==" is refused for its spare bits: T and R are 010011
    // and 010001, the first eight bits make "M", and the remaining 0001 is not zero as it is in
    // "TQ==".
    const Case cases[] = {
        {"TWFu", 3, "Man"},       {" TW\r\nFu ", 3, "Man"}, {"TWE=", 2, "Ma"}, {"TQ==", 1, "M"},
        {"", 0, ""},              {"TWE", -1, ""},          {"TQ=", -1, ""},   {"TR==", -1, ""},
        {"TWE=TWFu", -1, ""},     {"TW-u", -1, ""},         {"T===", -1, ""},  {"TQ= =", 1, "M"},
    };
    for (const Case& c : cases) {
        unsigned char out[16] = {};
        const int n = TwspProxy::base64_pton(c.text, out, sizeof out);
        EXPECT_EQ(n, c.expected) << c.text;
        // Keeps -1 from being cast to a huge std::size_t length; for 0 there are no bytes to
        // compare.
        if (n > 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n)), c.bytes) << c.text;
        }
    }
    // Three decoded bytes do not fit in two, so the call fails instead of returning a truncated
    // result.
    unsigned char two[2];
    EXPECT_EQ(TwspProxy::base64_pton("TWFu", two, sizeof two), -1);

    // Four characters and the terminating NUL. The returned length leaves the NUL out, yet room
    // for it is required, so the same input with a size of 4 fails.
    char text[5];
    EXPECT_EQ(TwspProxy::base64_ntop(reinterpret_cast<const unsigned char*>("Man"), 3, text, sizeof text), 4);
    EXPECT_STREQ(text, "TWFu");
    EXPECT_EQ(TwspProxy::base64_ntop(reinterpret_cast<const unsigned char*>("Man"), 3, text, 4), -1);
}

TEST(ProxyHttpTest, BasicCredentials)
{
    // The last line has no CRLF yet, so that either the authorization line or the closing blank
    // line can be appended. The port appears in the CONNECT line but not in Host.
    const std::string lines =
        "CONNECT 10.1.2.3:443 HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\nContent-Length: 0\r\n"
        "Pragma: no-cache\r\nHost: 10.1.2.3";
    struct Case {
        const char* user;
        const char* password;
        const char* credentials;  // empty: no authorization line
    };
    // A plus sign in the user name becomes the backslash between domain and user, while one in the
    // password is left as it is. If either user or password is empty, the request carries no
    // authorization line at all.
    const Case cases[] = {
        {"alice", "secret", "alice:secret"},
        {"CORP+alice", "p+w", "CORP\\alice:p+w"},
        {"CORP\\alice", "pw", "CORP\\alice:pw"},
        {"alice", "", ""},
        {"", "secret", ""},
    };
    for (const Case& c : cases) {
        std::string request;
        TwspProxy::GetBasicAuthentication("10.1.2.3", 443, c.user, c.password, request);
        // Tests the first character of the expected credentials: a NUL there means an empty
        // string, and so a request that ends right after the common lines.
        const std::string expected = *c.credentials ? lines + "\r\nProxy-authorization: Basic " +
                                                          B64Encode(c.credentials) + "\r\n\r\n"
                                                    : lines + "\r\n\r\n";
        EXPECT_EQ(request, expected) << c.user;
    }
}

// The domain of the type-3 message in an authenticate request, as its
// length in bytes; -1 when there is no such request.
int Type3DomainLength(const std::string& request)
{
    const std::string marker = "Proxy-authorization: NTLM ";
    const std::size_t at = request.find(marker);
    if (at == std::string::npos)
        return -1;
    const std::size_t start = at + marker.size();
    // The token runs from the marker to the end of its line, so the request's closing blank line
    // is kept out of the Base64 text.
    const std::string message = B64Decode(request.substr(start, request.find("\r\n", start) - start));
    // The domain's length and allocated length occupy bytes 28 to 31 of a type-3 message, so 32
    // bytes are the least that can hold them.
    if (message.size() < 32)
        return -1;
    // Low byte first, so 08 00 reads as 8. The casts to unsigned char keep a byte of 0x80 or more
    // from being sign-extended into a negative value.
    return static_cast<unsigned char>(message[28]) | static_cast<unsigned char>(message[29]) << 8;
}

TEST(ProxyHttpTest, NtlmChallengeIsCheckedBeforeUse)
{
    struct Case {
        const char* name;
        std::string response;
        int domainLength;  // of the type-3 message built; -1: none built
    };
    const auto answer = [](const std::string& challenge) {
        return "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM " + B64Encode(challenge) +
               "\r\nContent-Length: 0\r\n\r\n";
    };
    // Four letters at two bytes each, placed directly behind the 48-byte header, so length 8 at
    // offset 48 lies exactly inside the message.
    const std::string corp = Challenge(2, 8, 48) + std::string("C\0O\0R\0P\0", 8);
    // The domain expected in the answer is the one from the challenge, not the CORP of the user
    // name, so "valid" gives 0. A domain field pointing outside the message only loses the domain
    // and the answer is still built; a wrong type, a message cut to 31 bytes or one grown to 1073
    // stops it altogether.
    const Case cases[] = {
        {"valid", answer(Challenge()), 0},
        {"domain_inside", answer(corp), 8},
        // Strings outside the bytes received are dropped, never read.
        {"domain_past_the_end", answer(Challenge(2, 8, 48)), 0},
        {"domain_offset_huge", answer(Challenge(2, 2, 0xFFFFFFF0u)), 0},
        {"domain_length_huge", answer(Challenge(2, 0xFFFF, 48)), 0},
        {"type_1", answer(Challenge(1)), -1},
        {"short", answer(Challenge().substr(0, 31)), -1},
        {"reaching_buffer_use", answer(Challenge() + std::string(1072 - 48 + 1, 'x')), -1},
        {"too_long", answer(Challenge() + std::string(2000, 'x')), -1},
        {"not_base64", "HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM !!!!\r\n\r\n", -1},
        {"no_token", "HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM\r\n\r\n", -1},
        {"no_ntlm", "HTTP/1.1 407 x\r\nProxy-Authenticate: Basic\r\n\r\n", -1},
        {"tiny", "NTL", -1},
    };
    for (const Case& c : cases) {
        // The same string goes in as the proxy's response and comes back as the next request, so
        // each case works on a copy.
        std::string message = c.response;
        const bool built = TwspProxy::GetAuthenticationNTLM2("10.1.2.3", 443, "CORP\\alice", "pw", message);
        // A length of 0 still means that a message was built; only -1 stands for a refusal.
        EXPECT_EQ(built, c.domainLength >= 0) << c.name;
        if (built) {
            EXPECT_EQ(message.rfind("CONNECT 10.1.2.3:443 HTTP/1.0\r\n", 0), 0u) << c.name;
            EXPECT_EQ(Type3DomainLength(message), c.domainLength) << c.name;
        }
    }
}

TEST(ProxyHttpTest, ResponseFraming)
{
    // One object serves the whole sequence because it holds the bytes left over between calls.
    // OnRead gives 0 while more is needed, 1 when a complete response was handed out and 2 when
    // the input is refused.
    TwspProxy proxy = Detached();
    std::string response;
    // A head and body arriving in pieces; what follows stays for later.
    EXPECT_EQ(proxy.OnRead("HTTP/1.0 407 Proxy Auth", response), 0);
    EXPECT_EQ(proxy.OnRead("entication Required\r\nContent-Length: 10\r\n\r\n0123", response), 0);
    EXPECT_TRUE(response.empty());
    // Four of the ten body bytes came before, so "456789" completes the response. "HTTP/1.0 200"
    // belongs to the next one and is held until the following call finishes it.
    EXPECT_EQ(proxy.OnRead("456789HTTP/1.0 200", response), 1);
    EXPECT_EQ(response, "HTTP/1.0 407 Proxy Authentication Required\r\nContent-Length: 10\r\n\r\n0123456789");
    EXPECT_EQ(proxy.OnRead(" OK\r\n\r\n", response), 1);
    EXPECT_EQ(response, "HTTP/1.0 200 OK\r\n\r\n");

    // Something that is not HTTP is read on; past 64 KiB it is refused.
    EXPECT_EQ(proxy.OnRead("SSH-2.0\r\n\r\n", response), 0);
    EXPECT_EQ(proxy.OnRead(std::string(65536, 'x'), response), 2);

    struct Case {
        const char* name;
        std::string text;
        int expected;
    };
    // The lengths are judged from the head, before any body has come. 4294967296 is 2 to the 32nd
    // and would turn into 0 if cut to 32 bits. The last case is the accepted neighbour of the
    // limit: 16 + 3 + 65512 + 4 = 65535 bytes.
    const Case refused[] = {
        {"negative_length", "HTTP/1.0 407 x\r\nContent-Length: -1\r\n\r\n", 2},
        {"huge_length", "HTTP/1.0 407 x\r\nContent-Length: 4294967296\r\n\r\n", 2},
        {"body_past_limit", "HTTP/1.0 407 x\r\nContent-Length: 65536\r\n\r\n", 2},
        {"endless_head", "HTTP/1.0 407 x\r\n" + std::string(65536, 'h'), 2},
        {"head_at_limit", "HTTP/1.0 407 x\r\nX: " + std::string(65536 - 24, 'h') + "\r\n\r\n", 1},
    };
    for (const Case& c : refused) {
        // A new object for each case, since bytes kept from a refused response would otherwise run
        // into the next one.
        TwspProxy fresh = Detached();
        EXPECT_EQ(fresh.OnRead(c.text, response), c.expected) << c.name;
    }
}

namespace {

// A TwspProxy on the io thread of its own io_context, connected to a proxy
// on 127.0.0.1, with every result and log line recorded.
class ProxyRun {
public:
    ProxyRun(unsigned short proxyPort, unsigned short targetPort, const std::string& user, const std::string& password)
        : proxyPort(proxyPort), socket(io)
    {
        // Runs on the constructing thread, which is fine only because the io thread does not exist
        // yet. Later connections are made on the io thread.
        Connect();
        proxy = std::make_unique<TwspProxy>(&socket, "127.0.0.1", proxyPort, "127.0.0.1", targetPort, user, password);
        // Called on the io thread while a test may be reading the log, hence the lock. The level
        // is appended last, so a recorded line ends in, for example, " 1".
        proxy->FOnLog = [this](const std::string& where, const std::string& text, int level) {
            std::lock_guard<std::mutex> lock(mutex);
            logs.push_back(where + " " + text + " " + std::to_string(level));
        };
        proxy->SetOnResultEvent(&ProxyRun::OnResult, this, TwspTXPacket{});
        // Started last, when the socket, the proxy and both callbacks are in place for the
        // handlers to use.
        thread = std::thread([this] { io.run(); });
    }
    ~ProxyRun()
    {
        // The socket belongs to the io thread, so it is closed there. Closing ends a pending read
        // with an error, and once the work guard is released run() has nothing left to wait for
        // and the join can finish. The join has to come before the members the thread uses are
        // destroyed.
        asio::post(io, [this] {
            std::error_code ignored;
            socket.socket.close(ignored);
        });
        work.reset();
        thread.join();
    }

    void Negotiate()
    {
        // Posted, so that the negotiator is driven from the same thread that completes its reads.
        asio::post(io, [this] { proxy->Negotiation(); });
    }
    // A new connection to the proxy, then Continue, on the io thread.
    void Continue()
    {
        asio::post(io, [this] {
            Connect();
            proxy->Continue();
        });
    }

    std::optional<std::pair<int, std::string>> Result(int timeoutMs = kSlowMs)
    {
        // Takes the oldest result not yet fetched. The predicate also covers a result that came
        // before the wait began; nothing within the timeout gives nullopt instead of a hang.
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !results.empty(); }))
            return std::nullopt;
        auto result = results.front();
        results.pop_front();
        return result;
    }

    // Runs the negotiation to its end, reconnecting after each result 4 as
    // the connection manager does; the codes seen and the last text.
    std::vector<int> RunToEnd(std::string& text)
    {
        std::vector<int> codes;
        Negotiate();
        // A timeout ends the loop as well. The list then lacks a final code, so a test comparing
        // it with the expected codes fails rather than waits on.
        while (auto result = Result()) {
            codes.push_back(result->first);
            text = result->second;
            if (result->first != TwspProxy::ResultReconnect)
                break;
            Continue();
        }
        return codes;
    }

    // Bytes through the open tunnel to the echo server and back.
    std::string Exchange(const std::string& text)
    {
        // Sized beforehand because asio::read fills the whole buffer before it returns, so the
        // echo may arrive in several pieces.
        std::string back(text.size(), '\0');
        std::promise<std::error_code> done;
        // Capturing locals by reference holds only because this function waits on the future below
        // until the lambda has set it.
        asio::post(io, [&] {
            std::error_code error;
            asio::write(socket.socket, asio::buffer(text), error);
            if (!error)
                asio::read(socket.socket, asio::buffer(back), error);
            done.set_value(error);
        });
        const std::error_code error = done.get_future().get();
        EXPECT_FALSE(error) << error.message();
        return back;
    }

    std::vector<std::string> Logs()
    {
        // Returns a copy made under the lock, so the caller can go through it while the io thread
        // adds more lines.
        std::lock_guard<std::mutex> lock(mutex);
        return logs;
    }

    int State() const { return proxy->GetState(); }

private:
    void Connect()
    {
        std::error_code error;
        // A closed socket is opened again by connect, so the same object, to which the negotiator
        // holds a pointer, serves each new connection.
        socket.socket.close(error);
        socket.socket.connect({asio::ip::make_address("127.0.0.1"), proxyPort}, error);
        EXPECT_FALSE(error) << error.message();
    }
    void OnResult(int code, const std::string& text, const TwspTXPacket&)
    {
        // Runs on the io thread. The result is queued rather than overwritten, so quick successive
        // results all reach the test in order.
        std::lock_guard<std::mutex> lock(mutex);
        results.emplace_back(code, text);
        changed.notify_all();
    }

    unsigned short proxyPort;
    // Declared before the guard and the socket, which are built from it. The negotiator comes
    // after the socket it points to and is therefore destroyed first.
    asio::io_context io;
    // Without this guard run() would return as soon as no handler is pending, and calls posted
    // later would never run.
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    TestSocket socket;
    std::unique_ptr<TwspProxy> proxy;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<int, std::string>> results;
    std::vector<std::string> logs;
};

// Echoes every connection's bytes until the peer closes.
class EchoServer {
public:
    // Port 0 lets the system choose a free port, which is read back for the tests to use.
    EchoServer() : acceptor(io, {asio::ip::make_address("127.0.0.1"), 0})
    {
        port = acceptor.local_endpoint().port();
        thread = std::thread([this] { Serve(); });
    }
    ~EchoServer()
    {
        asio::post(io, [this] { acceptor.close(); });
        // Makes run() return even while reads are pending on open connections, which would
        // otherwise keep the join waiting.
        io.stop();
        thread.join();
    }
    unsigned short port = 0;

private:
    void Serve()
    {
        // The first accept has to be registered before run(), which returns at once when it has
        // nothing to do.
        Accept();
        io.run();
    }
    void Accept()
    {
        acceptor.async_accept([this](const std::error_code& error, asio::ip::tcp::socket peer) {
            if (error)
                return;
            // The socket and its buffer are owned jointly by the pending handlers. When a read
            // fails, its handler returns without starting another, and the last reference frees
            // both.
            auto shared = std::make_shared<asio::ip::tcp::socket>(std::move(peer));
            Echo(shared, std::make_shared<std::array<char, 4096>>());
            // Accepts again right away, so several connections can be open at once on the one
            // thread.
            Accept();
        });
    }
    void Echo(std::shared_ptr<asio::ip::tcp::socket> peer, std::shared_ptr<std::array<char, 4096>> buffer)
    {
        peer->async_read_some(asio::buffer(*buffer), [this, peer, buffer](const std::error_code& error, std::size_t n) {
            if (error)
                return;
            std::error_code ignored;
            // The write finishes before the next read starts, so the buffer can be used again
            // without overwriting bytes still to be sent.
            asio::write(*peer, asio::buffer(buffer->data(), n), ignored);
            Echo(peer, buffer);
        });
    }

    asio::io_context io;
    asio::ip::tcp::acceptor acceptor;
    std::thread thread;
};

// tools/scripted_proxy.py with --echo; its lines after "PORT <n>".
class ScriptedProxy {
public:
    explicit ScriptedProxy(const std::string& answer)
        : child({Python(), SourceDir() + "/tools/scripted_proxy.py", "--echo", "--answer", answer})
    {
        // If the script does not start or prints something else, the port stays 0, which is what
        // the tests assert on. "PORT " is five characters long, hence the substr.
        const auto first = child.ReadLine(kSlowMs);
        if (first && first->rfind("PORT ", 0) == 0)
            port = static_cast<unsigned short>(std::stoi(first->substr(5)));
    }
    // The lines naming the credentials; the requests' bytes go to requests.
    std::vector<std::string> Lines(std::size_t count)
    {
        // Only the credential lines count towards count; request lines met on the way are stored
        // in requests. A test must therefore call this before it looks at requests. If the script
        // falls silent, fewer lines come back and the comparison fails.
        std::vector<std::string> lines;
        while (lines.size() < count) {
            const auto line = child.ReadLine(kSlowMs);
            if (!line)
                break;
            if (line->rfind("request ", 0) == 0)
                requests.push_back(line->substr(8));
            else
                lines.push_back(*line);
        }
        return lines;
    }
    unsigned short port = 0;
    std::vector<std::string> requests;  // in hex

private:
    Child child;
};

}  // namespace

TEST(ProxyNegotiationTest, OpenProxyGetsTheFiveLinesAlone)
{
    ScriptedProxy proxy("open");
    ASSERT_NE(proxy.port, 0);
    ProxyRun run(proxy.port, 4443, "alice", "secret");
    // Starts as something other than the expected text, so that an empty string shows the result
    // really delivered one.
    std::string text = "unset";
    EXPECT_EQ(run.RunToEnd(text), std::vector<int>{0});
    EXPECT_EQ(text, "");
    EXPECT_EQ(run.State(), 12);
    EXPECT_EQ(proxy.Lines(1), std::vector<std::string>{"open"});
    ASSERT_EQ(proxy.requests.size(), 1u);
    // Although a user and password were given, the first request must not offer them; they are
    // sent only after a refusal.
    EXPECT_EQ(proxy.requests[0], Hex("CONNECT 127.0.0.1:4443 HTTP/1.0\r\n"
                                     "Proxy-Connection: Keep-Alive\r\n"
                                     "Content-Length: 0\r\n"
                                     "Pragma: no-cache\r\n"
                                     "Host: 127.0.0.1\r\n\r\n"));
    // The text is matched exactly, spelling and line ends included, and must be the only line
    // logged. The final 1 is the level added by the recorder.
    EXPECT_EQ(run.Logs(), std::vector<std::string>{"TwspProxy::Negotiation Connected vai Proxy with no credentials\n\n 1"});
}

TEST(ProxyNegotiationTest, RefusalInPiecesThenBasic)
{
    ScriptedProxy proxy("pieces");
    ASSERT_NE(proxy.port, 0);
    ProxyRun run(proxy.port, 4443, "alice", "secret");
    std::string text;
    // The single code 0 shows that the refusal and the second request shared one connection: a new
    // one would have put a 4 in front.
    EXPECT_EQ(run.RunToEnd(text), std::vector<int>{0});
    EXPECT_EQ(proxy.Lines(2), (std::vector<std::string>{"none", "basic alice:secret"}));
    ASSERT_EQ(proxy.requests.size(), 2u);
    EXPECT_EQ(proxy.requests[1], Hex("CONNECT 127.0.0.1:4443 HTTP/1.0\r\n"
                                     "Proxy-Connection: Keep-Alive\r\n"
                                     "Content-Length: 0\r\n"
                                     "Pragma: no-cache\r\n"
                                     "Host: 127.0.0.1\r\n"
                                     "Proxy-authorization: Basic YWxpY2U6c2VjcmV0\r\n\r\n"));
    // Checks that the password does not reach the log in plain form, on the run where it was
    // actually sent.
    for (const std::string& line : run.Logs())
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST(ProxyNegotiationTest, DomainUsersThroughNtlmThenBasic)
{
    // The proxy keeps the connection alive, refuses NTLM after the
    // challenge, and lets Basic through.
    struct Case {
        const char* user;
        std::vector<std::string> lines;
    };
    // The two spaces in "ntlm-3  alice" enclose an empty domain. The first NTLM message takes its
    // domain from the user name, the third from the challenge, where it is empty. Basic then sends
    // the full name, with the plus turned into a backslash.
    const Case cases[] = {
        {"CORP\\alice", {"none", "ntlm-1 CORP alice", "ntlm-3  alice", "basic CORP\\alice:p+w"}},
        {"CORP+alice", {"none", "ntlm-1 CORP alice", "ntlm-3  alice", "basic CORP\\alice:p+w"}},
        {"alice", {"none", "ntlm-1  alice", "ntlm-3  alice", "basic alice:p+w"}},
    };
    for (const Case& c : cases) {
        ScriptedProxy proxy("keepalive");
        ASSERT_NE(proxy.port, 0);
        ProxyRun run(proxy.port, 4443, c.user, "p+w");
        std::string text;
        EXPECT_EQ(run.RunToEnd(text), std::vector<int>{0}) << c.user;
        EXPECT_EQ(proxy.Lines(c.lines.size()), c.lines) << c.user;
    }
}

TEST(ProxyNegotiationTest, ProxyClosingAfterEachRefusal)
{
    struct Case {
        const char* password;
        std::vector<int> codes;
        const char* text;
        std::vector<std::string> lines;
    };
    // The codes follow the connections: "none" is refused and gives 4, both NTLM messages go over
    // the second connection and end in another 4, and Basic succeeds on the third with 0. With an
    // empty password there is nothing to try after the first reconnection, which gives 9.
    const Case cases[] = {
        // No credentials: NTLM after the first refusal, Basic after NTLM's.
        {"secret", {4, 4, 0}, "", {"none", "ntlm-1  alice", "ntlm-3  alice", "basic alice:secret"}},
        {"", {4, 9}, "Impossible to authenticate proxy", {"none"}},
    };
    for (const Case& c : cases) {
        ScriptedProxy proxy("offer");
        ASSERT_NE(proxy.port, 0);
        ProxyRun run(proxy.port, 4443, "alice", c.password);
        std::string text;
        EXPECT_EQ(run.RunToEnd(text), c.codes);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(proxy.Lines(c.lines.size()), c.lines);
    }
}

TEST(ProxyNegotiationTest, BadProxyAnswers)
{
    // A loopback server that answers the first request with a given text
    // and then closes.
    struct Case {
        const char* name;
        std::string answer;
        int code;
    };
    // The text that is not HTTP counts as an unfinished response, so it is the closing of the
    // connection that ends it. The endless head passes the 64 KiB limit first and is refused as
    // bad. A 403 with "close" asks for a reconnection rather than ending the negotiation.
    const Case cases[] = {
        {"closed_without_answer", "", TwspProxy::ResultClosed},
        {"not_http", "SSH-2.0-OpenSSH\r\n\r\n", TwspProxy::ResultClosed},
        {"endless_head", "HTTP/1.0 407 x\r\n" + std::string(70000, 'h'), TwspProxy::ResultBadResponse},
        {"negative_length", "HTTP/1.0 407 x\r\nContent-Length: -20\r\n\r\n", TwspProxy::ResultBadResponse},
        {"forbidden_basic_offer", "HTTP/1.0 403 Forbidden\r\nConnection: close\r\n\r\n", TwspProxy::ResultReconnect},
    };
    for (const Case& c : cases) {
        asio::io_context io;
        asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
        std::thread server([&] {
            asio::ip::tcp::socket peer(io);
            acceptor.accept(peer);
            std::string head;
            char byte;
            std::error_code error;
            // Reads up to the blank line so that the answer never comes before the whole request.
            // The read error ends the loop if the client goes away first.
            while (head.find("\r\n\r\n") == std::string::npos && peer.read_some(asio::buffer(&byte, 1), error) == 1)
                head += byte;
            // The error is taken into a variable because the client may hang up during the long
            // head, and an exception leaving the thread would end the program. The socket closes
            // when the lambda returns.
            asio::write(peer, asio::buffer(c.answer), error);
        });
        // The acceptor listens from its construction, so this connection succeeds even if the
        // server thread has not reached accept yet.
        ProxyRun run(acceptor.local_endpoint().port(), 4443, "alice", "secret");
        // Only one step is run: the server accepts a single connection, so there would be nobody
        // to answer after a reconnection.
        run.Negotiate();
        const auto result = run.Result();
        // Joined before the assertion, because ASSERT returns from the test and destroying a
        // joinable thread would terminate the program.
        server.join();
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->first, c.code) << c.name;
    }
}

TEST(ProxyNegotiationTest, ThroughSquid)
{
    ORV_REQUIRE_TOOLS(Squid::kProgram, Squid::kBasicHelper, Squid::kNtlmHelper, Squid::kDigestHelper, "openssl");
    struct Case {
        const char* name;
        bool basic, ntlm, digest;
        const char* user;
        const char* password;
        std::vector<int> codes;
        const char* text;
    };
    // Each case ends with a single code, so none needs a reconnection. A wrong Basic password
    // reports 11 with the status in its text, whereas a proxy offering only Digest ends in 9, the
    // same result as having no credentials to try.
    const Case cases[] = {
        {"basic", true, false, false, "alice", "secret", {0}, ""},
        {"ntlm", false, true, false, "CORP\\alice", "secret", {0}, ""},
        {"ntlm_with_basic_offered", true, true, false, "alice", "other", {0}, ""},
        {"wrong_basic_password", true, false, false, "alice", "wrong", {11}, "NegotiationBasicAuthCheck: 407"},
        {"digest_only", false, false, true, "alice", "secret", {9}, "Impossible to authenticate proxy"},
    };
    // Shared by the cases and declared outside the loop, so it outlives each tunnel that leads to
    // it.
    EchoServer echo;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Squid squid(c.basic, c.ntlm, c.digest);
        ASSERT_TRUE(squid.Ready());
        ProxyRun run(squid.port, echo.port, c.user, c.password);
        std::string text;
        EXPECT_EQ(run.RunToEnd(text), c.codes);
        EXPECT_EQ(text, c.text);
        // Only an open tunnel can carry bytes; after a refusal there is no echo to wait for.
        if (c.codes.back() == 0) {
            EXPECT_EQ(run.Exchange("through squid\n"), "through squid\n");
        }
    }
}

TEST(ProxyNegotiationTest, ThroughTinyproxyAfterReconnection)
{
    ORV_REQUIRE_TOOLS(Tinyproxy::kProgram);
    Tinyproxy tinyproxy;
    ASSERT_TRUE(tinyproxy.Ready());

    EchoServer echo;
    ProxyRun run(tinyproxy.port, echo.port, "alice", "secret");
    // Stepped by hand instead of through RunToEnd, so that the text and the state can be checked
    // between the refusal and the reconnection.
    run.Negotiate();
    auto result = run.Result();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, std::make_pair(4, std::string("NegotiationNoAuthCheck")));
    EXPECT_EQ(run.State(), 3);
    run.Continue();
    result = run.Result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->first, 0);
    EXPECT_EQ(run.Exchange("through tinyproxy\n"), "through tinyproxy\n");
}

TEST(ProxyNegotiationTest, DestroyedWhileItsReadIsPending)
{
    // No thread runs this context. Handlers wait until run() is called below, so the read is
    // certain to be pending when the negotiator is destroyed.
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    TestSocket socket(io);
    // Succeeds before accept is called, because the listening socket already queues connections.
    socket.socket.connect(acceptor.local_endpoint());
    asio::ip::tcp::socket peer(io);
    acceptor.accept(peer);

    int results = 0;
    auto proxy = std::make_unique<TwspProxy>(&socket, "127.0.0.1", 3128, "127.0.0.1", 443, "alice", "secret");
    proxy->FOnResult = [&results](int, const std::string&) { ++results; };
    proxy->Negotiation();
    EXPECT_EQ(proxy->GetState(), 1);
    // From here on, the handler of the pending read must not touch the negotiator.
    proxy.reset();

    // The answer completes the read of the destroyed negotiator.
    asio::write(peer, asio::buffer(std::string("HTTP/1.0 200 Connection established\r\n\r\n")));
    // Runs the read's handler and returns when no work is left. A complete 200 answer would
    // normally report a result, so a count of 0 shows that the handler noticed the destruction.
    io.run();
    EXPECT_EQ(results, 0);
}
