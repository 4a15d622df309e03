// Received bodies and list entries come from the server or from a recording.
// The first byte picks a message class (by type id, every class of the
// registry) or, from 0xF0 on, a record; the rest is its text.  A text that
// decodes must encode to a text that decodes to the same encoding again.
#include "m2m_message_type.h"
#include "message_classes.h"
#include "message_registry.h"
#include "msg_cond_agent_pref.h"
#include "msg_cond_chat_sync_small.h"
#include "msg_m2m_delegate_element.h"
#include "msg_m2m_enter_element_4.h"
#include "msg_m2m_gw_templ_element.h"
#include "msg_m2m_socoex_req_layout.h"
#include "msg_m2m_suser_fep.h"
#include "msg_m2m_sync_user.h"
#include "orv_exception.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

namespace {

// The record cases take the first bytes from here on; every type id of the
// registry stays below, so no record case hides a message class.
constexpr int kRecords = 0xF0;
static_assert(M2MMessageType::kNameCount <= kRecords, "a record case would hide a message class");

// A received body may be refused only with the exceptions the codec
// documents: its own, and the standard errors of a number field that is no
// number or out of range.  Anything else escapes and stops the fuzzer.
template <class Decode>
bool refused(Decode&& decode)
{
    try {
        decode();
        return false;
    } catch (const orv_exception&) {
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    return true;
}

// Lists whose records are escaped inside an escaped field are unescaped once
// on the way back, so a record's escape token can turn into a separator, and
// a text beside a separator can form a token ("~P.P__" is written
// "__Z.Z__P.P__", whose "__P.P__" reads back as 0xA7): such a body may not
// read the same, or at all, once written again.  Peers rely on that form.
// The Base64 names of SYNC3 hold no token character, and the other list
// bodies are not escaped twice, so those must read back.
bool reads_back_lossily(int type_id)
{
    switch (type_id) {
    case M2MMessageType::MSGT_M2M_SYNC:
    case M2MMessageType::MSGT_M2M_SOCOEX_REQ:
    case M2MMessageType::MSGT_M2M_ENTER_PASV:
        return true;
    default:
        return false;
    }
}

void check(bool same)
{
    if (!same)
        std::abort();
}

template <class Record>
void round_trip(const std::string& text)
{
    std::string first;
    try {
        first = Record(text).Encode();
    } catch (const std::exception&) {
        return;  // refusing a text is fine; crashing or leaking is not
    }
    check(Record(first).Encode() == first);
}

template <class Record, class Arg>
void round_trip_with(const std::string& text, const Arg& arg)
{
    std::string first;
    try {
        first = Record(text, arg).Encode(arg);
    } catch (const std::exception&) {
        return;
    }
    check(Record(first, arg).Encode(arg) == first);
}

void round_trip_passive(const std::string& text)
{
    std::string first;
    try {
        msg_m2m_suser_fep entry;
        entry.Decode(text, "");
        first = entry.Encode("");
    } catch (const std::exception&) {
        return;
    }
    msg_m2m_suser_fep again;
    again.Decode(first, "");
    check(again.Encode("") == first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0]) {
    case kRecords + 0: return round_trip<msg_m2m_enter_element_4>(text), 0;
    case kRecords + 1: return round_trip_passive(text), 0;
    case kRecords + 2: return round_trip<msg_m2m_delegate_element>(text), 0;
    case kRecords + 3: return round_trip<msg_m2m_gw_templ_element>(text), 0;
    case kRecords + 4: return round_trip<msg_m2m_socoex_req_layout>(text), 0;
    case kRecords + 5: return round_trip_with<msg_m2m_sync_user>(text, false), 0;
    case kRecords + 6: return round_trip_with<msg_m2m_sync_user>(text, true), 0;
    case kRecords + 7: return round_trip_with<msg_cond_agent_pref>(text, std::string()), 0;
    case kRecords + 8: return round_trip<msg_cond_chat_sync_small>(text), 0;
    default: break;
    }
    const orv::messages::message_class* entry = orv::messages::find_message_class(data[0]);
    if (entry == nullptr)
        return 0;
    std::string first;
    if (refused([&] { first = entry->decode(text)->Encode(); }))
        return 0;
    std::string second;
    const bool again_refused = refused([&] { second = entry->decode(first)->Encode(); });
    check(reads_back_lossily(entry->type_id) || (!again_refused && second == first));
    return 0;
}
