// The one place where the engine obtains its transport.
#pragma once

#include "talk.h"

#include <functional>
#include <memory>
#include <string>

struct TTLSConfig;

class TalkFactory {
public:
    static TalkImpl DefaultImpl() { return TalkImpl::Asio; }
    static bool IsAvailable(TalkImpl impl) { return impl == TalkImpl::Asio; }
    // Implementation 1 cannot pass an HTTP proxy; values below 1 mean asio.
    static TalkImpl Resolve(int requested, bool proxy);
    // Every value yields the asio transport; tls may be null (plain TCP)
    // and may be released once Create returns.
    static std::unique_ptr<ITalk> Create(TalkImpl impl, TTLSConfig* tls,
                                         const std::function<void(const std::string&)>& log);
};
