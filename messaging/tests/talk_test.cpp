// The boundary between the engine and its transport, seen from an owner:
// a transport built on ITalk, its event record and the packet records.
#include "talk.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A transport that acknowledges every send at once through its events.
class LoopbackTalk : public ITalk {
public:
    // The flag belongs to the caller and must outlive the transport, because the destructor writes
    // through this pointer.
    explicit LoopbackTalk(bool* destroyed) : destroyed_(destroyed) {}
    ~LoopbackTalk() override { *destroyed_ = true; }

    int CommSend(const TwspChanIPinfo& server, const TwspTXPacket& packet) override
    {
        // An owner may leave an event unbound, so each is tested before the call. The
        // acknowledgement is raised before the echo, and both happen inside CommSend, before it
        // returns.
        if (events.OnHND)
            events.OnHND(this, nullptr, 0, wspCommHandACK);
        if (events.OnMSG) {
            TwspRXPacket echo;
            echo.Payload = packet.Payload;
            // The mask keeps the low 27 bits, so flags of 0x7FFFFFFF come back as 0x07FFFFFF and
            // the owner can tell the echo from the packet it sent.
            echo.Flags = packet.Flags & 0x07FFFFFF;
            echo.PeerAddress = server.Address;
            echo.PeerPort = server.Port;
            events.OnMSG(echo);
        }
        return kSendOk;
    }
    void CommDisconnect() override {}
    void SetMode(unsigned int) override {}
    void SetWebPort(unsigned int) override {}
    void SetOneByte(unsigned char) override {}
    void SetKeepAlive() override {}
    void SetProxyAddr(const std::string&) override {}
    void SetProxyPort(unsigned int) override {}
    void SetProxyUser(const std::string&) override {}
    void SetProxyPwd(const std::string&) override {}
    const char* ImplementationName() const override { return "loopback"; }

private:
    bool* destroyed_;
};

} // namespace

TEST(Talk, RecordsStartAsTheOwnerExpects)
{
    // A const object without an initialiser compiles only if the type gives its members their
    // defaults, so these lines also hold the records to that.
    const TwspRXPacket rx;
    EXPECT_EQ(rx.ChannelId, -1);
    EXPECT_EQ(rx.Type, 0);
    EXPECT_FALSE(rx.UseTLS);
    const TwspTXPacket tx;
    EXPECT_EQ(tx.Type, 0);
    EXPECT_EQ(tx.Flags, 0);
    EXPECT_EQ(static_cast<int>(wspConnectERR), 5);
    EXPECT_EQ(static_cast<std::int32_t>(TalkImpl::Asio), 0);
    EXPECT_EQ(static_cast<std::int32_t>(static_cast<TalkImpl>(7)), 7) << "other selectors are carried through";
}

TEST(Talk, OwnerBindsEventsAndDeletesThroughTheInterface)
{
    bool destroyed = false;
    // The flag is declared before the transport, so it still exists if the transport is destroyed
    // at the end of the test.
    std::unique_ptr<ITalk> talk = std::make_unique<LoopbackTalk>(&destroyed);

    // Unbound events are dropped.
    EXPECT_EQ(talk->CommSend({"127.0.0.1", 5000}, {30000, "unseen", 0, 0}), ITalk::kSendOk);

    std::vector<TwspCommHand> outcomes;
    std::vector<TwspRXPacket> received;
    void* sender = nullptr;
    talk->events.OnHND = [&](void* from, TwspChan*, int, TwspCommHand outcome) {
        sender = from;
        outcomes.push_back(outcome);
    };
    talk->events.OnMSG = [&](TwspRXPacket packet) { received.push_back(std::move(packet)); };

    // The payload holds zero bytes, so its length of 4 is given explicitly; the bare literal would
    // be cut after two bytes.
    EXPECT_EQ(talk->CommSend({"127.0.0.1", 5000}, {30000, std::string("\x02\x01\x00\x00", 4), 0, 0x7FFFFFFF}),
              ITalk::kSendOk);
    EXPECT_EQ(sender, talk.get());
    // Two sends were made, but the first went out before the handlers were bound, so exactly one
    // acknowledgement and one echo are expected.
    ASSERT_EQ(outcomes.size(), 1U);
    EXPECT_EQ(outcomes[0], wspCommHandACK);
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0].Payload, std::string("\x02\x01\x00\x00", 4));
    EXPECT_EQ(received[0].Flags, 0x07FFFFFF);
    EXPECT_EQ(received[0].PeerPort, 5000);
    EXPECT_STREQ(talk->ImplementationName(), "loopback");

    // The owner holds an ITalk pointer, so the flag is set only if the interface's destructor is
    // virtual.
    talk.reset();
    EXPECT_TRUE(destroyed);
}
