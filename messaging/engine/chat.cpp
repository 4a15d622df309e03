// The in-conference chat: a text goes out as one message per addressee, and
// every received text goes to the host with its sender.
#include <exception>
#include <string>
#include <vector>

#include "TMessageM2M_SMS.h"
#include "TMessageM2M_SMS2.h"
#include "core_engine.h"
#include "engine_frames.h"

using orv::engine::handle_logged;
using orv::engine::send_from;

void TCoreEngine::SendSmsMessage(const std::string& text, std::vector<int> ids)
{
    for (const int id : ids) {
        // One addressee's failure does not keep the text from the others.
        try {
            TMessageM2M_SMS message;
            message.DstId = id;
            message.Text = text;
            send_from(*this, message, "TMessageM2M_SMS");
        } catch (const std::exception& e) {
            LogMsg(std::string("TCoreEngine::SendSmsMessage => loop raised: ") + e.what(), 5);
        }
    }
}

void TCoreEngine::SendSmsMessage(const std::string& text, const int* ids, int count)
{
    if (ids == nullptr && count > 0) {
        LogMsg("TCoreEngine::SendSmsMessage => ids = nullptr !!!", 5);
        return;
    }
    std::vector<int> list;
    if (count > 0)
        list.assign(ids, ids + count);
    SendSmsMessage(text, std::move(list));
}

bool TCoreEngine::ReceivedSms(const TMessageM2M_SMS& message)
{
    return handle_logged(*this, "TMessageM2M_SMS", "TCoreEngine::ReceivedSms", [&] {
        if (FEvents != nullptr)
            FEvents->OnChatMessage(message.SrcId(), message.Text());
    });
}

bool TCoreEngine::ReceivedSms2(const TMessageM2M_SMS2& message)
{
    return handle_logged(*this, "TMessageM2M_SMS2", "TCoreEngine::ReceivedSms2", [&] {
        if (FEvents != nullptr)
            FEvents->OnChatMessage(message.SrcId(), message.textuni());
    });
}
