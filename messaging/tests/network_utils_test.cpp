/*
 * Checks how the network helpers fill in a TLS configuration, turn a host name into an address,
 * pick the local address and word TLS errors. The choice of local address is fed by InterfaceList,
 * which chains made-up entries the way getifaddrs does, so its outcome does not depend on the
 * machine's own interfaces. The two error message tests share the process-wide language state. The
 * first expects bare keys, so it has to run before the second, which loads translations and at the
 * end goes back to language 0.
 */
#include "tls_config.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lang_i18n.h"

using namespace orv::network;

// The folder gets a closing slash only when it lacks one. An empty folder stays empty, since a
// lone slash would mean the root folder.
TEST(TlsConfigTest, DefaultsAndCertificateFolder)
{
    const TTLSConfig config = initTlsConfig("certs");
    EXPECT_EQ(config.certificatePath, "certs/");
    EXPECT_EQ(initTlsConfig("certs/").certificatePath, "certs/");
    EXPECT_EQ(initTlsConfig("").certificatePath, "");

    EXPECT_EQ(config.mode, 1);
    EXPECT_EQ(config.protocol, 4);
    EXPECT_EQ(config.cipherList, "DHE-RSA-AES256-GCM-SHA384");
    EXPECT_EQ(config.dhBits, 2048);
    EXPECT_EQ(config.dhFileCount, 10);
    EXPECT_EQ(config.certFile, "client_cert.pem");
    EXPECT_EQ(config.keyFile, "client_key.pem");
    EXPECT_EQ(config.caFile, "ca_cert.pem");
    EXPECT_EQ(config.caRepository, "ca_repository");
    EXPECT_EQ(config.crlRepository, "crl_repository");
    EXPECT_EQ(config.verifyDepth, 100);
    EXPECT_FALSE(config.checkHost);
    EXPECT_EQ(config.options, 0u);
    EXPECT_TRUE(config.keyPassword.empty());
    EXPECT_TRUE(config.curves.empty());
}

// resolveAddress returns 0 on success and writes the address back into its argument, so host is
// set anew before each call.
TEST(ResolveAddressTest, LoopbackNamesAndLiterals)
{
    // Only names the machine answers itself: nothing leaves it.
    std::string host = "localhost";
    EXPECT_EQ(resolveAddress(host), 0);
    // Either family is right: which one comes first depends on how the machine is set up.
    EXPECT_TRUE(host == "127.0.0.1" || host == "::1") << host;

    host = "::1";
    EXPECT_EQ(resolveAddress(host), 0);
    EXPECT_EQ(host, "::1");

    host = "1.2.3.4";
    EXPECT_EQ(resolveAddress(host), 0);
    EXPECT_EQ(host, "1.2.3.4");

    // An empty name has to fail and leave the argument as it was.
    host = "";
    EXPECT_NE(resolveAddress(host), 0);
    EXPECT_EQ(host, "");
}

// An interface list made of literal addresses.
class InterfaceList {
public:
    // Appends one entry and links it behind the previous one. The entry points into addresses, so
    // the list must outlive every use of Head().
    void Add(const std::string& address, bool up = true)
    {
        sockaddr_storage& storage = addresses.emplace_back();
        // Only IPv6 literals contain a colon, so it decides the family.
        if (address.find(':') != std::string::npos) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
            a->sin6_family = AF_INET6;
            inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&storage);
            a->sin_family = AF_INET;
            inet_pton(AF_INET, address.c_str(), &a->sin_addr);
        }
        // emplace_back() zeroes the entry, so its ifa_next is null and it ends the list until
        // another one is added.
        ifaddrs& entry = entries.emplace_back();
        entry.ifa_name = const_cast<char*>("eth0");
        entry.ifa_flags = up ? IFF_UP : 0;
        entry.ifa_addr = reinterpret_cast<sockaddr*>(&storage);
        if (entries.size() > 1)
            entries[entries.size() - 2].ifa_next = &entry;
    }
    // An empty list is a null pointer, just as an empty ifaddrs chain is.
    const ifaddrs* Head() const { return entries.empty() ? nullptr : &entries.front(); }

private:
    // Deques, because growing at the end leaves existing elements in place. In a vector a
    // reallocation would leave ifa_addr and ifa_next dangling.
    std::deque<sockaddr_storage> addresses;
    std::deque<ifaddrs> entries;
};

