/*
 * Drives a TCoreEngine with test doubles on both sides: a RecordingSink takes what the engine
 * raises for its host, and a FakeTalk takes what it sends. Frames go in through
 * ManageSessPlayerMessage or ManageBaseMessage, and the tests then read the sink, the transport
 * and the engine's own fields. Log-in and configuration bodies are mostly built with the message
 * classes' own Encode, so a change of wire layout moves both sides together. The last part looks
 * at the two texts the engine derives from its state, mediaConfigString and
 * participantConfigString, after setting that state directly.
 */
#include <gtest/gtest.h>

#include <map>

#include "TMessageM2M_AUTH_REPLY_4.h"
#include "TMessageM2M_AUTH_REQ_4.h"
#include "TMessageM2M_CONFIG_REPLY_4.h"
#include "TMessageM2M_CONFIG_REQ_4.h"
#include "core_engine.h"
#include "engine_test_support.h"
#include "message_registry.h"
#include "m2m_message_specialized.h"
#include "opaque.h"

namespace {

// GoogleTest builds a new fixture for each TEST_F, so engine state and recorded output do not leak
// from one test to the next. Table tests that need a clean engine per row make local ones instead.
struct EngineFixture : ::testing::Test {
    TCoreEngine engine;
    RecordingSink sink;
    FakeTalk* talk = nullptr;

