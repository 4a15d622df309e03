// The process-wide store of the library's secrets.
#pragma once

#include "crypto.h"

#include <memory>
#include <utility>
#include <optional>
#include <string>

namespace orv::crypto {

// A source of a key-encryption key.
class KekProvider {
public:
    virtual ~KekProvider();
    virtual Bytes masterKey() const = 0;
};

// The master password as OPAQUE_CreateTalkPWD gives it.
class TalkPwdKekProvider : public KekProvider {
public:
    ~TalkPwdKekProvider() override;
    Bytes masterKey() const override;
};

// Six secrets; replacing or destroying one wipes its old bytes.
class SecretStore {
public:
    SecretStore(ByteView master, ByteView sslClientKeyPassword, ByteView sqlcipher, ByteView cm,
                ByteView push);

    const SecureBuffer& masterPassword() const noexcept { return masterPassword_; }
    const SecureBuffer& sslClientKeyPassword() const noexcept { return sslClientKeyPassword_; }
    const SecureBuffer& sqlcipherPassword() const noexcept { return sqlcipherPassword_; }
    const SecureBuffer& cmPassword() const noexcept { return cmPassword_; }
    const SecureBuffer& pushKey() const noexcept { return pushKey_; }
    const SecureBuffer& agentKey() const noexcept { return agentKey_; }

    void overrideSslClientKeyPassword(ByteView bytes);
    void setAgentKey(ByteView bytes);
    // Takes a base64 wire envelope under the master password; true when it
    // opened to a non-empty password, which then replaces the current one.
    bool applyMdmClientKeyPassword(const std::string& text);

private:
    SecureBuffer masterPassword_;
    SecureBuffer sslClientKeyPassword_;
    SecureBuffer sqlcipherPassword_;
    SecureBuffer cmPassword_;
    SecureBuffer pushKey_;
    SecureBuffer agentKey_;
};

// Puts a new store in the process's slot; the previous one is destroyed.
SecretStore& installSecretStore(ByteView master, ByteView sslClientKeyPassword, ByteView sqlcipher,
                                ByteView cm, ByteView push);
// The installed store; CryptoError NotInitialized when there is none.
SecretStore& secrets();
// Initialises the library's secrets when that has not succeeded yet
// (OPAQUE_InitSecrets) and returns the store.
SecretStore& initSecretStore();

namespace detail {
// The push-key envelope opened under the master password.
std::optional<std::string> unwrapEmbeddedPushKey();
} // namespace detail

} // namespace orv::crypto
