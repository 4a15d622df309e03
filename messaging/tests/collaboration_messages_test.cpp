// The collaboration, gateway and remote-control message classes: one table
// of their wire bodies (every default and every worked example, encoded from
// values and decoded back through the registry), the decoding rules of each
// body form, and the losses of the list forms that peers and recordings
// rely on.
#include "m2m_message_type.h"
#include "message_classes.h"
#include "message_registry.h"
#include "orv_exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using orv::messages::find_message_class;

// ---- Wire bodies ------------------------------------------------------------------

struct Example {
    // Selects the registry entry that decodes the body, and tells the coverage check which class
    // the row belongs to.
    int type_id;
    std::string what;
    // A function and not a finished text, so that a message is built and encoded when the test
    // runs, under its own trace.
    std::function<std::string()> encode;  // the body of an object filled from values
    // Serves both ways: it is the expected result of encode and the input given to the registry's
    // decoder.
    std::string body;
};

// Builds a row for class T. The id comes from T itself, so a row cannot be filed under another
// class. The message type is lost in the returned row; only the lambda still knows it.
template <class T>
Example example(std::string what, std::function<void(T&)> fill, std::string body)
{
    return {T::type_id, std::move(what),
            [fill] {
                // A new message for each call, so fields that fill does not touch show the class's
                // defaults.
                T message;
                fill(message);
                return message.Encode();
            },
            std::move(body)};
}

// A row with nothing filled in: its body records the default of each field, which peers see
// whenever a sender leaves a field alone.
template <class T>
Example defaults(std::string body)
{
    return example<T>("defaults", [](T&) {}, std::move(body));
}

// A template because the plain and the Base64 list messages hold the same user records in Su. The
// arguments follow the order on the wire: name, id, Cchan, Achan.
template <class Sync>
void add_user(Sync& message, std::string name, int id, int cchan, int achan)
{
    msg_m2m_sync_user user;
    user.Name = std::move(name);
    user.Id = id;
    user.Cchan = cchan;
    user.Achan = achan;
    message.Su.push_back(user);
}

// The arguments do not follow the wire, where the names are sorted: chan, conf_name, user_id.
void add_layout(TMessageM2M_SOCOEX_REQ& request, int user, std::string conference, int channel)
{
    msg_m2m_socoex_req_layout layout;
    layout.user_id = user;
    layout.conf_name = std::move(conference);
    layout.chan = channel;
    request.elements.push_back(layout);
}

// The first four values are written by position, separated by 0xA7; max follows as the named pair
// "gwmax=".
void add_template(TMessageM2M_REM_GWTEMPL& list, int type, int baud, std::string name, std::string prefix, int max)
{
    msg_m2m_gw_templ_element element;
    element.GwType = type;
    element.GwBaud = baud;
    element.GwName = std::move(name);
    element.PfxName = std::move(prefix);
    element.gwmax = max;
    list.GwTemplates.push_back(element);
}

// The value "T=1,N=1,M=10" as it stands in a named part: each "=" inside it is written "__U.U__",
// while commas need no escape.
const std::string kCallMode = "callmode=T__U.U__1,N__U.U__1,M__U.U__10";

// Taken from the class, so a changed default does not have to be repeated here. The tables insert
// it without escaping, which holds only while the text contains no separator.
std::string default_callstring()
{
    return M2mMessageAddgwReq::GW_DEFAULT_CALLSTRING.get();
}

