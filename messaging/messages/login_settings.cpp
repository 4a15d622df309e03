/*
 * Keeps the two log-in secrets in one lazily made object shared by the whole process, seeded from
 * build macros that are checked at compile time. The getters copy a value out under the object's
 * lock; the setters check the new value first, so a refused one never reaches the lock or the
 * stored text.
 */
#include "login_settings.h"

#include <mutex>

#include "login_settings_defaults.h"

static_assert(orv::settings::IsClientPinForm(JVMP_CLIENT_PIN),
              "JVMP_CLIENT_PIN must be the Base64 text of four bytes (8 characters ending in \"==\")");
// sizeof counts the terminating NUL, so an empty literal has size 1.
static_assert(sizeof(JVMP_TUNNEL_PIN) > 1, "JVMP_TUNNEL_PIN must not be empty");

namespace orv::settings {
namespace {

struct login_secrets {
    std::mutex lock;
    std::string client_pin{JVMP_CLIENT_PIN};
    std::string tunnel_pin{JVMP_TUNNEL_PIN};
};

// Made on first use, so that a message built during static initialisation
// finds it ready.
login_secrets& secrets()
{
    static login_secrets instance;
    return instance;
}

}  // namespace

std::string ClientPin()
{
    login_secrets& s = secrets();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.client_pin;
}

bool SetClientPin(const std::string& pin)
{
    // The form check reads only up to index 8, so a longer string with a NUL there would pass it;
    // the size test refuses that.
    if (pin.size() != 8 || !IsClientPinForm(pin.c_str()))
        return false;
    login_secrets& s = secrets();
    std::lock_guard<std::mutex> guard(s.lock);
    s.client_pin = pin;
    return true;
}

std::string TunnelPin()
{
    login_secrets& s = secrets();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.tunnel_pin;
}

bool SetTunnelPin(const std::string& passphrase)
{
    if (passphrase.empty())
        return false;
    login_secrets& s = secrets();
    std::lock_guard<std::mutex> guard(s.lock);
    s.tunnel_pin = passphrase;
    return true;
}

}  // namespace orv::settings
