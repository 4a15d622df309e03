// Embedded secrets of a damaged build, for the test of initialisation with
// envelopes that do not open: only the TLS client-key password is sealed
// under this master password.
#include "embedded_secrets.h"

namespace orv::crypto::detail {

const EmbeddedSecrets& embeddedSecrets() noexcept
{
    static constexpr EmbeddedSecrets secrets = {
        "fixture-master",
        // "fixture-tls-password" under "fixture-master"
        "T0UBeeFTnwrwZ8iCege2nMDKaZ/KPbXog8USl/RvSjf5a+EaDlJIo97gL4nEDYWS41Jp",
        // not base64 of an envelope
        "@@@@",
        // "fixture-cm-password" under "another-master"
        "T0UBCYmLddJUuyprIDZhYOUZnAx0+RPVhzM7guXE8ax9i1aE/s6j97ZrKT++AUbiY1E=",
        // empty
        "",
    };
    return secrets;
}

} // namespace orv::crypto::detail