// The rows used by both the round-trip test and the element-count test. Each class of kFamily
// needs at least one row here, or the coverage check fails. Named parts are written with their
// names sorted, so an expected body does not follow the order in which the values were assigned.
std::vector<Example> examples()
{
    // Two users of four fields each. The list sits inside a "$"-separated body, so its own
    // separators are escaped: "__P.P__" is the 0xA7 between fields and "__S.S__" the "$" between
    // users.
    const std::string sync_users = "Anna__P.P__12__P.P__3__P.P__1__S.S__Bruno__P.P__15__P.P__4__P.P__-1";
    // The same users with their names in Base64. The "=" pads stay as they are, because this list
    // is a positional element.
    const std::string sync3_users = "QW5uYQ==__P.P__12__P.P__3__P.P__1__S.S__QnJ1bm8=__P.P__15__P.P__4__P.P__-1";
    // Generic so that it fills both list messages; W and H become the leading "0$1$".
    auto anna_and_bruno = [](auto& m) {
        m.W = 0;
        m.H = 1;
        add_user(m, "Anna", 12, 3, 1);
        add_user(m, "Bruno", 15, 4, -1);
    };
    // Takes the basic request and is also applied to the advanced one below, so the latter must
    // remain derived from it.
    auto add_gateway_room = [](TMessageM2M_ADDGW_REQ& m) {
        m.SrcId = 17;
        m.gwtype = 1;
        m.gwbaud = 384;
        m.gwname = "Room";
        m.pfxname = "GW1";
        m.callstring = "300";
        m.addmode = 1;
    };
    // The pairs that sort after callstring. They are kept apart because the advanced request puts
    // "calltype" between callstring and gwbaud.
    const std::string room_pairs = "gwbaud=384?gwname=Room?gwtype=1?pfxname=GW1?tid=-1?vid=-1";

    return {
        // Chat.
        defaults<TMessageM2M_SMS>("-1$-1$$-1$-1$$"),
        example<TMessageM2M_SMS>("17 to 23: Hello",
                                 [](auto& m) {
                                     m.SrcId = 17;
                                     m.DstId = 23;
                                     m.Text = "Hello";
                                 },
                                 "17$23$Hello$-1$-1$$"),
        example<TMessageM2M_SMS>("separators in the texts, ? and = kept",
                                 [](auto& m) {
                                     // In a positional text "$", "~", 0xA7 and 0xA3 are escaped,
                                     // while "?" and "=" are not. The literal is split after
                                     // "\xA7" because a hex escape takes every hex digit that
                                     // follows, and "d" is one.
                                     m.Text = "a$b~c\xA7" "d\xA3" "e?f=g";
                                     m.FontStyle = "$";
                                     // The UTF-8 bytes C3 A7 of one letter. Escaping works on
                                     // bytes, so the second one is replaced and the first stays,
                                     // giving "\xC3__P.P__".
                                     m.FontName = "\xC3\xA7";
                                 },
                                 "-1$-1$a__S.S__b__Z.Z__c__P.P__d__E.E__e?f=g$-1$-1$__S.S__$\xC3__P.P__"),
        defaults<TMessageM2M_SMS2>("-1$-1$$-1$-1$$$srcname=?srcnameUNI=?textuni="),
        example<TMessageM2M_SMS2>("Ann to 23: Hello in all three texts",
                                  [](auto& m) {
                                      // Text and srcname are written plainly, srcnameUNI and
                                      // textuni in Base64. "Ann" gives "QW5u" without a pad;
                                      // "Hello" gives "SGVsbG8=", whose "=" is escaped because the
                                      // value stands in a named part.
                                      m.SrcId = 17;
                                      m.DstId = 23;
                                      m.Text = "Hello";
                                      m.srcname = "Ann";
                                      m.srcnameUNI = "Ann";
                                      m.textuni = "Hello";
                                  },
                                  "17$23$Hello$-1$-1$$$srcname=Ann?srcnameUNI=QW5u?textuni=SGVsbG8__U.U__"),
        example<TMessageM2M_SMS2>("a text of three bytes has no pad", [](auto& m) { m.textuni = "\xC3\xA7!"; },
                                  "-1$-1$$-1$-1$$$srcname=?srcnameUNI=?textuni=w6ch"),

        // Screen sharing.
        defaults<TMessageM2M_SCREEN>("-1$-1$-1$"),
        example<TMessageM2M_SCREEN>("17 starts sharing",
                                    [](auto& m) {
                                        m.SrcId = 17;
                                        m.Cmd = 1;
                                    },
                                    "17$-1$1$"),
        example<TMessageM2M_SCREEN>("17 gives the pointer to 23 with an address",
                                    [](auto& m) {
                                        m.SrcId = 17;
                                        m.DstId = 23;
                                        m.Cmd = 2;
                                        // Holds each separator once. As a positional text it has
                                        // four of them escaped and ends in a bare "?=".
                                        m.Ip = "10.0.0.1:$~\xA7\xA3?=";
                                    },
                                    "17$23$2$10.0.0.1:__S.S____Z.Z____P.P____E.E__?="),
        defaults<TMessageM2M_SSSIZE>("-1$-1$-1"),
        example<TMessageM2M_SSSIZE>("sent by 17", [](auto& m) { m.SrcId = 17; }, "17$-1$-1"),
        defaults<TMessageM2M_WSIZE>("-1$-1$-1"),
        example<TMessageM2M_WSIZE>("1280x720 from 5",
                                   [](auto& m) {
                                       m.SrcId = 5;
                                       m.W = 1280;
                                       m.H = 720;
                                   },
                                   "5$1280$720"),

        // Whiteboard and video pointer.
        defaults<TMessageM2M_WHITEBOARD>("-1$-1"),
        example<TMessageM2M_WHITEBOARD>("on by 4",
                                        [](auto& m) {
                                            m.SrcId = 4;
                                            m.Status = 1;
                                        },
                                        "4$1"),
        defaults<TMessageM2M_VIDEOPOINTER>("-1$-1$-1$"),
        example<TMessageM2M_VIDEOPOINTER>("17 on channel 3",
                                          [](auto& m) {
                                              // The "$" at the end of this body opens an empty
                                              // named part. It counts as an element, so a body
                                              // without it is refused.
                                              m.SrcId = 17;
                                              m.Status = 1;
                                              m.Channel = 3;
                                          },
                                          "17$1$3$"),

        // Participant synchronisation.
        defaults<TMessageM2M_SYNC>("-1$-1$="),
        example<TMessageM2M_SYNC>("Anna and Bruno", anna_and_bruno, "0$1$" + sync_users),
        example<TMessageM2M_SYNC>("a name with ?, =, ~ and 0xA3",
                                  [](auto& m) { add_user(m, "A?B=C~D\xA3", 1, 2, 3); },
                                  "-1$-1$A?B=C__Z.Z__D__E.E____P.P__1__P.P__2__P.P__3"),
        defaults<TMessageM2M_SYNC3>("-1$-1$="),
        example<TMessageM2M_SYNC3>("Anna and Bruno", anna_and_bruno, "0$1$" + sync3_users),
        example<TMessageM2M_SYNC3>("Zoë", [](auto& m) { add_user(m, "Zo\xC3\xAB", 7, 1, 0); },
                                   "-1$-1$Wm/Dqw==__P.P__7__P.P__1__P.P__0"),
        example<TMessageM2M_SYNC3>("a name with $ and 0xA7", [](auto& m) { add_user(m, "A$B\xA7", 7, 1, 0); },
                                   "-1$-1$QSRCpw==__P.P__7__P.P__1__P.P__0"),

        // Presentation synchronisation.
        defaults<TMessageM2M_SYNC_PPT_4>("-1$-1$-1$0$-1$$StreamDocument=?StreamName=?StreamSlide=-1"),
        example<TMessageM2M_SYNC_PPT_4>("Deck.ppt page 4",
                                        [](auto& m) {
                                            // There is no addressee here: the second element is
                                            // Page, then Pclick and Navigate. The -1 before the
                                            // file name is a field left at its default.
                                            m.SrcId = 7;
                                            m.Page = 4;
                                            m.Pclick = 2;
                                            m.Navigate = 1;
                                            m.Filename = "Deck.ppt";
                                        },
                                        "7$4$2$1$-1$Deck.ppt$StreamDocument=?StreamName=?StreamSlide=-1"),
        defaults<TMessageM2M_SYNC_JPEG>("-1$-1$0$$-1$StreamDocument=?StreamName=?StreamSlide=-1?UseWebStore=0"),
        example<TMessageM2M_SYNC_JPEG>("Slides.pdf page 3 from the web store",
                                       [](auto& m) {
                                           // The second element stays -1. Op, Filename and Page
                                           // follow it, and UseWebStore comes last in the sorted
                                           // named part.
                                           m.SrcId = 7;
                                           m.Op = 1;
                                           m.Filename = "Slides.pdf";
                                           m.Page = 3;
                                           m.UseWebStore = 1;
                                       },
                                       "7$-1$1$Slides.pdf$3$StreamDocument=?StreamName=?StreamSlide=-1?UseWebStore=1"),
        example<TMessageM2M_SYNC_JPEG>("? and = in named texts, $ in the file name",
                                       [](auto& m) {
                                           // The same characters are treated differently by place.
                                           // The positional file name escapes "$" and keeps "?"
                                           // and "=", while StreamName, a named value, has "?"
                                           // written "__A.A__" and "=" written "__U.U__".
                                           m.Filename = "a$b?c=d";
                                           m.StreamName = "x?y=z";
                                       },
                                       "-1$-1$0$a__S.S__b?c=d$-1$StreamDocument=?StreamName=x__A.A__y__U.U__z?"
                                       "StreamSlide=-1?UseWebStore=0"),

        // Watermark.
        defaults<TMessageM2M_WATERMARK>("-1$-1$Parameter=-1?Watermark="),
        example<TMessageM2M_WATERMARK>("written into a recording", [](auto& m) { m.Watermark = "Internal use"; },
                                       "-1$-1$Parameter=-1?Watermark=Internal use"),
        example<TMessageM2M_WATERMARK>("every separator in the text",
                                       [](auto& m) { m.Watermark = "$?=~\xA7\xA3"; },
                                       "-1$-1$Parameter=-1?Watermark=__S.S____A.A____U.U____Z.Z____P.P____E.E__"),

        // Video learning.
        defaults<TMessageM2M_VIDEOLEARNING>("-1$-1$1$$-1$-1"),
        defaults<TMessageM2M_VIDEOLEARNING_JPEG>("-1$-1$1$$-1$-1$-1$-1$-1$UseWebStore=0"),
        example<TMessageM2M_VIDEOLEARNING_JPEG>("a quiz on page 3",
                                                [](auto& m) {
                                                    // The values appear as 7, -1, 2, lesson, 3, 2, 4, 0,
                                                    // -1: the second and the ninth are fields left
                                                    // alone, and UseWebStore follows as the named part.
                                                    m.SrcId = 7;
                                                    m.Op = 2;
                                                    m.Filename = "lesson";
                                                    m.Page = 3;
                                                    m.Quiz = 2;
                                                    m.AnsTotal = 4;
                                                    // Has to be set, since the default is -1 and not 0.
                                                    m.AnsType = 0;
                                                },
                                                "7$-1$2$lesson$3$2$4$0$-1$UseWebStore=0"),
        defaults<TMessageM2M_VIDEOLEARNING_ANS>("-1$-1$-1"),
        example<TMessageM2M_VIDEOLEARNING_ANS>("answer 2 of user 12",
                                               [](auto& m) {
                                                   m.SrcId = 12;
                                                   m.Res = 2;
                                               },
                                               "12$-1$2"),

        // Snapshots.
        defaults<TMessageM2M_SNAPSHOT_REQ>("-1$-1$IVCversion=22082025"),
        example<TMessageM2M_SNAPSHOT_REQ>("5 asks 9",
                                          [](auto& m) {
                                              // IVCversion is not set here and still appears: it
                                              // is a default that each request carries, so a
                                              // change of it in the class has to be repeated in
                                              // the bodies of this table.
                                              m.SrcId = 5;
                                              m.DstId = 9;
                                          },
                                          "5$9$IVCversion=22082025"),
        defaults<TMessageM2M_SNAPSHOT_REPLY>("-1$-1$Img=?Last=1"),
        example<TMessageM2M_SNAPSHOT_REPLY>("last piece ABC",
                                            [](auto& m) {
                                                m.SrcId = 9;
                                                m.DstId = 5;
                                                // Img already holds Base64 and is written as given;
                                                // the message does not encode it a second time.
                                                m.Img = "QUJD";
                                            },
                                            "9$5$Img=QUJD?Last=1"),
        example<TMessageM2M_SNAPSHOT_REPLY>("a piece ending in ==",
                                            [](auto& m) {
                                                // The two pads are "=" inside a named value, so each
                                                // becomes "__U.U__".
                                                m.Img = "QQ==";
                                                // Last is 1 unless set, both here and when a
                                                // received body leaves it out, so a sender has to
                                                // clear it for a piece that others follow.
                                                m.Last = 0;
                                            },
                                            "-1$-1$Img=QQ__U.U____U.U__?Last=0"),

        // Co-existence.
        defaults<TMessageM2M_SOCOEX_REQ>("-1$-1$Tid=-1?Vid=-1?elements=__U.U__"),
        example<TMessageM2M_SOCOEX_REQ>("user 5 for users 17 and 18",
                                        [](auto& m) {
                                            m.SrcId = 5;
                                            // Each layout is a named text of its own,
                                            // "chan=3?conf_name=room?user_id=17", placed inside a
                                            // named value. Its "=" and "?" are therefore escaped,
                                            // and so is the "$" between two layouts. An empty list
                                            // is written as a lone escaped "=".
                                            add_layout(m, 17, "room", 3);
                                            add_layout(m, 18, "hall", 4);
                                        },
                                        "5$-1$Tid=-1?Vid=-1?elements=chan__U.U__3__A.A__conf_name__U.U__room__A.A__"
                                        "user_id__U.U__17__S.S__chan__U.U__4__A.A__conf_name__U.U__hall__A.A__"
                                        "user_id__U.U__18"),
        defaults<TMessageM2M_SOCOEX_REPLY>("-1$-1$Ret=0?Tid=-1?Vid=-1"),
        example<TMessageM2M_SOCOEX_REPLY>("result 0 from 9 to 5",
                                          [](auto& m) {
                                              m.SrcId = 9;
                                              m.DstId = 5;
                                          },
                                          "9$5$Ret=0?Tid=-1?Vid=-1"),

        // Gateway addition.
        defaults<TMessageM2M_ADDGW_REQ>("-1$-1$addmode=0?" + kCallMode + "?callstring=" + default_callstring() +
                                        "?gwbaud=350?gwname=?gwtype=1?pfxname=?tid=-1?vid=-1"),
        example<TMessageM2M_ADDGW_REQ>("room GW1 calling 300", add_gateway_room,
                                       "17$-1$addmode=1?" + kCallMode + "?callstring=300?" + room_pairs),
        defaults<TMessageM2M_ADDGW_ADV_REQ>("-1$-1$addmode=0?" + kCallMode + "?callstring=" + default_callstring() +
                                            "?calltype=0?gwbaud=350?gwname=?gwtype=1?pfxname=?tid=-1?vid=-1"),
        example<TMessageM2M_ADDGW_ADV_REQ>("room GW1 calling 300, call type 2",
                                           [add_gateway_room](auto& m) {
                                               // Fills the inherited fields, so the two bodies
                                               // differ only by the calltype pair.
                                               add_gateway_room(m);
                                               m.calltype = 2;
                                           },
                                           "17$-1$addmode=1?" + kCallMode + "?callstring=300?calltype=2?" +
                                               room_pairs),
        defaults<TMessageM2M_ADDGW_REPLY>("-1$-1$errmsg=?gwtype=1?pfxname=?res=0?tid=-1?vid=-1"),
        example<TMessageM2M_ADDGW_REPLY>("separators in the names",
                                         [](auto& m) { m.pfxname = "$?=~\xA7\xA3"; },
                                         "-1$-1$errmsg=?gwtype=1?pfxname=__S.S____A.A____U.U____Z.Z____P.P____E.E__"
                                         "?res=0?tid=-1?vid=-1"),

        // Gateway templates.
        defaults<TMessageM2M_REQ_GWTEMPL>("-1$-1$ClientAllocType=0?IVCversion=22082025"),
        example<TMessageM2M_REQ_GWTEMPL>("sent by 17", [](auto& m) { m.SrcId = 17; },
                                         "17$-1$ClientAllocType=0?IVCversion=22082025"),
        defaults<TMessageM2M_REM_GWTEMPL>("$ClientAllocType=0"),
        example<TMessageM2M_REM_GWTEMPL>("two templates",
                                         [](auto& m) {
                                             // This body is the list itself, so 0xA7 and "$" stand
                                             // unescaped. The first template reads 0, 384,
                                             // gateway_, 01, gwmax=2. The literals are split after
                                             // "\xA7" wherever a digit follows, which the escape
                                             // would otherwise take in.
                                             add_template(m, 0, 384, "gateway_", "01", 2);
                                             add_template(m, 1, 64, "Hall", "02", 1);
                                         },
                                         "0\xA7" "384\xA7gateway_\xA7" "01\xA7gwmax=2$1\xA7" "64\xA7Hall\xA7"
                                         "02\xA7gwmax=1$ClientAllocType=0"),
        example<TMessageM2M_REM_GWTEMPL>("a template name with $",
                                         [](auto& m) { add_template(m, 1, 350, "a$b", "", 0); },
                                         "1\xA7" "350\xA7" "a__S.S__b\xA7\xA7gwmax=0$ClientAllocType=0"),

        // H.323 gateway calls, channels and links.
        defaults<TMessageM2M_HGW_CMD_CALL>("Con_str=?DestID=-1?Mode=1?Tid=-1?UserID=-1?Vid=-1"),
        example<TMessageM2M_HGW_CMD_CALL>("7 has gateway 12 call 1001",
                                          [](auto& m) {
                                              // The whole body is a named part, so the order is by
                                              // name and UserID, assigned first, comes near the
                                              // end.
                                              m.UserID = 7;
                                              m.DestID = 12;
                                              m.Con_str = "1001";
                                              m.Mode = 1;
                                          },
                                          "Con_str=1001?DestID=12?Mode=1?Tid=-1?UserID=7?Vid=-1"),
        defaults<TMessageM2M_HGW_ANS_CALL>("ErrorStr=?Gid=-1?Mode=1?Remote_part=?Tid=-1?UserID=-1?Vid=-1"),
        example<TMessageM2M_HGW_ANS_CALL>("separators in the texts",
                                          [](auto& m) {
                                              // The six separators in a named value are all
                                              // escaped, in the order of the text: A, U, S, Z, P,
                                              // E.
                                              m.ErrorStr = "?=$~\xA7\xA3";
                                              m.Remote_part = "a?b";
                                          },
                                          "ErrorStr=__A.A____U.U____S.S____Z.Z____P.P____E.E__?Gid=-1?Mode=1?"
                                          "Remote_part=a__A.A__b?Tid=-1?UserID=-1?Vid=-1"),
        defaults<TMessageM2M_HGW_EVT_INCOMING_CALL>("Gid=-1?Remote_part=?UserID=-1"),
        example<TMessageM2M_HGW_EVT_INCOMING_CALL>("from Room 4",
                                                   [](auto& m) {
                                                       m.Gid = 2;
                                                       m.Remote_part = "Room 4";
                                                       m.UserID = 3;
                                                   },
                                                   "Gid=2?Remote_part=Room 4?UserID=3"),
        defaults<TMessageM2M_HGW_CMD_ACCEPT_INCOMING_CALL>("Gid=-1?Mode=1"),
        defaults<TMessageM2M_HGW_CMD_SELECT_CHANNEL>("AllAudio=1?C1=-1?C2=-1?C3=-1?C4=-1?DestID=-1?Mode=0?UserID=-1"),
        example<TMessageM2M_HGW_CMD_SELECT_CHANNEL>("mode 2 from user 7",
                                                    [](auto& m) {
                                                        // AllAudio sorts first and the mode near the end.
                                                        // DestID keeps -1, as only the user is given.
                                                        m.UserID = 7;
                                                        m.Mode = 2;
                                                        m.C1 = 5;
                                                        m.C2 = 3;
                                                        m.C3 = 4;
                                                        m.C4 = 6;
                                                        m.AllAudio = 0;
                                                    },
                                                    "AllAudio=0?C1=5?C2=3?C3=4?C4=6?DestID=-1?Mode=2?UserID=7"),
        defaults<TMessageM2M_HGW_EVT_LINK>("Gid=-1?Status=1?UserID=-1"),
        example<TMessageM2M_HGW_EVT_LINK>("4 offline",
                                          [](auto& m) {
                                              // The default is 1, so reporting a lost link
                                              // requires setting 0 explicitly.
                                              m.Status = 0;
                                              m.UserID = 4;
                                          },
                                          "Gid=-1?Status=0?UserID=4"),

        // Remote audio levels and leakage.
        defaults<TMessageM2M_RC_REQ_READ_AUDIO_LVL>("-1$-1"),
        example<TMessageM2M_RC_REQ_READ_AUDIO_LVL>("12 asks 7",
                                                   [](auto& m) {
                                                       m.SrcId = 12;
                                                       m.DstId = 7;
                                                   },
                                                   "12$7"),
        defaults<TMessageM2M_RC_ANS_READ_AUDIO_LVL>("-1$-1$0$0"),
        defaults<TMessageM2M_RC_REQ_WRITE_AUDIO_LVL>("-1$-1$0$0"),
        example<TMessageM2M_RC_REQ_WRITE_AUDIO_LVL>("12 sets 7 to 80 and 65",
                                                    [](auto& m) {
                                                        m.SrcId = 12;
                                                        m.DstId = 7;
                                                        // The microphone level is written before the speaker
                                                        // level; the next row shows that a negative level is
                                                        // neither refused nor limited.
                                                        m.MicLvl = 80;
                                                        m.SpkLvl = 65;
                                                    },
                                                    "12$7$80$65"),
        example<TMessageM2M_RC_REQ_WRITE_AUDIO_LVL>("a negative level", [](auto& m) { m.MicLvl = -5; },
                                                    "-1$-1$-5$0"),
        defaults<TMessageM2M_RC_ANS_WRITE_AUDIO_LVL>("-1$-1$0$0"),
        example<TMessageM2M_RC_ANS_WRITE_AUDIO_LVL>("7 answers 12",
                                                    [](auto& m) {
                                                        m.SrcId = 7;
                                                        m.DstId = 12;
                                                        m.MicLvl = 80;
                                                        m.SpkLvl = 65;
                                                    },
                                                    "7$12$80$65"),
        defaults<TMessageM2M_RC_REQ_READ_LEAKAGE>("-1$-1"),
        defaults<TMessageM2M_RC_ANS_READ_LEAKAGE>("-1$-1$$"),
        example<TMessageM2M_RC_ANS_READ_LEAKAGE>("reports with $ and ~",
                                                 [](auto& m) {
                                                     // Positional texts, so "$" and "~" are escaped; the
                                                     // bare "$" between them separates the two reports.
                                                     m.AudioReport = "a$b";
                                                     m.VideoReport = "c~d";
                                                 },
                                                 "-1$-1$a__S.S__b$c__Z.Z__d"),

        // Remote microphone status.
        defaults<TMessageM2M_RC_REQ_READ_MIC_STATUS>("-1$-1$"),
        example<TMessageM2M_RC_REQ_READ_MIC_STATUS>("12 asks 7",
                                                    [](auto& m) {
                                                        m.SrcId = 12;
                                                        m.DstId = 7;
                                                    },
                                                    "12$7$"),
        defaults<TMessageM2M_RC_ANS_READ_MIC_STATUS>("-1$-1$1$"),
        defaults<TMessageM2M_RC_REQ_WRITE_MIC_STATUS>("-1$-1$1$"),
        example<TMessageM2M_RC_REQ_WRITE_MIC_STATUS>("12 switches 7 off",
                                                     [](auto& m) {
                                                         m.SrcId = 12;
                                                         m.DstId = 7;
                                                         // The default is 1, so a request that forgets this
                                                         // field would switch the microphone on.
                                                         m.MicEnable = 0;
                                                     },
                                                     "12$7$0$"),
        defaults<TMessageM2M_RC_ANS_WRITE_MIC_STATUS>("-1$-1$1$"),
        example<TMessageM2M_RC_ANS_WRITE_MIC_STATUS>("7 answers 12",
                                                     [](auto& m) {
                                                         m.SrcId = 7;
                                                         m.DstId = 12;
                                                         m.MicEnable = 0;
                                                     },
                                                     "7$12$0$"),
    };
}

