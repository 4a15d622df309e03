/*
 * Pins the exact results of the proxy helpers: the requests they build, what they read out of a
 * proxy's answer, and the base64 and NTLM encodings used for signing in. The helpers are called as
 * plain functions on literal strings, so no socket is needed and no test depends on another.
 * Tables put each input beside its expected output. Refusals are checked next to successes,
 * because a refusal shows as a return value: false, -1, 0 or an empty string.
 */
#include "HttpProxy.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace orv::proxy;

TEST(HttpProxy, RequestLines)
{
    // The comparison is byte for byte, so letter case counts: the first request writes
    // proxy-Connection with a small p, the authenticated one with a capital.
    EXPECT_EQ(BuildConnectRequest("relay.example", 443, RequestKind::First, {}),
              "CONNECT relay.example:443 HTTP/1.0\r\nUser-Agent: jovira\r\nproxy-Connection: Keep-Alive\r\n"
              "Pragma: no-cache\r\n\r\n");
    EXPECT_EQ(BuildConnectRequest("10.0.0.1", 8443, RequestKind::Authenticated, BasicAuthorization("alice", "secret")),
              "CONNECT 10.0.0.1:8443 HTTP/1.0\r\nUser-Agent: jovira\r\nProxy-Connection: Keep-Alive\r\n"
              "Pragma: no-cache\r\nProxy-Authorization: Basic YWxpY2U6c2VjcmV0\r\n\r\n");
}

TEST(HttpProxy, StatusLinesAndContentLength)
{
    struct Case
    {
        const char* text;
        const char* code;
        const char* reason;
    };
    // The last row fixes how lenient the split is. Three characters become the code, the next one
    // is skipped as the separator, and the rest is the reason, so "garbage" gives "gar" and "age"
    // and loses its b.
    const Case cases[] = {
        {"HTTP/1.1 200 Connection established\r\n\r\n", "200", "Connection established"},
        {"HTTP/1.0 403 Forbidden\r\nServer: x\r\n\r\n", "403", "Forbidden"},
        {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", "407", "Proxy Authentication Required"},
        {"garbage", "gar", "age"},
    };
    for (const Case& c : cases) {
        std::string code;
        std::string reason;
        ASSERT_TRUE(ParseStatus(c.text, code, reason));
        EXPECT_EQ(code, c.code) << c.text;
        EXPECT_EQ(reason, c.reason) << c.text;
    }
    // Preset so that the refused empty text can be seen to leave the output argument alone.
    std::string code = "x";
    std::string reason;
    EXPECT_FALSE(ParseStatus("", code, reason));
    EXPECT_EQ(code, "x");

    const char* withBody = "HTTP/1.1 407 x\r\nContent-Length: 20\r\n\r\n";
    EXPECT_EQ(GetContentLength(withBody, int(std::strlen(withBody))), 20);
    // Ten bytes end inside the status line, and a head that is not complete gives -1. A complete
    // head without the field gives 0 instead, so the two cases stay distinct.
    EXPECT_EQ(GetContentLength(withBody, 10), -1);
    EXPECT_EQ(GetContentLength("HTTP/1.1 200 x\r\n\r\n", 18), 0);
    // The head's length includes its closing blank line; without that line the result is 0,
    // meaning more data is needed.
    EXPECT_EQ(HeadLength(withBody), std::strlen(withBody));
    EXPECT_EQ(HeadLength("HTTP/1.1 200 x\r\n"), 0u);
}

TEST(HttpProxy, AuthenticationSchemes)
{
    struct Case
    {
        const char* answer;
        int flags;
    };
    // Schemes add up as bit flags over repeated header lines, and an answer that offers none gives
    // 0.
    const Case cases[] = {
        {"HTTP/1.0 407 x\r\nProxy-Authenticate: Basic realm=\"Tinyproxy\"\r\n\r\n", kSchemeBasic},
        {"HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic realm=\"Squid\"\r\n\r\n",
         kSchemeNtlm | kSchemeBasic},
        {"HTTP/1.1 407 x\r\nProxy-Authenticate: Negotiate\r\n\r\n", kSchemeNegotiate},
        {"HTTP/1.1 407 x\r\nProxy-Authenticate: kerberos\r\n\r\n", kSchemeKerberos},
        {"HTTP/1.1 407 x\r\nContent-Length: 0\r\n\r\n", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetAuthSchemes(c.answer, int(std::strlen(c.answer))), c.flags) << c.answer;

    std::string token;
    const char* challenge = "HTTP/1.1 407 x\r\nProxy-Authenticate: Basic realm=\"r\"\r\nProxy-Authenticate: NTLM TlRMTVNTUAACAAAA\r\n\r\n";
    ASSERT_TRUE(GetNtlmToken(challenge, int(std::strlen(challenge)), token));
    EXPECT_EQ(token, "TlRMTVNTUAACAAAA");
    // Length 40 ends right after the word NTLM (16 bytes of status line plus 24), so the scheme is
    // named but no token follows it.
    EXPECT_FALSE(GetNtlmToken("HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM\r\n\r\n", 40, token));
    EXPECT_TRUE(CaseInsensitiveEqual("NTLM", "ntlm"));
    EXPECT_FALSE(CaseInsensitiveEqual("NTLM", "ntlm "));
}

TEST(HttpProxy, Base64)
{
    // RFC 4648 test vectors.
    const char* vectors[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& v : vectors) {
        char text[16];
        EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>(v[0]), std::strlen(v[0]), text, sizeof text),
                  long(std::strlen(v[1])));
        EXPECT_STREQ(text, v[1]);
        unsigned char bytes[16] = {};
        EXPECT_EQ(Base64Decode(v[1], bytes, sizeof bytes), long(std::strlen(v[0])));
        EXPECT_EQ(std::memcmp(bytes, v[0], std::strlen(v[0])), 0);
    }
    char small[4];
    // Three bytes encode to four characters, and the terminator needs a fifth, so a buffer of four
    // is refused rather than left unterminated.
    EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>("foo"), 3, small, sizeof small), -1);
    unsigned char out[16];
    EXPECT_EQ(Base64Decode("Zm9v YmFy", out, sizeof out), 6) << "white space is skipped";
    EXPECT_EQ(Base64Decode("Zm9v!", out, sizeof out), -1);
    // Padding ends the data: a further group after it is an error, even though each half would
    // decode alone.
    EXPECT_EQ(Base64Decode("Zg==Zg==", out, sizeof out), -1);
    EXPECT_EQ(Base64Decode("Zm9vYmFy", out, 3), -1);
    EXPECT_EQ(Base64Decode("Zm9vYg", out, sizeof out), -1) << "an incomplete group";
}

