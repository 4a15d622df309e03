// Deployment settings of the log-in exchange.  Both are secrets shared with
// the server: nothing may log, show or store them.
//
// The built-in values come from the build (CMake cache variables
// JVMP_CLIENT_PIN and JVMP_TUNNEL_PIN); the defaults there are the
// development ones.  A host can replace either at run time.  Reads and
// writes may come from any thread.
#pragma once

#include <string>

namespace orv::settings {

// The client PIN that every log-in request carries as "pin": the Base64
// text of four bytes, so 8 characters, the last two "=".
std::string ClientPin();
// Returns false, changing nothing, unless `pin` has that form.
bool SetClientPin(const std::string& pin);

// The media tunnel's passphrase that a configuration reply assumes when the
// server sends no "tunnel_pin".
std::string TunnelPin();
// Returns false, changing nothing, for an empty passphrase.
bool SetTunnelPin(const std::string& passphrase);

// Whether `pin` is the canonical Base64 text of exactly four bytes.
constexpr bool IsClientPinForm(const char* pin)
{
    auto base64_digit = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    };
    for (int i = 0; i < 6; ++i)
        if (!base64_digit(pin[i]))
            return false;
    // Four bytes fill 32 of the 36 bits of six digits: the last digit's low
    // four bits are padding and zero in the canonical form.
    const char last = pin[5];
    const bool canonical = last == 'A' || last == 'Q' || last == 'g' || last == 'w';
    return canonical && pin[6] == '=' && pin[7] == '=' && pin[8] == '\0';
}

}  // namespace orv::settings
