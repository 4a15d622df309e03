// STAND-IN: the transport factory, the TLS configuration record and the
// network utilities belong to the secure channel, which is being built beside
// the engine.  This header gives the engine their names and signatures with
// the least behaviour its log-in needs; it goes away, with
// channel_standin.cpp, when the channel's own are merged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "talk.h"

// How the transport secures its channel (the fields the engine sets).
struct TTLSConfig {
    std::int32_t mode = 1;
    std::string certificatePath;
    bool checkHost = false;
    std::string hostName;
    std::string keyPassword;
};

class TalkFactory {
public:
    static TalkImpl Resolve(int requested, bool proxy);
    // The stand-in has no transport to build: it throws std::runtime_error.
    static std::unique_ptr<ITalk> Create(TalkImpl impl, TTLSConfig* tls,
                                         const std::function<void(const std::string&)>& log);
};

namespace orv::network {
TTLSConfig initTlsConfig(const std::string& certificatesFolder);
// 0 and `host` replaced by its first numeric address; 2 unknown name; 4 other
// resolver failure; 5 nothing convertible.  `host` unchanged on failure.
int resolveAddress(std::string& host);
std::string localAddress();
std::string tlsErrorMessage(int languageIndex, int code, const std::string& detail, const std::string& host);
}  // namespace orv::network
