// The participant text from libjvmp's writer to the converter's reader.  Each
// conference state is built from recorded messages fed through libjvmp.so's
// exported functions by the session tool's conference data, as a conversion
// feeds them; the text libjvmp gives back is read into a layout, whose names
// and watermarks must be those of the state given.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ORV_Convert.h"
#include "ORV_Layout.h"
#include "SessionToolConference.h"
#include "TMessageM2M_DELEGATE_ANS.h"
#include "TMessageM2M_ENTER_4.h"
#include "TMessageM2M_ONLINE.h"
#include "TMessageM2M_SCREEN.h"
#include "TMessageM2M_WATERMARK.h"
#include "m2m_base_message.h"

namespace {

std::string frame(int type, const std::string& body)
{
    TM2MBaseMessage message;
    message.Type = type;
    message.Payload = body;
    return message.Encode();
}

struct Person {
    int id;
    int activeChannel;  // the channel an "online" message puts it on; 0: none
    std::string name;
    std::string watermark;
};

// The participant-list message of one person, filed under its own list
// channel (the active channel is another numbering).
std::string entered(const Person& p)
{
    msg_m2m_enter_element_4 element;
    element.UserId = p.id;
    element.UserIdx = p.id - 1000;
    element.UserNameUNI = p.name;
    element.watermark = p.watermark;
    TMessageM2M_ENTER_4 list;
    list.Elements.push_back(element);
    return list.Encode();
}

// The longest name that one participant-list message carries beside the
// watermark.
std::string longestName(int id, char fill, const std::string& watermark)
{
    size_t low = 0, high = TM2MBaseMessage::kMaxPayload;
    while (low < high) {
        const size_t middle = (low + high + 1) / 2;
        if (entered({id, 0, std::string(middle, fill), watermark}).size() <= TM2MBaseMessage::kMaxPayload)
            low = middle;
        else
            high = middle - 1;
    }
    return std::string(low, fill);
}

struct Conference {
    std::vector<Person> people;
    int screenSender = -1;     // the sender of an "activated" screen message
    int screenDelegate = -1;   // the holder of the screen-share delegation
    std::string watermark;     // sent in a watermark message when not empty

    std::vector<std::string> frames() const
    {
        std::vector<std::string> out;
        for (const Person& p : people)
            out.push_back(frame(TMessageM2M_ENTER_4::type_id, entered(p)));
        for (const Person& p : people) {
            if (p.activeChannel == 0)
                continue;
            TMessageM2M_ONLINE online;
            online.SrcId = 1;
            online.Channel = p.activeChannel;
            online.UserId = p.id;
            out.push_back(frame(TMessageM2M_ONLINE::type_id, online.Encode()));
        }
        if (screenDelegate != -1) {
            TMessageM2M_DELEGATE_ANS answer;
            answer.SrcId = screenDelegate;
            answer.DstId = 1;
            answer.Funz = 0;  // screen sharing
            answer.Mode = 1;  // granted
            out.push_back(frame(TMessageM2M_DELEGATE_ANS::type_id, answer.Encode()));
        }
        if (screenSender != -1) {
            TMessageM2M_SCREEN screen;
            screen.SrcId = screenSender;
            screen.Cmd = 1;  // activated
            out.push_back(frame(TMessageM2M_SCREEN::type_id, screen.Encode()));
        }
        if (!watermark.empty()) {
            TMessageM2M_WATERMARK message;
            message.Watermark = watermark;
            out.push_back(frame(TMessageM2M_WATERMARK::type_id, message.Encode()));
        }
        return out;
    }
};

// What the layout holds after the text: names and watermarks by channel
// index (active channel − 1).
struct Shown {
    std::map<int, std::string> names;
    std::map<int, std::string> watermarks;
    std::string screenOwner;
    std::string conferenceWatermark;
};

bool operator==(const Shown& a, const Shown& b)
{
    return a.names == b.names && a.watermarks == b.watermarks && a.screenOwner == b.screenOwner &&
           a.conferenceWatermark == b.conferenceWatermark;
}

// Shown as text, a long value by its length and first byte.
std::string describe(const Shown& shown)
{
    auto value = [](const std::string& v) {
        return v.size() <= 40 ? "\"" + v + "\"" : std::to_string(v.size()) + " x '" + v.substr(0, 1) + "'";
    };
    std::string text = "names:";
    for (const auto& [channel, name] : shown.names)
        text += " " + std::to_string(channel) + "=" + value(name);
    text += "; watermarks:";
    for (const auto& [channel, watermark] : shown.watermarks)
        text += " " + std::to_string(channel) + "=" + value(watermark);
    return text + "; owner " + value(shown.screenOwner) + "; conference " + value(shown.conferenceWatermark);
}

struct Case {
    const char* what;
    Conference conference;
    Shown shown;
};

Case twentyLongestNames()
{
    Case c{"twenty participants with the longest names", {{}, -1, -1, ""}, {{}, {}, "", ""}};
    for (int channel = 1; channel <= 20; ++channel) {
        const int id = 2000 + channel;
        const std::string watermark = channel == 5 ? "Copy of E" : "";
        const std::string name = longestName(id, char('A' + channel), watermark);
        c.conference.people.push_back({id, channel, name, watermark});
        c.shown.names[channel - 1] = name;
    }
    c.shown.watermarks[4] = "Copy of E";
    c.conference.screenSender = 2003;
    c.shown.screenOwner = c.shown.names[2];
    c.conference.watermark = "Confidential";
    c.shown.conferenceWatermark = "Confidential";
    return c;
}

class ParticipantText : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ORV_SetJvmpLibraryCandidates({JVMP_LIBRARY}); }
    static void TearDownTestSuite() { ORV_SetJvmpLibraryCandidates({}); }

    // Feeds the conference to a fresh libjvmp engine and reads the text back
    // into a layout that held other names before.
    static Shown roundTrip(const Conference& conference)
    {
        CORV_ConferenceData data;
        data.loadLibrary();
        data.resetConference();
        for (const std::string& message : conference.frames())
            data.decodeConferenceConfiguration(message.data(), static_cast<int>(message.size()));
        std::string text;
        EXPECT_TRUE(data.getParticipantConfiguration(text));
        data.resetConference();

        CORV_Layout layout(0, 352, 288, 352, 288);
        layout.names = {{7, "stale"}};
        layout.watermarks = {{7, "stale"}};
        layout.screenOwner = "stale";
        layout.conferenceWatermark = "stale";
        ORV_ApplyParticipantText(text, layout);
        return {layout.names, layout.watermarks, layout.screenOwner, layout.conferenceWatermark};
    }
};

