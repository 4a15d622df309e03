// The conference and session-control message classes: one table of every
// documented body, the element-count refusals of the common form, the list
// messages and the losses peers and recordings rely on.
#include "m2m_message_type.h"
#include "message_classes.h"
#include "message_registry.h"
#include "orv_exception.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace std::chrono_literals;
using MessageSerializerOperator::MSG_DEL;

// A class of the common form with positional fields, whose body has an
// element count to refuse.
template <class T>
constexpr bool counts_elements()
{
    // The requires test asks whether the class has positional_count at all. With if constexpr the
    // other branch is discarded, so list classes without that member still compile and simply
    // report false.
    if constexpr (requires { T::positional_count; })
        return T::positional_count > 0;
    else
        return false;
}

// One documented body.  `set` gives a default-built message the stated
// values.  An `encodes` row says that those values encode to exactly the
// body; every row says that the body decodes to them.
struct Vector {
    // Used as the trace text, so a failing row is named in the output.
    std::string what;
    std::string body;
    // False for bodies a decoder accepts but the encoder writes differently, such as an empty
    // participant list, which may arrive as empty text but is written as "=".
    bool encodes;
    // Builds a fresh message on each call, so no state passes from one check to the next. Together
    // with reencode it hides the message type, which lets a single vector hold rows for many
    // classes.
    std::function<std::string()> expected;                      // the stated values, encoded
    std::function<std::string(const std::string&)> reencode;    // the body decoded, encoded again
    // Checks a body with an element too few or too many against a default
    // message; false when the body holds the defaults, whose fields would
    // not show a change.  Empty for classes without an element count.
    std::function<bool(const std::string&)> refuses_a_miscount;
};

template <class T>
Vector row(std::string what, std::string body, bool encodes, std::function<void(T&)> set)
{
    // The lambdas capture set by value because they outlive this call. The row keeps the class
    // only inside these functions, and the tests see nothing but strings.
    Vector v{std::move(what), std::move(body), encodes,
             [set] {
                 // An empty set means the row describes the defaults. It is tested first, since
                 // calling an empty std::function throws.
                 T message;
                 if (set)
                     set(message);
                 return message.Encode();
             },
             [](const std::string& b) { return T(b).Encode(); },
             {}};
    // Classes without an element count keep an empty function here, and the miscount test skips
    // their rows.
    if constexpr (counts_elements<T>()) {
        v.refuses_a_miscount = [](const std::string& b) {
            // A body equal to the defaults could be partly applied without any visible change, so
            // such a row returns false and is not counted as checked.
            if (T(b).Encode() == T().Encode())
                return false;
            // Cutting at the last "$" removes exactly one element: "17$4$23" becomes "17$4", and
            // "12$1$" becomes "12$1", losing its empty last element. A body with one element has
            // no "$" and becomes empty text.
            const std::size_t last = b.rfind('$');
            const std::string too_few = last == std::string::npos ? std::string() : b.substr(0, last);
            // The two long variants add an empty element at the end and a 0 at the front. The 0 is
            // a valid number, so the decoder has to object to the count and not to a value.
            for (const std::string& bad : {too_few, b + "$", "0$" + b}) {
                SCOPED_TRACE(bad);
                T message;  // defaults, unlike the body's values
                const std::string before = message.Encode();
                try {
                    message.Decode(bad);
                    // Records the failure without leaving the function, so the remaining bad
                    // bodies are still tried.
                    ADD_FAILURE() << "decoded";
                } catch (const orv_exception& e) {
                    EXPECT_EQ(e.code(), 4);
                    EXPECT_STREQ(e.what(), "The number of parameters is not correct");
                }
                // Comparing encodings before and after covers each field the class writes. It
                // holds only if the count is checked before the first field is assigned.
                EXPECT_EQ(message.Encode(), before);
            }
            return true;
        };
    }
    return v;
}

// For rows that must hold in both directions. Leaving out set states that the body is what a
// default-built message encodes to.
template <class T>
Vector encodes(std::string what, std::string body, std::function<void(T&)> set = {})
{
    return row<T>(std::move(what), std::move(body), true, std::move(set));
}

// For rows checked in one direction only: reordered, missing or unknown names, raw separators and
// empty text decode to the stated values, while the encoder writes another body.
template <class T>
Vector decodes(std::string what, std::string body, std::function<void(T&)> set = {})
{
    return row<T>(std::move(what), std::move(body), false, std::move(set));
}

// Fills UserName, the third positional field, and leaves UserNameUNI empty. The table relies on
// this, because it reuses the default named part for these participants.
msg_m2m_enter_element_4 participant(int id, int channel, const std::string& name)
{
    msg_m2m_enter_element_4 p;
    p.UserId = id;
    p.UserIdx = channel;
    p.UserName = name;
    return p;
}

