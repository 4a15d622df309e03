// The secrets built into the library. The build generates their definition
// from its settings: the master password as it is, every other secret as a
// base64 envelope of the secret-wrapping scheme under that password.
//
// Two generated libraries define embeddedSecrets(): jvmp_secrets (the build's
// settings, linked into libjvmp) and jvmp_secrets_test (the tests' values).
// Whatever links jvmp_transport links exactly one of them.
#pragma once

namespace orv::crypto::detail {

struct EmbeddedSecrets {
    const char* masterPassword;
    const char* sslClientKeyPassword;  // envelope "SSL_CLI_CTX_PASSWD"
    const char* sqlcipherPassword;     // envelope "SQLCIPHER_PASSWD"
    const char* cmPassword;            // envelope "CM_PASSWD"
    const char* pushKey;               // envelope of the push key
};

const EmbeddedSecrets& embeddedSecrets() noexcept;

} // namespace orv::crypto::detail
