// Generic requests and replies, bit-rate requests, file-storage settings and
// co-existence replies: handed to the host as they come.  Co-existence
// requests go out from the host; user variables are not managed.
#include "TMessageM2M_FSTORAGE_CONFIG.h"
#include "TMessageM2M_GENERIC_REPLY.h"
#include "TMessageM2M_GENERIC_REQ.h"
#include "TMessageM2M_SETBITRATE_REQ.h"
#include "TMessageM2M_SOCOEX_REPLY.h"
#include "TMessageM2M_SOCOEX_REQ.h"
#include "TMessageM2M_WATERMARK.h"
#include "core_engine.h"
#include "engine_frames.h"
#include "date_converter.h"
#include "jvmp_utilities.h"
#include "wire_conversion.h"

namespace {

using orv::engine::handle_logged;

// The message's "Date" as "YYYY-MM-DD hh:mm:ss.mmmZ".
std::string utc_text(const orv_time_point& date)
{
    // count() gives the raw ticks of the time point's own duration, and no duration_cast is made
    // here, so the number handed to the converter changes if the period of orv_time_point ever
    // does. TimePoint has to be set before Convert, and UtcText read after it.
    date_converter converter;
    converter.TimePoint = static_cast<std::int64_t>(date.time_since_epoch().count());
    converter.Convert(date_converter::TimePointType, date_converter::UtcForm);
    return converter.UtcText();
}

}  // namespace

bool TCoreEngine::ReceivedSetBitrateReq(const TMessageM2M_SETBITRATE_REQ& message)
{
    return handle_logged(*this, "TMessageM2M_SETBITRATE_REQ", "TCoreEngine::ReceivedSetBitrateReq", [&] {
        // With no sink bound the request is dropped here: the engine keeps no copy of the rate, so
        // a host that binds later does not learn of it.
        if (FEvents != nullptr)
            FEvents->OnSetBitrateRequest(message.SetBitRate());
    });
}

bool TCoreEngine::ReceivedGenericReq(const TMessageM2M_GENERIC_REQ& message)
{
    return handle_logged(*this, "TMessageM2M_GENERIC_REQ", "TCoreEngine::ReceivedGenericReq", [&] {
        // The text is formed ahead of the sink test, so the conversion runs even when no host is
        // bound. The host gets the date as text and needs no knowledge of the wire's time type.
        const std::string date = utc_text(message.Date());
        if (FEvents != nullptr)
            FEvents->OnGenericRequest(message.SrcId(), message.Tipo(), message.Msg(), date, message.IVCversion());
    });
}

bool TCoreEngine::ReceivedGenericReply(const TMessageM2M_GENERIC_REPLY& message)
{
    return handle_logged(*this, "TMessageM2M_GENERIC_REPLY", "TCoreEngine::ReceivedGenericReply", [&] {
        const std::string date = utc_text(message.Date());
        if (FEvents != nullptr)
            FEvents->OnGenericReply(message.SrcId(), message.Tipo(), message.Msg(), date, message.IVCversion());
    });
}

bool TCoreEngine::ReceivedFStorageConfig(const TMessageM2M_FSTORAGE_CONFIG& message)
{
    // The four settings go out by position, so their order here must match the parameters of
    // OnFileStorageConfig. None of them is stored in the engine; the host has to keep what it will
    // need later.
    return handle_logged(*this, "TMessageM2M_FSTORAGE_CONFIG", "TCoreEngine::ReceivedFStorageConfig", [&] {
        if (FEvents != nullptr)
            FEvents->OnFileStorageConfig(message.Ext_fstorage_load_balancer(), message.Ext_fstorage_url_cmd(),
                                         message.Ext_fstorage_url_download(), message.Ext_fstorage_signmode());
    });
}

bool TCoreEngine::ReceivedSoCoExReply(const TMessageM2M_SOCOEX_REPLY& message)
{
    // The handler name passed on is spelled "Socoex" while the method says "SoCoEx", so a text
    // search for one misses the other unless it ignores case.
    return handle_logged(*this, "TMessageM2M_SOCOEX_REPLY", "TCoreEngine::ReceivedSocoexReply", [&] {
        if (FEvents != nullptr)
            FEvents->OnSoCoExReply(message.SrcId(), message.Ret());
    });
}