// Classes whose body is not the common one of positional elements: the
// named part alone, or the gateway-template list.
const std::set<int> kWithoutPositionalElements = {64, 65, 66, 67, 68, 72, 120};

// Type ids of the classes of this family, with their type names.
const std::vector<std::pair<int, const char*>> kFamily = {
    {5, "MSGT_M2M_WHITEBOARD"},
    {6, "MSGT_M2M_SMS"},
    {20, "MSGT_M2M_SCREEN"},
    {22, "MSGT_M2M_WSIZE"},
    {23, "MSGT_M2M_SYNC"},
    {47, "MSGT_M2M_SYNC_PPT_4"},
    {64, "MSGT_M2M_HGW_CMD_CALL"},
    {65, "MSGT_M2M_HGW_ANS_CALL"},
    {66, "MSGT_M2M_HGW_EVT_INCOMING_CALL"},
    {67, "MSGT_M2M_HGW_CMD_ACCEPT_INCOMING_CALL"},
    {68, "MSGT_M2M_HGW_CMD_COMMAND_SELECT_CHANNEL"},
    {72, "MSGT_M2M_HGW_EVT_LINK"},
    {77, "MSGT_M2M_RC_REQ_READ_AUDIO_LVL"},
    {78, "MSGT_M2M_RC_ANS_READ_AUDIO_LVL"},
    {79, "MSGT_M2M_RC_REQ_WRITE_AUDIO_LVL"},
    {80, "MSGT_M2M_RC_ANS_WRITE_AUDIO_LVL"},
    {81, "MSGT_M2M_RC_REQ_READ_LEAKAGE"},
    {82, "MSGT_M2M_RC_ANS_READ_LEAKAGE"},
    {90, "MSGT_M2M_SSSIZE"},
    {91, "MSGT_M2M_VIDEOLEARNING"},
    {92, "MSGT_M2M_VIDEOLEARNING_ANS"},
    {97, "MSGT_M2M_SYNC_JPEG"},
    {98, "MSGT_M2M_VIDEOLEARNING_JPEG"},
    {99, "MSGT_M2M_RC_REQ_READ_MIC_STATUS"},
    {100, "MSGT_M2M_RC_ANS_READ_MIC_STATUS"},
    {101, "MSGT_M2M_RC_REQ_WRITE_MIC_STATUS"},
    {102, "MSGT_M2M_RC_ANS_WRITE_MIC_STATUS"},
    {118, "MSGT_M2M_ADDGW_REQ"},
    {119, "MSGT_M2M_ADDGW_REPLY"},
    {120, "MSGT_M2M_REM_GWTEMPL"},
    {122, "MSGT_M2M_REQ_GWTEMPL"},
    {123, "MSGT_M2M_SNAPSHOT_REQ"},
    {124, "MSGT_M2M_SNAPSHOT_REPLY"},
    {125, "MSGT_M2M_VIDEOPOINTER"},
    {129, "MSGT_M2M_SMS2"},
    {130, "MSGT_M2M_SOCOEX_REQ"},
    {131, "MSGT_M2M_SOCOEX_REPLY"},
    {138, "MSGT_M2M_SYNC3"},
    {139, "MSGT_M2M_ADDGW_ADV_REQ"},
    {141, "MSGT_M2M_WATERMARK"},
};

