// Received frames to their handlers, and the engine's one way out.
#include <array>
#include <optional>
#include <type_traits>

#include "core_engine.h"
#include "engine_frames.h"
#include "jvmp_utilities.h"
#include "m2m_base_message.h"
#include "m2m_message_type.h"
#include "message_classes.h"

namespace {

using orv::engine::frame_text;
using handle_fn = void (*)(TCoreEngine&, const std::string& body);

template <class F>
struct handler_traits;
template <class R, class Message>
struct handler_traits<R (TCoreEngine::*)(const Message&)> {
    using message = Message;
    static constexpr bool takes_body = false;
};
// A handler that must know which pieces the body carried (a decoded field
// that the body left out holds its class default) takes the body as well.
template <class R, class Message>
struct handler_traits<R (TCoreEngine::*)(const Message&, const std::string&)> {
    using message = Message;
    static constexpr bool takes_body = true;
};

// Builds the row's message class from the body and calls the handler with
// it; the handler's parameter names that class or one of its bases.
template <class Message, auto Handler>
void call(TCoreEngine& engine, const std::string& body)
{
    using traits = handler_traits<decltype(Handler)>;
    static_assert(std::is_base_of_v<typename traits::message, Message>,
                  "a handler takes the message class of its row or one of its bases");
    const Message message(body);
    if constexpr (traits::takes_body)
        (engine.*Handler)(message, body);
    else
        (engine.*Handler)(message);
}

struct dispatch_row {
    handle_fn handle = nullptr;  // null: not managed
    bool seek_gated = false;     // handled only while the player-seek gate is open
};

// Indexed by the frame's type byte.
constexpr auto kDispatch = [] {
    std::array<dispatch_row, 256> rows{};
#define ORV_ROW(Message, Handler) \
    rows[Message::type_id] = dispatch_row{&call<Message, &TCoreEngine::Handler>, false};
#define ORV_SEEK(Message, Handler) \
    rows[Message::type_id] = dispatch_row{&call<Message, &TCoreEngine::Handler>, true};
    ORV_ENGINE_DISPATCH(ORV_ROW, ORV_SEEK)
#undef ORV_ROW
#undef ORV_SEEK
    return rows;
}();

const dispatch_row* find_row(int type_id)
{
    if (type_id < 0 || type_id >= static_cast<int>(kDispatch.size()) || kDispatch[type_id].handle == nullptr)
        return nullptr;
    return &kDispatch[static_cast<std::size_t>(type_id)];
}

// Ids past the type table (a frame's byte reaches 255) are named by number.
std::string type_name(int type_id)
{
    if (type_id >= M2MMessageType::kNameCount)
        return "#" + IntToStr(type_id);
    return M2MMessageType::MessageName(type_id);
}

}  // namespace

void TCoreEngine::ManageBaseMessage(const TwspRXPacket& packet)
{
    LogMsg("TCoreEngine::ManageBaseMessage()", 1);
    try {
        const TM2MBaseMessage frame(packet.Payload);
        ManageReceivedMessage(frame);
    } catch (const std::exception& e) {
        LogMsg(std::string("TCoreEngine::ManageBaseMessage => raised: ") + e.what(), 6, kOriginReceivedPacket);
    }
}

void TCoreEngine::ManageSessPlayerMessage(const std::string& frameText)
{
    const TM2MBaseMessage frame(frameText);
    ManageReceivedMessage(frame);
}

void TCoreEngine::ManageReceivedMessage(const TM2MBaseMessage& frame)
{
    try {
        const std::string body = frame.Payload();
        const int type_id = frame.Type();
        const dispatch_row* row = find_row(type_id);

        if (row != nullptr && row->seek_gated) {
            if (!FSessPlayerSeek)
                return;
            row->handle(*this, body);
            FSessPlayerSeek = false;
            return;  // never copied to the host
        }

        if (row != nullptr)
            row->handle(*this, body);
        else
            LogMsg("Not Managed Message type received: " + type_name(type_id), 4);

        if (FAppType != tvAppPlayer && FEvents != nullptr)
            FEvents->OnRawMessage(frame_text(type_id, body));
    } catch (const std::exception& e) {
        LogMsg(std::string("TCoreEngine::ManageReceivedMessage => raised: ") + e.what(), 6);
    }
}

std::string TCoreEngine::HostCopyOfSent(const std::string& body, int typeId)
{
    if (typeId != M2MMessageType::MSGT_M2M_AUTH_REQ_4)
        return frame_text(typeId, body);
    TMessageM2M_AUTH_REQ_4 request(body);
    request.UserPassword = std::string();
    request.Token = std::string();
    return frame_text(typeId, request.Encode());
}

int TCoreEngine::SendBaseMessage(const std::string& body, int typeId)
{
    if (FAppType == tvAppPlayer) {
        std::string line = "Try to send message to server while Player => " + type_name(typeId);
        // A log-in request carries the user's password: its body stays out.
        if (typeId != M2MMessageType::MSGT_M2M_AUTH_REQ_4)
            line += ": " + body;
        LogMsg(line, 1);
        return -1;
    }
    if (!FTalk) {
        LogMsg("TCoreEngine::SendBaseMessage => FTalk=nil !!!", 5);
        return -1;
    }
    try {
        const std::string name = type_name(typeId);
        LogMsg("Sending message " + name, 1);
        if (body.size() > TM2MBaseMessage::kMaxPayload) {
            LogMsg("TCoreEngine::SendBaseMessage refused a body of " + std::to_string(body.size()) +
                       " bytes, longer than a frame carries: " + name,
                   5);
            return -1;
        }
        TwspTXPacket packet;
        packet.TimeOut = kSendTimeoutMs;
        packet.Payload = frame_text(typeId, body);
        packet.Type = 0;
        packet.Flags = 0;
        const int result = FTalk->CommSend(FTalkInfo, packet);
        if (result != 0) {
            LogMsg("TCoreEngine::SendBaseMessage while sending a " + name, 5);
            return result;
        }
        if (FEvents != nullptr) {
            // The packet is on its way whatever happens to the copy.
            std::optional<std::string> copy;
            try {
                copy = HostCopyOfSent(body, typeId);
            } catch (const std::exception& e) {
                LogMsg(std::string("TCoreEngine::SendBaseMessage no copy for the host: ") + e.what(), 6);
            }
            if (copy)
                FEvents->OnRawMessage(*copy);
        }
        return 0;
    } catch (const std::exception& e) {
        LogMsg(std::string("TCoreEngine::SendBaseMessage => raised: ") + e.what(), 6);
        return -1;
    }
}