// Sets the three positional fields; the five named ones stay empty, so the record's named part
// equals kPassiveNamed.
msg_m2m_suser_fep passive(int id, const std::string& user, const std::string& name)
{
    msg_m2m_suser_fep p;
    p.id = id;
    p.user = user;
    p.name = name;
    return p;
}

msg_m2m_delegate_element delegation(int user, int function)
{
    msg_m2m_delegate_element d;
    d.UserId = user;
    d.Funz = function;
    return d;
}

// The literal is split after "\xA7" wherever a digit or a letter from a to f follows, since a hex
// escape takes in all hex digits after it. The positional part, "-1", "-1", empty, "1" and "0"
// with a 0xA7 byte after each, is 11 bytes long, so substr(11) in the table starts at UserNameUNI.
// The names stand in byte order, capitals first.
const std::string kDefaultEnterElement =
    "-1\xA7-1\xA7\xA7" "1\xA7" "0\xA7UserNameUNI=?client_type=1?clientivcvers=22082025?company=?comprole=?dbid=-1?"
    "department=?email=?gwtype=1?h323_connected=0?h323_gid=-1?h323_remote_part=?h323gw_link=1?imageId=?location=?"
    "user=?watermark=";
// The named part of a passive record with all five values empty. Names are written even without a
// value, and in alphabetical order.
const std::string kPassiveNamed = "company=?displayname=?email=?location=?watermark=";
// Shared by the request and the reply, whose default bodies are the same. Date defaults to the
// start of the epoch and is written down to milliseconds.
const std::string kGenericDefaults = "Date=1970-01-01 00-00-00-000?IVCversion=22082025?Msg=?Tipo=-1?tid=-1?vid=-1";

