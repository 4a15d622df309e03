// TLS contexts built from certificate folders that openssl makes for the
// test, driven over plain asio sockets against openssl s_server, with
// openssl verify as the judge of every chain verdict.
#include "wsp_tls.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "TunnelTestSupport.h"

using namespace orv::test;

namespace {

constexpr char kKeyPassword[] = "pw+secret";
constexpr char kOpenssl[] = "openssl";

std::string RunCommand(const std::string& command)
{
    // Gives the command's output with its error stream merged in, since openssl verify may report
    // on either. The exit status is dropped, so callers judge by the text; a pipe that cannot be
    // opened gives an empty string, which then fails their searches.
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    ::pclose(pipe);
    return output;
}

// What a client handshake ended with: the code and text that the transport
// reports (the verification record first, else the TLS error), and the
// line the server echoed back reversed.
struct Outcome {
    // 0 stands for a finished handshake. Negative values come from the set-up or are the -1000
    // that Handshake uses for an error that is neither a recorded verdict nor a TLS error.
    int code = 0;
    std::string text;
    std::string echoed;
};

}  // namespace

// Shares one folder of generated certificates among the tests and offers the steps they have in
// common: a client configuration, a context built from it, and one complete handshake with its
// outcome.
class TlsContextTest : public ::testing::Test {
protected:
    void SetUp() override { ORV_REQUIRE_TOOLS(kOpenssl); }

    // The fixtures are made once and shared by the test processes of a
    // build for a day (their validity windows are counted in years from now).
    static void SetUpTestSuite()
    {
        namespace fs = std::filesystem;
        const char* binary = std::getenv("ORV_BINARY_DIR");
        // Without ORV_BINARY_DIR the folder lies under the system's temporary directory, so runs
        // of different builds then share it.
        fixtures = (binary ? fs::path(binary) : fs::temp_directory_path()) / "tls_fixtures";
        const fs::path stamp = fixtures / "done";
        std::error_code error;
        // The stamp is written last, so its presence means a complete folder. One younger than 24
        // hours is used as it is; an older one is removed and made anew.
        if (fs::exists(stamp, error)) {
            if (fs::file_time_type::clock::now() - fs::last_write_time(stamp, error) < std::chrono::hours(24))
                return;
            fs::remove_all(fixtures, error);
        }
        // Made beside the final folder and renamed into place whole: a
        // process that loses the race keeps the winner's.
        const fs::path made = fixtures.string() + "." + std::to_string(::getpid());
        // The process id keeps parallel runs apart, but ids are reused, so a folder left by an
        // earlier run is cleared first.
        fs::remove_all(made, error);
        fs::create_directories(made);
        const std::string script = SourceDir() + "/messaging/tests/tls_fixtures.sh";
        ASSERT_EQ(std::system(("sh " + script + " " + made.string() + " '" + kKeyPassword + "'").c_str()), 0);
        // The temporary stream closes at the end of this statement, so the stamp is already in the
        // folder when the rename makes it visible.
        std::ofstream((made / "done").string()) << "made\n";
        // Renaming onto a folder that exists and is not empty fails. That is the sign of a lost
        // race: the error is not reported, and this process removes its own copy.
        fs::rename(made, fixtures, error);
        if (error)
            fs::remove_all(made, error);
    }

    static std::string Fixture(const std::string& name) { return (fixtures / name).string(); }

    static TTLSConfig ClientConfig(const std::string& hostName = "localhost")
    {
        // Starts from the library's own defaults for the certs folder and sets just the key
        // password and the host check. Tests then change single fields, so a failure can be traced
        // to the field they touched.
        TTLSConfig config = orv::network::initTlsConfig(Fixture("certs"));
        config.keyPassword = kKeyPassword;
        config.checkHost = true;
        config.hostName = hostName;
        return config;
    }

    // A TLS context from config, or the set-up failure's code and message.
    static std::unique_ptr<asio::ssl::context> Build(TTLSConfig config, int& code, std::string& message)
    {
        // The configuration is taken by value because the set-up gets a pointer it could write
        // through; the caller's copy stays as it was. Code is reset first, so a value from an
        // earlier call does not survive a success.
        code = 0;
        try {
            // The set-up returns a raw pointer that the caller has to delete, hence the unique_ptr
            // around it at once.
            return std::unique_ptr<asio::ssl::context>(wspTips::wspCreateSSLCTX(&config, nullptr, nullptr));
        } catch (const TLS_Exception& e) {
            code = e.GetCode();
            message = e.what();
            return nullptr;
        }
    }