TEST(HttpProxy, DomainUsersAndNtlmMessages)
{
    struct Case
    {
        const char* user;
        const char* domainBefore;
        const char* userAfter;
        const char* domainAfter;
    };
    // Backslash and plus both separate domain from user. Without a separator the domain passed in
    // survives, so an earlier value is not wiped.
    const Case cases[] = {
        {"DOM\\alice", "", "alice", "DOM"},
        {"DOM+alice", "", "alice", "DOM"},
        {"alice", "EARLIER", "alice", "EARLIER"},
    };
    for (const Case& c : cases) {
        std::string user = c.user;
        std::string domain = c.domainBefore;
        SplitDomainUser(user, domain);
        EXPECT_EQ(user, c.userAfter);
        EXPECT_EQ(domain, c.domainAfter);
    }
    const std::string type1 = NtlmNegotiate("alice", "DOM");
    ASSERT_EQ(type1.rfind("NTLM ", 0), 0u);
    unsigned char raw[512];
    // Skips the five characters of "NTLM " to reach the base64 text.
    const long n = Base64Decode(type1.c_str() + 5, raw, sizeof raw);
    // The fixed part of a type-1 message takes 32 bytes, so more than that means a payload
    // follows. It is an ASSERT because the lines below read from the decoded bytes.
    ASSERT_GT(n, 32);
    EXPECT_EQ(std::memcmp(raw, "NTLMSSP\0", 8), 0);
    EXPECT_EQ(raw[8], 1) << "a type-1 message";
    // Finding the three letters side by side shows that the domain is sent in single-byte
    // characters, not UTF-16.
    EXPECT_NE(std::string(reinterpret_cast<char*>(raw), size_t(n)).find("DOM"), std::string::npos);
    EXPECT_TRUE(NtlmAuthenticate("!!", "alice", "pw").empty()) << "an undecodable challenge builds nothing";
}
