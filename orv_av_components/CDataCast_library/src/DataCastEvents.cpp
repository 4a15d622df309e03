/*
 * Delivers one DataCast event to a worker's owner. The base class's Raise passes in the listener,
 * the callback record or both, and the lambda picks the method or function that matches the event.
 * Both get the same two texts, and an exception from either ends here.
 */
#include "DataCastEvents.h"

void CORV_DataCastEventSink::Raise(ORV_DataCastEvent event, const std::string& first, const std::string& second)
{
    CORV_EventSink::Raise([&](IORV_DataCastEvents* listener, IORV_DataCastEvents2* record) {
        // These pointers belong to the caller's strings, so a receiver that wants a text after its
        // callback returns must copy it.
        const char* a = first.c_str();
        const char* b = second.c_str();
        try {
            if (listener) {
                switch (event) {
                case ORV_DataCastEvent::Progress: listener->OnProgress(a, b); break;
                case ORV_DataCastEvent::End: listener->OnEnd(a, b); break;
                case ORV_DataCastEvent::ClientEnd: listener->OnClientEnd(a, b); break;
                case ORV_DataCastEvent::Start: listener->OnStart(a, b); break;
                }
            }
            ORV_DataCastFunction function = nullptr;
            if (record) {
                switch (event) {
                case ORV_DataCastEvent::Progress: function = record->OnProgress.load(); break;
                case ORV_DataCastEvent::End: function = record->OnEnd.load(); break;
                case ORV_DataCastEvent::ClientEnd: function = record->OnClientEnd.load(); break;
                case ORV_DataCastEvent::Start: function = record->OnStart.load(); break;
                }
            }
            // Loaded once and then tested and called, so a host changing the record meanwhile
            // cannot turn the tested pointer into null.
            if (function)
                function(a, b);
        } catch (...) {
            // The owner's failure is not the transfer's.
        }
    });
}
