// The common frames of the engine's message handlers and senders: the log
// lines around a handler, the catch of the library's Exception, the
// "Sent => " line after a send that went out, and the framed copies that the
// host's recorder receives.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "core_engine.h"
#include "jvmp_utilities.h"
#include "m2m_base_message.h"
#include "orv_exception.h"

namespace orv::engine {

// How a handler's work ended when it is not simply done: `declined` logs the
// closing line but makes the handler's result false (a message that this
// client does not act on); `rejected` is what a false result means.
enum class handled { done, declined, rejected };

// Runs a handler's `work` between "Received message from server => <class>: "
// and "Received message <class> processed properly" (level 1).  `work` may
// return false when it rejects the message, which skips the second line, or
// a `handled`.  A library Exception ends the handler with
// "<handler> => raised: <text>" at level 6.  True when the handler ran to the
// end and acted on the message.
template <class Work>
bool handle_logged(const TCoreEngine& engine, const char* className, const char* handler, Work&& work)
{
    try {
        engine.LogMsg(std::string("Received message from server => ") + className + ": ", 1);
        handled end = handled::done;
        if constexpr (std::is_same_v<decltype(work()), bool>) {
            end = work() ? handled::done : handled::rejected;
        } else if constexpr (std::is_same_v<decltype(work()), handled>) {
            end = work();
        } else {
            work();
        }
        if (end == handled::rejected)
            return false;
        engine.LogMsg(std::string("Received message ") + className + " processed properly", 1);
        return end == handled::done;
    } catch (const Exception& e) {
        engine.LogMsg(std::string(handler) + " => raised: " + e.what(), 6);
        return false;
    }
}

// Runs `work` of the operation named `operation` (a sender or a transport
// event handler); a library Exception ends it, logged as
// "<operation> => raised: <text>" at level 6.
template <class Work>
void guarded(const TCoreEngine& engine, const char* operation, Work&& work)
{
    try {
        work();
    } catch (const Exception& e) {
        engine.LogMsg(std::string(operation) + " => raised: " + e.what(), 6);
    }
}

template <class Work>
void send_guarded(const TCoreEngine& engine, const char* sender, Work&& work)
{
    guarded(engine, sender, std::forward<Work>(work));
}

// Sends `message` as it is and logs "Sent => <class>: " when it went out.
// True when it went out.
template <class Message>
bool send_logged(TCoreEngine& engine, const Message& message, const char* className)
{
    if (engine.SendBaseMessage(message.Encode(), Message::type_id) != 0)
        return false;
    engine.LogMsg(std::string("Sent => ") + className + ": ", 1);
    return true;
}

// The four-byte frame with `typeId`, then `body`.  Throws orv_exception
// code 3 for a body over 65,535 bytes.
inline std::string frame_text(int typeId, const std::string& body)
{
    TM2MBaseMessage frame;
    frame.Type = typeId;
    frame.Payload = body;
    return frame.Encode();
}

// Hands the host's recorder the framed `message`, which the engine built
// itself (nothing goes to the server).  A body that no frame can carry is
// logged as "<builder> => raised: <text>" at level 5 and not delivered.
// True when the frame was made.
template <class Message>
bool deliver_rebuilt(const TCoreEngine& engine, const Message& message, const char* builder)
{
    std::string frame;
    try {
        frame = frame_text(Message::type_id, message.Encode());
    } catch (const orv_exception& e) {
        if (e.code() != 3)
            throw;
        engine.LogMsg(std::string(builder) + " => raised: " + e.what(), 5);
        return false;
    }
    if (engine.FEvents != nullptr)
        engine.FEvents->OnRawMessage(frame);
    return true;
}

// Sends `message` with the own id as "SrcId", as send_logged does.
template <class Message>
bool send_from(TCoreEngine& engine, Message& message, const char* className)
{
    message.SrcId = engine.FUserId;
    return send_logged(engine, message, className);
}

}  // namespace orv::engine
