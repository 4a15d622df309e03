#include "ORV_EngineServices.h"

#include <cstring>

int CORV_EndPointBase::SetProperties(const char* text)
{
    const int result = m_configuration.SetProperties(text);
    switch (result) {
    case CORV_Configuration::kCryptoContextSet:
    case CORV_Configuration::kAudioLoopSet:
    case CORV_Configuration::kVideoLoopSet:
    case CORV_Configuration::kRlVideoLoopSet:
        // No tunnel runs in this base: nothing to hand the key or loop to.
        return 0;
    default:
        return result;
    }
}

int CORV_EndPointBase::GetStatus(char* buffer, unsigned length)
{
    std::stringstream report;
    m_configuration.GetStatus(report);
    const std::string text = report.str();
    if (buffer && text.size() <= length) {
        std::memset(buffer, 0, length);
        std::memcpy(buffer, text.data(), text.size());
    }
    return static_cast<int>(text.size());
}

ORV_EngineFactories& ORV_GetEngineFactories()
{
    // Never destroyed, like the tables: threads may use it while the process exits.
    static auto* factories = new ORV_EngineFactories;
    return *factories;
}
