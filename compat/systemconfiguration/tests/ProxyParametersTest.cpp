// The system proxy from the environment and the credentials file, judged
// finally by a real tinyproxy that asks for Basic authentication.
#include "ProxyParameters.h"
#include "Security.h"
#include "SystemConfiguration.h"

#include "HttpProxy.h"
#include "SpawnProgram.h"
#include "TunnelTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// Runs the parser alone over a table, with no environment or file involved. The rejected rows
// expect all three fields to be absent, so a parser that filled in a port before refusing the URL
// would fail here.
TEST(SystemProxyTest, UrlsGiveHostAndPortOrNoProxy)
{
    struct Case {
        const char* url;
        bool enabled;
        const char* host; // null: no host
        int port;         // 0: none given
    } cases[] = {
        {"http://proxy.example:3128", true, "proxy.example", 3128},
        {"proxy.example:8080/", true, "proxy.example", 8080},
        {"HTTP://proxy.example", true, "proxy.example", 0},
        {"http://bob:pw@proxy.example:3128/path", true, "proxy.example", 3128}, // user information unused
        {"http://[::1]:3128", true, "::1", 3128},
        {"[2001:db8::2]", true, "2001:db8::2", 0},
        {"http://:3128", true, nullptr, 3128},
        {"socks5://proxy.example:1080", false, nullptr, 0},
        {"http://proxy.example\r\nX-Injected: 1:80", false, nullptr, 0},
        {"http://proxy\n.example:80", false, nullptr, 0},
        {"proxy.example:0", false, nullptr, 0},
        {"proxy.example:65536", false, nullptr, 0},
        {"proxy.example:80a", false, nullptr, 0},
        {"http://[::1", false, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCProxySettings s = SCProxySettingsFromURL(c.url);
        EXPECT_EQ(s.httpEnable.has_value(), c.enabled) << c.url;
        EXPECT_EQ(s.httpProxy.has_value(), c.host != nullptr) << c.url;
        // The host is compared only when both sides have one; a missing host has already failed
        // the expectation above, and dereferencing the empty optional would be undefined.
        if (c.host && s.httpProxy) {
            EXPECT_EQ(*s.httpProxy, c.host) << c.url;
        }
        // Zero can stand for an absent port because the parser refuses port 0 and so never stores
        // it.
        EXPECT_EQ(s.httpPort.value_or(0), c.port) << c.url;
    }
}

// A home of the test's own with the proxy variables cleared.
class ProxyParametersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array and not a string literal.
        char pattern[] = "/tmp/orv-proxy-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_home = pattern;
        setenv("XDG_CONFIG_HOME", m_home.c_str(), 1);
        // Both variables are cleared because the shell that runs the tests may have a proxy set,
        // which would otherwise leak into the results.
        unsetenv("http_proxy");
        unsetenv("HTTP_PROXY");
        std::filesystem::create_directories(m_home + "/jovira");
    }
    void TearDown() override
    {
        unsetenv("http_proxy");
        unsetenv("HTTP_PROXY");
        unsetenv("XDG_CONFIG_HOME");
        std::filesystem::remove_all(m_home);
    }

    // Replaces the credentials file and then sets its mode explicitly, so the umask has no say in
    // the permissions under test. The temporary stream is closed at the end of its statement, so
    // the text is on file before chmod and before the next query.
    void writeCredentials(const std::string& text, mode_t mode = 0600)
    {
        std::string path = SecCredentialsFilePath();
        EXPECT_EQ(path, m_home + "/jovira/proxy-credentials");
        std::ofstream(path) << text;
        chmod(path.c_str(), mode);
    }

    struct Result {
        bool ok;
        std::string host;
        unsigned short port;
        std::string user, password, printed;
    };
    Result query()
    {
        // The "stale" values show whether a successful query without an entry really empties user
        // and password, since an untouched string would still hold the word.
        Result r{false, "", 0, "stale", "stale", ""};
        // Standard output is captured around this one call, so that each test can compare the
        // exact line printed, or check that there was none.
        testing::internal::CaptureStdout();
        r.ok = GetProxyParameters(r.host, r.port, r.user, r.password);
        r.printed = testing::internal::GetCapturedStdout();
        return r;
    }

    std::string m_home;
};