    // One client handshake against 127.0.0.1:port; on success one line
    // goes each way.
    static Outcome Handshake(const TTLSConfig& config, unsigned short port)
    {
        Outcome outcome;
        std::string message;
        auto context = Build(config, outcome.code, message);
        // A context that cannot be built is a fault of the test's fixtures here, so it is reported
        // at once with the set-up's message; the code alone would be hard to tell from a handshake
        // result.
        if (!context) {
            ADD_FAILURE() << message;
            return outcome;
        }
        asio::io_context io;
        asio::ssl::stream<asio::ip::tcp::socket> stream(io, *context);
        SSLError record;
        // Verification runs inside the handshake and reaches this record through the SSL object,
        // so it must be attached before the handshake starts. Its code stays 0 when verification
        // has nothing to report.
        SSL_set_ex_data(stream.native_handle(), wspTips::GetSSLErrorExDataIndex(), &record);
        std::error_code error;
        stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), port}, error);
        if (!error)
            stream.handshake(asio::ssl::stream_base::client, error);
        if (error) {
            // The order matters: a refused certificate also surfaces as a general TLS error, which
            // would hide the precise reason held in the record. Plain socket errors, such as a
            // refused connection, come last.
            if (record.code != 0) {
                outcome.code = record.code;
                outcome.text = record.text;
            } else if (!wspTips::GetSSLErrorFromAsio(error, outcome.code, outcome.text)) {
                outcome.code = -1000;
                outcome.text = error.message();
            }
            return outcome;
        }
        // In TLS 1.3 the client's side can finish before the server has dealt with the client's
        // certificate, so the echoed line is the proof that both ends completed. Errors from here
        // on leave echoed empty or short, and the callers' comparison fails.
        asio::write(stream, asio::buffer(std::string("hello\n")), error);
        asio::streambuf line;
        asio::read_until(stream, line, '\n', error);
        outcome.echoed.assign(asio::buffers_begin(line.data()), asio::buffers_end(line.data()));
        return outcome;
    }

    static std::filesystem::path fixtures;
};

std::filesystem::path TlsContextTest::fixtures;

