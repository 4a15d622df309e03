// The log-in and configuration message classes, their registry and the
// log-in settings; and the one table of every byte-exact wire example of the
// records and of these messages, each encoded and decoded both ways.
#include "login_settings.h"
#include "m2m_base_message.h"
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

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

namespace {

using MessageSerializerOperator::MSG_DEL;

// ---- Byte-exact wire examples -------------------------------------------------

// One example: `encode` builds the object from its values and returns its
// text; `reencode` builds an object from the text and returns its text again,
// which shows that decoding took every value that encoding wrote.
struct Example {
    // The label that SCOPED_TRACE prints, so a failed comparison in the shared loop tells which
    // example it belongs to.
    std::string what;
    std::function<std::string()> encode;
    std::function<std::string(const std::string&)> reencode;
    // The expected bytes, written out by hand rather than taken from an encoder; both functions
    // are compared with this same text.
    std::string text;
};

// An example of an object of type T with the plain Encode()/text
// constructor of records and messages.
template <class T>
Example plain(std::string what, std::function<void(T&)> fill, std::string text)
{
    // T must be named by the caller, because a lambda passed as `fill` cannot be used to deduce
    // it. `fill` is captured by value, since the example outlives this call and is run later from
    // the table.
    return {std::move(what),
            [fill] {
                T object;
                fill(object);
                return object.Encode();
            },
            [](const std::string& t) { return T(t).Encode(); }, std::move(text)};
}

// A message framed under its type id: the frame bytes are the text.
template <class T>
Example framed(std::string what, std::function<void(T&)> fill, std::string text)
{
    // Encoding goes in two layers: the message writes its own body, then the frame puts the type
    // and the length before it. The decoding function undoes the frame first and hands only the
    // payload to T.
    return {std::move(what),
            [fill] {
                T message;
                fill(message);
                TM2MBaseMessage frame;
                frame.Type = T::type_id;
                frame.Payload = message.Encode();
                return frame.Encode();
            },
            [](const std::string& bytes) {
                const TM2MBaseMessage frame(bytes);
                // An EXPECT is needed here: the ASSERT macros return without a value, which does
                // not compile in a lambda that returns a string.
                EXPECT_EQ(frame.Type(), T::type_id);
                const T message(frame.Payload());
                // The answer is built in a new frame from the decoded type and the re-encoded
                // body, so the header bytes are produced again and not copied from the input.
                TM2MBaseMessage out;
                out.Type = frame.Type();
                out.Payload = message.Encode();
                return out.Encode();
            },
            std::move(text)};
}

// Builds the four bytes that precede a framed body: 0x02, the type, then the body length with its
// high byte first. The length leaves out these four bytes and has 16 bits. For header(42, 295),
// 295 is 0x0127, so the bytes are 02 2A 01 27.
std::string header(int type, std::size_t length)
{
    return {'\x02', static_cast<char>(type), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
}

// The literals are split after \xA7 wherever the next character is a hex digit, because a hex
// escape takes in every hex digit that follows; "\xA7" "1" written as one literal would be read as
// a single, too large escape. The named part is sorted by byte value: capitals come before small
// letters, and client_type before clientivcvers because '_' sorts before 'i'.
const std::string kDefaultEnterElement =
    "-1\xA7-1\xA7\xA7" "1\xA7" "0\xA7UserNameUNI=?client_type=1?clientivcvers=22082025?company=?comprole=?dbid=-1?"
    "department=?email=?gwtype=1?h323_connected=0?h323_gid=-1?h323_remote_part=?h323gw_link=1?imageId=?location=?"
    "user=?watermark=";

// Eleven positional elements, each closed by '$', come before the named part, whose name=value
// pairs are joined by '?'. The user name is the third element, and the table cuts this text right
// after it to form the request without a name.
const std::string kUser1AuthReq =
    "0.0.0.0$0$user1$$1$--$$0.0.0.0$4$2$60000$ByPass=0?CLM=0?Capabilities=?ClientType=1?Cookie=?DeviceID=?"
    "ForceChan=-1?FrcBand=0?FrcConType=0?GwType=0?ILM=0?IVCversion=22082025?JID=-1?KerbLenToken=0?Kind=-?"
    "MDMRegistration=-?OSVer=-?Pckversion=-?PresharedKey=?QuickCall=0?Token=?UseToken=0?lang=0?pin=";

// Five positional elements, the fifth one empty, then the named part. The result code is the
// fourth, which is where the decoding tests below put their values.
const std::string kDefaultAuthReply =
    "-1$-1$-1$-1$$Capabilities=?CompanyId=-1?ConfName=?ConfStartDate=?ConfStopDate=?ConfTitle=?DbId=-1?FrcCli=0?"
    "IVCversion=22082025?Permission=0?Store=0?UserId32=0?UserName=?UserNameUNI=?msgUNI=";

// The 25 positional elements of a default reply, kept apart from the named part so that tests can
// decode them alone or add a named part of their own. The first is VideoChannel (20) and the last
// is Uf in decimal: 6848512 is 0x688000.
const std::string kConfigReplyPositional =
    "20$0$6$20$30$350$1200$100$1$5$0$4$250$950$250$950$60000$2$224.1.1.1$224.1.1.250$128$128$0$0$6848512$";

// The passphrase is a parameter because new replies take it from the settings. It is inserted as
// it stands, so a caller must pass one without characters that travel escaped, such as '$', '?' or
// '='.
std::string default_config_reply(const std::string& tunnel_pin)
{
    return kConfigReplyPositional +
           "audio_baud_ext=24?audio_baud_ext_mode=1?audio_codec_config=?audio_codec_name=?audio_mask=3?"
           "cli_udpctrl=0?cli_udpctrl_port=8750?cmver=1?isstream=0?kd=30000?mk=?mk_old=?mki=0?ms=?ms_old=?"
           "room_kind=0?stream_type=0?stream_upurl=?tunnel_alg=8?tunnel_pin=" +
           tunnel_pin + "?video_codec_config=?video_codec_name=?video_size_x=352?video_size_y=288";
}

std::vector<Example> wire_examples()
{
    using Delegate = msg_m2m_delegate_element;
    using Enter = msg_m2m_enter_element_4;
    using GwTempl = msg_m2m_gw_templ_element;
    using Layout = msg_m2m_socoex_req_layout;
    using ChatSync = msg_cond_chat_sync_small;
    using AuthReq = TMessageM2M_AUTH_REQ_4;
    using AuthReply = TMessageM2M_AUTH_REPLY_4;
    using ConfReq = TMessageM2M_CONFIG_REQ_4;
    using ConfReply = TMessageM2M_CONFIG_REPLY_4;
    using EchoReq = TMessageM2M_ECHO_REQ_1;
    using EchoReply = TMessageM2M_ECHO_REPLY_1;
    using Lang = TMessageM2M_CHANGE_LANG;
    using Storage = TMessageM2M_FSTORAGE_CONFIG;
    // A generic lambda, so that one object converts to the std::function<void(T&)> of each record
    // and message type used in the table.
    auto defaults = [](auto&) {};

    // Records whose Encode and Decode take a separator or a flag.
    auto passive = [](std::string what, std::function<void(msg_m2m_suser_fep&)> fill, std::string text) {
        // The separator is passed to Encode only; the constructor from text is called without one
        // and must still find the same fields.
        return Example{std::move(what),
                       [fill] {
                           msg_m2m_suser_fep entry;
                           fill(entry);
                           return entry.Encode(MSG_DEL);
                       },
                       [](const std::string& t) { return msg_m2m_suser_fep(t).Encode(MSG_DEL); }, std::move(text)};
    };
    // The flag is captured by both functions, because the text does not show whether the name is
    // in Base64: decoding with the other setting would take the name for something else.
    auto sync_user = [](std::string what, bool base64, std::string text) {
        return Example{std::move(what),
                       [base64] {
                           msg_m2m_sync_user user;
                           // With the flag set, only this field changes, from "Anna" to
                           // "QW5uYQ=="; the three numbers stay decimal. The '=' fill is written
                           // as it is here, unlike in the participant element, where it is
                           // escaped.
                           user.Name = "Anna";
                           user.Id = 17;
                           user.Cchan = 3;
                           user.Achan = 2;
                           return user.Encode(base64);
                       },
                       [base64](const std::string& t) { return msg_m2m_sync_user(t, base64).Encode(base64); },
                       std::move(text)};
    };
    auto agent = [](std::string what, std::function<void(msg_cond_agent_pref&)> fill, std::string text) {
        // Encoding and decoding are given the same second argument, so the two sides agree on it.
        return Example{std::move(what),
                       [fill] {
                           msg_cond_agent_pref record;
                           fill(record);
                           return record.Encode("");
                       },
                       [](const std::string& t) { return msg_cond_agent_pref(t, "").Encode(""); }, std::move(text)};
    };

    // Built from the constants of the class, so a changed default address or URL moves both sides
    // of the comparison. What this example fixes is the order of the names, the separators and the
    // sign mode of 1.
    const std::string storage_default =
        "-1$-1$Ext_fstorage_load_balancer=" + M2MMessageFstorage::DEFAULT_ADDRESS +
        "?Ext_fstorage_signmode=1?Ext_fstorage_url_cmd=" + M2MMessageFstorage::FSTORAGE_CONFIG_DEFAULT_URL_CMD +
        "?Ext_fstorage_url_download=" + M2MMessageFstorage::FSTORAGE_CONFIG_DEFAULT_URL_DOWNLOAD;

    return {
        // Records.
        plain<Delegate>("delegation element 12/0",
                        [](Delegate& r) {
                            // The record closes its last element with a separator as well, so two
                            // values give two \xA7 bytes.
                            r.UserId = 12;
                            r.Funz = 0;
                        },
                        "12\xA7" "0\xA7"),
        plain<Enter>("participant element, defaults", defaults, kDefaultEnterElement),
        plain<Enter>("participant element, worked example",
                     [](Enter& r) {
                         // UserNameUNI travels in Base64 while `user` stays plain: "Lab" is three
                         // bytes and becomes TGFi without fill. "Room" in the next example is four
                         // bytes and becomes Um9vbQ==, and since '=' separates a name from its
                         // value, each fill character is escaped as __U.U__.
                         r.UserId = 12;
                         r.UserIdx = 3;
                         r.UserRole = 1;
                         r.UserFlag = 1;
                         r.UserNameUNI = "Lab";
                         r.user = "lab";
                     },
                     "12\xA7" "3\xA7\xA7" "1\xA7" "1\xA7UserNameUNI=TGFi?client_type=1?clientivcvers=22082025?company=?"
                     "comprole=?dbid=-1?department=?email=?gwtype=1?h323_connected=0?h323_gid=-1?h323_remote_part=?"
                     "h323gw_link=1?imageId=?location=?user=lab?watermark="),
        plain<Enter>("participant element, display name Room with Base64 fill",
                     [](Enter& r) { r.UserNameUNI = "Room"; },
                     "-1\xA7-1\xA7\xA7" "1\xA7" "0\xA7UserNameUNI=Um9vbQ__U.U____U.U__?client_type=1?"
                     "clientivcvers=22082025?company=?comprole=?dbid=-1?department=?email=?gwtype=1?h323_connected=0?"
                     "h323_gid=-1?h323_remote_part=?h323gw_link=1?imageId=?location=?user=?watermark="),
        passive("passive user, defaults", [](msg_m2m_suser_fep&) {},
                "-1\xA7\xA7\xA7" "company=?displayname=?email=?location=?watermark="),
        passive("passive user, worked example",
                [](msg_m2m_suser_fep& r) {
                    // The first three values are positional and displayname goes to the named
                    // part, where the names that are not set still appear with an empty value.
                    r.id = 12;
                    r.user = "u12";
                    r.name = "Guest 12";
                    r.displayname = "Guest";
                },
                "12\xA7u12\xA7Guest 12\xA7" "company=?displayname=Guest?email=?location=?watermark="),
        plain<GwTempl>("gateway template, defaults", defaults, "1\xA7" "350\xA7gateway_\xA7\xA7gwmax=0"),
        plain<Layout>("co-existence layout, defaults", defaults, "chan=-1?conf_name=?user_id=-1"),
        plain<Layout>("co-existence layout 7/Room/2",
                      [](Layout& r) {
                          // The fields are set in another order than they are written: this record
                          // has only named values, and they come out sorted by name, chan first.
                          r.user_id = 7;
                          r.conf_name = "Room";
                          r.chan = 2;
                      },
                      "chan=2?conf_name=Room?user_id=7"),
        sync_user("sync user Anna, plain", false, "Anna\xA7" "17\xA7" "3\xA7" "2"),
        sync_user("sync user Anna, Base64", true, "QW5uYQ==\xA7" "17\xA7" "3\xA7" "2"),
        agent("chat agent, defaults", [](msg_cond_agent_pref&) {}, "-1~~~~~0~~~~~0~0~~~~~~-1~~0~-1"),
        agent("chat agent, group chat 12",
              [](msg_cond_agent_pref& r) {
                  // The flag is written as 1, and the permission bits are joined to one decimal
                  // number at the end: 0x1 | 0x4 gives 5 in place of the default -1. The example
                  // after this one puts the separator '~' and a '$' into User, which come out as
                  // __Z.Z__ and __S.S__.
                  r.DbId = 12;
                  r.User = "u12";
                  r.ImageID = "img-3";
                  r.UserGroup = true;
                  r.PrefPf = 0x1;
                  r.GroupPermission = 0x1 | 0x4;
              },
              "12~u12~~~~0~~~~~1~1~~~~~~-1~img-3~0~5"),
        agent("chat agent, user text a~b$c", [](msg_cond_agent_pref& r) { r.User = "a~b$c"; },
              "-1~a__Z.Z__b__S.S__c~~~~0~~~~~0~0~~~~~~-1~~0~-1"),
        plain<ChatSync>("chat sync flag, defaults", defaults, "-1%0"),
        plain<ChatSync>("chat sync flag 3/1",
                        [](ChatSync& r) {
                            r.sn = 3;
                            r.msg_flag = 1;
                        },
                        "3%1"),

        // Log-in.
        plain<AuthReq>("log-in request, user1 (295 bytes)", [](AuthReq& m) { m.UserName = "user1"; }, kUser1AuthReq),
        plain<AuthReq>("log-in request, defaults (290 bytes)", defaults,
                       "0.0.0.0$0$$" + kUser1AuthReq.substr(std::string("0.0.0.0$0$user1$").size())),
        framed<AuthReq>("log-in request frame", [](AuthReq& m) { m.UserName = "user1"; },
                        header(42, 295) + kUser1AuthReq),
        plain<AuthReply>("log-in reply, defaults (189 bytes)", defaults, kDefaultAuthReply),
        plain<AuthReply>("log-in reply, recording copy (190 bytes)",
                         [](AuthReply& m) {
                             // The body grows by one byte over the default: "1234" is two
                             // characters longer than "-1", and "0" is one shorter, so 189 + 2 - 1
                             // = 190.
                             m.UserId = 1234;
                             m.Result = 0;
                         },
                         "1234$-1$-1$0$" + kDefaultAuthReply.substr(std::string("-1$-1$-1$-1$").size())),

        // Configuration.
        plain<ConfReq>("configuration request 17", [](ConfReq& m) { m.SrcId = 17; }, "17$"),
        plain<ConfReq>("configuration request, defaults", defaults, "-1$"),
        plain<ConfReply>("configuration reply, defaults", defaults, default_config_reply("velunastrimo")),

        // Keep-alive echo.
        plain<EchoReq>("echo request, defaults", defaults, "-1$-1$$tid=-1?vid=-1"),
        framed<EchoReq>("echo request 12 to 7",
                        [](EchoReq& m) {
                            // The body "12$7$$tid=-1?vid=-1" has 19 characters, the length given
                            // to the header; the empty third element is Time.
                            m.SrcId = 12;
                            m.DstId = 7;
                        },
                        header(103, 19) + "12$7$$tid=-1?vid=-1"),
        framed<EchoReply>("echo answer 7 to 12",
                          [](EchoReply& m) {
                              m.SrcId = 7;
                              m.DstId = 12;
                          },
                          header(104, 19) + "7$12$$tid=-1?vid=-1"),
        plain<EchoReply>("echo answer carrying Time, vid and tid back",
                         [](EchoReply& m) {
                             // vid is set before tid, but the text has tid first, because named
                             // values are sorted by name. Time is positional and stays third.
                             m.SrcId = 8;
                             m.DstId = 3;
                             m.Time = "t1";
                             m.vid = 5;
                             m.tid = 9;
                         },
                         "8$3$t1$tid=9?vid=5"),

        // Language change.
        plain<Lang>("language change, defaults", defaults, "-1$-1$newlang=0"),
        framed<Lang>("language change 17 to Fr",
                     [](Lang& m) {
                         // The header is spelled out: 0x88 is type 136 and 0x000F the 15
                         // characters of "17$-1$newlang=3". Its length bytes need the string
                         // constructor with a count, because the first of them is zero and would
                         // otherwise end the literal.
                         m.SrcId = 17;
                         m.newlang = 3;
                     },
                     "\x02\x88" + std::string("\x00\x0f", 2) + "17$-1$newlang=3"),

        // File storage.
        plain<Storage>("file-storage configuration, defaults", defaults, storage_default),
    };
}

TEST(WireExamples, EncodeAndDecodeBothWays)
{
    // The preset tunnel passphrase, whatever this build's default is.
    ASSERT_TRUE(orv::settings::SetTunnelPin("velunastrimo"));
    // The objects are built when encode() or reencode() runs, not when the table is made, so the
    // passphrase has to be in place before these calls.
    for (const Example& example : wire_examples()) {
        SCOPED_TRACE(example.what);
        EXPECT_EQ(example.encode(), example.text);
        // Decoding starts from the expected text, not from what encode() returned, so a fault in
        // encoding does not hide or cause one here.
        EXPECT_EQ(example.reencode(example.text), example.text);
    }
}

TEST(WireExamples, BodyLengthsAreThoseOfTheExamples)
{
    TMessageM2M_AUTH_REQ_4 request;
    EXPECT_EQ(request.Encode().size(), 290U);
    // The name is empty by default, so these five characters account for the whole step from 290
    // to 295.
    request.UserName = "user1";
    EXPECT_EQ(request.Encode().size(), 295U);
    TMessageM2M_AUTH_REPLY_4 reply;
    EXPECT_EQ(reply.Encode().size(), 189U);
    reply.UserId = 1234;
    reply.Result = 0;
    EXPECT_EQ(reply.Encode().size(), 190U);
    EXPECT_EQ(kConfigReplyPositional.size(), 100U);
    // Only the positional part is compared, which does not contain the passphrase; this check
    // therefore holds whatever the settings are.
    EXPECT_EQ(TMessageM2M_CONFIG_REPLY_4().Encode().substr(0, 100), kConfigReplyPositional);
}

// ---- Registry -----------------------------------------------------------------

TEST(MessageRegistry, CoversTheClassesUnderTheirTypeNames)
{
    // The ids and names of the log-in and configuration classes only; the registry holds more,
    // which the count below covers.
    const std::pair<int, std::string> expected[] = {
        {42, "MSGT_M2M_AUTH_REQ_4"},   {43, "MSGT_M2M_AUTH_REPLY_4"},  {44, "MSGT_M2M_CONF_REQ_4"},
        {45, "MSGT_M2M_CONF_REPLY_4"}, {103, "MSGT_M2M_ECHO_REQ_1"},   {104, "MSGT_M2M_ECHO_REPLY_1"},
        {126, "MSGT_M2M_FSTORAGE_CONFIG"}, {136, "MSGT_M2M_CHANGE_LANG"},
    };
    // Every class of the library, each once.
    ASSERT_EQ(orv::messages::message_classes().size(), 78U);
    for (const auto& [id, name] : expected) {
        // The result is null for an id without a class, so the ASSERT must come before the entry
        // is used.
        const orv::messages::message_class* entry = orv::messages::find_message_class(id);
        ASSERT_NE(entry, nullptr) << id;
        EXPECT_EQ(entry->type_id, id);
        EXPECT_EQ(M2MMessageType::MessageNames[id], name);
    }
    // class_name is a C string; EXPECT_STREQ compares the characters where EXPECT_EQ would compare
    // addresses.
    EXPECT_STREQ(orv::messages::find_message_class(45)->class_name, "TMessageM2M_CONFIG_REPLY_4");
    // Ids without a class must give null and not an out-of-range access, including a negative one
    // and one too large for the single type byte of a frame.
    for (int id : {-1, 0, 15, 16, 142, 255, 1000})
        EXPECT_EQ(orv::messages::find_message_class(id), nullptr) << id;
}

TEST(MessageRegistry, EveryClassRoundTripsItsDefaults)
{
    for (const orv::messages::message_class& entry : orv::messages::message_classes()) {
        SCOPED_TRACE(entry.class_name);
        // Each entry carries two factories: make() returns an object with its defaults and
        // decode() a new one filled from a body. The caller owns both, and they are compared
        // through their text, so no class needs an equality operator.
        const std::unique_ptr<TM2MMessageSpecialized> made = entry.make();
        const std::string body = made->Encode();
        const std::unique_ptr<TM2MMessageSpecialized> decoded = entry.decode(body);
        EXPECT_EQ(decoded->Encode(), body);
    }
}

// The log-in and configuration classes all have positional fields and the
// common body form; the other families test their own forms beside them.
TEST(MessageRegistry, EveryLoginClassRefusesAnElementTooFewOrTooMany)
{
    for (int id : {42, 43, 44, 45, 103, 104, 126, 136}) {
        // Dereferenced without a check, so each id in this list must be registered;
        // CoversTheClassesUnderTheirTypeNames looks up the same eight.
        const orv::messages::message_class& entry = *orv::messages::find_message_class(id);
        SCOPED_TRACE(entry.class_name);
        const std::string body = entry.make()->Encode();
        // Cutting at the last '$' removes exactly one element, because a '$' inside a value is
        // escaped or in Base64 and never stands in a body as itself. For the body "-1$", too_few
        // is "-1" and too_many is "-1$$".
        const std::size_t last = body.rfind('$');
        const std::string too_few = last == std::string::npos ? std::string() : body.substr(0, last);
        const std::string too_many = body + "$";
        for (const std::string& bad : {too_few, too_many, std::string()}) {
            try {
                // The failure on the next line is reached only if decoding did not throw. An
                // exception of another type is not caught here and fails the test too.
                entry.decode(bad);
                ADD_FAILURE() << "decoded: " << bad;
            } catch (const orv_exception& e) {
                EXPECT_EQ(e.code(), 4);
                EXPECT_STREQ(e.what(), "The number of parameters is not correct");
            }
        }
    }
}

// ---- Decoding rules of the message classes -------------------------------------

TEST(MessageDecoding, BodiesOfTheLanguageChangeAndFileStorage)
{
    struct Row {
        const char* body;
        const char* error;  // orv_exception text, "invalid" for std::invalid_argument, "" for success
        // Compared only in rows that decode; in rows with an error the 0 is a filler.
        int newlang;
    } lang_rows[] = {
        {"5$-1$", "", 0},
        {"5$-1$--", "", 0},
        {"5$-1$newlang=2?colour=1", "", 2},
        {"5$-1$newlang=-7", "", -7},
        {"5$-1$newlang=9", "", 9},
        {"5$-1$newlang=2?newlang=4", "", 4},
        {"5$-1", "The number of parameters is not correct", 0},
        {"5$-1$newlang=2$x", "The number of parameters is not correct", 0},
        {"5$-1$newlang", "Extended parameter wrong format", 0},
        {"5$-1$newlang=", "invalid", 0},
        {"x$-1$", "invalid", 0},
        {"5$99999999999$", "out of range", 0},
    };
    // The rows show these rules: an empty named part and "--" both name nothing; an unknown name
    // is skipped; of a repeated name the last value counts; a name without '=' is a format error,
    // while an empty or non-numeric number gives std::invalid_argument and one too large for int
    // std::out_of_range.
    for (const Row& row : lang_rows) {
        SCOPED_TRACE(row.body);
        const std::string error = row.error;
        try {
            const TMessageM2M_CHANGE_LANG message{std::string(row.body)};
            // Reached only when the constructor did not throw, so a row that expects an error
            // fails here if the body was accepted.
            EXPECT_EQ(error, "");
            EXPECT_EQ(message.SrcId(), 5);
            EXPECT_EQ(message.DstId(), -1);
            EXPECT_EQ(message.newlang(), row.newlang);
        } catch (const orv_exception& e) {
            // Only errors in the form of the body arrive as orv_exception; a bad number arrives as
            // a standard exception in the handlers below.
            EXPECT_EQ(e.code(), 4);
            EXPECT_EQ(e.what(), error);
        } catch (const std::invalid_argument&) {
            EXPECT_EQ(error, "invalid");
        } catch (const std::out_of_range&) {
            EXPECT_EQ(error, "out of range");
        }
    }

    TMessageM2M_FSTORAGE_CONFIG storage;
    // Assigning a text decodes it into the existing object. Only the sign mode is named, so the
    // URL and the address checked below still have their defaults.
    storage = std::string("3$-1$Ext_fstorage_signmode=0");
    EXPECT_EQ(storage.SrcId(), 3);
    EXPECT_EQ(storage.Ext_fstorage_signmode(), 0);
    EXPECT_EQ(storage.Ext_fstorage_url_cmd(), M2MMessageFstorage::FSTORAGE_CONFIG_DEFAULT_URL_CMD);
    EXPECT_EQ(storage.Ext_fstorage_load_balancer(), M2MMessageFstorage::DEFAULT_ADDRESS);
    // An empty value is valid for a text field and replaces the default, whereas an empty number
    // is refused, as in the rows above. The unknown name is skipped.
    storage = std::string("0$0$Ext_fstorage_url_cmd=?colour=10");
    EXPECT_EQ(storage.Ext_fstorage_url_cmd(), "");
    EXPECT_EQ(storage.Ext_fstorage_signmode(), 0);  // kept from the earlier body
    EXPECT_THROW(storage = std::string("0$0$Ext_fstorage_signmode=x"), std::invalid_argument);
}

TEST(MessageDecoding, AssignmentFromTextKeepsWhatTheBodyLeavesOut)
{
    TMessageM2M_CHANGE_LANG message;
    // Set to something other than the default 0, so that the check after decoding can tell a kept
    // value from one that was reset.
    message.newlang = 3;
    message = std::string("5$-1$");
    EXPECT_EQ(message.SrcId(), 5);
    EXPECT_EQ(message.newlang(), 3);

    TMessageM2M_AUTH_REQ_4 request("a$b$c$d$1$e$f$g$4$2$60000$UseToken=1?Token=tok?Colour=red");
    EXPECT_EQ(request.UseToken(), 1);
    EXPECT_EQ(request.Token(), "tok");
    EXPECT_EQ(request.ClientType(), 1);  // not named: its default
    EXPECT_EQ(request.IVCversion(), "22082025");
    // Decodes into the same object with "--" as the named part, which names nothing, so the token
    // of the first body stays.
    request.Decode("a$b$c$d$1$e$f$g$4$2$60000$--");
    EXPECT_EQ(request.Token(), "tok");
}

TEST(MessageDecoding, TextsTravelEscapedAndBase64)
{
    TMessageM2M_CONFIG_REPLY_4 reply;
    // Holds the three characters that have a meaning in a body: '$' between elements, '?' between
    // named values and '=' after a name. Each gets its own escape, so the value cannot be split
    // when it is read back.
    reply.tunnel_pin = "a$b?c=d";
    reply.MCastRecv = "x$y";
    const std::string body = reply.Encode();
    EXPECT_NE(body.find("tunnel_pin=a__S.S__b__A.A__c__U.U__d?"), std::string::npos);
    // MCastRecv is positional; an unescaped '$' in it would add an element, and decoding would
    // refuse the body for its number of parameters.
    EXPECT_EQ(body.find("x$y"), std::string::npos);
    const TMessageM2M_CONFIG_REPLY_4 back(body);
    EXPECT_EQ(back.tunnel_pin(), "a$b?c=d");
    EXPECT_EQ(back.MCastRecv(), "x$y");

    TMessageM2M_AUTH_REPLY_4 refusal;
    refusal.Result = 49;
    refusal.msgUNI = "Non autorizzato: $ \xE2\x82\xAC";
    // The bytes are the UTF-8 form of one letter, and the second is 0xA7, the separator of the
    // records. The literal is split because 'a' is a hex digit and would be drawn into the escape.
    refusal.UserNameUNI = "\xC3\xA7" "a";
    const TMessageM2M_AUTH_REPLY_4 read(refusal.Encode());
    EXPECT_EQ(read.msgUNI(), refusal.msgUNI());
    EXPECT_EQ(read.UserNameUNI(), refusal.UserNameUNI());
    EXPECT_EQ(read.Result(), 49);

    // The result code is taken as any integer; no range is applied to it in decoding.
    for (const char* result : {"-1", "64", "1000"})
        EXPECT_EQ(TMessageM2M_AUTH_REPLY_4(std::string("1$2$3$") + result + "$$").Result(), std::stoi(result));
    EXPECT_THROW(TMessageM2M_AUTH_REPLY_4("1$2$3$ok$$"), std::invalid_argument);
    // The empty first element is SrcId, a number without a default in this position: the count of
    // elements is right, but the conversion fails.
    EXPECT_THROW(TMessageM2M_ECHO_REQ_1("$7$$"), std::invalid_argument);
    EXPECT_EQ(TMessageM2M_CONFIG_REQ_4("17$--").SrcId(), 17);
}

// ---- Copies -----------------------------------------------------------------------

TEST(MessageCopies, AConfigurationReplyCopySurvivesItsSource)
{
    // Held by pointer so that the source can be destroyed in the middle of the test, while its
    // copy is still in use.
    auto source = std::make_unique<TMessageM2M_CONFIG_REPLY_4>();
    source->VideoChannel = 12;
    source->mk = "00ff";
    const TMessageM2M_CONFIG_REPLY_4 copy(*source);

    // This body sets VideoChannel back to 20 and mk to "abcd", so a copy that still shared fields
    // with its source would show these values.
    source->Decode(kConfigReplyPositional + "mk=abcd");  // decoding the source again...
    EXPECT_EQ(copy.VideoChannel(), 12);                   // ...leaves the copy as it was
    EXPECT_EQ(copy.mk(), "00ff");
    source.reset();

    TMessageM2M_CONFIG_REPLY_4 kept(copy);
    kept.Uf = 0x100000;
    EXPECT_EQ(kept.VideoChannel(), 12);
    // Encode() must read the fields of the copy as well; VideoChannel is the first element, so the
    // text starts with it.
    EXPECT_EQ(kept.Encode().substr(0, 3), "12$");
    // The copy still has the default, 6848512 in decimal, although the object made from it was
    // changed.
    EXPECT_EQ(copy.Uf(), 0x688000);

    TMessageM2M_CONFIG_REPLY_4 assigned;
    assigned = kept;
    // Changed after the assignment, to show that operator= took the values and no link to `kept`.
    kept.VideoChannel = 1;
    EXPECT_EQ(assigned.Uf(), 0x100000);
    EXPECT_EQ(assigned.VideoChannel(), 12);
}

TEST(MessageCopies, ACopyThroughTheBaseKeepsItsOwnValues)
{
    TMessageM2M_ECHO_REQ_1 request;
    request.SrcId = 3;
    request.Time = "t1";
    TMessageM2M_ECHO_REQ_1 copy = request;
    copy.SrcId = 8;
    // Encode() is called through the base class, which must reach the fields of this copy; if it
    // still used those of the request, the text would start with "3$".
    const TM2MMessageSpecialized& base = copy;
    EXPECT_EQ(base.Encode(), "8$-1$t1$tid=-1?vid=-1");
    EXPECT_EQ(request.Encode(), "3$-1$t1$tid=-1?vid=-1");
}

// ---- Settings ------------------------------------------------------------------------

TEST(LoginSettings, ClientPinMustBeTheBase64OfFourBytes)
{
    // The settings are shared by the whole process, so the pin is saved here and put back at the
    // end of the test.
    const std::string original = orv::settings::ClientPin();
    EXPECT_TRUE(orv::settings::IsClientPinForm(original.c_str()));

    // "AAECAw==" is the four bytes 00 01 02 03. The last letter before the fill carries only two
    // bits of data: 'w' is 110000 with its low four bits zero, 'x' is 110001 and is refused.
    // "AAECAwQF" is well formed but holds six bytes.
    struct Row {
        const char* pin;
        bool accepted;
    } rows[] = {
        {"AAECAw==", true},  {"/+9zZw==", true},  {"AAECAx==", false},  // padding bits set
        {"AAECA===", false}, {"AAECAw=", false},  {"AAECAw===", false}, {"AAEC*w==", false},
        {"", false},         {"AAECAwQF", false},
    };
    // Follows the last accepted pin, so that after a refusal the setting is compared with the
    // value before it.
    std::string current = original;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pin);
        EXPECT_EQ(orv::settings::SetClientPin(row.pin), row.accepted);
        if (row.accepted)
            current = row.pin;
        EXPECT_EQ(orv::settings::ClientPin(), current);  // a refused value changes nothing
    }
    // Eight characters, as required, but the last is a zero byte in place of '='. The setter must
    // check the full length of the string and not stop at the zero.
    EXPECT_FALSE(orv::settings::SetClientPin(std::string("AAECAw=\0", 8)));
    EXPECT_TRUE(orv::settings::SetClientPin(original));
}