// Builds the table anew for each caller. Lambdas taking auto& leave the message type to the row's
// template argument; the aliases shorten the classes whose lambdas name their type.
std::vector<Vector> vectors()
{
    using Booking = TMessageM2M_BOOKING;
    using BookingList = TMessageM2M_BOOKINGLIST;
    using Cursor = TMessageM2M_CURSOR;
    using Slides = TMessageM2M_ADV_SYNC_PPT;
    using Desktop = TMessageM2M_DESKTOP_2;
    using Generic = TMessageM2M_GENERIC_REQ;
    using InfoReq = TMessageM2M_INFO_REQ_1;
    using Key = TMessageM2M_KEY_EXCHANGE;
    using Redirect = TMessageM2M_REDIRECT;
    using Bitrate = TMessageM2M_SETBITRATE_REQ;
    using Enter = TMessageM2M_ENTER_4;
    using EnterPasv = TMessageM2M_ENTER_PASV;
    using LeavePasv = TMessageM2M_LEAVE_PASV;
    using RemDelegate = TMessageM2M_REM_DELEGATE;

    // In the bodies "$" separates positional elements, and in the last one "?" separates named
    // entries and "=" a name from its value. A closing "$" is part of the form: it marks a last
    // element that is empty, so a body without it has one element fewer. Named entries may come in
    // any order, may be missing and may be unknown, and a missing one keeps its default.
    return {
        // Presence and membership.
        encodes<TMessageM2M_ONLINE>("online, defaults", "-1$-1$-1"),
        encodes<TMessageM2M_ONLINE>("17 puts 23 on active channel 4", "17$4$23",
                                    [](auto& m) { m.SrcId = 17; m.Channel = 4; m.UserId = 23; }),
        encodes<TMessageM2M_LEAVE>("leave, defaults", "-1"),
        encodes<TMessageM2M_LEAVE>("17 leaves", "17", [](auto& m) { m.SrcId = 17; }),
        encodes<TMessageM2M_QUIT>("quit, defaults", "-1"),
        encodes<TMessageM2M_QUIT>("17 quits", "17", [](auto& m) { m.SrcId = 17; }),
        encodes<Enter>("empty participant list", "="),
        decodes<Enter>("empty text, empty participant list", ""),
        encodes<Enter>("one default participant, no $", kDefaultEnterElement,
                       [](Enter& m) { m.Elements.push_back(msg_m2m_enter_element_4()); }),
        encodes<Enter>("two participants, one $, a $ in a name escaped by the element",
                       "3\xA7" "1\xA7" "a__S.S__b\xA7" "1\xA7" "0\xA7" + kDefaultEnterElement.substr(11) + "$" +
                           "4\xA7" "2\xA7" "c\xA7" "1\xA7" "0\xA7" + kDefaultEnterElement.substr(11),
                       [](Enter& m) {
                           // The "$" in the name is written as __S.S__ by the element itself. Only
                           // the "$" between the participants stays raw, so splitting the list
                           // still yields two pieces.
                           m.Elements.push_back(participant(3, 1, "a$b"));
                           m.Elements.push_back(participant(4, 2, "c"));
                       }),
        encodes<EnterPasv>("empty passive list", "PasvList=__U.U__"),
        decodes<EnterPasv>("passive list without PasvList", ""),
        decodes<EnterPasv>("passive list with an empty PasvList", "PasvList="),
        encodes<EnterPasv>("two passive participants",
                           "PasvList=5__P.P__u5__P.P__n5__P.P__" + std::string("company__U.U____A.A__displayname__U.U____A.A__"
                           "email__U.U____A.A__location__U.U____A.A__watermark__U.U__") +
                               "__S.S__6__P.P__u6__P.P__n6__P.P__company__U.U____A.A__displayname__U.U____A.A__"
                               "email__U.U____A.A__location__U.U____A.A__watermark__U.U__",
                           [](EnterPasv& m) {
                               // The whole list is the value of one named entry, so its own
                               // separators are escaped as well: 0xA7 becomes __P.P__, "=" becomes
                               // __U.U__, "?" becomes __A.A__ and the "$" between records becomes
                               // __S.S__.
                               m.Elements.push_back(passive(5, "u5", "n5"));
                               m.Elements.push_back(passive(6, "u6", "n6"));
                           }),
        encodes<LeavePasv>("passive leave, defaults", "-1\xA7\xA7\xA7" + kPassiveNamed),
        encodes<LeavePasv>("passive leave with all eight fields",
                           "5\xA7u\xA7n\xA7" "company=c?displayname=d?email=e?location=l?watermark=w",
                           [](LeavePasv& m) {
                               // The helper fills id, user and name, and the remaining five are
                               // set by hand. They are assigned in another order than they are
                               // encoded, since the body sorts the names: company, displayname,
                               // email, location, watermark.
                               msg_m2m_suser_fep p = passive(5, "u", "n");
                               p.displayname = "d";
                               p.email = "e";
                               p.company = "c";
                               p.location = "l";
                               p.watermark = "w";
                               m.PasvUser = p;
                           }),

        // Recording control.
        encodes<TMessageM2M_REC>("recorder state, defaults", "-1$1$"),
        encodes<TMessageM2M_REC>("12 started its recorder", "12$1$", [](auto& m) { m.SrcId = 12; }),
        encodes<TMessageM2M_REC>("12 stopped its recorder", "12$0$", [](auto& m) { m.SrcId = 12; m.RecStatus = 0; }),
        encodes<TMessageM2M_REC_CHAIN>("empty recording list", "=$"),
        encodes<TMessageM2M_REC_CHAIN>("recorders 7 and 9, the separator escaped", "7__P.P__9$",
                                       [](auto& m) { m.RecList = std::vector<std::string>{"7", "9"}; }),
        decodes<TMessageM2M_REC_CHAIN>("recorders 7 and 9, the separator raw", "7\xA7" "9$",
                                       [](auto& m) { m.RecList = std::vector<std::string>{"7", "9"}; }),

        // Floor booking.
        encodes<Booking>("booking, defaults", "-1$-1"),
        encodes<Booking>("12 books the floor", "12$1", [](Booking& m) { m.SrcId = 12; m.Status = 1; }),
        encodes<BookingList>("booking list, defaults (clear)", "-1$-1$2$$"),
        encodes<BookingList>("5 sends 7,3,9", "5$-1$1$7,3,9$",
                             [](BookingList& m) { m.SrcId = 5; m.Cmd = 1; m.List = "7,3,9"; }),
        encodes<BookingList>("5 resets the list", "5$-1$3$$", [](BookingList& m) { m.SrcId = 5; m.Cmd = 3; }),

        // Delegation.
        encodes<TMessageM2M_DELEGATE_REQ>("delegation request, defaults", "-1$-1$-1$-1$"),
        encodes<TMessageM2M_DELEGATE_REQ>("3 asks 8 to take screen sharing", "3$8$0$1$",
                                          [](auto& m) { m.SrcId = 3; m.DstId = 8; m.Funz = 0; m.Mode = 1; }),
        encodes<TMessageM2M_DELEGATE_ANS>("delegation answer, defaults", "-1$-1$-1$-1$"),
        encodes<TMessageM2M_DELEGATE_ANS>("8 took desktop control for 3", "8$3$3$1$",
                                          [](auto& m) { m.SrcId = 8; m.DstId = 3; m.Funz = 3; m.Mode = 1; }),
        encodes<RemDelegate>("no delegation", "="),
        decodes<RemDelegate>("empty text, no delegation", ""),
        encodes<RemDelegate>("one delegation, no $", "7\xA7" "0\xA7",
                             [](RemDelegate& m) { m.Elements.push_back(delegation(7, 0)); }),
        encodes<RemDelegate>("7 shares the screen, 9 controls the desktop", "7\xA7" "0\xA7$9\xA7" "3\xA7",
                             [](RemDelegate& m) {
                                 // Each delegation closes with its own 0xA7 byte, while "$" stands
                                 // only between two of them. A single delegation therefore has no
                                 // "$" at all.
                                 m.Elements.push_back(delegation(7, 0));
                                 m.Elements.push_back(delegation(9, 3));
                             }),

        // Cursor, desktop, slides and e-learning.
        encodes<Cursor>("cursor, defaults", "-1$-1$MODE=-1"),
        encodes<Cursor>("12 switches its cursor on", "12$1$MODE=-1", [](Cursor& m) { m.SrcId = 12; m.Status = 1; }),
        encodes<Cursor>("12 points over channel 3", "12$1$MODE=3",
                        [](Cursor& m) { m.SrcId = 12; m.Status = 1; m.MODE = 3; }),
        decodes<Cursor>("cursor without MODE", "12$0$", [](Cursor& m) { m.SrcId = 12; m.Status = 0; }),
        encodes<Desktop>("desktop, defaults", "-1$-1$EMPTY$"),
        encodes<Desktop>("4 sends command 2", "4$2$EMPTY$", [](Desktop& m) { m.SrcId = 4; m.Cmd = 2; }),
        encodes<Desktop>("desktop text with the four separators", "4$2$a__S.S__b__P.P__c__Z.Z__d__E.E__e?f=g$",
                         [](Desktop& m) {
                             m.SrcId = 4;
                             m.Cmd = 2;
                             // Four bytes are escaped in a positional text: "$" as __S.S__, 0xA7
                             // as __P.P__, "~" as __Z.Z__ and 0xA3 as __E.E__. "?" and "=" stay
                             // raw here, because they separate only within a named element.
                             m.Desk = "a$b\xA7" "c~d\xA3" "e?f=g";
                         }),
        encodes<Slides>("slides, defaults", "-1$-1$curpage=1?filename="),
        encodes<Slides>("7 shows page 5 of deck.pdf", "7$1$curpage=5?filename=deck.pdf",
                        [](Slides& m) { m.SrcId = 7; m.Status = 1; m.curpage = 5; m.filename = "deck.pdf"; }),
        decodes<Slides>("slides without curpage", "7$1$filename=deck.pdf",
                        [](Slides& m) { m.SrcId = 7; m.Status = 1; m.filename = "deck.pdf"; }),
        decodes<Slides>("slides without filename", "7$1$curpage=5", [](Slides& m) { m.SrcId = 7; m.Status = 1; m.curpage = 5; }),
        encodes<TMessageM2M_ELEARN_REQ>("e-learning request, defaults", "-1"),
        encodes<TMessageM2M_ELEARN_REQ>("9 asks", "9", [](auto& m) { m.SrcId = 9; }),
        encodes<TMessageM2M_ELEARN_REPLY>("e-learning answer, defaults", "-1$0"),
        encodes<TMessageM2M_ELEARN_REPLY>("9 answers 0", "9$0", [](auto& m) { m.SrcId = 9; }),

        // Information and version.
        encodes<InfoReq>("information request, defaults", "-1$-1$tid=-1?vid=-1"),
        encodes<InfoReq>("3 asks 12", "3$12$tid=2?vid=7", [](InfoReq& m) { m.SrcId = 3; m.DstId = 12; m.vid = 7; m.tid = 2; }),
        decodes<InfoReq>("request without vid and tid", "3$12$", [](InfoReq& m) { m.SrcId = 3; m.DstId = 12; }),
        decodes<InfoReq>("request with a name it does not declare", "3$12$colour=1?tid=2?vid=7",
                         [](InfoReq& m) { m.SrcId = 3; m.DstId = 12; m.vid = 7; m.tid = 2; }),
        encodes<TMessageM2M_INFO_REPLY_1>("information answer, defaults", "-1$-1$$tid=-1?vid=-1"),
        encodes<TMessageM2M_INFO_REPLY_1>("12 answers 3", "12$3$report$tid=2?vid=7",
                                          [](auto& m) { m.SrcId = 12; m.DstId = 3; m.Info = "report"; m.vid = 7; m.tid = 2; }),
        encodes<TMessageM2M_VER_REQ_1>("version request, defaults", "-1$-1$tid=-1?vid=-1"),
        encodes<TMessageM2M_VER_REQ_1>("3 asks 12", "3$12$tid=2?vid=7",
                                       [](auto& m) { m.SrcId = 3; m.DstId = 12; m.vid = 7; m.tid = 2; }),
        encodes<TMessageM2M_VER_REPLY_1>("version answer, defaults", "-1$-1$22082025$tid=-1?vid=-1"),
        encodes<TMessageM2M_VER_REPLY_1>("version text with line ends, unescaped", "12$3$1\r\nVersion Int: 20230214\r\n$tid=-1?vid=-1",
                                         [](auto& m) { m.SrcId = 12; m.DstId = 3; m.Info = "1\r\nVersion Int: 20230214\r\n"; }),

        // Generic request and reply.
        encodes<Generic>("generic request, defaults", "-1$-1$" + kGenericDefaults),
        encodes<TMessageM2M_GENERIC_REPLY>("generic reply, defaults", "-1$-1$" + kGenericDefaults),
        encodes<Generic>("7 asks 3, kind 2, hello",
                         "7$3$Date=1970-01-01 00-00-00-000?IVCversion=22082025?Msg=hello?Tipo=2?tid=-1?vid=-1",
                         [](Generic& m) { m.SrcId = 7; m.DstId = 3; m.Tipo = 2; m.Msg = "hello"; }),
        encodes<TMessageM2M_GENERIC_REPLY>("the reply with the same values, the same body",
                                           "7$3$Date=1970-01-01 00-00-00-000?IVCversion=22082025?Msg=hello?Tipo=2?tid=-1?vid=-1",
                                           [](auto& m) { m.SrcId = 7; m.DstId = 3; m.Tipo = 2; m.Msg = "hello"; }),
        encodes<Generic>("a dated text holding ? = and $",
                         "7$3$Date=2026-12-16 05-30-01-250?IVCversion=22082025?Msg=a__A.A__b__U.U__c__S.S__d?Tipo=2?tid=-1?vid=-1",
                         [](Generic& m) {
                             m.SrcId = 7;
                             m.DstId = 3;
                             m.Tipo = 2;
                             // Inside a named value "?" and "=" must be escaped too, as they would
                             // otherwise end the entry or split it. "$" is escaped as in a
                             // positional text.
                             m.Msg = "a?b=c$d";
                             // The count is in microseconds: the last six digits, 250000, give the
                             // "250" milliseconds. The seconds before them lie 19801 past midnight
                             // UTC, which is 5 hours, 30 minutes and 1 second, so the text is in
                             // UTC.
                             m.Date = orv_time_point(1797399001250000us);
                         }),
        decodes<Generic>("empty named element", "7$3$", [](Generic& m) { m.SrcId = 7; m.DstId = 3; }),
        decodes<Generic>("named element --", "7$3$--", [](Generic& m) { m.SrcId = 7; m.DstId = 3; }),
        decodes<Generic>("a name followed by ==", "7$3$Msg==", [](Generic& m) { m.SrcId = 7; m.DstId = 3; m.Msg = "="; }),

        // Bit rate.
        encodes<Bitrate>("bit rate, defaults", "-1$-1$SetBitRate=350?tid=-1?vid=-1"),
        encodes<Bitrate>("5 asks 9 for 512", "5$9$SetBitRate=512?tid=-1?vid=-1",
                         [](Bitrate& m) { m.SrcId = 5; m.DstId = 9; m.SetBitRate = 512; }),
        decodes<Bitrate>("bit rate not given", "5$9$tid=-1", [](Bitrate& m) { m.SrcId = 5; m.DstId = 9; }),
        decodes<Bitrate>("empty named element", "5$9$", [](Bitrate& m) { m.SrcId = 5; m.DstId = 9; }),
        encodes<Bitrate>("a negative bit rate passes", "5$9$SetBitRate=-2147483648?tid=-1?vid=-1",
                         [](Bitrate& m) { m.SrcId = 5; m.DstId = 9; m.SetBitRate = -2147483647 - 1; }),

        // Session control.
        encodes<TMessageM2M_DISCONCLIENT>("take-off-line, defaults", "-1$-1$"),
        encodes<TMessageM2M_DISCONCLIENT>("5 takes 12 off line", "5$12$", [](auto& m) { m.SrcId = 5; m.UserId = 12; }),
        encodes<TMessageM2M_CONFTIMEOUT>("time-out, defaults", "-1$"),
        encodes<TMessageM2M_CONFTIMEOUT>("ten minutes left", "10$", [](auto& m) { m.Timeout = 10; }),
        encodes<TMessageM2M_CONFTIMEOUT>("five minutes and a text", "5$bye", [](auto& m) { m.Timeout = 5; m.Body = "bye"; }),
        encodes<Redirect>("redirect, defaults", "Cookie=?SrvHost=10.0.0.1?SrvMode=1?SrvPort=9010?SrvTunPort=443?SrvVersion=22082025"),
        decodes<Redirect>("empty redirect", ""),
        decodes<Redirect>("redirect --", "--"),
        encodes<Redirect>("redirect to another host",
                          "Cookie=c1?SrvHost=srv.example?SrvMode=1?SrvPort=9010?SrvTunPort=443?SrvVersion=22082025",
                          [](Redirect& m) { m.SrvHost = "srv.example"; m.Cookie = "c1"; }),
        decodes<Redirect>("redirect with only a host and a name it does not declare", "SrvHost=srv.example?Colour=red",
                          [](Redirect& m) { m.SrvHost = "srv.example"; }),
        encodes<TMessageM2M_TIMETEST>("time test, defaults", "-1$-1$-1$0$1970-01-01 00-00-00-000$"),
        encodes<TMessageM2M_TIMETEST>("time test with values", "1$2$3$1$2001-09-09 01-46-40-000$ping",
                                      [](auto& m) {
                                          m.SrcId = 1;
                                          m.DstId = 2;
                                          m.Op = 3;
                                          m.Dir = 1;
                                          // One billion seconds lie 6400 seconds past midnight
                                          // UTC, that is 1 hour, 46 minutes and 40 seconds, and no
                                          // part of a second remains. This gives the
                                          // "01-46-40-000" in the body.
                                          m.Data = orv_time_point(1000000000s);
                                          // The text is the last positional element. When it is
                                          // empty, as in the default row, the body ends with "$".
                                          m.Msg = "ping";
                                      }),

        // Key exchange.
        encodes<Key>("key exchange, defaults", "-1$-1$cmver=1?kd=30000?mk=?mki=0?ms="),
        decodes<Key>("key exchange, empty named element", "-1$-1$"),
        decodes<Key>("key exchange, named element --", "-1$-1$--"),
        encodes<Key>("a key set", "4$5$cmver=1?kd=20?mk=a1b2?mki=3?ms=c3d4",
                     [](Key& m) { m.SrcId = 4; m.DstId = 5; m.mk = "a1b2"; m.ms = "c3d4"; m.mki = 3; m.kd = 20; }),
        decodes<Key>("a key set in another order, with an unknown name", "4$5$ms=c3d4?x=1?mki=3?mk=a1b2?kd=20",
                     [](Key& m) { m.SrcId = 4; m.DstId = 5; m.mk = "a1b2"; m.ms = "c3d4"; m.mki = 3; m.kd = 20; }),
        encodes<Key>("key texts holding ? and =", "4$5$cmver=1?kd=30000?mk=a__A.A__b?mki=0?ms=c__U.U__d",
                     [](Key& m) { m.SrcId = 4; m.DstId = 5; m.mk = "a?b"; m.ms = "c=d"; }),
    };
}

