// The conference model's rules, the participant conversion and the user flags.
#include <gtest/gtest.h>

#include "conference_model.h"
#include "TMessageM2M_CONFIG_REPLY_4.h"
#include "msg_m2m_enter_element_4.h"
#include "msg_m2m_gw_templ_element.h"
#include "msg_m2m_socoex_req_layout.h"
#include "msg_m2m_suser_fep.h"
#include "msg_m2m_sync_user.h"
#include "wire_conversion.h"

namespace {

// Builds a participant from just the values a test varies; the active channel keeps whatever
// default the type gives it.
orv::Participant person(int id, int channel, int role = 1, const std::string& name = "p")
{
    orv::Participant p;
    p.id = id;
    p.channel = channel;
    p.role = role;
    p.name = name;
    return p;
}

// Reduces a list to its ids in the order given, so a comparison checks membership and order
// together.
std::vector<int> ids(const std::vector<orv::Participant>& list)
{
    std::vector<int> out;
    for (const auto& p : list)
        out.push_back(p.id);
    return out;
}

TEST(ConferenceModel, ConnectKeepsChannelsIdsAndTheSpeakerUnique)
{
    struct Row {
        const char* what;
        orv::Participant candidate;
        bool accepted;
    };
    // Each refused row breaks one rule against the two participants already connected: id 1, the
    // speaker on channel 3, and id -1 on channel 4. "used channel", for instance, brings a free id
    // and an ordinary role, so channel 3 alone can be the cause. The rows on either side of the
    // limits fix the accepted channels at 1 to 5000.
    const Row rows[] = {
        {"channel 0", person(10, 0), false},
        {"channel -1", person(10, -1), false},
        {"channel 5001", person(10, 5001), false},
        {"channel 1", person(10, 1), true},
        {"channel 5000", person(10, 5000), true},
        {"used channel", person(10, 3), false},
        {"used id", person(1, 9), false},
        {"second speaker", person(10, 9, 2), false},
        {"id -1 twice", person(-1, 9), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh conference for each row keeps an accepted candidate from spoiling the next one:
        // id 10 joins on channel 1 and must be free again for channel 5000.
        orv::Conference c;
        ASSERT_TRUE(c.connect(person(1, 3, 2)));
        // Id -1 is accepted like any other id, so the uniqueness rule has to cover it too, as the
        // last row shows.
        ASSERT_TRUE(c.connect(person(-1, 4)));
        // A refused connect must leave the list as it was, so the ids are taken before the attempt
        // and compared afterwards.
        const auto before = ids(c.participants());
        EXPECT_EQ(c.connect(row.candidate), row.accepted);
        if (!row.accepted) {
            EXPECT_EQ(ids(c.participants()), before);
        }
    }
    orv::Conference c;
    orv::Participant active = person(5, 8);
    // A joining participant starts inactive whatever the caller filled in: the 7 set here is
    // replaced by -1.
    active.activeChannel = 7;
    ASSERT_TRUE(c.connect(active));
    EXPECT_EQ(c.participant(5)->activeChannel, -1);
}

// Leaving, clearing and copying free what the participant held: its id, its
// active channel and the speaker's place.
TEST(ConferenceModel, LookupsFollowLeavesClearsAndCopies)
{
    orv::Conference c;
    ASSERT_TRUE(c.connect(person(7, 3, orv::Conference::kSpeakerRole)));
    ASSERT_TRUE(c.connect(person(8, 4)));
    ASSERT_TRUE(c.activate(7, 5));
    ASSERT_TRUE(c.activate(8, 6));

    // Taken while both participants are active, so every later change to the original would show
    // up here if the two shared any lookup state.
    const orv::Conference copy = c;
    ASSERT_TRUE(c.disconnect(7));
    EXPECT_FALSE(c.participantOnActiveChannel(5));
    EXPECT_FALSE(c.speaker());
    EXPECT_EQ(ids(c.activeParticipants()), std::vector<int>{8});
    EXPECT_TRUE(c.connect(person(9, 3, orv::Conference::kSpeakerRole)));  // channel and speaker free again
    EXPECT_TRUE(c.activate(9, 5));
    EXPECT_TRUE(c.deactivate(8));
    // Refused even though channel 5 is the one participant 9 holds itself; activating again is not
    // treated as a harmless repeat.
    EXPECT_FALSE(c.activate(9, 5));  // already active
    EXPECT_FALSE(c.participantOnActiveChannel(6));

    // The copy keeps its own lookups.
    EXPECT_EQ(copy.participant(7)->channel, 3);
    EXPECT_EQ(copy.participantOnActiveChannel(6)->id, 8);
    EXPECT_EQ(copy.speaker()->id, 7);

    c.clearParticipants();
    EXPECT_FALSE(c.participant(9));
    EXPECT_FALSE(c.participantOnActiveChannel(5));
    // Reuses the id, the speaker's role and then active channel 5, all held just before the clear,
    // so a stale entry for any of them would make these calls fail.
    EXPECT_TRUE(c.connect(person(9, 1, orv::Conference::kSpeakerRole)));
    EXPECT_TRUE(c.activate(9, 5));
    // The entry's key is the participant's channel, here 1, and not the id 9 used for the search.
    EXPECT_EQ(c.find(9)->first, 1);
}

TEST(ConferenceModel, ActivateAndDeactivateKeepActiveChannelsUnique)
{
    orv::Conference c;
    ASSERT_TRUE(c.connect(person(1, 10)));
    ASSERT_TRUE(c.connect(person(2, 20)));
    ASSERT_TRUE(c.activate(2, 5));
    struct Row {
        const char* what;
        int id;
        int channel;
        bool result;
    };
    // The rows share one conference, so their order matters. The only accepted row comes last,
    // which keeps participant 1 inactive until then and leaves the requested channel as the reason
    // for its refusals. Active channels run from 1 to 20: 0 and 21 fail, 20 passes.
    const Row rows[] = {
        {"channel 0", 1, 0, false}, {"channel 21", 1, 21, false}, {"unknown id", 9, 3, false},
        {"already active", 2, 6, false}, {"held by another", 1, 5, false}, {"channel 20", 1, 20, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(c.activate(row.id, row.channel), row.result);
    }
    EXPECT_EQ(c.participant(1)->activeChannel, 20);
    EXPECT_EQ(c.participant(2)->activeChannel, 5);
    EXPECT_TRUE(c.deactivate(1));
    EXPECT_FALSE(c.deactivate(1));
    // Writes the field directly through the entry, going round activate, to show that 0 counts as
    // inactive just as -1 does: there is nothing to release, and looking up 0 or -1 finds nobody.
    c.find(1)->second.activeChannel = 0;
    EXPECT_FALSE(c.deactivate(1));
    EXPECT_FALSE(c.participantOnActiveChannel(0));
    EXPECT_FALSE(c.participantOnActiveChannel(-1));
    EXPECT_EQ(c.participantOnActiveChannel(5)->id, 2);
}

TEST(ConferenceModel, QueriesFollowTheirOrders)
{
    orv::Conference c;
    EXPECT_EQ(c.lastChannel(), -1);
    EXPECT_TRUE(c.eliteParticipants().empty());
    ASSERT_TRUE(c.connect(person(1, 42)));
    ASSERT_TRUE(c.connect(person(2, 3)));
    ASSERT_TRUE(c.connect(person(3, 7, 2)));
    // The highest channel in use, not the latest to join: 42 came first and 7 last.
    EXPECT_EQ(c.lastChannel(), 42);
    // Ordered by channel, 3, 7, 42, and so neither by id nor by time of joining.
    EXPECT_EQ(ids(c.participants()), (std::vector<int>{2, 3, 1}));
    // With nobody active, the speaker is still included.
    EXPECT_EQ(ids(c.eliteParticipants()), (std::vector<int>{3}));
    ASSERT_TRUE(c.activate(1, 2));
    ASSERT_TRUE(c.activate(2, 9));
    // Ordered by active channel, 2 then 9, although the same two participants sit on channels 42
    // and 3.
    EXPECT_EQ(ids(c.activeParticipants()), (std::vector<int>{1, 2}));
    // An inactive speaker follows the active participants.
    EXPECT_EQ(ids(c.eliteParticipants()), (std::vector<int>{1, 2, 3}));
    ASSERT_TRUE(c.activate(3, 1));
    // Once active on channel 1 the speaker is listed a single time, ahead of active channels 2 and
    // 9.
    EXPECT_EQ(ids(c.eliteParticipants()), (std::vector<int>{3, 1, 2}));
    EXPECT_EQ(c.speaker()->id, 3);
    EXPECT_EQ(c.participantOnChannel(7)->id, 3);
    EXPECT_TRUE(c.disconnect(3));
    EXPECT_FALSE(c.disconnect(3));
    EXPECT_FALSE(c.speaker());
}

TEST(ConferenceModel, ShownNameTrimsClassicBlanksOnly)
{
    struct Row {
        std::string name;
        std::string shown;
    };
    // Space, tab, line breaks, vertical tab and form feed go from both ends, while inner spaces
    // stay. A name with nothing left shows the placeholder. Bytes above 0x7F must survive: 0xA0 is
    // a blank in some single-byte character sets, yet it can also be part of a UTF-8 character, so
    // a locale-dependent trim could damage names.
    const Row rows[] = {
        {" \t Ada Lovelace \r\n", "Ada Lovelace"},
        {" \v\f ", "_Unnamed_"},
        {"", "_Unnamed_"},
        {"\xC3\xA8 ", "\xC3\xA8"},
        {" \xA0x\xA0 ", "\xA0x\xA0"},
    };
    for (const Row& row : rows) {
        orv::Participant p;
        p.name = row.name;
        EXPECT_EQ(p.shownName(), row.shown) << row.name;
    }
}

TEST(ConferenceModel, OptimalRowCount)
{
    struct Row {
        int width, height, count;
        double ratio;
        int rows;
    };
    // Nine 16:9 tiles fill 1920x1080 exactly as 3 by 3, each 640x360. Twenty 4:3 tiles in 640x480
    // come out at 128x96 with either four or five rows, and the smaller row count is expected. A
    // count of zero or below gives 0 rows.
    const Row rows[] = {
        {1280, 720, 4, 4.0 / 3.0, 2}, {1920, 1080, 9, 16.0 / 9.0, 3}, {640, 480, 20, 4.0 / 3.0, 4},
        {1280, 720, 1, 4.0 / 3.0, 1}, {1280, 720, 0, 4.0 / 3.0, 0},  {1280, 720, -3, 4.0 / 3.0, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(orv::Conference::optimalRowCount(row.width, row.height, row.count, {row.ratio, 0, 0}), row.rows)
            << row.width << "x" << row.height << " " << row.count;
    // More rows than tiles would leave a row empty, so the count is an upper bound, checked here
    // with the other two layout values non-zero.
    for (int count = 1; count <= 40; ++count)
        EXPECT_LE(orv::Conference::optimalRowCount(800, 600, count, {16.0 / 9.0, 10, 12}), count);
}

TEST(ConferenceModel, UserFlags)
{
    using namespace orv::userflags;
    EXPECT_EQ(toStr(0), "");
    // 0x5 is 0x1 plus 0x4. Each name is followed by a space, the last one included.
    EXPECT_EQ(toStr(0x5), "SPK PSV ");
    EXPECT_EQ(toStr(0x100001), "SPK O2M ");
    // Bits without a text are skipped silently.
    EXPECT_EQ(toStr(0x8 | 0x80 | 0x4000000), "");
    // The first argument is the mask and all its bits must be present: 0x1 has only one of the two
    // in 0x3, 0x7 has both. An empty mask is therefore always satisfied.
    EXPECT_FALSE(isSet(0x3, 0x1));
    EXPECT_TRUE(isSet(0x3, 0x7));
    EXPECT_TRUE(isSet(0, 0));
    // set changes the variable in place and leaves other bits alone: 0x10 with 0x3 added is 0x13,
    // and clearing 0x11 from that leaves 0x2.
    int flags = 0x10;
    set(0x3, flags, true);
    EXPECT_EQ(flags, 0x13);
    set(0x11, flags, false);
    EXPECT_EQ(flags, 0x2);
}

TEST(WireConversion, ParticipantElement)
{
    msg_m2m_enter_element_4 element;
    element.UserId = 7;
    element.UserIdx = 300;
    element.UserNameUNI = "Zoë";
    element.UserFlag = 0x1005 | 0x10 | 0x8000;
    // Any connected state other than 1 could be lost by a strict comparison; 2 must still read as
    // connected, whereas a link value of 2 further down must read as no gateway link.
    element.h323_connected = 2;
    element.watermark = "wm";
    const orv::Participant p = orv::wire::fromWire(element);
    EXPECT_EQ(p.id, 7);
    EXPECT_EQ(p.channel, 300);
    EXPECT_EQ(p.activeChannel, -1);
    EXPECT_EQ(p.name, "Zoë");
    EXPECT_EQ(p.watermark, "wm");
    EXPECT_TRUE(p.flagSpk && p.flagPsv && p.flagRost);
    EXPECT_FALSE(p.flagSr || p.flagInt || p.flagOas || p.flagOar || p.flagDesk);
    EXPECT_TRUE(p.h323Connected);
    EXPECT_TRUE(p.h323GatewayLink);  // the element's default link value is 1
    element.h323gw_link = 2;
    EXPECT_FALSE(orv::wire::fromWire(element).h323GatewayLink);
}

TEST(WireConversion, ConfigurationReplySizesAndDefaults)
{
    struct Row {
        int x, y, code;
        int width, height;
    };
    // A size sent explicitly wins, and each dimension is settled separately: with -1 by 600 and
    // code 6 the width 352 comes from the code and the height stays 600. Codes 24 and -1 supply no
    // size, so -1 remains.
    const Row rows[] = {
        {-1, -1, 21, 1280, 720}, {-1, -1, 23, 1920, 1072}, {-1, -1, 24, -1, -1},
        {-1, -1, -1, -1, -1},    {-1, 600, 6, 352, 600},   {800, -1, 0, 800, 48},
    };
    for (const Row& row : rows) {
        TMessageM2M_CONFIG_REPLY_4 reply;
        reply.video_size_x = row.x;
        reply.video_size_y = row.y;
        reply.VideoSize = row.code;
        const orv::ServerConfig config = orv::wire::fromWire(reply);
        EXPECT_EQ(config.videoWidth, row.width) << row.code;
        EXPECT_EQ(config.videoHeight, row.height) << row.code;
    }
    const orv::ServerConfig defaults = orv::wire::fromWire(TMessageM2M_CONFIG_REPLY_4());
    EXPECT_EQ(defaults.videoChannel, 20);
    EXPECT_EQ(defaults.videoFps, 20);
    EXPECT_EQ(defaults.videoWidth, 352);
    EXPECT_EQ(defaults.videoHeight, 288);
    EXPECT_EQ(defaults.basePort, 60000);
    EXPECT_EQ(defaults.kd, 30000);
    EXPECT_EQ(defaults.cmver, 1);
    EXPECT_TRUE(defaults.flagVdl);
    EXPECT_FALSE(defaults.flagO2m || defaults.flagInt || defaults.flagSr || defaults.flagOas || defaults.flagOar ||
                 defaults.flagFrcpar || defaults.flagAcons || defaults.flagMr || defaults.flagMs);
}

TEST(WireConversion, ListElements)
{
    // A passive participant as a passive-leave body carries it.
    const std::string sep = MessageSerializerOperator::MSG_DEL;
    // Four parts joined by the delimiter: id, user, name, and a last part that holds key=value
    // pairs separated by question marks.
    const msg_m2m_suser_fep passive("12" + sep + "jdoe" + sep + "John" + sep +
                                    "company=Acme?displayname=J. Doe?email=j@x?location=Here?watermark=W1");
    const orv::Conference::PassiveParticipant p = orv::wire::fromWire(passive);
    EXPECT_EQ(p.id, 12);
    EXPECT_EQ(p.user, "jdoe");
    EXPECT_EQ(p.name, "John");
    EXPECT_EQ(p.displayName, "J. Doe");
    EXPECT_EQ(p.email, "j@x");
    EXPECT_EQ(p.watermark, "W1");

    // Both text forms of a synchronised user give the same record.
    msg_m2m_sync_user sent;
    sent.Name = "Zoë$";
    sent.Id = 4;
    sent.Cchan = 300;
    // Zero has to come back as 0 and not turn into the inactive value -1.
    sent.Achan = 0;
    for (bool base64 : {false, true}) {
        // The same flag goes to Encode and to the constructor, since the reader must be told which
        // form the text has.
        const orv::SyncUser user = orv::wire::fromWire(msg_m2m_sync_user(sent.Encode(base64), base64));
        EXPECT_EQ(user.name, "Zoë$") << base64;
        EXPECT_EQ(user.id, 4);
        EXPECT_EQ(user.channel, 300);
        EXPECT_EQ(user.activeChannel, 0);
    }

    const orv::GatewayTemplate defaults = orv::wire::fromWire(msg_m2m_gw_templ_element());
    EXPECT_EQ(defaults.type, 1);
    EXPECT_EQ(defaults.baud, 350);
    EXPECT_EQ(defaults.name, "gateway_");
    EXPECT_EQ(defaults.prefix, "");
    const orv::GatewayTemplate gateway =
        orv::wire::fromWire(msg_m2m_gw_templ_element("2" + sep + "768" + sep + "isdn" + sep + "9" + sep + "gwmax=4"));
    EXPECT_EQ(gateway.type, 2);
    EXPECT_EQ(gateway.baud, 768);
    EXPECT_EQ(gateway.name, "isdn");
    EXPECT_EQ(gateway.prefix, "9");
}

TEST(WireConversion, CoExistenceUserBothWays)
{
    const orv::SoCoExUser user{12, "room", 3};
    const msg_m2m_socoex_req_layout layout = orv::wire::toWire(user);
    // Pins the exact text, whose key order differs from the order of the record's fields.
    EXPECT_EQ(layout.Encode(), "chan=3?conf_name=room?user_id=12");
    const orv::SoCoExUser back = orv::wire::fromWire(msg_m2m_socoex_req_layout(layout.Encode()));
    EXPECT_EQ(back.userId, 12);
    EXPECT_EQ(back.conferenceName, "room");
    EXPECT_EQ(back.channel, 3);
    const orv::SoCoExUser defaults = orv::wire::fromWire(msg_m2m_socoex_req_layout());
    EXPECT_EQ(defaults.userId, -1);
    EXPECT_EQ(defaults.channel, -1);
}

TEST(WireConversion, Chunks)
{
    using Pieces = std::vector<std::vector<int>>;
    const std::vector<int> five{1, 2, 3, 4, 5};
    struct Row {
        std::vector<int> ids;
        std::size_t n;
        Pieces pieces;
    };
    // Only the last piece may be shorter, and an exact multiple such as 4 by 2 leaves no empty
    // piece behind. A size of 0 means no splitting. An empty list still gives one empty piece, so
    // a loop over the result runs once.
    const Row rows[] = {
        {five, 2, {{1, 2}, {3, 4}, {5}}},
        {five, 1, {{1}, {2}, {3}, {4}, {5}}},
        {five, 5, {five}},
        {five, 9, {five}},
        {five, 0, {five}},
        {{}, 3, {{}}},
        {{}, 0, {{}}},
        {{1, 2, 3, 4}, 2, {{1, 2}, {3, 4}}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(orv::wire::chunks(row.ids, row.n), row.pieces) << row.ids.size() << " by " << row.n;
}

}  // namespace