TEST(LoginSettings, TheTunnelPassphraseIsTheDefaultOfNewReplies)
{
    ASSERT_TRUE(orv::settings::SetTunnelPin("quietharbour"));
    // The passphrase is read when the reply is built, so this object must be made between the two
    // calls that set it.
    const TMessageM2M_CONFIG_REPLY_4 before;
    ASSERT_TRUE(orv::settings::SetTunnelPin("velunastrimo"));
    const TMessageM2M_CONFIG_REPLY_4 after;
    EXPECT_EQ(before.tunnel_pin(), "quietharbour");  // a built reply keeps its value
    EXPECT_EQ(after.tunnel_pin(), "velunastrimo");
    EXPECT_FALSE(orv::settings::SetTunnelPin(""));
    // The body ends right after the positional elements, so its named part is empty and each named
    // field keeps its default. The passphrase checked next also shows that the refused empty value
    // did not replace the one in force.
    const TMessageM2M_CONFIG_REPLY_4 positional_only(kConfigReplyPositional);
    EXPECT_EQ(positional_only.tunnel_pin(), "velunastrimo");
    EXPECT_EQ(positional_only.tunnel_alg(), 8);
    EXPECT_EQ(positional_only.kd(), 30000);
    EXPECT_FALSE(positional_only.isstream());
}

}  // namespace