TEST(ConferenceMessages, EveryDocumentedBody)
{
    // Messages are compared through their encodings, so one loop serves all classes. A field that
    // Encode left out would not be noticed here.
    for (const Vector& v : vectors()) {
        SCOPED_TRACE(v.what);
        if (v.encodes) {
            EXPECT_EQ(v.expected(), v.body);
        }
        // For a row that also encodes, this closes the round trip: the body decodes and encodes
        // back to itself. For the others it shows that the unusual body means the same as the
        // stated values.
        EXPECT_EQ(v.reencode(v.body), v.expected());
    }
}

TEST(ConferenceMessages, AnElementTooFewOrTooManyFailsAndChangesNoField)
{
    int checked = 0;
    for (const Vector& v : vectors()) {
        if (!v.refuses_a_miscount)
            continue;
        SCOPED_TRACE(v.what);
        if (v.refuses_a_miscount(v.body))
            ++checked;
    }
    // Guards against a test that passes without checking anything, for instance if counts_elements
    // became false for the classes. It is a lower bound, so new rows need no change here.
    EXPECT_GE(checked, 40);
}

// The three list decoders empty their list first; a piece that does not
// decode throws and leaves the pieces before it.
TEST(ConferenceMessages, ListDecodersStartEmptyAndKeepWhatPrecededAFailure)
{
    TMessageM2M_REM_DELEGATE delegations;
    // Put in first so that the decoding of "=" has something to remove; without it an empty result
    // would prove nothing.
    delegations.Elements.push_back(delegation(1, 1));
    delegations.Decode("=");
    EXPECT_TRUE(delegations.Elements().empty());
    try {
        // The first piece is complete. The second, 9 and 3, lacks its closing 0xA7 byte and so has
        // one element too few, which raises code 4 after 7 has already been stored.
        delegations.Decode("7\xA7" "0\xA7$9\xA7" "3");
        ADD_FAILURE() << "decoded";
    } catch (const orv_exception& e) {
        EXPECT_EQ(e.code(), 4);
    }
    // An assertion that stops the test, because the next line indexes the list.
    ASSERT_EQ(delegations.Elements().size(), 1U);
    EXPECT_EQ(delegations.Elements()[0].UserId(), 7);
    // The constructor decodes too. The element count is right here, but "x" is no number, so the
    // standard conversion error comes through and not an orv_exception. Callers have to expect
    // both kinds.
    EXPECT_THROW(TMessageM2M_REM_DELEGATE("7\xA7x\xA7"), std::invalid_argument);

    TMessageM2M_ENTER_4 participants;
    participants.Elements.push_back(participant(3, 1, "a"));
    participants.Decode("");
    EXPECT_TRUE(participants.Elements().empty());
    // The piece after the "$" is a lone "-1" with far too few elements. The default participant
    // before it decodes and remains in the list.
    EXPECT_THROW(participants.Decode(kDefaultEnterElement + "$-1"), orv_exception);
    EXPECT_EQ(participants.Elements().size(), 1U);

    // The named part of this record is empty, and it still decodes: only the positional elements
    // have to be there.
    TMessageM2M_ENTER_PASV passives("PasvList=5__P.P__u__P.P__n__P.P__");
    ASSERT_EQ(passives.Elements().size(), 1U);
    EXPECT_EQ(passives.Elements()[0].user(), "u");
    // The value is an escaped "=", the form an empty passive list is encoded to. It removes the
    // record decoded above.
    passives.Decode("PasvList=__U.U__");
    EXPECT_TRUE(passives.Elements().empty());
}

