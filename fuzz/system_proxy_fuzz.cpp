// The two outside inputs of the system proxy: the proxy variable's URL and
// the credentials file. The first byte splits the input between them.
#include "Security.h"
#include "SystemConfiguration.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) {
        SCProxySettings settings = SCProxySettingsFromURL(text);
        if (settings.httpProxy) {
            for (char c : *settings.httpProxy) {
                if (c == '\r' || c == '\n')
                    __builtin_trap(); // a host must never carry a line break
            }
        }
    } else {
        SecFindInCredentials(text, "proxy.example", 3128);
    }
    return 0;
}
