// Proxy answers come from the network: status, headers, challenges and their
// Base64 tokens are parsed without trusting any length or offset.
#include "HttpProxy.h"

#include <cstdint>
#include <string>

using namespace orv::proxy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string code;
    std::string reason;
    ParseStatus(text, code, reason);
    GetContentLength(text.c_str(), int(text.size()));
    HeadLength(text);
    GetAuthSchemes(text.c_str(), int(text.size()));
    std::string token;
    if (GetNtlmToken(text.c_str(), int(text.size()), token))
        NtlmAuthenticate(token, "alice", "secret");
    unsigned char out[256];
    Base64Decode(text.c_str(), out, sizeof out);
    return 0;
}