TEST(ConferenceMessages, ListMessagesCopyTheirLists)
{
    TMessageM2M_ENTER_4 source;
    source.Elements.push_back(participant(3, 1, "a"));
    TMessageM2M_ENTER_4 copy(source);
    // Changing the source after the copy tells a real copy from a shared list: the copy must still
    // hold one participant.
    source.Elements.push_back(participant(4, 2, "b"));
    EXPECT_EQ(copy.Elements().size(), 1U);
    copy = source;
    EXPECT_EQ(copy.Encode(), source.Encode());

    TMessageM2M_LEAVE_PASV leave;
    leave.PasvUser = passive(5, "u", "n");
    TMessageM2M_LEAVE_PASV leave_copy(leave);
    // Calling the field gives access to the stored record itself, so this changes leave. The copy
    // made before must keep "u".
    leave.PasvUser().user = "other";
    EXPECT_EQ(leave_copy.PasvUser().user(), "u");
    leave_copy = leave;
    EXPECT_EQ(leave_copy.PasvUser().user(), "other");
    // Assigning a string decodes it as a body. The record's named part is empty, and id, user and
    // name are replaced by 6, v and m.
    leave_copy = std::string("6\xA7v\xA7m\xA7");
    EXPECT_EQ(leave_copy.PasvUser().id(), 6);
    // Decoding into the copy must not reach back into the message it was assigned from, whose id
    // is still 5.
    EXPECT_EQ(leave.PasvUser().id(), 5);

    // Encoding the passive list leaves the message's own codec as it was.
    TMessageM2M_ENTER_PASV passives;
    passives.Elements.push_back(passive(5, "u", "n"));
    const std::string body = passives.Encode();
    // Encoding twice must give the same body; a codec setting left changed by the first call would
    // show up here.
    EXPECT_EQ(passives.Encode(), body);
    EXPECT_EQ(TMessageM2M_ENTER_PASV(body).Encode(), body);
}

