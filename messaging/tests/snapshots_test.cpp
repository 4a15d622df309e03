// Snapshots: the request, the image cut into Base64 pieces that fit a frame,
// and each received piece decoded for the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TMessageM2M_SNAPSHOT_REPLY.h"
#include "crypto.h"
#include "engine_feature_fixture.h"

namespace {

using SnapshotFixture = FeatureFixture;

// A byte pattern that runs through every byte value.
std::string image(std::size_t size)
{
    std::string bytes(size, '\0');
    // 7 shares no factor with 256, so each full run of 256 bytes holds every value once. The i /
    // 256 term shifts the next run by one: byte 0 is 0 and byte 256 is 1, so swapped or repeated
    // blocks show.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return bytes;
}

TEST_F(SnapshotFixture, RequestNamesTheParticipant)
{
    engine.SendSnapShotReqMessage(5);
    // The number before the colon is the frame type; the body then starts with the sender, 1, and
    // the participant asked, 5.
    EXPECT_EQ(sent(), std::vector<std::string>{"123:1$5$IVCversion=22082025"});
    EXPECT_TRUE(sink.logged("Sent => TMessageM2M_SNAPSHOT_REQ: ", 1));
}

TEST_F(SnapshotFixture, ImageGoesInPiecesThatFitAFrame)
{
    struct Row {
        std::size_t size;
        std::vector<std::size_t> pieces;
    };
    // A full piece is 40960 bytes, so 100000 gives two full pieces and 100000 - 81920 = 18080. An
    // exact fit adds no empty piece at the end, and an empty image sends nothing at all.
    const Row rows[] = {
        {0, {}},
        {1, {1}},
        {40960, {40960}},
        {40961, {40960, 1}},
        {100000, {40960, 40960, 18080}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        // The transport and the sink live through the whole test, so both records are emptied to
        // count each row from zero.
        talk->sent.clear();
        sink.logs.clear();
        const std::string bytes = image(row.size);
        engine.SendSnapshotReplyMessage(bytes, 9);
        ASSERT_EQ(talk->sent.size(), row.pieces.size());
        std::string joined;
        for (std::size_t i = 0; i < row.pieces.size(); ++i) {
            const TM2MBaseMessage frame(talk->sent[i].Payload);
            EXPECT_EQ(frame.Type(), 124);
            const TMessageM2M_SNAPSHOT_REPLY reply(frame.Payload());
            EXPECT_EQ(reply.SrcId(), 1);
            EXPECT_EQ(reply.DstId(), 9);
            EXPECT_EQ(reply.Last(), i + 1 == row.pieces.size() ? 1 : 0);
            // Each piece is Base64 of its own. 40960 leaves a remainder of 1 when divided by 3, so
            // a full piece ends in padding and the texts must be decoded one by one before
            // joining.
            const std::string piece = B64Decode(reply.Img());
            EXPECT_EQ(piece.size(), row.pieces[i]);
            joined += piece;
        }
        EXPECT_EQ(joined, bytes);
        const auto traces = logsAt(1);
        EXPECT_EQ(std::count(traces.begin(), traces.end(), "Sent => TMessageM2M_SNAPSHOT_REPLY: "),
                  static_cast<long>(row.pieces.size()));
        EXPECT_TRUE(logsAt(5).empty());  // no piece refused for its size
    }
}

TEST_F(SnapshotFixture, FullPieceOfPaddedBase64FitsAFrame)
{
    // 40,960 is not a multiple of 3: the Base64 text ends in "=", which the
    // named field escapes to a longer token.
    TMessageM2M_SNAPSHOT_REPLY reply;
    // Ids of 10 and 11 characters, sign included, make the fixed part of the body long, so the
    // size check below covers more than the small ids used elsewhere.
    reply.SrcId = 2147483647;
    reply.DstId = -2147483647;
    reply.Last = 0;
    reply.Img = B64Encode(std::string(TCoreEngine::kSnapshotPieceSize, '\xff'));
    const std::string body = reply.Encode();
    EXPECT_LE(body.size(), TM2MBaseMessage::kMaxPayload);
    EXPECT_EQ(engine.SendBaseMessage(body, TMessageM2M_SNAPSHOT_REPLY::type_id), 0);
    EXPECT_EQ(talk->sent.size(), 1U);
}

TEST_F(SnapshotFixture, RefusedPieceDoesNotStopTheOthers)
{
    attachTalk(-1);
    // This image makes three pieces. Each is still tried after the one before it was refused, and
    // none leaves a trace of having been sent.
    engine.SendSnapshotReplyMessage(image(100000), 9);
    EXPECT_FALSE(sink.loggedPrefix("Sent => ", 1));
    EXPECT_EQ(logsAt(5).size(), 3U);  // one refusal per piece
}

TEST_F(SnapshotFixture, ReceivedRequestAndPiecesReachTheHost)
{
    receive(123, "5$1$IVCversion=x");
    TMessageM2M_SNAPSHOT_REPLY reply;
    reply.SrcId = 5;
    reply.DstId = 1;
    reply.Last = 0;
    reply.Img = B64Encode(image(300));
    receive(124, reply.Encode());
    receive(124, "5$1$Img=?Last=1");
    receive(124, "5$1$Last=7");
    // The host gets the decoded size, 300 bytes and not the 400 Base64 characters. An empty or
    // absent image arrives as 0 bytes, and the Last value is passed on as it came, even 7.
    EXPECT_EQ(sink.events, (std::vector<std::string>{"snapshot? 5", "piece 300 0", "piece 0 1", "piece 0 7"}));
    EXPECT_TRUE(sink.logged("Received message TMessageM2M_SNAPSHOT_REPLY processed properly", 1));
    EXPECT_TRUE(sink.logged("Received message TMessageM2M_SNAPSHOT_REQ processed properly", 1));
}

TEST_F(SnapshotFixture, WithoutASinkHandlersStillSucceed)
{
    engine.FEvents = nullptr;
    // Success means that the message was handled, not that a host saw it; the handler must
    // therefore cope with a null FEvents.
    EXPECT_TRUE(engine.ReceivedSnapshotReply(TMessageM2M_SNAPSHOT_REPLY("5$1$Img=AAAA?Last=1")));
    EXPECT_TRUE(sink.events.empty());
}

}  // namespace