namespace {

// openssl s_server for one connection, reversing each line it gets.
class TlsServer {
public:
    TlsServer(const std::string& cert, const std::string& key, const std::vector<std::string>& extra)
    {
        // With -naccept 1 the server ends after one connection, so each case starts its own. With
        // -rev it sends each line back reversed: "hello" returns as "olleh".
        std::vector<std::string> argv = {kOpenssl, "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                         "-cert", cert, "-key", key, "-naccept", "1", "-rev"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        child = std::make_unique<Child>(argv);
        // The server prints ACCEPT once it listens; connecting earlier could be refused. If no
        // further line comes within the limit, the loop ends and ready stays false, which the
        // tests assert on.
        for (;;) {
            const auto line = child->ReadLine(kSlowMs);
            if (!line)
                break;
            if (*line == "ACCEPT") {
                ready = true;
                break;
            }
        }
    }

    // Member initialisers run before the constructor's body, so the port is already chosen when
    // the body puts it into the argument list.
    unsigned short port = FreeTcpPort();
    bool ready = false;

private:
    std::unique_ptr<Child> child;
};

}  // namespace

TEST_F(TlsContextTest, VerdictsAgainstOpensslServer)
{
    struct Case {
        const char* name;
        const char* cert;
        const char* chain;      // sent after the certificate, or empty
        const char* hostName;   // the name the client expects; empty: no host check
        int code;               // 0: the handshake succeeds
        int oracle;             // openssl verify's verdict for the same chain and name; -1: not judged
        const char* key;        // the user's text key
        const char* text;       // start of the recorded reason
    };
    // The positive codes are OpenSSL's verification results. The two rows with other.pem differ in
    // what the server sends: without the issuer the search ends at depth 0 with 20, while with
    // other_ca.pem it reaches a self-signed root that is not trusted, 19 at depth 1.
    const Case cases[] = {
        {"trusted", "server.pem", "", "localhost", 0, 0, "", ""},
        {"trusted_address", "server_ip.pem", "", "127.0.0.1", 0, 0, "", ""},
        {"no_host_check", "wrong.pem", "", "", 0, 0, "", ""},
        {"expired", "expired.pem", "", "localhost", 10, 10, "errSSL.server_certificate_expired",
         "Error in verify depth [0]: certificate expiration time="},
        {"not_yet_valid", "future.pem", "", "localhost", 9, 9, "errSSL.server_certificate_not_yet_valid",
         "Error in verify depth [0]: certificate start time="},
        {"other_ca", "other.pem", "", "localhost", 20, 20, "errSSL.server_certificate_untrusted",
         "Error in verify depth [0]: unable to get issuer certificate"},
        {"man_in_the_middle", "other.pem", "other_ca.pem", "localhost", 19, 19, "errSSL.server_certificate_untrusted",
         "Error in verify depth [1]: self signed cert in chain"},
        {"self_signed", "self.pem", "", "localhost", 18, 18, "errSSL.server_certificate_untrusted",
         "Error in verify depth [0]: the passed certificate is self signed"},
        {"wrong_name", "wrong.pem", "", "localhost", 62, 62, "errSSL.server_identity_not_verified",
         "Error in verify depth [0]: the contacted Host does not correspond"},
        // An address is checked as an address: OpenSSL's 64 is reported as 62.
        {"wrong_address", "server_ip.pem", "", "127.0.0.2", 62, 64, "errSSL.server_identity_not_verified",
         "Error in verify depth [0]: the contacted Host does not correspond"},
        {"name_only_certificate", "server.pem", "", "127.0.0.1", 62, 64, "errSSL.server_identity_not_verified",
         "Error in verify depth [0]: the contacted Host does not correspond"},
        {"own_certificate", "client.pem", "", "localhost", 50, -1, "errSSL.server_certificate_matches_app",
         "Client and Server certificates are equal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This row serves the client's own certificate, which needs its matching key and, since
        // that key is encrypted, the password. The other certificates share leaf.key.
        const bool ownCertificate = std::string(c.cert) == "client.pem";
        // The capital -Verify makes the server demand a client certificate, so a successful case
        // also shows that the client sent one.
        std::vector<std::string> extra = {"-CAfile", Fixture("ca.pem"), "-Verify", "1"};
        if (*c.chain)
            extra.insert(extra.end(), {"-cert_chain", Fixture(c.chain)});
        if (ownCertificate)
            extra.insert(extra.end(), {"-pass", std::string("pass:") + kKeyPassword});
        TlsServer server(Fixture(c.cert), Fixture(ownCertificate ? "client.key" : "leaf.key"), extra);
        ASSERT_TRUE(server.ready);

        TTLSConfig config = ClientConfig(c.hostName);
        // An empty name switches the host check off, which is why wrong.pem passes in the
        // no_host_check row and fails in wrong_name.
        config.checkHost = *c.hostName != 0;
        const Outcome outcome = Handshake(config, server.port);
        EXPECT_EQ(outcome.code, c.code) << outcome.text;
        if (c.code == 0) {
            EXPECT_EQ(outcome.echoed, "olleh\n");
            continue;
        }
        // Compared as a prefix, because some reasons go on with details such as the certificate's
        // time, which changes with the fixtures.
        EXPECT_EQ(outcome.text.rfind(c.text, 0), 0u) << outcome.text;
        EXPECT_EQ(orv::network::tlsErrorMessage(0, outcome.code, outcome.text, c.hostName), c.key);

        if (c.oracle >= 0) {
            std::string command = std::string(kOpenssl) + " verify -CAfile " + Fixture("ca.pem");
            if (*c.chain)
                command += " -untrusted " + Fixture(c.chain);
            const std::string host = c.hostName;
            command += (host.find_first_not_of("0123456789.") == std::string::npos ? " -verify_ip " : " -verify_hostname ") +
                       host + " " + Fixture(c.cert);
            const std::string verdict = RunCommand(command);
            const std::size_t at = verdict.find("error ");
            ASSERT_NE(at, std::string::npos) << verdict;
            // The verdict reads like "error 20 at 0 depth lookup"; skipping the 6 characters of
            // "error " leaves atoi at the number, and it stops at the blank after it.
            EXPECT_EQ(std::atoi(verdict.c_str() + at + 6), c.oracle) << verdict;
        }
    }
}

TEST_F(TlsContextTest, TrustedChainsAgreeWithOpensslVerify)
{
    // client.pem is included because the own_certificate row has no verdict from openssl: its
    // chain is valid, so the refusal there must come from its being the client's own certificate.
    for (const char* cert : {"server.pem", "client.pem"}) {
        const std::string verdict = RunCommand(std::string(kOpenssl) + " verify -CAfile " + Fixture("ca.pem") + " " +
                                               Fixture(cert));
        EXPECT_NE(verdict.find(": OK"), std::string::npos) << verdict;
    }
}

TEST_F(TlsContextTest, CaFolderAndRevocationLists)
{
    struct Case {
        const char* name;
        const char* cert;
        bool crl;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"trusted", "server.pem", false, 0, ""},
        {"other_ca", "other.pem", false, 20, "Error in verify depth [0]: unable to get issuer certificate"},
        {"trusted_not_revoked", "server.pem", true, 0, ""},
        {"revoked", "revoked.pem", true, 23, "error in verify depth [0]: certificate revoked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsServer server(Fixture(c.cert), Fixture("leaf.key"), {"-CAfile", Fixture("ca.pem"), "-Verify", "1"});
        ASSERT_TRUE(server.ready);
        TTLSConfig config = ClientConfig();
        config.caMode = 1;
        // caMode 1 takes the authorities from a folder. The file is named as missing on purpose:
        // with the default mode the same name makes the set-up fail with -3, so success here shows
        // that the file is not consulted.
        config.caFile = "missing.pem";
        config.crlMode = c.crl ? 1 : 0;
        const Outcome outcome = Handshake(config, server.port);
        EXPECT_EQ(outcome.code, c.code) << outcome.text;
        if (c.code == 0) {
            EXPECT_EQ(outcome.echoed, "olleh\n");
            continue;
        }
        // Unlike the prefix comparison in VerdictsAgainstOpensslServer, the whole text is
        // compared, since these reasons carry no changing detail.
        EXPECT_EQ(outcome.text, c.text);
        const std::string verdict =
            RunCommand(std::string(kOpenssl) + " verify -CApath " + Fixture("certs/ca_repository") +
                       (c.crl ? " -crl_check_all -CRLfile " + Fixture("crl.pem") : std::string()) + " " +
                       Fixture(c.cert));
        // Matching " at 0" as well pins the verdict to the server's own certificate rather than to
        // its issuer.
        EXPECT_NE(verdict.find("error " + std::to_string(c.code) + " at 0"), std::string::npos) << verdict;
    }
    // A revocation the user is told about with its technical text.
    EXPECT_EQ(orv::network::tlsErrorMessage(0, 23, "error in verify depth [0]: certificate revoked", "localhost"),
              "errSSL.tls_generic_error\r\n\r\n\"error in verify depth [0]: certificate revoked\"");
}

TEST_F(TlsContextTest, HandshakeRefusedByServerIsSecureConnectionFailure)
{
    // A server that shares no cipher with the client answers with a
    // handshake-failure alert.
    TlsServer server(Fixture("server.pem"), Fixture("leaf.key"),
                     {"-tls1_2", "-cipher", "CAMELLIA256-SHA:@SECLEVEL=0"});
    ASSERT_TRUE(server.ready);
    const Outcome outcome = Handshake(ClientConfig(), server.port);
    // OpenSSL 3 packs the library number above the reason: 20 for SSL, shifted left by 23 bits, is
    // 0x0A000000. The reason 0x410 is 1040, which is 1000 plus the alert number 40, handshake
    // failure.
    EXPECT_EQ(outcome.code, 0x0A000410) << outcome.text;
    EXPECT_EQ(orv::network::tlsErrorMessage(0, outcome.code, outcome.text, "localhost"),
              "errSSL.secure_connection_failed");
}

TEST_F(TlsContextTest, PlainTcpServerIsSecureConnectionFailure)
{
    asio::io_context io;
    // Port 0 lets the system choose a free port. The acceptor listens from this line on, so the
    // client may connect before the thread reaches accept; the connection waits in the queue.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    std::thread server([&] {
        asio::ip::tcp::socket peer(io);
        acceptor.accept(peer);
        std::error_code error;
        asio::write(peer, asio::buffer(std::string("HTTP/1.0 400 Bad Request\r\n\r\n")), error);
        char byte;
        // Blocks until the client has sent at least one byte or gone away, so the server does not
        // close the connection before the client has begun its handshake.
        peer.read_some(asio::buffer(&byte, 1), error);
    });
    const Outcome outcome = Handshake(ClientConfig(), acceptor.local_endpoint().port());
    // Joined before the checks, because the thread uses the acceptor and the io_context of this
    // function.
    server.join();
    // Reason 0x10B is OpenSSL's wrong version number: the reply's first bytes are read as a TLS
    // record header and do not form one.
    EXPECT_EQ(outcome.code, 0x0A00010B) << outcome.text;
    EXPECT_EQ(orv::network::tlsErrorMessage(0, outcome.code, outcome.text, "localhost"),
              "errSSL.secure_connection_failed");
}