// What peers and recordings carry as it is, losses included.
TEST(ConferenceMessages, DocumentedLosses)
{
    // A literal escape token in a text comes back as its separator.
    TMessageM2M_DESKTOP_2 desktop;
    // The text already contains the tokens __S.S__ and __P.P__. The encoder leaves them as they
    // are, and the decoder cannot tell them from escapes it should undo, so the text comes back as
    // a, "$", b, 0xA7, c.
    desktop.Desk = "a__S.S__b__P.P__c";
    const std::string body = desktop.Encode();
    EXPECT_EQ(body, "-1$-1$a__S.S__b__P.P__c$");
    EXPECT_EQ(TMessageM2M_DESKTOP_2(body).Desk(), "a$b\xA7" "c");
    TMessageM2M_GENERIC_REQ generic;
    // The same loss in a named value: the token for "?" typed as text is decoded to a real "?".
    generic.Msg = "x__A.A__y";
    EXPECT_EQ(TMessageM2M_GENERIC_REQ(generic.Encode()).Msg(), "x?y");

    // A passive participant whose text holds "$" or the byte 0xA7 makes the
    // passive list undecodable.
    for (const std::string name : {"a$b", "a\xA7" "b"}) {
        SCOPED_TRACE(name);
        TMessageM2M_ENTER_PASV passives;
        passives.Elements.push_back(passive(5, "u", name));
        // Encoding stands outside the try block because it succeeds; only the decoding is expected
        // to fail. The list writes its own separators with the same tokens that stand for these
        // bytes, so a name holding one reads like a record or field boundary.
        const std::string pasv_body = passives.Encode();
        try {
            TMessageM2M_ENTER_PASV decoded(pasv_body);
            ADD_FAILURE() << "decoded";
        } catch (const orv_exception& e) {
            EXPECT_EQ(e.code(), 4);
        }
    }
}

