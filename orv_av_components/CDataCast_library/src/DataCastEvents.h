// How the DataCast workers tell their owner what happened: a listener object
// or the host's callback record, each called with two texts on the worker's
// thread, never while a lock of the worker is held.
#pragma once

#include "ORV_EngineServices.h"
#include "ORV_EventSink.h"

#include <string>

// The listener interface of a DataCast worker's owner.
class IORV_DataCastEvents {
public:
    virtual ~IORV_DataCastEvents() = default;
    virtual void OnProgress(const char* transfer, const char* percent) = 0;
    virtual void OnEnd(const char* transfer, const char* text) = 0;
    virtual void OnClientEnd(const char* transfer, const char* receiver) = 0;
    virtual void OnStart(const char* transfer, const char* text) = 0;
};

enum class ORV_DataCastEvent { Progress, End, ClientEnd, Start };

// The listener and the record one worker reports to (ORV_EventSink.h).
class CORV_DataCastEventSink : public CORV_EventSink<IORV_DataCastEvents, IORV_DataCastEvents2> {
public:
    void Raise(ORV_DataCastEvent event, const std::string& first, const std::string& second);
};
