/*
 * Keeps the process's one SecretStore in a slot, replaces it on installation and hands out
 * references to it. OPAQUE_InitSecrets fills the slot through installSecretStore; secrets throws
 * while it is empty, whereas initSecretStore runs the initialisation first.
 */
#include "secret_store.h"

#include "aead_cipher.h"
#include "embedded_secrets.h"
#include "opaque.h"

namespace orv::crypto {

KekProvider::~KekProvider() = default;
TalkPwdKekProvider::~TalkPwdKekProvider() = default;

Bytes TalkPwdKekProvider::masterKey() const
{
    const std::string password = OPAQUE_CreateTalkPWD();
    return Bytes(password.begin(), password.end());
}

SecretStore::SecretStore(ByteView master, ByteView sslClientKeyPassword, ByteView sqlcipher, ByteView cm,
                         ByteView push)
    : masterPassword_(master),
      sslClientKeyPassword_(sslClientKeyPassword),
      sqlcipherPassword_(sqlcipher),
      cmPassword_(cm),
      pushKey_(push)
{
}

void SecretStore::overrideSslClientKeyPassword(ByteView bytes)
{
    sslClientKeyPassword_ = SecureBuffer(bytes);
}

void SecretStore::setAgentKey(ByteView bytes)
{
    agentKey_ = SecureBuffer(bytes);
}

bool SecretStore::applyMdmClientKeyPassword(const std::string& text)
{
    const auto envelope = encoding::unb64(text);
    if (!envelope)
        return false;
    const std::string_view master(reinterpret_cast<const char*>(masterPassword_.data()),
                                  masterPassword_.size());
    auto password = detail::wireDecrypt(master, asString(*envelope));
    // A text that does not open, or opens to nothing, leaves the current password in place.
    if (!password || password->empty())
        return false;
    overrideSslClientKeyPassword(asBytes(*password));
    detail::cleanse(password->data(), password->size());
    return true;
}

namespace {

std::unique_ptr<SecretStore>& storeSlot()
{
    static std::unique_ptr<SecretStore> instance;
    return instance;
}

} // namespace

SecretStore& installSecretStore(ByteView master, ByteView sslClientKeyPassword, ByteView sqlcipher,
                                ByteView cm, ByteView push)
{
    auto fresh = std::make_unique<SecretStore>(master, sslClientKeyPassword, sqlcipher, cm, push);
    // The new store is built before the slot changes, so a throw while building keeps the old one.
    // References to the previous store end here, and its agent key is not carried over.
    std::unique_ptr<SecretStore> previous = std::exchange(storeSlot(), std::move(fresh));
    previous.reset();
    return *storeSlot();
}

SecretStore& secrets()
{
    if (!storeSlot())
        throw CryptoError(ErrorCode::NotInitialized,
                          "SecretStore not initialized (call OPAQUE_InitSecrets / initSecretStore first)");
    return *storeSlot();
}

SecretStore& initSecretStore()
{
    OPAQUE_InitSecrets();
    return secrets();
}

namespace detail {

std::optional<std::string> unwrapEmbeddedPushKey()
{
    const EmbeddedSecrets& embedded = embeddedSecrets();
    // Reads the embedded data directly, so it needs no installed store.
    return unwrapEmbeddedSecret(embedded.masterPassword, embedded.pushKey);
}

} // namespace detail

} // namespace orv::crypto