TEST(ConferenceMessages, BodiesThatDoNotDecode)
{
    struct Row {
        // The class is looked up by this number in the registry, so the table needs no message
        // types of its own.
        int type_id;
        const char* body;
        const char* error;  // orv_exception text, or the standard exception's kind
    } rows[] = {
        {115, "SrvPort", "Extended parameter wrong format"},
        {115, "SrvHost=a?SrvPort", "Extended parameter wrong format"},
        {115, "SrvPort=x", "invalid_argument"},
        {115, "SrvPort=99999999999", "out_of_range"},
        {56, "x$", "invalid_argument"},
        {135, "-1$-1$mki=z", "invalid_argument"},
        {10, "", "The number of parameters is not correct"},
        {86, "12$0", "The number of parameters is not correct"},
        {55, "5$-1$1$7,3,9", "The number of parameters is not correct"},
        {13, "9$0", "The number of parameters is not correct"},
        {93, "4$2$EMPTY", "The number of parameters is not correct"},
    };
    // The rows cover three causes: a named entry without "=", a value that is not a number or does
    // not fit (99999999999 is beyond a 32-bit int), and a wrong element count. In "5$-1$1$7,3,9"
    // only the closing "$" is absent, which leaves four elements in place of five.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        const orv::messages::message_class* entry = orv::messages::find_message_class(row.type_id);
        ASSERT_NE(entry, nullptr);
        // Stays empty when the body decodes, and since each row expects a text, the comparison
        // below then fails. No separate failure call is needed.
        std::string error;
        try {
            // Goes through the registry entry, so the errors are checked as a caller meets them
            // who knows only the type id. An exception of any other kind is not caught here and
            // fails the test.
            entry->decode(row.body);
        } catch (const orv_exception& e) {
            EXPECT_EQ(e.code(), 4);
            error = e.what();
        } catch (const std::invalid_argument&) {
            error = "invalid_argument";
        } catch (const std::out_of_range&) {
            error = "out_of_range";
        }
        EXPECT_EQ(error, row.error);
    }
}

