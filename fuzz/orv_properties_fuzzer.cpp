// Property strings from the host: the grammar, the value readers, the
// engine configuration with its getters and report, and the API's dispatch.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ORV_Api.h"
#include "ORV_Configuration.h"
#include "ORV_Properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* c = text.c_str(); // stops at an embedded zero, as a host's string would

    CORV_Properties walk;
    walk.SetProperties(c);
    std::string key, value;
    for (int items = 0; walk.GetNextPair(key, value) && items < 1000; ++items) {
        int a = 0, b = 0;
        std::string s1, s2, s3, s4;
        CORV_Properties::GetIntFromVal(value, a);
        CORV_Properties::Get2IntFromVal(value, a, b);
        CORV_Properties::GetStrIntFromVal(value, s1, a);
        CORV_Properties::Get4StrFromVal(value, s1, s2, s3, s4);
    }
    std::string pair = c;
    CORV_Properties::CheckPair(pair, value);

    CORV_Configuration config;
    config.SetProperties(c);
    config.GetPropertyAsInt(c);
    config.GetPropertyAsFloat(c);
    config.GetPropertyAsString(c);
    std::stringstream report;
    config.GetStatus(report);

    // The API's dispatch and reading, without quitting (which would stop
    // the message thread on every input).
    if (text.find("jv_quit") == std::string::npos) {
        auto& engine = CORV_JoviraEngine::Instance();
        engine.SetProperties(c);
        std::vector<char> buffer(text.size() + 64, '\0');
        std::memcpy(buffer.data(), c, std::strlen(c));
        engine.GetProperties(buffer.data(), static_cast<unsigned>(buffer.size() - 1));
        engine.GetPropertyAsInt(c);
        engine.GetPropertyAsString(c);
        // Empty the engine's queue so that an input leaves no allocation
        // behind (which would make every run a leak check).
        std::string dropped;
        auto& queue = engine.EndPoint()->Messages();
        while (queue.GetLogMessage(dropped) || queue.GetErrorMessage(dropped)) {
        }
    }
    return 0;
}