// Compares the table of this family with the registry and with the list of type names, so that an
// id moved in one place is noticed.
TEST(CollaborationMessages, EveryClassIsRegisteredUnderItsTypeName)
{
    for (const auto& [id, name] : kFamily) {
        const orv::messages::message_class* entry = find_message_class(id);
        // Stops the test at a missing class; the lookups after the loop are dereferenced without a
        // check.
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_EQ(M2MMessageType::MessageNames[id], name);
    }
    // The type name of 68 contains "COMMAND_SELECT", the class name only "SELECT", so the one
    // cannot be derived from the other.
    EXPECT_STREQ(find_message_class(68)->class_name, "TMessageM2M_HGW_CMD_SELECT_CHANNEL");
    EXPECT_STREQ(find_message_class(139)->class_name, "TMessageM2M_ADDGW_ADV_REQ");
}

// Takes each row both ways. The second comparison encodes the decoded message again, so a value
// lost or changed in decoding shows up in the body without a check per field.
TEST(CollaborationMessages, BodiesEncodeFromValuesAndDecodeBack)
{
    std::set<int> covered;
    for (const Example& e : examples()) {
        SCOPED_TRACE(std::to_string(e.type_id) + " " + e.what);
        EXPECT_EQ(e.encode(), e.body);
        EXPECT_EQ(find_message_class(e.type_id)->decode(e.body)->Encode(), e.body);
        covered.insert(e.type_id);
    }
    // A class added to kFamily without a row in the table would otherwise go untested without
    // notice.
    for (const auto& [id, name] : kFamily)
        EXPECT_TRUE(covered.count(id)) << name << " has no body in the table";
}