    // The engine gets a plain pointer; the sink stays owned by the fixture.
    void SetUp() override { engine.FEvents = &sink; }
    // Hands the engine a transport that is constructed with the given result, and returns a
    // reference for inspecting it. The engine owns the object, so the reference and the talk
    // member hold good only while the engine keeps this transport.
    FakeTalk& attachTalk(int result = 0)
    {
        auto t = std::make_unique<FakeTalk>(result);
        // The raw pointer has to be taken before the move, because t is null afterwards.
        talk = t.get();
        engine.FTalk = std::move(t);
        return *talk;
    }
    // Bypasses the packet layer: the string is a whole frame, header included, and an exception
    // for a malformed frame reaches the caller.
    void feed(const std::string& frame) { engine.ManageSessPlayerMessage(frame); }
};

// ---- Log rule --------------------------------------------------------------------------

TEST(EngineLogRule, DeliversLevelsAtOrAboveTheThreshold)
{
    // The threshold is inclusive: with 2 set, level 1 is dropped and level 2 is delivered. A
    // threshold of 7 silences even level 6.
    struct Row {
        int threshold;
        int level;
        bool delivered;
    };
    for (const Row row : {Row{2, 1, false}, Row{2, 2, true}, Row{2, 6, true}, Row{0, 1, true}, Row{7, 6, false}}) {
        // A new engine and sink for each row keep the expected count at exactly 0 or 1.
        TCoreEngine engine;
        RecordingSink sink;
        engine.FEvents = &sink;
        engine.SetLogLevel(row.threshold);
        engine.LogMsg("x", row.level);
        EXPECT_EQ(sink.logs.size(), row.delivered ? 1U : 0U) << row.threshold << "/" << row.level;
    }
}

// FEvents stays null here. The host calls have nothing to check beyond returning normally, while
// SendBaseMessage still reports -1 because no transport is attached either.
TEST(EngineLogRule, WithoutASinkNothingIsRaised)
{
    TCoreEngine engine;
    engine.LogMsg("x", 6);
    engine.ShowMessageToUser("x");
    engine.ShowMessageToUserInDialog("x");
    engine.ShowError("t", "x");
    engine.CriticalError("x");
    EXPECT_EQ(engine.SendBaseMessage("body", 44), -1);
}

TEST(EngineObject, StartsWithItsInitialValues)
{
    TCoreEngine engine;
    EXPECT_EQ(engine.FCredentials.userName, "DefaultUser");
    EXPECT_EQ(engine.FCredentials.password, "InitialCode");
    EXPECT_EQ(engine.FClientType, 46);
    EXPECT_EQ(engine.FKind, "NX");
    EXPECT_EQ(engine.FPckVersion, "20100108");
    EXPECT_EQ(engine.FConnectionStatus.load(), NotConnected);
    // No configuration reply has been stored yet, and in that state the media text is empty
    // instead of a list of default items.
    EXPECT_EQ(engine.mediaConfigString(0, 0, 0), "");
    engine.SetLanguage(9);
    EXPECT_EQ(engine.FLanguage, 9);
}

// ---- Dispatch ---------------------------------------------------------------------------

TEST_F(EngineFixture, PacketsThatAreNoFrameAreDroppedWithTheirTag)
{
    engine.SetLogLevel(0);
    // Both payloads contain a zero byte, so the length is passed explicitly; a plain literal would
    // end there. The digits are appended as a separate string because a hex escape takes in every
    // hex digit that follows it.
    for (const std::string& payload : {std::string("\x02\x2b\x00", 3), std::string("\x02\x2b\x00\x0a", 4) + "12345678"}) {
        sink.logs.clear();
        TwspRXPacket packet;
        packet.Payload = payload;
        engine.ManageBaseMessage(packet);
        ASSERT_FALSE(sink.logs.empty());
        // The last entry is the one examined, since a threshold of 0 may let other lines in before
        // it.
        EXPECT_EQ(sink.logs.back().level, 6);
        EXPECT_EQ(sink.logs.back().origin, 107);
        EXPECT_EQ(sink.logs.back().text.rfind("TCoreEngine::ManageBaseMessage => raised: ", 0), 0U);
    }
    EXPECT_TRUE(sink.raw.empty());
    // ManageBaseMessage turns a malformed frame into a log line, but ManageSessPlayerMessage lets
    // the exception out. Callers of the second must be ready to catch it.
    EXPECT_THROW(feed("\x02\x01"), std::exception);
}

// An unmanaged type is not an error: it is logged at level 4 and its frame still goes to the host
// unchanged. The name in the log comes out empty for type 0, and as the number with a hash sign
// for 200.
TEST_F(EngineFixture, TypesOutsideTheTableAreNotManagedButCopied)
{
    struct Row {
        int type;
        const char* logged;
    };
    const Row rows[] = {
        {133, "Not Managed Message type received: MSGT_M2M_USEVAR_REQ"},
        {0, "Not Managed Message type received: "},
        {200, "Not Managed Message type received: #200"},
        // The library has classes for these, yet the engine does not handle them.
        {42, "Not Managed Message type received: MSGT_M2M_AUTH_REQ_4"},
        {136, "Not Managed Message type received: MSGT_M2M_CHANGE_LANG"},
    };
    for (const Row& row : rows) {
        sink.logs.clear();
        sink.raw.clear();
        // One arbitrary body serves all rows, because the outcome here depends on the type alone.
        const std::string frame = Frame(row.type, "1$2$3");
        feed(frame);
        EXPECT_TRUE(sink.logged(row.logged, 4)) << row.type;
        ASSERT_EQ(sink.raw.size(), 1U);
        EXPECT_EQ(sink.raw[0], frame);
    }
}

TEST_F(EngineFixture, AManagedTypeReachesItsHandlerAndIsCopied)
{
    // The success line has level 1, so the threshold must be lowered far enough to let it through.
    engine.SetLogLevel(0);
    // Encoding a freshly made message gives a body that the same class can decode, without
    // spelling out its fields here.
    const std::string frame = Frame(5, orv::messages::find_message_class(5)->make()->Encode());
    feed(frame);
    EXPECT_TRUE(sink.logged("Received message TMessageM2M_WHITEBOARD processed properly", 1));
    ASSERT_EQ(sink.raw.size(), 1U);
    EXPECT_EQ(sink.raw[0], frame);
}

// The frame itself is well formed, so the failure arises while the body is decoded.
// ManageReceivedMessage catches it and logs at level 6, and the host gets no copy. The user id
// still being -1 shows that nothing of the broken reply was taken over.
TEST_F(EngineFixture, ABodyThatDoesNotDecodeIsDroppedWithoutCopy)
{
    feed(Frame(43, "1$2$3$ok$$"));
    EXPECT_TRUE(sink.loggedPrefix("TCoreEngine::ManageReceivedMessage => raised: ", 6));
    EXPECT_TRUE(sink.raw.empty());
    EXPECT_EQ(engine.FUserId, -1);
}

// The gate lets a single message through. Of the three identical frames, the first is dropped
// silently, the second passes after SetSessPlayerSeek(true) and closes the gate again, and the
// third is dropped like the first. Even the one that passes is not copied to the host.
TEST_F(EngineFixture, SyncMessagesPassOnlyThroughTheOpenSeekGate)
{
    engine.SetLogLevel(1);  // a handled message logs at level 1
    for (int type : {23, 138}) {
        // A body of the type's class where the library has one.
        const auto* message_class = orv::messages::find_message_class(type);
        // Where no class exists there is nothing to encode from, so a short made-up body stands
        // in.
        const std::string frame = Frame(type, message_class ? message_class->make()->Encode() : "1$2");
        sink.logs.clear();
        feed(frame);
        EXPECT_TRUE(sink.logs.empty());
        engine.SetSessPlayerSeek(true);
        feed(frame);
        EXPECT_FALSE(engine.FSessPlayerSeek);
        EXPECT_FALSE(sink.logs.empty());
        sink.logs.clear();
        feed(frame);
        EXPECT_TRUE(sink.logs.empty());
    }
    EXPECT_TRUE(sink.raw.empty());
}

// Covers both branches for a player: type 43 is handled, as the stored id 12 shows, and type 133
// is unmanaged. Neither leaves a copy, unlike the same kinds of frame in the other application
// types tested above.
TEST_F(EngineFixture, ThePlayerHandlesButCopiesNothing)
{
    engine.FAppType = tvAppPlayer;
    TMessageM2M_AUTH_REPLY_4 reply;
    reply.Result = 0;
    reply.UserId = 12;
    feed(Frame(43, reply.Encode()));
    feed(Frame(133, ""));
    EXPECT_EQ(engine.FUserId, 12);
    EXPECT_TRUE(sink.raw.empty());
}

// ---- Sending ------------------------------------------------------------------------------

TEST_F(EngineFixture, SendsRefusedWithoutTransportOrAsPlayer)
{
    // No transport is attached yet, so this is the missing-transport refusal; the later calls
    // reach the player check instead.
    EXPECT_EQ(engine.SendBaseMessage("17$--", 44), -1);
    EXPECT_TRUE(sink.logged("TCoreEngine::SendBaseMessage => FTalk=nil !!!", 5));

    auto& t = attachTalk();
    engine.SetLogLevel(0);
    engine.FAppType = tvAppPlayer;
    EXPECT_EQ(engine.SendBaseMessage("17$--", 44), -1);
    EXPECT_TRUE(sink.logged("Try to send message to server while Player => MSGT_M2M_CONF_REQ_4: 17$--", 1));
    // The refusal line for type 44 quotes the body, but for type 42 it names just the type,
    // because that body carries the password. Keep this distinction when changing the log text.
    EXPECT_EQ(engine.SendBaseMessage("user$secret", 42), -1);
    EXPECT_TRUE(sink.logged("Try to send message to server while Player => MSGT_M2M_AUTH_REQ_4", 1));
    // Looks through every recorded line, so a password leaking through some other message would be
    // caught too.
    for (const auto& line : sink.logs)
        EXPECT_EQ(line.text.find("secret"), std::string::npos);
    EXPECT_TRUE(t.sent.empty());
    EXPECT_TRUE(sink.raw.empty());
}

// The transport's refusal code comes back to the caller as -3, distinct from the engine's own -1.
// The host gets no copy of a frame that was not sent.
TEST_F(EngineFixture, ATransportRefusalIsPassedOn)
{
    attachTalk(ITalk::kSendQueueFull);
    EXPECT_EQ(engine.SendBaseMessage("17$--", 44), -3);
    EXPECT_TRUE(sink.logged("TCoreEngine::SendBaseMessage while sending a MSGT_M2M_CONF_REQ_4", 5));
    EXPECT_TRUE(sink.raw.empty());
}

TEST_F(EngineFixture, ASentFrameGoesOutAndToTheHost)
{
    auto& t = attachTalk();
    // The body and type go in separately; the engine builds the frame, and the host receives
    // exactly the bytes handed to the transport.
    EXPECT_EQ(engine.SendBaseMessage("17$--", 44), 0);
    ASSERT_EQ(t.sent.size(), 1U);
    EXPECT_EQ(t.sent[0].TimeOut, 30000U);
    EXPECT_EQ(t.sent[0].Type, 0);
    EXPECT_EQ(t.sent[0].Flags, 0);
    EXPECT_EQ(t.sent[0].Payload, Frame(44, "17$--"));
    ASSERT_EQ(sink.raw.size(), 1U);
    EXPECT_EQ(sink.raw[0], t.sent[0].Payload);
}

// For type 42 the two outputs differ on purpose: the transport gets the real credentials, while
// the host's copy has password and token emptied and the user name kept. The copy must remain a
// decodable frame of the same message.
TEST_F(EngineFixture, TheHostsCopyOfALogInRequestCarriesNoPasswordOrToken)
{
    auto& t = attachTalk();
    TMessageM2M_AUTH_REQ_4 request;
    request.UserName = std::string("ann");
    request.UserPassword = std::string("pa55word");
    request.Token = std::string("t0ken");
    ASSERT_EQ(engine.SendBaseMessage(request.Encode(), 42), 0);
    ASSERT_EQ(t.sent.size(), 1U);
    // Guards against blanking the fields before the send, which would break the log-in itself.
    EXPECT_NE(t.sent[0].Payload.find("pa55word"), std::string::npos);
    ASSERT_EQ(sink.raw.size(), 1U);
    // Decoding takes two steps, first the frame and then the body inside it. Comparing fields
    // rather than searching the text also proves that the field positions survived the blanking.
    const TM2MBaseMessage copy(sink.raw[0]);
    const TMessageM2M_AUTH_REQ_4 copied(copy.Payload());
    EXPECT_EQ(copied.UserName(), "ann");
    EXPECT_EQ(copied.UserPassword(), "");
    EXPECT_EQ(copied.Token(), "");
}

// 65535 is the largest value a 16-bit length can hold. One byte more is refused with -1 before the
// transport sees anything, rather than being cut short.
TEST_F(EngineFixture, ABodyLongerThanAFrameCarriesIsRefused)
{
    auto& t = attachTalk();
    EXPECT_EQ(engine.SendBaseMessage(std::string(65536, 'a'), 44), -1);
    EXPECT_TRUE(sink.loggedPrefix("TCoreEngine::SendBaseMessage refused a body of 65536 bytes", 5));
    EXPECT_TRUE(t.sent.empty());
    // The boundary itself must still be accepted.
    EXPECT_EQ(engine.SendBaseMessage(std::string(65535, 'a'), 44), 0);
}

// ---- Log-in answers ------------------------------------------------------------------

TMessageM2M_AUTH_REPLY_4 Accepted()
{
    // Result 0 marks acceptance. The ids 7, 8, 9 and 55 all differ, so a value stored in the wrong
    // field shows up in the tests that use this reply.
    TMessageM2M_AUTH_REPLY_4 reply;
    reply.Result = 0;
    reply.UserId = 7;
    reply.UserRId = 8;
    reply.UserId32 = 9;
    reply.ConfId = 55;
    reply.Permission = 1;
    reply.ConfName = std::string("Weekly");
    reply.UserNameUNI = std::string("Ann");
    return reply;
}

// Follows the whole chain set off by one reply: identity and conference are stored, the status
// becomes Connected, the user is told, and a configuration request goes out.
TEST_F(EngineFixture, AnAcceptedLogInAsksForTheConfiguration)
{
    auto& t = attachTalk();
    // Left-over bookings from an earlier conference; accepting a log-in must empty them.
    engine.FConference.bookingList = {3, 4};
    feed(Frame(43, Accepted().Encode()));
    EXPECT_EQ(engine.FUserId, 7);
    EXPECT_EQ(engine.FUserRId, 8);
    EXPECT_EQ(engine.FUserId32, 9);
    EXPECT_EQ(engine.FUserName, "Ann");
    EXPECT_EQ(engine.FConnectionStatus.load(), Connected);
    EXPECT_EQ(engine.FConference.id, 55);
    EXPECT_EQ(engine.FConference.name, "Weekly");
    EXPECT_TRUE(engine.FInConference);
    EXPECT_TRUE(engine.FConference.bookingList.empty());
    ASSERT_EQ(sink.userTexts.size(), 1U);
    EXPECT_EQ(sink.userTexts[0],
              "conference.authorized conference.your_id_is 7. conference.label \"Weekly\".");
    ASSERT_EQ(t.sent.size(), 1U);
    const TM2MBaseMessage frame(t.sent[0].Payload);
    EXPECT_EQ(frame.Type(), 44);
    // The request carries the id that arrived in this very reply, so the engine has to store the
    // id before it builds the request.
    EXPECT_EQ(TMessageM2M_CONFIG_REQ_4(frame.Payload()).SrcId(), 7);
}

// A player still takes the user id, but joining has no further effects: the booking list keeps its
// entry, no text is shown and no configuration is requested.
TEST_F(EngineFixture, APlayerTakesTheIdentityOnly)
{
    auto& t = attachTalk();
    engine.FAppType = tvAppPlayer;
    engine.FConference.bookingList = {3};
    auto reply = Accepted();
    // Set to show that a player ignores it; in other application types it forces the client role.
    reply.FrcCli = 1;
    feed(Frame(43, reply.Encode()));
    EXPECT_EQ(engine.FUserId, 7);
    EXPECT_EQ(engine.FAppType, tvAppPlayer);
    EXPECT_EQ(engine.FConference.bookingList.size(), 1U);
    EXPECT_TRUE(sink.userTexts.empty());
    EXPECT_TRUE(t.sent.empty());
}

TEST_F(EngineFixture, AForcedClientIsToldSo)
{
    attachTalk();
    engine.FAppType = tvAppSpeaker;
    auto reply = Accepted();
    reply.FrcCli = 1;
    feed(Frame(43, reply.Encode()));
    EXPECT_EQ(engine.FAppType, tvAppClient);
    // The notice about the forced role comes first and the usual acceptance text follows, which
    // makes two.
    ASSERT_EQ(sink.userTexts.size(), 2U);
    EXPECT_EQ(sink.userTexts[0], "conference.logged_as_normal_user");
}

// The rows cover two families. Codes 49 and 7 keep their number and pass on the server's message,
// with 49 logged in the generic wording and 7 with its code. Codes 200 and -1 reach the host as 64
// with a text naming the original number; the server's message is not used and no authentication
// line is logged at level 5.
TEST_F(EngineFixture, RefusedLogInsReachTheHostAndDisconnect)
{
    struct Row {
        int result;
        int code;
        const char* text;
        const char* logged;  // at level 5, or null for none
    };
    const Row rows[] = {
        {49, 49, "Not allowed", "User authentication error (generic, see message for detail): Not allowed"},
        {7, 7, "Not allowed", "User authentication error (code 7): Not allowed"},
        {200, 64, "conference.server_error_code: 200", nullptr},
        {-1, 64, "conference.server_error_code: -1", nullptr},
    };
    for (const Row& row : rows) {
        // Local objects instead of the fixture's, so the counts of replies, dialogs and
        // disconnects start from zero in each row.
        RecordingSink s;
        TCoreEngine e;
        e.FEvents = &s;
        auto t = std::make_unique<FakeTalk>();
        // Taken before the move; it stays usable because the engine keeps the transport alive.
        FakeTalk& talk = *t;
        e.FTalk = std::move(t);
        TMessageM2M_AUTH_REPLY_4 reply;
        reply.Result = row.result;
        reply.msgUNI = std::string("Not allowed");
        e.ManageSessPlayerMessage(Frame(43, reply.Encode()));
        ASSERT_EQ(s.authReplies.size(), 1U) << row.result;
        EXPECT_EQ(s.authReplies[0], std::make_pair(row.code, std::string(row.text)));
        EXPECT_EQ(s.dialogTexts, std::vector<std::string>{row.text});
        EXPECT_EQ(talk.disconnects, 1);
        if (row.logged)
            EXPECT_TRUE(s.logged(row.logged, 5));
        else
            EXPECT_FALSE(s.loggedPrefix("User authentication error", 5));
        EXPECT_EQ(e.FConnectionStatus.load(), NotConnected);
    }
}

// Sends two configurations in a row. The second must be refused without disturbing the first:
// VideoChannel is still 3, and the host has been told of just one configuration. The refusal also
// disconnects once and leaves the status at Connecting, not NotConnected.
TEST_F(EngineFixture, AConfigurationWithOtherAudioChannelsIsRefused)
{
    auto& t = attachTalk();
    TMessageM2M_CONFIG_REPLY_4 first;
    first.VideoChannel = 3;
    feed(Frame(45, first.Encode()));
    // An assertion, not an expectation, since the pointer is dereferenced further down.
    ASSERT_TRUE(engine.FConfigReply);
    TMessageM2M_CONFIG_REPLY_4 second;
    second.AudioChannel = 2;
    feed(Frame(45, second.Encode()));
    EXPECT_EQ(engine.FConfigReply->VideoChannel(), 3);
    EXPECT_EQ(engine.FConnectionStatus.load(), Connecting);
    EXPECT_EQ(t.disconnects, 1);
    EXPECT_EQ(sink.dialogTexts, std::vector<std::string>{"conference.audio_channels_not_supported"});
    ASSERT_EQ(sink.connectionErrors.size(), 1U);
    EXPECT_EQ(sink.configReplies, 1);
}

TEST_F(EngineFixture, TheKeptConfigurationFollowsRoomAndPlayer)
{
    TMessageM2M_CONFIG_REPLY_4 reply;
    reply.room_kind = 6;
    reply.Uf = 0;
    reply.Tunnel = 1;
    // Has to be set before the frame is fed, because the adjustments are made on receipt.
    engine.FAppType = tvAppPlayer;
    feed(Frame(45, reply.Encode()));
    ASSERT_TRUE(engine.FConfigReply);
    EXPECT_EQ(engine.FConfigReply->Uf(), 0x100000);
    EXPECT_EQ(engine.FConfigReply->Tunnel(), 0);
    EXPECT_EQ(engine.FConfigReply->MCastSend(), "0.0.0.0");
    EXPECT_EQ(engine.FConfigReply->MCastRecv(), "0.0.0.0");
    EXPECT_TRUE(engine.FConference.o2m);
    EXPECT_FALSE(engine.FConference.bookingDisabled);
    EXPECT_EQ(engine.FConference.roomKind, 6);
}

TEST_F(EngineFixture, KeyFieldsAreKeptDeciphered)
{
    // Runs before CM_Password_Key is used, both by the encoding below and by the engine when it
    // deciphers.
    OPAQUE_InitSecrets();
    std::string mk;
    OPAQUE_encode_AES256_HEX(CM_Password_Key, "media-key", mk);
    TMessageM2M_CONFIG_REPLY_4 reply;
    reply.mk = mk;
    reply.ms = std::string("00ff");  // does not decipher
    feed(Frame(45, reply.Encode()));
    ASSERT_TRUE(engine.FConfigReply);
    EXPECT_EQ(engine.FConfigReply->mk(), "media-key");
    // A field that cannot be deciphered is emptied, and the rest of the configuration is still
    // accepted. The raw text must not be kept in place of a key.
    EXPECT_EQ(engine.FConfigReply->ms(), "");
    EXPECT_EQ(engine.FConfigReply->mk_old(), "");
}

// ---- Media configuration text ------------------------------------------------------------

std::map<std::string, std::string> Items(const std::string& text)
{
    // Splits at question marks and then at the first equals sign, so a value may itself contain
    // one. A repeated key keeps its last value, and the order of items is lost.
    std::map<std::string, std::string> items;
    std::size_t start = 0;
    while (start <= text.size()) {
        // Without the cap, a missing separator would give npos, end + 1 would wrap round to 0 and
        // the loop would not end.
        const std::size_t end = std::min(text.find('?', start), text.size());
        const std::string item = text.substr(start, end - start);
        const std::size_t eq = item.find('=');
        items[item.substr(0, eq)] = eq == std::string::npos ? "" : item.substr(eq + 1);
        start = end + 1;
    }
    return items;
}

// Stores the reply directly in a new engine, so the adjustments made when a frame is received do
// not apply. The text therefore reflects precisely the fields a row has set.
std::string MediaText(const TMessageM2M_CONFIG_REPLY_4& reply, int low = 0, int high = 0, int mode = 0)
{
    TCoreEngine engine;
    engine.FConfigReply = std::make_unique<TMessageM2M_CONFIG_REPLY_4>(reply);
    return engine.mediaConfigString(low, high, mode);
}

// Compares the raw text, which covers the order of items and the separators; the table test below
// loses both by going through a map.
TEST(MediaConfigText, TheWorkedExampleByteForByte)
{
    EXPECT_EQ(MediaText(WorkedExample()), kWorkedText);
}

TEST(MediaConfigText, ItemsFollowTheReply)
{
    struct Row {
        const char* what;
        // Lambdas without captures convert to this plain function pointer, even with an auto
        // parameter.
        void (*change)(TMessageM2M_CONFIG_REPLY_4&);
        // Low and high form the source tag. With tunnel_alg 8, low 1 and high 2 give 2 *
        // 4294967296 + 1 = 8589934593. Low is added as a signed number, so -1 with high 1 gives
        // 4294967296 - 1 = 4294967295. Without that algorithm high is ignored, and 5 with 9 gives
        // 5.
        int low, high, mode;
        const char* key;
        const char* value;  // null: the item is left out
    };
    // An unusable value has several outcomes, and they are not interchangeable. Audio channel 4
    // writes the _Wrong_parameter_ marker, video codec 7 leaves its index item out but keeps the
    // bitrate, and a crypto context without a usable key is present but empty. For sizes, code 23
    // still yields a height of 1072, while code 24 leaves the width at -1.
    const Row rows[] = {
        {"audio channel 3", [](auto& r) { r.AudioChannel = 3; }, 0, 0, 0, "conference_audio_channels", "4"},
        {"audio channel 4", [](auto& r) { r.AudioChannel = 4; }, 0, 0, 0, "conference_audio_channels",
         "_Wrong_parameter_"},
        {"audio channel -1", [](auto& r) { r.AudioChannel = -1; }, 0, 0, 0, "conference_audio_channels",
         "_Wrong_parameter_"},
        {"codec 6 no ext: no index", [](auto& r) { r.AudioCodec = 6; r.audio_baud_ext_mode = 0; }, 0, 0, 0,
         "audio_codec_idx", nullptr},
        {"codec 6 no ext", [](auto& r) { r.AudioCodec = 6; r.audio_baud_ext_mode = 0; }, 0, 0, 0, "audio_bitrate",
         "_Wrong_parameter_"},
        {"codec 6 ext", [](auto& r) { r.AudioCodec = 6; r.audio_baud_ext_mode = 1; r.audio_baud_ext = 33; }, 0, 0,
         0, "audio_bitrate", "33"},
        {"codec 5 ext", [](auto& r) { r.AudioCodec = 5; r.audio_baud_ext_mode = 1; r.audio_baud_ext = 33; }, 0, 0,
         0, "audio_bitrate", "33"},
        {"codec 5 table", [](auto& r) { r.AudioCodec = 5; r.audio_baud_ext_mode = 2; r.AudioBaud = 6; }, 0, 0, 0,
         "audio_bitrate", "64"},
        {"codec 0 baud 3", [](auto& r) { r.AudioCodec = 0; r.AudioBaud = 3; }, 0, 0, 0, "audio_bitrate", "0"},
        {"negative codec", [](auto& r) { r.AudioCodec = -2; }, 0, 0, 0, "audio_codec_idx", "-2"},
        {"video codec 7", [](auto& r) { r.VideoCodec = 7; }, 0, 0, 0, "video_codec_idx", nullptr},
        {"video codec 7 rate", [](auto& r) { r.VideoCodec = 7; }, 0, 0, 0, "video_bitrate", "512"},
        {"mode 1", [](auto&) {}, 0, 0, 1, "t_connection_mode", "tcp"},
        {"mode 2", [](auto&) {}, 0, 0, 2, "t_connection_mode", "proxy"},
        {"mode -1", [](auto&) {}, 0, 0, -1, "t_connection_mode", "proxy"},
        {"tag low only", [](auto&) {}, 5, 9, 0, "t_source_tag", "5"},
        {"tag 64-bit", [](auto& r) { r.tunnel_alg = 8; }, 1, 2, 0, "t_source_tag", "8589934593"},
        {"tag signed low", [](auto& r) { r.tunnel_alg = 8; }, -1, 1, 0, "t_source_tag", "4294967295"},
        {"no context without alg 8", [](auto&) {}, 0, 0, 0, "t_crypto_context", nullptr},
        {"context previous key",
         [](auto& r) { r.tunnel_alg = 8; r.mki = 2; r.mk_old = std::string("K0"); r.ms_old = std::string("S0");
                       // With mki 2 the previous key pair is used and the context starts with 1;
                       // with mki 0 the current pair is used and it starts with 0. The last figure
                       // is kd.
                       r.kd = 30000; },
         0, 0, 0, "t_crypto_context", "1 K0 S0 30000"},
        {"context current key",
         [](auto& r) { r.tunnel_alg = 8; r.mki = 0; r.mk = std::string("K1"); r.ms = std::string("S1"); r.kd = 5; },
         0, 0, 0, "t_crypto_context", "0 K1 S1 5"},
        {"context without previous key", [](auto& r) { r.tunnel_alg = 8; r.mki = 2; }, 0, 0, 0, "t_crypto_context",
         ""},
        {"context negative index", [](auto& r) { r.tunnel_alg = 8; r.mki = -1; }, 0, 0, 0, "t_crypto_context", ""},
        {"fps 0", [](auto& r) { r.VideoFps = 0; }, 0, 0, 0, "s_image_fps", "0"},
        {"size from code", [](auto& r) { r.VideoSize = 23; r.video_size_x = -1; r.video_size_y = -1; }, 0, 0, 0,
         "r_image_height", "1072"},
        {"size code out of range", [](auto& r) { r.VideoSize = 24; r.video_size_x = -1; }, 0, 0, 0, "s_image_width",
         "-1"},
        // Texts from the server or a recording cannot add items.
        {"question mark", [](auto& r) { r.MCastSend = std::string("1.2.3.4?enable_tunnel=1"); }, 0, 0, 0,
         "t_dest_addr", "1.2.3.4 enable_tunnel=1"},
        {"control bytes", [](auto& r) { r.tunnel_pin = std::string("a\nb\x01=c"); }, 0, 0, 0, "t_crypto_key",
         "a b =c"},
    };
    for (const Row& row : rows) {
        // A new copy per row, so that one row's change does not carry over into the next.
        auto reply = WorkedExample();
        row.change(reply);
        const std::string text = MediaText(reply, row.low, row.high, row.mode);
        const auto items = Items(text);
        if (row.value == nullptr) {
            EXPECT_EQ(items.count(row.key), 0U) << row.what;
        } else {
            ASSERT_EQ(items.count(row.key), 1U) << row.what;
            EXPECT_EQ(items.at(row.key), row.value) << row.what;
        }
        // Checked in all rows, but aimed at the one whose address contains enable_tunnel=1. Its
        // question mark must turn into a blank, or the address would introduce an item of its own.
        EXPECT_EQ(items.at("enable_tunnel"), "0") << row.what;
    }
}

// ---- Participant text -------------------------------------------------------------------------

orv::Participant Person(int id, const std::string& name, int activeChannel, const std::string& watermark = "")
{
    // The channel is set to id + 100 so that it differs from activeChannel; the numbers in the
    // expected texts come from activeChannel.
    orv::Participant p;
    p.id = id;
    p.name = name;
    p.channel = id + 100;
    p.activeChannel = activeChannel;
    p.watermark = watermark;
    return p;
}

TEST(ParticipantText, NamesWatermarksOwnerAndConferenceWatermark)
{
    struct Row {
        const char* what;
        std::vector<orv::Participant> people;
        // Tried first as the owner of the screen share; -1 means none, and then the delegate is
        // used. An id that matches nobody, such as 9, drops the owner item.
        int screenSharer;
        int delegate;
        std::string conferenceWatermark;
        std::string text;
    };
    // Items appear by ascending channel, and people on channel 0 or below are left out, though
    // they can still be named as owner. Whether a name is empty is decided before blanking: an
    // empty one drops the person along with the watermark, while two control bytes survive as two
    // blanks. Unlike in the media text, an equals sign is blanked here too.
    const Row rows[] = {
        {"empty model", {}, -1, -1, "", ""},
        {"one with watermark", {Person(1, "Ann", 3, "W1")}, -1, -1, "",
         "participant_3_name=Ann?participant_3_watermark=W1"},
        {"sorted by channel", {Person(1, "B", 2), Person(2, "A", 1)}, -1, -1, "",
         "participant_1_name=A?participant_2_name=B"},
        {"off channel", {Person(1, "Zed", 0), Person(2, "Neg", -3)}, -1, -1, "", ""},
        {"separators blanked", {Person(1, "a=b?c\t", 4)}, -1, -1, "", "participant_4_name=a b c "},
        {"empty name skipped with its watermark", {Person(1, "", 4, "W"), Person(2, "\x01\x02", 5)}, -1, -1, "",
         "participant_5_name=  "},
        {"owner off channel and conference watermark", {Person(1, "Bob", 0)}, 1, -1, "Confidential",
         "screenshare_owner_name=Bob?conference_watermark=Confidential"},
        {"owner through the delegation", {Person(1, "Ann", 2), Person(2, "Bob", 0)}, -1, 2, "",
         "participant_2_name=Ann?screenshare_owner_name=Bob"},
        {"unknown owner", {Person(1, "Ann", 2)}, 9, -1, "a?b", "participant_2_name=Ann?conference_watermark=a b"},
    };
    for (const Row& row : rows) {
        TCoreEngine engine;
        for (const auto& p : row.people) {
            ASSERT_TRUE(engine.FConference.connect(p));
            // People off channel are connected but not activated, which is how the owner rows get
            // someone without a channel.
            if (p.activeChannel > 0) {
                ASSERT_TRUE(engine.FConference.activate(p.id, p.activeChannel));
            }
        }
        engine.FScreenSharerId = row.screenSharer;
        engine.FConference.delegateScreenShare = row.delegate;
        engine.FConferenceWatermark = row.conferenceWatermark;
        EXPECT_EQ(engine.participantConfigString(), row.text) << row.what;
    }
}

}  // namespace
