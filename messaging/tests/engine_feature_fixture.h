// An engine wired to a recording sink and a fake transport, for the tests of
// the conference features: received frames go through the dispatcher, sent
// ones are read back from the transport, and every feature event is kept as
// one short text ("name arg arg ...") in the order raised.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine_test_support.h"

// Lets a feature test drive one engine by direct calls and compare the results as plain strings.
// `SetUp` connects the sink and an accepting transport, so it must run before the other helpers
// are used. From there a test feeds frames in with `receive` or calls the engine through `sentBy`,
// then reads the sink's events and logs or the transport's frames. The conference model is reached
// under the engine's own lock, both to seed participants and to read it back.
class EventLog : public RecordingSink {
public:
    std::vector<std::string> events;

    // Bools are written as 1 or 0: `add("mic!", 5, 1, true)` stores "mic! 5 1 1". An empty string
    // argument still gets its separator, so "chat 3 " ends in a space.
    template <class... Args>
    void add(const char* name, const Args&... args)
    {
        std::ostringstream text;
        text << name;
        ((text << ' ' << args), ...);
        events.push_back(text.str());
    }

    void OnChatMessage(int src, const std::string& text) override { add("chat", src, text); }
    void OnVideoLearningJpeg(int op, const std::string& file, int page, int quiz, int ansType, int ansTotal,
                             int ansCorrect) override
    {
        add("lesson", op, file, page, quiz, ansType, ansTotal, ansCorrect);
    }
    void OnSyncJpeg(int op, const std::string& file, int page) override { add("sync", op, file, page); }
    void OnJpegDocument(int source, bool firstOpen, const std::string& file) override
    {
        add("document", source, firstOpen, file);
    }
    // A name ending in "?" marks a request to read, one ending in "!" a request to write.
    void OnRemoteAudioLevelReadRequest(int id) override { add("levels?", id); }
    void OnRemoteMicStatusReadRequest(int id) override { add("mic?", id); }
    void OnRemoteAudioAnswer(int kind, int src, int spk, int mic, bool on) override
    {
        add("answer", kind, src, spk, mic, on);
    }
    void OnRemoteAudioLevelWriteRequest(int id, int spk, int mic) override { add("levels!", id, spk, mic); }
    void OnRemoteMicStatusWriteRequest(int id, int enable, bool onChannel) override
    {
        add("mic!", id, enable, onChannel);
    }
    void OnGatewayIncomingCall(const std::string& remote, int gid) override { add("incoming", remote, gid); }
    void OnGatewayCallAnswer(int id, int mode, const std::string& remote) override
    {
        add("call", id, mode, remote);
    }
    void OnGatewayLinkStatus(int id, int status) override { add("link", id, status); }
    void OnGatewayTemplates(std::vector<orv::GatewayTemplate> templates, int total) override
    {
        // Each entry starts with a space and `add` writes one too, so the first is cut off. An
        // empty list has to use offset 0, because `substr(1)` on an empty string throws.
        std::ostringstream list;
        for (const auto& t : templates)
            list << ' ' << t.type << '/' << t.baud << '/' << t.name << '/' << t.prefix;
        add("templates", total, list.str().substr(templates.empty() ? 0 : 1));
    }
    void OnSnapshotRequest(int id) override { add("snapshot?", id); }
    // Keeps the size of the piece, not its bytes.
    void OnSnapshotPiece(const std::string& bytes, int last) override { add("piece", bytes.size(), last); }
};

struct FeatureFixture : ::testing::Test {
    TCoreEngine engine;
    EventLog sink;
    // Not owned: the engine holds the transport, and `attachTalk` moves this pointer on to the new
    // one.
    FakeTalk* talk = nullptr;

    void SetUp() override
    {
        engine.FEvents = &sink;
        engine.FUserId = 1;
        engine.SetLogLevel(1);
        attachTalk(0);
        engine.FAppType = tvAppClient;
    }
    // A transport that takes every packet (0) or refuses each one.
    void attachTalk(int result)
    {
        auto t = std::make_unique<FakeTalk>(result);
        // Taken before the move, which leaves `t` null.
        talk = t.get();
        engine.FTalk = std::move(t);
    }
    void receive(int type, const std::string& body) { engine.ManageSessPlayerMessage(Frame(type, body)); }
    std::vector<std::string> sent() const { return SentFrames(*talk); }
    // What `send` hands to the transport, and nothing before it.
    std::vector<std::string> sentBy(const std::function<void(TCoreEngine&)>& send)
    {
        talk->sent.clear();
        // Cleared as well, so that `logsAt` afterwards covers this send alone; `sink.events` is
        // kept.
        sink.logs.clear();
        send(engine);
        return sent();
    }
    // The texts logged at `level`, in order.
    std::vector<std::string> logsAt(int level) const
    {
        std::vector<std::string> out;
        for (const auto& line : sink.logs)
            if (line.level == level)
                out.push_back(line.text);
        return out;
    }
    orv::Conference model() const
    {
        // The copy is complete before the guard lets go, so later changes in the engine don't show
        // in it.
        std::lock_guard lock(engine.FConferenceLock);
        return engine.FConference;
    }
    void addParticipant(int id, int channel, const std::string& name, int role = 1, int activeChannel = 0)
    {
        orv::Participant p;
        p.id = id;
        p.channel = channel;
        p.name = name;
        p.role = role;
        std::lock_guard lock(engine.FConferenceLock);
        // A failed assertion leaves this helper, not the calling test.
        ASSERT_TRUE(engine.FConference.connect(p));
        if (activeChannel > 0) {
            ASSERT_TRUE(engine.FConference.activate(id, activeChannel));
        }
    }
};