// A body one element short or one too long is refused before any value
// changes, list included.
TEST(CollaborationMessages, PositionalBodiesRefuseAnElementTooFewOrTooMany)
{
    for (const Example& e : examples()) {
        // In these bodies a "$" does not delimit a fixed number of elements, so adding or removing
        // one is not a count error.
        if (kWithoutPositionalElements.count(e.type_id))
            continue;
        SCOPED_TRACE(std::to_string(e.type_id) + " " + e.what);
        const std::unique_ptr<TM2MMessageSpecialized> message = find_message_class(e.type_id)->decode(e.body);
        // The body cut at its last "$", the body with one more, and the empty text. Each
        // positional body has at least two elements, so a "$" to cut at exists. Where the body
        // ends in "$", the cut removes the empty last element, which counts like any other.
        for (const std::string& bad : {e.body.substr(0, e.body.rfind('$')), e.body + "$", std::string()}) {
            try {
                message->Decode(bad);
                // Reached only when no exception came; without it a body accepted by mistake would
                // pass.
                ADD_FAILURE() << "decoded: " << bad;
            } catch (const orv_exception& error) {
                EXPECT_EQ(error.code(), 4);
                // Code 4 is also used for malformed pairs, so the text is needed to tell the two
                // errors apart.
                EXPECT_STREQ(error.what(), "The number of parameters is not correct");
            }
            // The elements are counted before a field is written, so the message still encodes as
            // it did, after each of the three attempts.
            EXPECT_EQ(message->Encode(), e.body);
        }
    }
}

// ---- Decoding rules ---------------------------------------------------------------

enum class Outcome { decodes, count_error, pair_error, invalid_argument, out_of_range };

struct DecodeCase {
    int type_id;
    std::string body;
    Outcome outcome;
    // Left empty for the rows that are expected to fail, where it is not used.
    std::string encoded;  // the decoded message's body, when it decodes
};

// Bodies that peers send in other shapes than ours: named parts in any order
// or left out, "--", foreign pairs, and the errors each shape raises.
TEST(CollaborationMessages, ReceivedBodiesDecodeOrFailAsTheirFormSays)
{
    using O = Outcome;
    // Numbers are read leniently: " +17x" gives 17, an empty one is an invalid argument and
    // 99999999999 is out of range. A named pair the class does not know is ignored, so calltype=4
    // is lost by type 118 and kept by 139, but a piece without "=" is an error even then.
    // "5$7$8$res=1" has four elements where 119 takes three. In a body that is one named part "$"
    // separates nothing: "Gid=1$2" reads 1, and "Con_str=a$b" keeps the whole text.
    const DecodeCase cases[] = {
        // Common form with named fields.
        {129, "17$23$Hi$-1$-1$$$textuni=SGVsbG8__U.U__?srcname=Ann", O::decodes,
         "17$23$Hi$-1$-1$$$srcname=Ann?srcnameUNI=?textuni=SGVsbG8__U.U__"},
        {129, "17$23$Hi$-1$-1$$$--", O::decodes, "17$23$Hi$-1$-1$$$srcname=?srcnameUNI=?textuni="},
        {129, "17$23$Hi$-1$-1$$$srcname", O::pair_error, ""},
        {6, "$23$Hi$-1$-1$$", O::invalid_argument, ""},
        {6, "17$99999999999$Hi$-1$-1$$", O::out_of_range, ""},
        {6, " +17x$23$Hi$-1$-1$$", O::decodes, "17$23$Hi$-1$-1$$"},
        {20, "17$$1$", O::invalid_argument, ""},
        {125, "17$1$3$--", O::decodes, "17$1$3$"},
        {125, "17$1$3$Colour=red", O::decodes, "17$1$3$"},
        {125, "17$1$3$Colour", O::pair_error, ""},
        {47, "7$4$2$1$-1$Deck.ppt$", O::decodes,
         "7$4$2$1$-1$Deck.ppt$StreamDocument=?StreamName=?StreamSlide=-1"},
        {47, "7$$2$1$-1$Deck.ppt$", O::invalid_argument, ""},
        {97, "7$-1$1$Slides.pdf$3$UseWebStore=1?StreamSlide=5", O::decodes,
         "7$-1$1$Slides.pdf$3$StreamDocument=?StreamName=?StreamSlide=5?UseWebStore=1"},
        {141, "5$7$Watermark=Top", O::decodes, "5$7$Parameter=-1?Watermark=Top"},
        {141, "5$7$--", O::decodes, "5$7$Parameter=-1?Watermark="},
        {141, "1$2$Watermark=A?Parameter=3?Colour=red", O::decodes, "1$2$Parameter=3?Watermark=A"},
        {141, "$7$Watermark=A", O::invalid_argument, ""},
        {98, "1$2$0$a$1$2$3$0$1$", O::decodes, "1$2$0$a$1$2$3$0$1$UseWebStore=0"},
        {123, "5$9$--", O::decodes, "5$9$IVCversion=22082025"},
        {124, "9$5$Img=QUJD", O::decodes, "9$5$Img=QUJD?Last=1"},
        {131, "9$5$", O::decodes, "9$5$Ret=0?Tid=-1?Vid=-1"},
        {118, "-1$-1$calltype=4", O::decodes,
         "-1$-1$addmode=0?" + kCallMode + "?callstring=" + default_callstring() +
             "?gwbaud=350?gwname=?gwtype=1?pfxname=?tid=-1?vid=-1"},
        {139, "-1$-1$calltype=4", O::decodes,
         "-1$-1$addmode=0?" + kCallMode + "?callstring=" + default_callstring() +
             "?calltype=4?gwbaud=350?gwname=?gwtype=1?pfxname=?tid=-1?vid=-1"},
        {119, "1$2$res=3?gwtype=0?pfxname=Hall", O::decodes,
         "1$2$errmsg=?gwtype=0?pfxname=Hall?res=3?tid=-1?vid=-1"},
        {119, "5$7$8$res=1", O::count_error, ""},
        {101, "12$7$1$Gain=5?Mode=2", O::decodes, "12$7$1$"},
        {101, "12$7$1$Gain", O::pair_error, ""},
        {101, "12$7$2$", O::decodes, "12$7$2$"},
        // Named part alone: the whole body is one element.
        {66, "UserID=3?Remote_part=Room 4?Gid=2", O::decodes, "Gid=2?Remote_part=Room 4?UserID=3"},
        {65, "Mode=0?UserID=9", O::decodes, "ErrorStr=?Gid=-1?Mode=0?Remote_part=?Tid=-1?UserID=9?Vid=-1"},
        {65, "", O::decodes, "ErrorStr=?Gid=-1?Mode=1?Remote_part=?Tid=-1?UserID=-1?Vid=-1"},
        {72, "--", O::decodes, "Gid=-1?Status=1?UserID=-1"},
        {72, "UserID=4?Status=0?Colour=red", O::decodes, "Gid=-1?Status=0?UserID=4"},
        {72, "Status", O::pair_error, ""},
        {72, "Status=x", O::invalid_argument, ""},
        {67, "Gid=1$2", O::decodes, "Gid=1?Mode=1"},
        {64, "Con_str=a$b", O::decodes, "Con_str=a__S.S__b?DestID=-1?Mode=1?Tid=-1?UserID=-1?Vid=-1"},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.type_id) + " " + c.body);
        const orv::messages::message_class& entry = *find_message_class(c.type_id);
        switch (c.outcome) {
        case O::decodes:
            // The result is compared with the canonical body: names sorted, defaults filled in and
            // foreign pairs gone.
            EXPECT_EQ(entry.decode(c.body)->Encode(), c.encoded);
            break;
        case O::count_error:
        case O::pair_error:
            try {
                entry.decode(c.body);
                ADD_FAILURE() << "decoded";
            } catch (const orv_exception& error) {
                EXPECT_EQ(error.code(), 4);
                // The two cases share type and code, and only the text separates a wrong count
                // from a bad pair.
                EXPECT_STREQ(error.what(), c.outcome == O::count_error ? "The number of parameters is not correct"
                                                                       : "Extended parameter wrong format");
            }
            break;
        case O::invalid_argument:
            // Errors of number conversion reach the caller as the standard exceptions and are not
            // turned into orv_exception, so a caller has to catch both kinds.
            EXPECT_THROW(entry.decode(c.body), std::invalid_argument);
            break;
        case O::out_of_range:
            EXPECT_THROW(entry.decode(c.body), std::out_of_range);
            break;
        }
    }
}