TEST(ConferenceMessages, RegisteredUnderTheirTypeNames)
{
    // A class added to the registry is not covered until its id is listed here.
    const int ids[] = {7, 9, 10, 12, 13, 14, 46, 48, 49, 55, 56, 83, 84, 85, 86,
                       87, 88, 89, 93, 96, 105, 106, 107, 108, 109, 111, 112, 115, 116, 135};
    for (int id : ids) {
        const orv::messages::message_class* entry = orv::messages::find_message_class(id);
        ASSERT_NE(entry, nullptr) << id;
        // Ties the two tables together: the part of the class name after "TMessageM2M_" must equal
        // the part of the type name after "MSGT_M2M_". For id 10, TMessageM2M_ONLINE has to match
        // MSGT_M2M_ONLINE.
        EXPECT_EQ("MSGT_M2M_" + std::string(entry->class_name).substr(std::string("TMessageM2M_").size()),
                  M2MMessageType::MessageNames[id]);
        // Creates a default message through the entry, decodes its body through the same entry and
        // encodes it again. If make and decode belonged to different classes, the bodies would
        // normally differ or the decoding would fail.
        EXPECT_EQ(entry->make()->Encode(), entry->decode(entry->make()->Encode())->Encode()) << id;
    }
    // These ids have no class. The lookup answers with a null pointer and does not throw, so
    // callers have to test the result.
    for (int id : {8, 17, 18, 52, 53, 54, 110, 133, 134})
        EXPECT_EQ(orv::messages::find_message_class(id), nullptr) << id;
}

}  // namespace