bool TCoreEngine::ReceivedSoCoExReq(const TMessageM2M_SOCOEX_REQ&)
{
    // Level 2 just passes the default FLogLevel of 2, because LogMsg drops only lower levels. The
    // notice therefore reaches a bound host unless that threshold has been raised.
    return handle_logged(*this, "TMessageM2M_SOCOEX_REQ", "TCoreEngine::ReceivedSocoexReq",
                        [&] { LogMsg("TMessageM2M_SOCOEX_REQ message is not managed !!!", 2); });
}

bool TCoreEngine::ReceivedUserVarReq(const TMessageM2M_USERVAR_REQ&)
{
    return handle_logged(*this, "TMessageM2M_USERVAR_REQ", "TCoreEngine::ReceivedUserVarReq",
                        [&] { LogMsg("TMessageM2M_USERVAR_REQ message is not managed !!!", 2); });
}

bool TCoreEngine::ReceivedUserVarReply(const TMessageM2M_USERVAR_REPLY&)
{
    return handle_logged(*this, "TMessageM2M_USERVAR_REPLY", "TCoreEngine::ReceivedUserVarReply",
                        [&] { LogMsg("TMessageM2M_USERVAR_REPLY message is not managed !!!", 2); });
}

bool TCoreEngine::ReceivedWatermark(const TMessageM2M_WATERMARK& message)
{
    return handle_logged(*this, "TMessageM2M_WATERMARK", "TCoreEngine::ReceivedWatermark", [&] {
        // One copy is taken up front, so both stored fields and the host event carry the same
        // text.
        const std::string watermark = message.Watermark();
        {
            // The inner block frees the lock before OnWatermark is raised. std::mutex is not
            // recursive, so a host that called participants() or conference() from inside the
            // event would otherwise block on its own thread.
            std::lock_guard lock(FConferenceLock);
            FConferenceWatermark = watermark;
            // The two copies have different lifetimes: ResetConference replaces the whole
            // FConference, and this field with it, but leaves FConferenceWatermark as it was.
            FConference.watermark = watermark;
        }
        if (FEvents != nullptr)
            FEvents->OnWatermark(watermark, message.Parameter());
    });
}

// The header only declares this template, so other source files cannot instantiate it; callers
// elsewhere go through SendGenericReq and SendGenericReply. Message must have assignable DstId,
// Tipo and Msg. Nothing ties className to Message, so each caller must keep the two in step.
template <class Message>
void TCoreEngine::SendGeneric(const char* className, const char* sender, int dstId, int tipo, const std::string& msg)
{
    orv::engine::send_guarded(*this, sender, [&] {
        Message message;
        message.DstId = dstId;
        message.Tipo = tipo;
        message.Msg = msg;
        orv::engine::send_from(*this, message, className);
    });
}

void TCoreEngine::SendGenericReq(int dstId, int tipo, const std::string& msg)
{
    SendGeneric<TMessageM2M_GENERIC_REQ>("TMessageM2M_GENERIC_REQ", "TCoreEngine::SendGenericReq", dstId, tipo, msg);
}

void TCoreEngine::SendGenericReply(int dstId, int tipo, const std::string& msg)
{
    SendGeneric<TMessageM2M_GENERIC_REPLY>("TMessageM2M_GENERIC_REPLY", "TCoreEngine::SendGenericReply", dstId, tipo,
                                           msg);
}

void TCoreEngine::SendSoCoExReqMessage(const std::vector<orv::SoCoExUser>& users)
{
    try {
        TMessageM2M_SOCOEX_REQ request;
        request.SrcId = FUserId;
        // Elements keep the order of `users`. An empty vector is not refused: the request then
        // goes out with no elements.
        for (const orv::SoCoExUser& user : users)
            request.elements.push_back(orv::wire::toWire(user));
        // Only a result of 0 means sent, and only then is the line logged; a refusal adds no line
        // here. At level 1 the line is also dropped under the default FLogLevel of 2.
        if (SendBaseMessage(request.Encode(), TMessageM2M_SOCOEX_REQ::type_id) == 0)
            LogMsg("Sent => TMessageM2M_SOCOEX_REQ: ", 1);
    } catch (const std::exception& e) {
        // The method returns nothing, so this line is the only sign a caller gets that building or
        // sending the request threw.
        LogMsg(std::string("TCoreEngine::SendSoCoExReqMessage => raised: ") + e.what(), 6);
    }
}
