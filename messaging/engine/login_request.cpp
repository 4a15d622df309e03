// The client's side of the log-in: the transport set up for the server and
// the authentication request that opens the connection.
#include "TMessageM2M_AUTH_REQ_4.h"
#include "talk_factory.h"
#include "tls_config.h"
#include "core_engine.h"
#include "crypto.h"
#include "jvmp_utilities.h"
#include "lang_i18n.h"
#include "secret_store.h"

#ifndef JVMP_CLIENT_PIN
#error "JVMP_CLIENT_PIN: the client code of every log-in request, set by the build"
#endif

namespace {

// The fixed client code of every log-in request: 4 bytes in Base64.
constexpr char kClientPin[] = JVMP_CLIENT_PIN;
// Four bytes make eight Base64 characters, the last two of them padding, and sizeof also counts
// the terminating zero, hence 9. A build that sets a code of another length stops here instead of
// logging in with it.
static_assert(sizeof kClientPin == 9 && kClientPin[6] == '=' && kClientPin[7] == '=',
              "the client code is the Base64 text of 4 bytes");

// Used for the key password and for the encoded log-in request.
void wipe(std::string& secret)
{
    // The overwrite has to come before clear(): clear() only resets the length, and after it
    // size() would be 0, leaving nothing to overwrite while the old characters stayed in the
    // buffer.
    orv::crypto::detail::cleanse(secret.data(), secret.size());
    secret.clear();
}

// The TLS record of a log-in: the certificate folder, the server's name to
// check and the client key's password, which lives only as long as the record.
struct LoginTls {
    TTLSConfig config;
    LoginTls(const std::string& folder, const std::string& server)
        : config(orv::network::initTlsConfig(folder))
    {
        config.checkHost = true;
        config.hostName = server;
        // str() is copied into the record because the TLS configuration needs a plain string; this
        // copy is the one the destructor overwrites.
        config.keyPassword = orv::crypto::initSecretStore().sslClientKeyPassword().str();
    }
    ~LoginTls() { wipe(config.keyPassword); }
    // Not copyable, so that one record owns the password text and a single destructor is
    // answerable for it.
    LoginTls(const LoginTls&) = delete;
    LoginTls& operator=(const LoginTls&) = delete;
};

}  // namespace

// A true result means that the request was built and passed to SendBaseMessage; whether the server
// accepts the log-in is not known here. False covers a failed preparation step as well as a caught
// Exception.
bool TCoreEngine::SendAuthReqMessage(TLoginCredentials credentials)
{
    try {
        // During a redirect the role and credentials of the first log-in stay stored, while the
        // fields of the request below still come from the `credentials` argument.
        if (!FRedirecting) {
            FAppType = credentials.role;
            FCredentials = credentials;
        }
        // The port comes from the stored credentials, not from the argument, and is used twice
        // below: for UpdateTalkInfo and as the request's SourcePort.
        FCredentials.activePort = FCredentials.serverPort;
        // Must be settled before SetOneByte hands the byte to the transport; in the other modes
        // the field keeps the value it had.
        if (FTalkMode == 1)
            FSelectorByte = 5;
        // Looked up once and then kept, so later log-ins send the same SourceIP.
        if (FLocalAddress.empty())
            FLocalAddress = orv::network::localAddress();

        if (FUseTLS) {
            // The record lives only in this block, so the key password is overwritten as soon as
            // TalkInitialize returns or throws. TalkInitialize therefore must not keep the pointer
            // it is given.
            LoginTls tls(FCertificatesPath, credentials.serverAddress);
            TalkInitialize(&tls.config);
        } else {
            TalkInitialize(nullptr);
        }
        // The setters below dereference FTalk, so without a transport the log-in ends here.
        if (!FTalk)
            return false;

        FTalk->SetMode(static_cast<unsigned>(FTalkMode));
        FTalk->SetOneByte(FSelectorByte);
        FTalk->SetWebPort(static_cast<unsigned>(credentials.webPort));
        // Has to follow the SetMode call above, because a proxy replaces the configured talk mode
        // with 2.
        if (FUseProxy) {
            FTalk->SetMode(2);
            FTalk->SetProxyAddr(FProxyAddr);
            FTalk->SetProxyPort(static_cast<unsigned>(FProxyPort));
            FTalk->SetProxyUser(FProxyUser);
            FTalk->SetProxyPwd(FProxyPwd);
        }
        if (FTalkMode == 1 && FUseProxy) {
            LogMsg("TCoreEngine::SendAuthReqMessage: Proxy mode http not implemented", 1);
            // Caught by the handler at the end of this function, so the caller sees false and not
            // an exception.
            throw Exception("Proxy mode http not implemented");
        }

        // The lookup works on a copy and serves only as a test: TLS host check, log and
        // UpdateTalkInfo all use the address as the caller gave it.
        std::string resolved = credentials.serverAddress;
        if (orv::network::resolveAddress(resolved) != 0) {
            LogMsg("Server Address i'm trying: " + credentials.serverAddress, 4);
            if (FEvents != nullptr)
                FEvents->OnConnectionError(static_cast<ConnectionError>(FConnectionError.load()),
                                           LangT("errGen.server_not_reachable"));
            return false;
        }
        if (!UpdateTalkInfo(credentials.serverAddress, FCredentials.activePort))
            return false;

        LogMsg("Sending Connection Request to Server with TMessageM2M_AUTH_REQ_4 message.", 1);
        FConnectionStatus.exchange(Connecting);

        TMessageM2M_AUTH_REQ_4 request;
        request.UserName = credentials.userName;
        // A token takes precedence: when both are given, only the token is sent and UserPassword
        // stays unset.
        if (!credentials.token.empty()) {
            request.UseToken = 1;
            request.Token = credentials.token;
        } else {
            request.UserPassword = credentials.password;
        }
        request.Conference = credentials.conference;
        request.pin = std::string(kClientPin);
        request.MDMRegistration = credentials.mdmRegistration;
        request.SourceIP = FLocalAddress;
        request.SourcePort = IntToStr(FCredentials.activePort);
        // The cookie accompanies a redirected log-in only; a first log-in leaves the field at its
        // default.
        if (FRedirecting)
            request.Cookie = credentials.cookie;
        request.Role = credentials.role;
        request.ILM = credentials.ilm;
        request.CLM = credentials.clm;
        request.JID = credentials.jid;
        request.lang = FLanguage;
        request.Pckversion = FPckVersion;
        request.Kind = FKind;
        request.ClientType = FClientType;
        request.OSVer = FOSVersion;
        request.DeviceID = FDeviceID;
        request.ByPass = 0;
        request.Capabilities = std::string("0");

        if (!FUseTLS && !(credentials.token.empty() && credentials.password.empty()))
            LogMsg("TCoreEngine::SendAuthReqMessage: credentials sent without TLS", 4);
        std::string body = request.Encode();
        const int sent = SendBaseMessage(body, TMessageM2M_AUTH_REQ_4::type_id);
        // The encoded text contains the password or token, so it is overwritten right after the
        // send, whatever the result was.
        wipe(body);
        if (sent == 0)
            LogMsg("Sent => TMessageM2M_AUTH_REQ_4: ", 1);
        return true;
    } catch (const Exception& e) {
        // Only Exception and types derived from it end here; others pass on to the caller.
        LogMsg(std::string("TCoreEngine::SendAuthReqMessage => raised: ") + e.what(), 6);
        return false;
    }
}
