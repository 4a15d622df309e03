// The conference report of the information answer, and its cut to one frame.
#include <gtest/gtest.h>

#include <memory>

#include "TMessageM2M_INFO_REPLY_1.h"
#include "engine_test_support.h"

namespace {

// Appends the text once per pass, so a count of zero or less gives an empty string.
std::string repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// The tail of the report for an untouched engine. There is no SSSIZE piece in it, and DESKTOP_2
// shows its three dots even after an empty text. The blank at the very end belongs to the report
// and must stay, as the test compares whole strings.
const std::string kInitialFeatures =
    "SPK(not present) WHITEBOARD(NO) CURSOR(NO) VIDEOPOINTER(NO, -1) SCREEN(NO, NO, -1) "
    "VIDEOLEARN(-1, 1, \"\", -1, -1, 0, -1, -1, -1) SYNC PPT(-1, -1, -1, -1, \"\") WSIZE(0, 0) "
    "ADV_SYNC_PPT(NO, ) BOOKINGLIST(NO, \"\") DESKTOP_2(NO, \"...\") DELEGATELIST(\"-1 -1 -1 -1 \") RECLIST(\"\") ";

TEST(ConferenceReport, AFreshEngineReportsTheInitialState)
{
    const TCoreEngine engine;
    // Three lists stand before the features, parted by colons: ids by channel (none here), twenty
    // active places that read 0 while free, and passive ids (none here). The start is therefore ":
    // 0 0 ... 0 : SPK(".
    EXPECT_EQ(engine.GetInfo(), ": " + repeat("0 ", 20) + ": " + kInitialFeatures);
}

orv::Participant person(int id, int channel, int role = 1, int clientType = 1)
{
    orv::Participant p;
    p.id = id;
    p.channel = channel;
    p.role = role;
    p.clientType = clientType;
    return p;
}

// Every piece with a value of its own; each row changes one thing.
TEST(ConferenceReport, EveryPieceShowsItsMembers)
{
    // ASSERT_TRUE returns only from this lambda, so a failed connect ends the filling while the
    // test itself goes on to compare the report.
    auto populate = [](orv::Conference& c) {
        ASSERT_TRUE(c.connect(person(101, 1)));
        ASSERT_TRUE(c.connect(person(102, 2, orv::Conference::kSpeakerRole)));
        // Channel 3 stays free, which puts the 0 between 102 and 104 in the expected list.
        ASSERT_TRUE(c.connect(person(104, 4)));
        ASSERT_TRUE(c.activate(101, 1));
        ASSERT_TRUE(c.activate(104, 2));
        // A negative id is printed with its sign, as "-8".
        c.passiveParticipants = {{7, "", "", "", "", ""}, {-8, "", "", "", "", ""}};
        c.legacy.whiteboardOn = true;
        c.cursorOn = true;
        c.videoPointer = {true, 3};
        c.screenShare = {true, true, 104, "10.0.0.5"};
        // The quotes inside the file name reach the report as they are, without escapes, and the
        // bool is printed as 1.
        c.legacy.videoLearning = {2, 0, "lesson \"1\".zip", 4, 1, true, 10, 2, 7};
        c.legacy.slideSync = {3, 1, 0, 1, "deck.ppt"};
        c.legacy.windowWidth = 800;
        c.legacy.windowHeight = 600;
        c.screenShareWidth = 1280;
        c.screenShareHeight = 1024;
        // The 5 has no place in the report: the piece reads "ADV_SYNC_PPT(YES, adv.ppt)".
        c.legacy.advSlideSync = {true, "adv.ppt", 5};
        // The booking list keeps the order given here, 104 before 101, whereas the recorders 9 and
        // 3 below are reported in rising order.
        c.bookingList = {104, 101};
        // Twenty-five letters, a to y. The report keeps the first twenty, up to t, and adds the
        // dots.
        c.legacy.desktop = {1, "abcdefghijklmnopqrstuvwxy"};
        // DELEGATELIST has four places. This one fills the first and the slide delegate the third,
        // while the other two stay at -1.
        c.delegateScreenShare = 101;
        c.delegateSyncPPT = 104;
        c.recorders = {9, 3};
    };
    const std::string full =
        "101 102 0 104 : 101 104 " + repeat("0 ", 18) +
        ": 7 -8 SPK(102) WHITEBOARD(YES) CURSOR(YES) VIDEOPOINTER(YES, 3) SCREEN(YES, YES, 104, 10.0.0.5) "
        "VIDEOLEARN(2, 0, \"lesson \"1\".zip\", 4, 1, 1, 10, 2, 7) SYNC PPT(3, 1, 0, 1, \"deck.ppt\") WSIZE(800, 600) "
        "SSSIZE(1280, 1024) ADV_SYNC_PPT(YES, adv.ppt) BOOKINGLIST(YES, \"104 101 \") "
        "DESKTOP_2(YES, \"abcdefghijklmnopqrst...\") DELEGATELIST(\"101 -1 104 -1 \") RECLIST(\"3 9 \") ";

    // One change to the populated conference and its effect on the report: the text "from" in the
    // full report becomes "to". The change is a plain function pointer, so its lambdas cannot
    // capture anything.
    struct Row {
        const char* what;
        void (*change)(orv::Conference&);
        std::string from;
        std::string to;
    };
    // The hidden client shows the difference between a free channel and a participant left out:
    // 102 vanishes without a 0 in its place, and the 0 that remains is that of channel 3. SPK(102)
    // still names it.
    const Row rows[] = {
        {"as populated", [](orv::Conference&) {}, "", ""},
        {"hidden client", [](orv::Conference& c) { c.find(102)->second.clientType = 11; }, "101 102 0 104 :",
         "101 0 104 :"},
        {"no screen height", [](orv::Conference& c) { c.screenShareHeight = 0; }, "SSSIZE(1280, 1024) ", ""},
        {"short desktop text", [](orv::Conference& c) { c.legacy.desktop = {0, "abc"}; },
         "DESKTOP_2(YES, \"abcdefghijklmnopqrst...\")", "DESKTOP_2(NO, \"abc...\")"},
        {"no controlling address", [](orv::Conference& c) { c.screenShare.controlIp.clear(); },
         "SCREEN(YES, YES, 104, 10.0.0.5)", "SCREEN(YES, YES, 104)"},
        {"no passive participant", [](orv::Conference& c) { c.passiveParticipants.clear(); }, ": 7 -8 SPK", ": SPK"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new engine for each row, so that no change carries over to the next one.
        TCoreEngine engine;
        populate(engine.FConference);
        row.change(engine.FConference);
        std::string expected = full;
        // Only the first match is replaced. The text must occur in the full report, because
        // replace throws std::out_of_range when find returns npos.
        if (!row.from.empty())
            expected.replace(expected.find(row.from), row.from.size(), row.to);
        EXPECT_EQ(engine.GetInfo(), expected);
    }
}

// A large meeting: the answer's body stays within one frame, the passive ids
// are cut first and then the ids by channel, each at a blank; the rest stays.
TEST(ConferenceReport, TheAnswerIsCutToOneFrame)
{
    // Sizes of one meeting. The last member tells whether the ids by channel are expected whole;
    // when it is false, the loop also adds long texts that take room from the ids.
    struct Row {
        int participants;
        int passive;
        bool channelsWhole;
    };
    for (const Row row : {Row{5000, 2000, true}, Row{4999, 0, true}, Row{5000, 2000, false}}) {
        SCOPED_TRACE(row.participants);
        TCoreEngine engine;
        engine.FUserId = 2000000001;
        for (int n = 1; n <= row.participants; ++n) {
            // Every id here and in the passive list has ten digits, so each takes 11 characters
            // with its blank. 5000 participants make 55000 characters, and the last check of the
            // loop relies on the 11.
            ASSERT_TRUE(engine.FConference.connect(person(1000000000 + n, n, n == 17 ? 2 : 1)));
            // The first twenty take the active places in reverse, n = 1 in place 20 and n = 20 in
            // place 1. The active piece thus differs from the start of the list by channel and can
            // be found by its text.
            if (n <= 20) {
                ASSERT_TRUE(engine.FConference.activate(1000000000 + n, 21 - n));
            }
        }
        for (int n = 1; n <= row.passive; ++n)
            engine.FConference.passiveParticipants.push_back({1500000000 + n, "", "", "", "", ""});
        // The literal is split because "\xA7c" would be read as one longer hex escape.
        engine.FConference.legacy.slideSync.filename = "a$b\xA7" "c.ppt";  // escaped in the answer
        if (!row.channelsWhole)
            engine.FConference.legacy.desktop.desk = std::string(20, '$');  // 20 escapes fill the frame
        if (!row.channelsWhole)
            engine.FConference.legacy.advSlideSync.filename = std::string(2000, '~');

        // The uncut report serves as the reference from which the expected pieces are taken.
        const std::string full = engine.GetInfo();
        // The added 1 steps over the blank, so the list by channel keeps its closing blank and the
        // active piece starts at its colon.
        const std::size_t active_at = full.find(" : ") + 1;
        // The search starts 2 further on, past the first ": ", or it would find the same colon
        // again.
        const std::size_t passive_at = full.find(": ", active_at + 2);
        const std::size_t features_at = full.find("SPK(");
        const std::string by_channel = full.substr(0, active_at);
        const std::string by_active = full.substr(active_at, passive_at - active_at);
        const std::string features = full.substr(features_at);

        TMessageM2M_INFO_REPLY_1 reply;
        reply.DstId = 2000000002;
        reply.vid = 2000000003;
        reply.tid = 2000000004;
        engine.FillInfoReply(reply);
        const std::string body = reply.Encode();
        // The limit applies to the encoded body, with the other fields and the escapes included,
        // not to the plain report.
        EXPECT_LE(body.size(), TM2MBaseMessage::kMaxPayload);
        const TMessageM2M_INFO_REPLY_1 read(body);
        // The test never sets the source; FillInfoReply takes it from the engine's user id.
        EXPECT_EQ(read.SrcId(), 2000000001);
        const std::string info = read.Info();

        // Pieces 2 and 4 to 17 whole, in place.
        ASSERT_GE(info.size(), features.size());
        // The features must close the report unshortened. The size check before it keeps the
        // unsigned subtraction from wrapping.
        EXPECT_EQ(info.substr(info.size() - features.size()), features);
        const std::size_t info_active_at = info.find(by_active);
        ASSERT_NE(info_active_at, std::string::npos);
        const std::string info_channels = info.substr(0, info_active_at);
        // What lies between the active piece and the features, without the ": " that opens it.
        // When all passive ids are cut, the length comes to 0.
        const std::string info_passive =
            info.substr(info_active_at + by_active.size() + 2,
                        info.size() - features.size() - info_active_at - by_active.size() - 2);
        const std::string full_passive = full.substr(passive_at + 2, features_at - passive_at - 2);
        // Cut lists are starts of the full ones that end at a blank.
        EXPECT_EQ(by_channel.rfind(info_channels, 0), 0U);
        // With position 0, rfind looks only at the very start, so a result of 0 means "is a
        // prefix". An empty list passes as well.
        EXPECT_EQ(full_passive.rfind(info_passive, 0), 0U);
        // A closing blank shows that the last id was not cut in the middle.
        EXPECT_TRUE(info_channels.empty() || info_channels.back() == ' ');
        EXPECT_TRUE(info_passive.empty() || info_passive.back() == ' ');
        // The margin of 100 stands for what encoding adds to the plain report. The row without
        // passive ids has to fit whole, since an empty list cannot be shorter than an empty list.
        if (row.channelsWhole) {
            EXPECT_EQ(info_channels, by_channel);
            if (full.size() + 100 < TM2MBaseMessage::kMaxPayload)
                EXPECT_EQ(info, full);
            else
                EXPECT_LT(info_passive.size(), full_passive.size());
        } else {
            // The ids by channel may lose anything only once no passive id is left.
            EXPECT_TRUE(info_passive.empty());
            EXPECT_LT(info_channels.size(), by_channel.size());
        }
        // Nothing more would have fitted: one more id is over the frame.
        if (info != full) {
            // 11 is one more ten-digit id with its blank.
            EXPECT_GT(body.size() + 11, TM2MBaseMessage::kMaxPayload);
        }

        // The talk is attached only now, as neither the report nor the filling of the reply needs
        // one. The cut body must then also pass the send path, which returns 0.
        engine.FTalk = std::make_unique<FakeTalk>();
        EXPECT_EQ(engine.SendBaseMessage(body, 106), 0);
    }
}

}  // namespace