TEST(LocalAddressTest, LongestUsableAddressWins)
{
    struct Case {
        std::vector<std::string> addresses;
        std::string expected;
    };
    const Case cases[] = {
        {{}, "127.0.0.1"},
        {{"10.0.0.5"}, "127.0.0.1"},  // shorter than the starting text
        {{"192.168.10.20"}, "192.168.10.20"},
        {{"192.168.10.20", "2001:db8:1:2::10"}, "2001:db8:1:2::10"},
        {{"192.168.10.20", "2001:db8::1"}, "192.168.10.20"},
        {{"127.0.0.2", "169.254.10.20", "::1", "fe80::1234:5678"}, "127.0.0.1"},
        {{"192.168.10.20", "192.168.10.21"}, "192.168.10.21"},  // the last of equal lengths
    };
    for (const Case& c : cases) {
        InterfaceList list;
        for (const std::string& address : c.addresses)
            list.Add(address);
        EXPECT_EQ(detail::chooseLocalAddress(list.Head()), c.expected) << c.addresses.size();
    }
    // Long enough to win, but an interface that is not up does not count.
    InterfaceList down;
    down.Add("192.168.10.20", false);
    EXPECT_EQ(detail::chooseLocalAddress(down.Head()), "127.0.0.1");
    // The real interfaces differ between machines, so only a non-empty answer can be expected.
    EXPECT_FALSE(localAddress().empty());
}

TEST(TlsErrorMessageTest, KeysByCode)
{
    struct Case {
        int code;
        const char* key;
    };
    // Without translations a key stands for its own text. 0x80012400 is negative once cast to int,
    // yet belongs to the server's identity, so the sign alone does not separate the app's own
    // certificate problems from the server's.
    const Case cases[] = {
        {2, "errSSL.server_certificate_untrusted"},
        {18, "errSSL.server_certificate_untrusted"},
        {19, "errSSL.server_certificate_untrusted"},
        {20, "errSSL.server_certificate_untrusted"},
        {79, "errSSL.server_certificate_untrusted"},
        {9, "errSSL.server_certificate_not_yet_valid"},
        {14, "errSSL.server_certificate_expired"},
        {10, "errSSL.server_certificate_expired"},
        {26, "errSSL.server_certificate_wrong_usage"},
        {50, "errSSL.server_certificate_matches_app"},
        {62, "errSSL.server_identity_not_verified"},
        {static_cast<int>(0x80012400u), "errSSL.server_identity_not_verified"},
        {0x1408F10B, "errSSL.secure_connection_failed"},
        {0x14094410, "errSSL.secure_connection_failed"},
        {0x0A00010B, "errSSL.secure_connection_failed"},
        {0x0A000410, "errSSL.secure_connection_failed"},
        {-11, "errSSL.app_private_key_incorrect"},
        {-13, "errSSL.app_private_key_incorrect"},
        {-10, "errSSL.app_private_key_corrupt"},
        {-9, "errSSL.app_private_key_missing"},
        {-8, "errSSL.app_certificate_not_yet_valid"},
        {-7, "errSSL.app_certificate_expired"},
        {-6, "errSSL.app_certificate_corrupt"},
        {-4, "errSSL.app_certificate_corrupt"},
        {-5, "errSSL.app_certificate_missing"},
        {-3, "errSSL.app_certificate_missing"},
        {-2, "errSSL.crypto_libraries_incorrect"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tlsErrorMessage(0, c.code, "detail", "host"), c.key) << c.code;

    // Unlike the codes above, these messages carry the detail text, quoted after a blank line.
    // Code 0 and the unlisted -30 share the generic key, and an empty detail still gets its
    // quotes.
    EXPECT_EQ(tlsErrorMessage(0, 0, "bad thing", "host"), "errSSL.tls_generic_error\r\n\r\n\"bad thing\"");
    EXPECT_EQ(tlsErrorMessage(0, -1, "bad thing", "host"), "errSSL.app_installation_problem\r\n\r\n\"bad thing\"");
    EXPECT_EQ(tlsErrorMessage(0, -30, "", "host"), "errSSL.tls_generic_error\r\n\r\n\"\"");
}

TEST(TlsErrorMessageTest, HostMarkerAndLanguageSwitch)
{
    ASSERT_TRUE(InitLangI18nFromJson({
        {"en", R"({"errSSL": {"server_identity_not_verified": "Not $_HOST_$, not $_HOST_$.",
                              "secure_connection_failed": "No secure connection."}})"},
        {"fr", R"({"errSSL": {"secure_connection_failed": "Pas de connexion sûre."}})"},
    }));
    // Only the first marker is replaced, and the host is put in quotes.
    EXPECT_EQ(tlsErrorMessage(0, 62, "detail", "meet.example"), "Not \"meet.example\", not $_HOST_$.");
    // Language 3 gives the French text although "fr" is second in the list above, so the number is
    // not a position in that list.
    EXPECT_EQ(tlsErrorMessage(3, 0x0A00010B, "detail", "host"), "Pas de connexion sûre.");
    // The language chosen stays the process's language.
    EXPECT_EQ(LangT("errSSL.secure_connection_failed"), "Pas de connexion sûre.");
    // French would otherwise stay chosen for whatever runs later in this process.
    SetLangI18nLocale(0);
}