TEST_F(TlsContextTest, SetUpFailures)
{
    {
        // Lies beside the certs folder, where the "../" in the corrupt_ca_file row leads.
        std::ofstream(Fixture("corrupt_ca.pem")) << "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
    }
    struct Case {
        const char* name;
        // A plain function pointer is enough, since the lambdas in the table capture nothing. Each
        // changes a fresh configuration, so no row sees the change of another.
        void (*change)(TTLSConfig&);
        int code;
        const char* message;
        const char* key;
    };
    // Negative codes are the set-up's own, one for each kind of failure. A null key means that the
    // user's text is not judged for that row.
    const Case cases[] = {
        {"protocol_1", [](TTLSConfig& c) { c.protocol = 1; }, -2,
         "wspTips::wspCreateSSLCTX: Error in CONFIG protocol too low ", "errSSL.crypto_libraries_incorrect"},
        {"protocol_5", [](TTLSConfig& c) { c.protocol = 5; }, -2,
         "wspTips::wspCreateSSLCTX: Error in CONFIG protocol too low ", "errSSL.crypto_libraries_incorrect"},
        {"file_format", [](TTLSConfig& c) { c.fileFormat = 2; }, -32,
         "wspTips::wspCreateSSLCTX: certificate file format not supported", nullptr},
        {"no_ca_file", [](TTLSConfig& c) { c.caFile = "missing.pem"; }, -3,
         "wspTips::wspCreateSSLCTX: no cacert file", "errSSL.app_certificate_missing"},
        {"corrupt_ca_file", [](TTLSConfig& c) { c.certificatePath = c.certificatePath + "../"; c.caFile = "corrupt_ca.pem"; },
         -4, "wspTips::wspCreateSSLCTX: CA certificate is corrupt", "errSSL.app_certificate_corrupt"},
        {"no_ca_folder", [](TTLSConfig& c) { c.caMode = 1; c.caRepository = "missing"; }, -23, "wspTips::wspCreateSSLCTX: no ca path file",
         nullptr},
        {"no_crl_folder", [](TTLSConfig& c) { c.crlMode = 1; c.crlRepository = "missing"; }, -25, "wspTips::wspCreateSSLCTX: no crl files",
         nullptr},
        {"no_certificate", [](TTLSConfig& c) { c.certFile = "missing.pem"; }, -5,
         "wspTips::wspCreateSSLCTX: no certfile", "errSSL.app_certificate_missing"},
        {"own_certificate_expired", [](TTLSConfig& c) { c.certificatePath += "../"; c.caFile = "ca.pem";
                                                         // Moving the path moves the place of the CA and key
                                                         // files too, so these are named again along with the
                                                         // certificate; otherwise the set-up would fail on
                                                         // one of them.
                                                         c.certFile = "client_expired.pem"; c.keyFile = "client.key"; },
         -7, "wspTips::wspCreateSSLCTX: certificate expired", "errSSL.app_certificate_expired"},
        {"own_certificate_not_yet_valid", [](TTLSConfig& c) { c.certificatePath += "../"; c.caFile = "ca.pem";
                                                               c.certFile = "future.pem"; c.keyFile = "leaf.key"; },
         -8, "wspTips::wspCreateSSLCTX: certificate not yet valid", "errSSL.app_certificate_not_yet_valid"},
        {"no_key", [](TTLSConfig& c) { c.keyFile = "missing.pem"; }, -9, "wspTips::wspCreateSSLCTX: no keyfile",
         "errSSL.app_private_key_missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTLSConfig config = ClientConfig();
        c.change(config);
        int code = 0;
        std::string message;
        EXPECT_EQ(Build(config, code, message), nullptr);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(message, c.message);
        if (c.key) {
            EXPECT_EQ(orv::network::tlsErrorMessage(0, code, message, "localhost"), c.key);
        }
    }

    // A wrong key password, a key of another certificate: OpenSSL's own
    // (positive) error code.
    TTLSConfig config = ClientConfig();
    config.keyPassword = "wrong";
    int code = 0;
    std::string message;
    EXPECT_EQ(Build(config, code, message), nullptr);
    EXPECT_GT(code, 0);
    EXPECT_EQ(message, "wspTips::wspCreateSSLCTX: Private key use error");
    config = ClientConfig();
    // A valid certificate together with the client's key: both files load, but they do not belong
    // together.
    config.certFile = "../server.pem";
    EXPECT_EQ(Build(config, code, message), nullptr);
    // The packed code also holds the library number, so the reason is taken out before it is
    // compared.
    EXPECT_EQ(ERR_GET_REASON(static_cast<unsigned long>(code)), X509_R_KEY_VALUES_MISMATCH);
    EXPECT_EQ(message, "wspTips::wspCreateSSLCTX: Private key use error");
    // The unchanged configuration must still build right after these failures, which shows that
    // the refusals come from the changes and leave nothing behind that spoils the next context.
    EXPECT_NE(Build(ClientConfig(), code, message), nullptr);
    EXPECT_EQ(code, 0);
}

TEST_F(TlsContextTest, ServerContextLoadsOneOfItsDhFiles)
{
    TempDir dir;
    // File names are appended directly to this folder, so it has to end in a slash.
    const std::string folder = dir.path().string() + "/";
    std::filesystem::create_directories(folder + "dhparam");
    for (const char* name : {"server.pem", "leaf.key", "ca.pem"})
        std::filesystem::copy_file(Fixture(name), folder + name);
    TTLSConfig config = orv::network::initTlsConfig(folder);
    config.mode = 0;
    config.curves = "P-256:X25519";
    // The count goes with the numbered names dh_2048_1.pem and dh_2048_2.pem made below; raising
    // it calls for further files.
    config.dhFileCount = 2;
    config.certFile = "server.pem";
    config.keyFile = "leaf.key";
    config.caFile = "ca.pem";
    LibHTCriticalSection dhLock;
    try {
        // The dhparam folder exists but is still empty, so the set-up has to throw. Should it
        // return a context after all, delete frees it before the failure is noted.
        delete wspTips::wspCreateSSLCTX(&config, &dhLock, nullptr);
        ADD_FAILURE() << "built without DH parameters";
    } catch (const TLS_Exception& e) {
        EXPECT_EQ(e.GetCode(), -18);
        EXPECT_STREQ(e.what(), "wspTips::ReloadDHFile: error loading");
    }
    for (const char* name : {"dh_2048_1.pem", "dh_2048_2.pem"}) {
        // ffdhe2048 is a predefined group, so no prime has to be searched for and the command is
        // quick.
        RunCommand(std::string(kOpenssl) + " genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out " + folder +
                   "dhparam/" + name);
        // RunCommand drops the exit status, so the file itself is the evidence that openssl made
        // it.
        ASSERT_TRUE(std::filesystem::exists(folder + "dhparam/" + name));
    }
    std::unique_ptr<asio::ssl::context> context(wspTips::wspCreateSSLCTX(&config, &dhLock, nullptr));
    EXPECT_NE(context, nullptr);
}

TEST_F(TlsContextTest, CertificateDetails)
{
    int error = 0;
    std::string text;
    TSSLInfo info;
    EXPECT_EQ(wspTips::cert_check_validity(Fixture("server_ip.pem"), asio::ssl::context_base::pem, error, text, &info), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(info.subject, "/CN=server_ip");
    EXPECT_EQ(info.issuer, "/CN=Test CA");
    EXPECT_EQ(info.keyBits, 2048);
    EXPECT_EQ(info.subjectAltNames, "IPADD: 127.0.0.1");
    EXPECT_EQ(info.purposes, 3u);
    // tm_mon counts from 0, so 1 is February and the certificate ends on 1 February.
    EXPECT_EQ(info.notAfter.tm_mon, 1);
    EXPECT_EQ(info.notAfter.tm_mday, 1);
    EXPECT_EQ(wspTips::cert_check_validity(Fixture("expired.pem"), asio::ssl::context_base::pem, error, text, nullptr), -1);
    EXPECT_EQ(wspTips::cert_check_validity(Fixture("future.pem"), asio::ssl::context_base::pem, error, text, nullptr), 1);
    // The return value places today against the validity period: -1 after it, 1 before it, 0
    // inside it. A file that cannot be read gives 0 too, so a caller must also look at error, here
    // -6.
    EXPECT_EQ(wspTips::cert_check_validity(Fixture("missing.pem"), asio::ssl::context_base::pem, error, text, nullptr), 0);
    EXPECT_EQ(error, -6);

    GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
    for (const char* address : {"2001:db8::1", "10.1.2.3"}) {
        GENERAL_NAME* name = GENERAL_NAME_new();
        // The set0 call hands the address over to the name, and the push hands the name to the
        // list, so the single GENERAL_NAMES_free below releases everything.
        GENERAL_NAME_set0_value(name, GEN_IPADD, a2i_IPADDRESS(address));
        sk_GENERAL_NAME_push(names, name);
    }
    for (const char* dns : {"a.example", "b.example"}) {
        GENERAL_NAME* name = GENERAL_NAME_new();
        ASN1_IA5STRING* value = ASN1_IA5STRING_new();
        // A length of -1 makes OpenSSL measure the text itself and copy it, so the value does not
        // depend on the literal.
        ASN1_STRING_set(value, dns, -1);
        GENERAL_NAME_set0_value(name, GEN_DNS, value);
        sk_GENERAL_NAME_push(names, name);
    }
    std::string email, dns, uri, ip, rid;
    wspTips::ExtractSAN(names, email, dns, uri, ip, rid);
    GENERAL_NAMES_free(names);
    // Entries keep the order in which they were pushed and are joined with a comma and a blank.
    // The IPv6 address is written out in full: the "::" becomes its five zero groups.
    EXPECT_EQ(ip, "2001:db8:0:0:0:0:0:1, 10.1.2.3");
    EXPECT_EQ(dns, "a.example, b.example");
    EXPECT_TRUE(email.empty() && uri.empty() && rid.empty());
}

TEST(WspTipsTest, ErrorFilterTokenAndCipherList)
{
    asio::io_context io;
    asio::steady_timer timer(io, std::chrono::hours(1));
    std::error_code waited;
    timer.async_wait([&](const std::error_code& e) { waited = e; });
    // Cancelling ends the hour's wait with an aborted-operation error, but the handler runs only
    // inside io.run(), so waited is filled there and not here.
    timer.cancel();
    io.run();
    // A wait that the program cancelled itself is not worth a signal, while a reset connection or
    // an end of stream is.
    EXPECT_FALSE(wspTips::SignalErrorFilter(waited));
    EXPECT_TRUE(wspTips::SignalErrorFilter(asio::error::connection_reset));
    EXPECT_TRUE(wspTips::SignalErrorFilter(asio::error::eof));

    unsigned char token[32];
    for (int i = 0; i < 32; ++i)
        token[i] = static_cast<unsigned char>(i * 7);
    const std::string stream = wspTips::TwspTokenToTwspStream(token);
    // The first byte is 0, so a size of 32 shows that the token is copied by length and not cut at
    // a zero. The last byte is 31 * 7 = 217, above 127, hence the cast before comparing.
    ASSERT_EQ(stream.size(), 32u);
    EXPECT_EQ(stream[0], '\0');
    EXPECT_EQ(static_cast<unsigned char>(stream[31]), 217);

    // Any change to the cipher list that alters its length fails here, so such a change has to be
    // made in both places.
    EXPECT_EQ(std::strlen(wspConst::TLS_CONFIG_CLIENT_CIPHERS), 98u);
    // Each byte gives two lower-case digits, so 0x01 keeps its leading zero.
    EXPECT_EQ(wspTips::BytesToHexString("\x01\xab", 2), "01ab");
}