TEST(CollaborationMessages, PropertiesReadWhatWasDecoded)
{
    // The named part is given out of order and without srcnameUNI. The fields present must be
    // found by name, textuni comes back decoded from Base64, and the missing one is empty.
    const TMessageM2M_SMS2 chat("17$23$Hi$-1$-1$$$textuni=SGVsbG8__U.U__?srcname=Ann");
    EXPECT_EQ(chat.SrcId(), 17);
    EXPECT_EQ(chat.textuni(), "Hello");
    EXPECT_EQ(chat.srcname(), "Ann");
    EXPECT_EQ(chat.srcnameUNI(), "");

    const TMessageM2M_SCREEN screen("17$23$2$");
    EXPECT_EQ(screen.DstId(), 23);
    EXPECT_EQ(screen.Cmd(), 2);
    EXPECT_EQ(screen.Ip(), "");

    const TMessageM2M_SYNC_JPEG jpeg("7$-1$1$Slides.pdf$3$UseWebStore=1?StreamSlide=5");
    EXPECT_EQ(jpeg.Op(), 1);
    EXPECT_EQ(jpeg.Filename(), "Slides.pdf");
    // Given after UseWebStore in the body, though it is written before it; the order received does
    // not matter.
    EXPECT_EQ(jpeg.StreamSlide(), 5);
    EXPECT_EQ(jpeg.UseWebStore(), 1);

    const TMessageM2M_HGW_EVT_INCOMING_CALL call("UserID=3?Remote_part=Room 4?Gid=2");
    EXPECT_EQ(call.Gid(), 2);
    EXPECT_EQ(call.Remote_part(), "Room 4");

    const TMessageM2M_ADDGW_ADV_REQ request;
    // The property gives the plain text. The escaped form in kCallMode exists only inside a body.
    EXPECT_EQ(request.callmode(), "T=1,N=1,M=10");
    EXPECT_EQ(request.callstring(), default_callstring());
    EXPECT_EQ(request.calltype(), 0);
}

// Without positional fields, decoding into an existing message changes only
// the fields whose pairs the body holds.
TEST(CollaborationMessages, NamedPartAloneKeepsFieldsTheBodyLeavesOut)
{
    TMessageM2M_HGW_CMD_SELECT_CHANNEL select("C1=5?Mode=2");
    // Assigning a text decodes it into the existing object. "C2=7" sets C2 alone, so the 5 in C1
    // and the mode 2 from the first body are still there.
    select = "C2=7";
    EXPECT_EQ(select.Encode(), "AllAudio=1?C1=5?C2=7?C3=-1?C4=-1?DestID=-1?Mode=2?UserID=-1");
    // An empty body holds no pairs and changes nothing. For the classes with positional elements
    // the same text is a count error.
    select = std::string();
    EXPECT_EQ(select.Encode(), "AllAudio=1?C1=5?C2=7?C3=-1?C4=-1?DestID=-1?Mode=2?UserID=-1");
}

// ---- Copies -----------------------------------------------------------------------

TEST(CollaborationMessages, CopiesOwnTheirValuesAndLists)
{
    // The copies are made first and the source is changed afterwards, so a list or value shared
    // with the source would show in the copy.
    TMessageM2M_SYNC3 sync;
    add_user(sync, "Anna", 12, 3, 1);
    TMessageM2M_SYNC3 sync_copy(sync);
    TMessageM2M_SYNC3 sync_assigned;
    // Assignment to an existing message is a separate path from copy construction, and both must
    // give the same body.
    sync_assigned = sync;
    sync.Su.clear();
    sync.W = 5;
    ASSERT_EQ(sync_copy.Su.size(), 1U);
    EXPECT_EQ(sync_copy.Su[0].Name(), "Anna");
    // The copy was taken before W was set to 5, so it still has the default.
    EXPECT_EQ(sync_copy.W(), -1);
    EXPECT_EQ(sync_assigned.Encode(), sync_copy.Encode());

    TMessageM2M_SOCOEX_REQ request;
    add_layout(request, 17, "room", 3);
    const TMessageM2M_SOCOEX_REQ request_copy(request);
    // The text is taken before the source changes, which gives the later comparison a fixed
    // reference.
    const std::string copied = request_copy.Encode();
    request.elements.clear();
    request.SrcId = 9;
    EXPECT_EQ(request_copy.Encode(), copied);
    EXPECT_EQ(request_copy.elements.size(), 1U);

    TMessageM2M_REM_GWTEMPL list;
    list.ClientAllocType = 4;
    add_template(list, 0, 64, "Hall", "02", 1);
    TMessageM2M_REM_GWTEMPL list_copy(list);
    list.ClientAllocType = 5;
    list.GwTemplates.clear();
    EXPECT_EQ(list_copy.ClientAllocType(), 4);
    EXPECT_EQ(list_copy.GwTemplates.size(), 1U);
    // Assigned back over a message that was emptied and renumbered, so both the 5 and the empty
    // list must be replaced. The change to list_copy afterwards shows that the two stay separate
    // in this direction too.
    list = list_copy;
    EXPECT_EQ(list.ClientAllocType(), 4);
    list_copy.ClientAllocType = 6;
    EXPECT_EQ(list.ClientAllocType(), 4);

    // calltype is the field the advanced request adds to the basic one, so a copy that handled
    // only the inherited fields would lose it.
    TMessageM2M_ADDGW_ADV_REQ advanced;
    advanced.calltype = 2;
    const TMessageM2M_ADDGW_ADV_REQ advanced_copy(advanced);
    advanced.calltype = 3;
    EXPECT_EQ(advanced_copy.calltype(), 2);

    TMessageM2M_RC_REQ_WRITE_AUDIO_LVL level;
    level.MicLvl = 80;
    TMessageM2M_RC_REQ_WRITE_AUDIO_LVL level_copy(level);
    // Here the copy is changed and the source checked, the reverse of the cases above.
    level_copy.MicLvl = 10;
    EXPECT_EQ(level.MicLvl(), 80);
}

// ---- The list bodies ----------------------------------------------------------------