TEST_F(ProxyParametersTest, NoVariableMeansNoProxy)
{
    Result r = query();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.printed, "There is not HTTP proxy enabled. See your system preferences.\n");
    // This URL parses as enabled but without a host, so it passes the first check of
    // GetProxyParameters and stops at the second, with the other message.
    setenv("http_proxy", "http://:3128", 1);
    r = query();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.printed, "There is not HTTP proxy configurated. See your system preferences.\n");
}

TEST_F(ProxyParametersTest, StoredCredentialsByHostAndPort)
{
    // Each line tests one rule: the comment and the empty line are skipped, the 8080 entry has the
    // right host but the wrong port, and the 443 entry needs a comparison without regard to case.
    // That entry also ends in CR LF, and the expected password shows that the CR is dropped while
    // the inner blanks stay.
    writeCredentials("# host port account password\n"
                     "proxy.example 8080 carol other\n"
                     "\n"
                     "PROXY.example 443 alice pass word with blanks\r\n"
                     "proxy.example 3128 bob hunter2\n");
    setenv("HTTP_PROXY", "http://proxy.example", 1); // no port: 443
    Result r = query();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.host, "proxy.example");
    EXPECT_EQ(r.port, 443);
    EXPECT_EQ(r.user, "alice");
    EXPECT_EQ(r.password, "pass word with blanks");
    EXPECT_EQ(r.printed, ""); // the password is never printed

    // The lower-case variable wins; its user information is not used.
    setenv("http_proxy", "http://mallory:x@proxy.example:3128/", 1);
    // HTTP_PROXY is still set from the step above, so port 3128 shows which variable was read, and
    // bob instead of mallory shows that the user came from the file.
    r = query();
    EXPECT_EQ(r.port, 3128);
    EXPECT_EQ(r.user, "bob");
    EXPECT_EQ(r.password, "hunter2");

    // No entry for this port: host and port only.
    setenv("http_proxy", "proxy.example:9999", 1);
    r = query();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.port, 9999);
    EXPECT_EQ(r.user, "");
    EXPECT_EQ(r.password, "");
    EXPECT_EQ(r.printed, "jovira proxy : No user/password.\n");
}

TEST_F(ProxyParametersTest, FileOthersCanReadIsIgnored)
{
    setenv("http_proxy", "proxy.example:3128", 1);
    // Each mode adds access for someone besides the owner: 0644 for group and others, 0640 and
    // 0660 for the group, 0604 for others only. The entry itself matches the query, so an empty
    // user can come only from the mode.
    for (mode_t mode : {0644, 0640, 0604, 0660}) {
        writeCredentials("proxy.example 3128 bob hunter2\n", mode);
        Result r = query();
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.user, "") << std::oct << mode;
        EXPECT_EQ(r.printed, "jovira proxy : No user/password.\n");
    }
    // A link to a private file is not followed.
    std::string target = m_home + "/elsewhere";
    std::ofstream(target) << "proxy.example 3128 bob hunter2\n";
    chmod(target.c_str(), 0600);
    // The old file has to go first, because create_symlink fails when the path exists. The target
    // has mode 0600 and a matching entry, which leaves the link itself as the reason for the empty
    // user.
    std::filesystem::remove(SecCredentialsFilePath());
    std::filesystem::create_symlink(target, SecCredentialsFilePath());
    EXPECT_EQ(query().user, "");
    EXPECT_FALSE(SecKeychainFindInternetPassword("proxy.example", 3128, 0x68747470).has_value()); // "http"
}