TEST_F(ParticipantText, WhatTheWriterGivesTheReaderTakes)
{
    const Case cases[] = {
        {"one participant with its watermark",
         {{{1001, 3, "Ann", "W1"}}, -1, -1, ""},
         {{{2, "Ann"}}, {{2, "W1"}}, "", ""}},
        {"channels 0 and 21 are not shown",
         {{{1001, 1, "First", ""}, {1002, 0, "Idle", "Idle's"}, {1003, 21, "Beyond", "Beyond's"},
           {1004, 20, "Last", ""}}, -1, -1, ""},
         {{{0, "First"}, {19, "Last"}}, {}, "", ""}},
        {"separators and control bytes in values become blanks, nothing is cut or split",
         {{{1001, 2, "a=b?c\t", "x=y"}, {1002, 4, "Eve_watermark=1", "Mark_name=2"}},
          -1, -1, "k=v?w"},
         {{{1, "a b c "}, {3, "Eve_watermark 1"}}, {{1, "x y"}, {3, "Mark_name 2"}}, "", "k v w"}},
        {"empty values",
         {{{1001, 1, "", "Ghost's"}, {1002, 2, "Named", ""}, {1003, 3, "\x01\x02", ""}}, -1, -1, ""},
         {{{1, "Named"}, {2, "  "}}, {}, "", ""}},
        {"bytes above 0x7F pass unchanged",
         {{{1001, 5, "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m", "\xE2\x80\x94"}}, -1, -1, "Vertraulich \xE2\x80\x93 intern"},
         {{{4, "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m"}}, {{4, "\xE2\x80\x94"}}, "", "Vertraulich \xE2\x80\x93 intern"}},
        {"the screen sender, also on no channel",
         {{{1001, 1, "Ann", ""}, {1002, 0, "=Bob", ""}}, 1002, -1, ""},
         {{{0, "Ann"}}, {}, " Bob", ""}},
        {"the screen-share delegate when no screen was sent",
         {{{1001, 1, "Ann", ""}, {1002, 2, "Chen", ""}}, -1, 1002, ""},
         {{{0, "Ann"}, {1, "Chen"}}, {}, "Chen", ""}},
        {"the sender before the delegate",
         {{{1001, 1, "Ann", ""}, {1002, 2, "Chen", ""}}, 1001, 1002, ""},
         {{{0, "Ann"}, {1, "Chen"}}, {}, "Ann", ""}},
        {"the conference watermark alone",
         {{}, -1, -1, "Confidential"},
         {{}, {}, "", "Confidential"}},
        {"nothing at all", {{}, -1, -1, ""}, {{}, {}, "", ""}},
        twentyLongestNames(),
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Shown shown = roundTrip(c.conference);
        EXPECT_EQ(describe(shown), describe(c.shown));
        EXPECT_TRUE(shown == c.shown);
    }
}

// The reader on items that libjvmp does not write: numbers outside the
// channels and empty values are ignored, a value keeps every "=" after its
// key.
TEST_F(ParticipantText, TheReaderOnItemsLibjvmpDoesNotWrite)
{
    CORV_Layout layout(0, 352, 288, 352, 288);
    ORV_ApplyParticipantText("participant_0_name=X?participant_21_name=Y?participant_2_name=?participant_x_name=Z?"
                             "participant_3_watermark=W?other=1?participant_20_name=T?participant_4_name=a=b?"
                             "screenshare_owner_name==c?conference_watermark=k=v",
                             layout);
    EXPECT_EQ(layout.names, (std::map<int, std::string>{{3, "a=b"}, {19, "T"}}));
    EXPECT_EQ(layout.watermarks, (std::map<int, std::string>{{2, "W"}}));
    EXPECT_EQ(layout.screenOwner, "=c");
    EXPECT_EQ(layout.conferenceWatermark, "k=v");
}

}  // namespace