TEST(SyncMessages, DecodingReplacesTheList)
{
    TMessageM2M_SYNC sync;
    add_user(sync, "Old", 1, 1, 1);
    // A lone "=" stands for the empty list. The old user must go, as decoding replaces the list
    // and does not append to it.
    sync = "1$0$=";
    EXPECT_TRUE(sync.Su.empty());
    EXPECT_EQ(sync.W(), 1);
    EXPECT_EQ(sync.H(), 0);

    add_user(sync, "Old", 1, 1, 1);
    // An empty element after the last "$" is an empty list as well, although encoding writes "=".
    sync = "0$0$";
    EXPECT_TRUE(sync.Su.empty());

    // The escaped separators are turned back first, then the text is split at "$" into users and
    // at 0xA7 into their four fields.
    sync = "0$1$Anna__P.P__12__P.P__3__P.P__1__S.S__Bruno__P.P__15__P.P__4__P.P__-1";
    ASSERT_EQ(sync.Su.size(), 2U);
    EXPECT_EQ(sync.Su[0].Name(), "Anna");
    EXPECT_EQ(sync.Su[1].Name(), "Bruno");
    EXPECT_EQ(sync.Su[1].Id(), 15);
    EXPECT_EQ(sync.Su[1].Cchan(), 4);
    EXPECT_EQ(sync.Su[1].Achan(), -1);
}

TEST(SyncMessages, EncodingLeavesTheMessageAsItWas)
{
    TMessageM2M_SYNC sync;
    add_user(sync, "Anna", 12, 3, 1);
    const std::string first = sync.Encode();
    // Encoding escapes names and separators in the output and not in the stored users; otherwise a
    // second call would escape them again.
    EXPECT_EQ(sync.Encode(), first);
    sync.Su.clear();
    // The list text is built anew on each call, so clearing Su is enough to get the empty form.
    EXPECT_EQ(sync.Encode(), "-1$-1$=");
}

// A user element that fails leaves the users before it; the wrong number of
// fields in an element is code 4, a number that is none the standard error.
TEST(SyncMessages, BadUserElementsAreRefused)
{
    TMessageM2M_SYNC sync;
    try {
        // Anna has four fields and is stored. Bruno has three and is refused, after the list was
        // already changed, so a caller that catches the error holds a partial list.
        sync = "0$0$Anna__P.P__1__P.P__2__P.P__3__S.S__Bruno__P.P__1__P.P__2";
        ADD_FAILURE() << "decoded";
    } catch (const orv_exception& error) {
        EXPECT_EQ(error.code(), 4);
    }
    ASSERT_EQ(sync.Su.size(), 1U);
    EXPECT_EQ(sync.Su[0].Name(), "Anna");
    // Four fields, so the count is right, but the id "x" has no digits.
    EXPECT_THROW(TMessageM2M_SYNC("0$0$Anna__P.P__x__P.P__2__P.P__3"), std::invalid_argument);
    // The Base64 form applies the same count: a name and two numbers make three fields.
    EXPECT_THROW(TMessageM2M_SYNC3("0$0$QW5uYQ==__P.P__1__P.P__2"), orv_exception);
}

// The plain form's documented loss: the element's escape token of "$" or
// 0xA7 is restored with the list's tokens and splits the list or the
// element.  The Base64 form carries the same names.
TEST(SyncMessages, APlainNameWithDollarOr0xA7CannotBeDecoded)
{
    // The second literal is split because "B" is a hex digit and would be taken into the escape.
    for (const char* name : {"A$B", "A\xA7" "B"}) {
        SCOPED_TRACE(name);
        TMessageM2M_SYNC plain;
        add_user(plain, name, 7, 1, 0);
        try {
            // "A$B" becomes "A__S.S__B" in the list. Turned back with the other tokens, its "$"
            // cuts the user into "A", with one field, and "B", 7, 1, 0. With 0xA7 in the name the
            // user stays whole but has five fields. Both are count errors.
            TMessageM2M_SYNC decoded(plain.Encode());
            ADD_FAILURE() << "decoded";
        } catch (const orv_exception& error) {
            EXPECT_EQ(error.code(), 4);
        }

        // The Base64 alphabet contains neither "$" nor 0xA7, so the name cannot be mistaken for a
        // separator.
        TMessageM2M_SYNC3 unicode;
        add_user(unicode, name, 7, 1, 0);
        const TMessageM2M_SYNC3 decoded(unicode.Encode());
        ASSERT_EQ(decoded.Su.size(), 1U);
        EXPECT_EQ(decoded.Su[0].Name(), name);
    }
}

// A name that ends like an escape token ("__P.P_") is read as it stands,
// but once written again it runs into the escape of the separator after it
// and forms a token there: the user splits differently and the body is
// refused.  The same holds for a near-token beside any separator.
TEST(SyncMessages, ANameEndingLikeATokenDoesNotReadBackOnceWritten)
{
    // The separators arrive as raw 0xA7 bytes here, so nothing follows "__P.P_" that would
    // complete a token, and the name is kept.
    const TMessageM2M_SYNC sync("0$1$Bruno__P.P_\xA7" "64\xA7" "4\xA7-1");
    ASSERT_EQ(sync.Su.size(), 1U);
    EXPECT_EQ(sync.Su[0].Name(), "Bruno__P.P_");
    // The name's last "_" now runs into the escaped separator. Read from the left, "__P.P__" is
    // complete one character early, leaving "Bruno" as the name and "_P.P__64" as the id. There
    // are still four fields, which is why the failure is a bad number and not a wrong count.
    EXPECT_EQ(sync.Encode(), "0$1$Bruno__P.P___P.P__64__P.P__4__P.P__-1");
    EXPECT_THROW(TMessageM2M_SYNC(sync.Encode()), std::invalid_argument);
}

TEST(CoexistenceRequest, DecodingReplacesTheList)
{
    TMessageM2M_SOCOEX_REQ request;
    add_layout(request, 17, "room", 3);
    add_layout(request, 18, "hall", 4);
    // The layouts go through two levels of escaping, one for the layout's own pairs and one for
    // the named value that holds them, and come back in their order.
    const TMessageM2M_SOCOEX_REQ decoded(request.Encode());
    ASSERT_EQ(decoded.elements.size(), 2U);
    EXPECT_EQ(decoded.elements[0].user_id(), 17);
    EXPECT_EQ(decoded.elements[0].conf_name(), "room");
    EXPECT_EQ(decoded.elements[1].chan(), 4);

    // An empty "elements", or none at all, is an empty list, also after a
    // body that carried one.
    TMessageM2M_SOCOEX_REQ again(request.Encode());
    // An empty value, no "elements" pair at all and an empty named part.
    for (const char* body : {"5$-1$Tid=1?Vid=2?elements=", "5$-1$Tid=1", "5$-1$"}) {
        SCOPED_TRACE(body);
        // Puts two layouts back before each body; otherwise the list would be empty already and
        // the check would prove nothing.
        again = request.Encode();
        again = body;
        EXPECT_TRUE(again.elements.empty());
    }

    request.elements.clear();
    // The empty list is still written, as an escaped "=", and the pair is not left out.
    EXPECT_EQ(request.Encode(), "-1$-1$Tid=-1?Vid=-1?elements=__U.U__");
}

// A "conf_name" holding "$" comes back as a separator and splits the list;
// a piece that is no layout text fails with the record's error and leaves
// the layouts before it.
TEST(CoexistenceRequest, LayoutTextsLoseTheirSeparators)
{
    TMessageM2M_SOCOEX_REQ request;
    // On decoding, "$" cuts the text into "chan=3?conf_name=a" and "b?user_id=17". The second
    // piece starts with "b", which has no "=", so it is refused as a bad pair.
    add_layout(request, 17, "a$b", 3);
    try {
        TMessageM2M_SOCOEX_REQ decoded(request.Encode());
        ADD_FAILURE() << "decoded";
    } catch (const orv_exception& error) {
        EXPECT_EQ(error.code(), 4);
    }

    TMessageM2M_SOCOEX_REQ partial;
    // The first piece is a complete pair and is stored; "nopair" has no "=" and raises the error.
    EXPECT_THROW(partial = "5$-1$elements=chan__U.U__3__S.S__nopair", orv_exception);
    ASSERT_EQ(partial.elements.size(), 1U);
    EXPECT_EQ(partial.elements[0].chan(), 3);
}