// A loopback port nobody listens on, for the proxy.
unsigned short freePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, so the kernel picks a free one and getsockname reads it
    // back. Closing the socket then lets the proxy bind that port.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Gives a connected loopback socket that the caller must close, or -1 when nothing accepts; the
// start-up loop of the tinyproxy test relies on that -1 to go on waiting.
int connectTo(unsigned short port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The status line tinyproxy answers a CONNECT with.
std::string connectThrough(unsigned short proxyPort, unsigned short targetPort, const std::string& authorization)
{
    int fd = connectTo(proxyPort);
    if (fd < 0)
        return "";
    std::string request =
        orv::proxy::BuildConnectRequest("127.0.0.1", targetPort, orv::proxy::RequestKind::Authenticated, authorization);
    (void)!write(fd, request.data(), request.size());
    std::string answer;
    char buffer[1024];
    ssize_t n = 0;
    timeval timeout{5, 0};
    // With this limit a proxy that stays silent for five seconds makes read return -1, which ends
    // the loop below instead of hanging the test.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // The status line may arrive in pieces, so reading goes on until the first CR LF, the end of
    // the connection or an error; whatever had arrived by then is returned.
    while (answer.find("\r\n") == std::string::npos && (n = read(fd, buffer, sizeof buffer)) > 0)
        answer.append(buffer, size_t(n));
    close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

// Checks the whole path against a real proxy: environment and file into GetProxyParameters, its
// result into the authorization, and that into a CONNECT request.
TEST_F(ProxyParametersTest, TinyproxyAcceptsTheStoredCredentials)
{
    ORV_REQUIRE_TOOLS("tinyproxy");
    // The CONNECT target: a listening loopback socket.
    int target = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(target, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Nothing ever calls accept on this socket; the kernel completes connections from the backlog,
    // which is enough for the proxy to reach its target.
    listen(target, 4);
    socklen_t len = sizeof a;
    getsockname(target, reinterpret_cast<sockaddr*>(&a), &len);
    unsigned short targetPort = ntohs(a.sin_port);

    unsigned short proxyPort = freePort();
    std::string conf = m_home + "/tinyproxy.conf";
    std::ofstream(conf) << "Port " << proxyPort << "\nListen 127.0.0.1\nTimeout 10\nLogFile \"" << m_home
                        << "/tinyproxy.log\"\nMaxClients 5\nBasicAuth alice s3cret\nConnectPort " << targetPort
                        << "\n";
    orv::test::Program tinyproxy;
    // "-d" keeps tinyproxy in the foreground, so the spawned pid is the proxy itself and the
    // SIGTERM below reaches it.
    tinyproxy.argv = {"tinyproxy", "-d", "-c", conf};
    pid_t pid = orv::test::SpawnProgram(tinyproxy);
    ASSERT_GT(pid, 0);
    // Waits for the proxy to listen, up to 200 tries with 25 ms between them, about five seconds
    // in all.
    for (int i = 0; i < 200; ++i) {
        int fd = connectTo(proxyPort);
        if (fd >= 0) {
            close(fd);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }

    writeCredentials("127.0.0.1 " + std::to_string(proxyPort) + " alice s3cret\n");
    setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxyPort)).c_str(), 1);
    Result r = query();
    ASSERT_TRUE(r.ok);
    std::string granted = connectThrough(r.port, targetPort, orv::proxy::BasicAuthorization(r.user, r.password));
    // The same request without credentials must be refused; otherwise the 200 above would not show
    // that the proxy had checked them.
    std::string refused = connectThrough(r.port, targetPort, "");
    kill(pid, SIGTERM);
    // Reaps the child and makes sure it has ended before TearDown removes the directory that holds
    // its log.
    waitpid(pid, nullptr, 0);
    close(target);
    EXPECT_NE(granted.find(" 200"), std::string::npos) << granted;
    EXPECT_NE(refused.find(" 407"), std::string::npos) << refused;
}

} // namespace
