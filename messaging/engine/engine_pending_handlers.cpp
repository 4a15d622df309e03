// The handlers whose feature has not taken them over yet: each reports its
// message as not managed.
#include "core_engine.h"

void TCoreEngine::LogPendingHandler(const char* handler) const
{
    LogMsg(std::string("Received message from server => TCoreEngine::") + handler, 1);
    LogMsg(std::string("TCoreEngine::") + handler + " message is not managed !!!", 2);
}

#define ORV_ENGINE_DEFINE_PENDING(Name) \
    void TCoreEngine::Name(const TM2MMessageSpecialized&) { LogPendingHandler(#Name); }
ORV_ENGINE_PENDING_HANDLERS(ORV_ENGINE_DEFINE_PENDING)
#undef ORV_ENGINE_DEFINE_PENDING