// The last element of this body is set apart from the templates, so a body of one element holds
// none, whatever that element says. A "$" with nothing before it is an empty list too.
TEST(GatewayTemplates, EmptyListsInEveryFormDecodeEmpty)
{
    TMessageM2M_REM_GWTEMPL list;
    for (const char* body : {"=", "", "$ClientAllocType=0", "$ClientAllocType=-3", "ClientAllocType=5"}) {
        SCOPED_TRACE(body);
        // Adds a template before each body, so the list has something to lose.
        add_template(list, 0, 64, "Hall", "02", 1);
        list = body;
        EXPECT_TRUE(list.GwTemplates.empty());
        // Bodies with -3 and 5 leave the value at 0, since the trailing element is not read.
        EXPECT_EQ(list.ClientAllocType(), 0);
    }
}

TEST(GatewayTemplates, TheTrailingElementIsNotRead)
{
    // The literals are split where a digit follows "\xA7", as that digit would become part of the
    // escape.
    const std::string two = "0\xA7" "384\xA7gateway_\xA7" "01\xA7gwmax=2$1\xA7" "64\xA7Hall\xA7" "02\xA7gwmax=1";
    const TMessageM2M_REM_GWTEMPL list(two + "$ClientAllocType=4");
    ASSERT_EQ(list.GwTemplates.size(), 2U);
    EXPECT_EQ(list.GwTemplates[0].GwBaud(), 384);
    EXPECT_EQ(list.GwTemplates[0].gwmax(), 2);
    EXPECT_EQ(list.GwTemplates[1].GwName(), "Hall");
    EXPECT_EQ(list.ClientAllocType(), 0);
    // The 4 received is lost, and encoding writes the message's own 0, so decoding and encoding do
    // not give the same body back for this class.
    EXPECT_EQ(list.Encode(), two + "$ClientAllocType=0");

    TMessageM2M_REM_GWTEMPL negative;
    // The value is written when the sender sets it, though a receiver using this class does not
    // get it back.
    negative.ClientAllocType = -3;
    EXPECT_EQ(negative.Encode(), "$ClientAllocType=-3");
    EXPECT_EQ(TMessageM2M_REM_GWTEMPL(negative.Encode()).Encode(), "$ClientAllocType=0");

    // Without a trailing element the last template stands in its place.
    const TMessageM2M_REM_GWTEMPL first_only(two);
    ASSERT_EQ(first_only.GwTemplates.size(), 1U);
    // The prefix "01" identifies the first template; the one with "02" was taken for the trailing
    // element.
    EXPECT_EQ(first_only.GwTemplates[0].PfxName(), "01");
}

TEST(GatewayTemplates, BadTemplatesAreRefused)
{
    // Two empty pieces before the trailing element, where a single one would mean an empty list; a
    // template without its gwmax part; and a "gwmax" without "=".
    for (const char* body : {"$$ClientAllocType=0", "1\xA7" "2\xA7" "3\xA7" "4$ClientAllocType=0",
                             "1\xA7" "2\xA7" "3\xA7" "4\xA7gwmax$ClientAllocType=0"}) {
        SCOPED_TRACE(body);
        try {
            TMessageM2M_REM_GWTEMPL list(body);
            ADD_FAILURE() << "decoded";
        } catch (const orv_exception& error) {
            EXPECT_EQ(error.code(), 4);
        }
    }
    // The type field comes first and must be a number, so "x" raises the standard error.
    EXPECT_THROW(TMessageM2M_REM_GWTEMPL("x\xA7" "2\xA7" "3\xA7" "4\xA7gwmax=0$ClientAllocType=0"),
                 std::invalid_argument);
    // The list is emptied before the first piece is read, so a refused body
    // leaves only the templates read before the bad piece.
    TMessageM2M_REM_GWTEMPL list;
    add_template(list, 0, 64, "Old", "", 1);
    // "N" is read and stored before "bad" is refused. "Old" is gone by then, so a failed
    // assignment does not keep the former list.
    EXPECT_THROW(list = "1\xA7" "2\xA7" "N\xA7" "P\xA7gwmax=0$bad$ClientAllocType=0", orv_exception);
    ASSERT_EQ(list.GwTemplates.size(), 1U);
    EXPECT_EQ(list.GwTemplates[0].GwName(), "N");
}

// ---- Texts through the codec --------------------------------------------------------

// A literal escape token inside a text comes back as its separator: peers
// and recordings carry texts in this form, so it stays.
TEST(CollaborationMessages, ALiteralEscapeTokenComesBackAsItsSeparator)
{
    TMessageM2M_SMS chat;
    // Tokens typed as text. Encoding leaves them alone, since they contain no separator, and the
    // receiver cannot tell them from escapes.
    chat.Text = "__S.S__ __P.P__ __Z.Z__ __E.E__ __A.A__";
    const TMessageM2M_SMS decoded(chat.Encode());
    // Positional texts keep "?" and "=", so their tokens stay too.
    EXPECT_EQ(decoded.Text(), "$ \xA7 ~ \xA3 __A.A__");

    TMessageM2M_WATERMARK mark;
    // In a named value "__U.U__" is an escape, so it is turned into "=", unlike "__A.A__" in the
    // positional text above.
    mark.Watermark = "x__U.U__y";
    EXPECT_EQ(TMessageM2M_WATERMARK(mark.Encode()).Watermark(), "x=y");
}

TEST(CollaborationMessages, TextsWithEverySeparatorComeBackUnchanged)
{
    // Holds each separator and a two-byte letter that ends in 0xA7. In contrast to a typed token,
    // a real separator survives the way there and back.
    const std::string text = "a$b?c=d~e\xA7" "f\xA3" "g\xC3\xA7";
    TMessageM2M_SMS2 chat;
    // The four fields cover the three ways a text is written: Text and FontName by position,
    // textuni in Base64 and srcname as a named value.
    chat.Text = text;
    chat.FontName = text;
    chat.textuni = text;
    chat.srcname = text;
    const TMessageM2M_SMS2 chat_back(chat.Encode());
    EXPECT_EQ(chat_back.Text(), text);
    EXPECT_EQ(chat_back.FontName(), text);
    EXPECT_EQ(chat_back.textuni(), text);
    EXPECT_EQ(chat_back.srcname(), text);

    // A body that is one named part, where "$" is escaped although it separates nothing.
    TMessageM2M_HGW_CMD_CALL call;
    call.Con_str = text;
    EXPECT_EQ(TMessageM2M_HGW_CMD_CALL(call.Encode()).Con_str(), text);

    TMessageM2M_ADDGW_REQ request;
    request.gwname = text;
    EXPECT_EQ(TMessageM2M_ADDGW_REQ(request.Encode()).gwname(), text);

    // Checks the last positional element, where an unescaped "$" would change the count of
    // elements.
    TMessageM2M_RC_ANS_READ_LEAKAGE leakage;
    leakage.VideoReport = text;
    EXPECT_EQ(TMessageM2M_RC_ANS_READ_LEAKAGE(leakage.Encode()).VideoReport(), text);

    // A full image piece: 40960 bytes are 54616 Base64 characters.
    TMessageM2M_SNAPSHOT_REPLY piece;
    // 40960 = 3 * 13653 + 1, so there are 13654 groups of four characters, 54616 in all, and the
    // one byte left over gives two pads. 54614 letters and "==" have that form, and the pads must
    // survive their escape in the named part.
    piece.Img = std::string(54614, 'A') + "==";
    EXPECT_EQ(TMessageM2M_SNAPSHOT_REPLY(piece.Encode()).Img(), piece.Img());
}

}  // namespace
