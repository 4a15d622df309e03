// The engine object's DataCast starts and stops: the error text of a failed
// start, a transfer between two endpoints through the session's socket
// stacks with the ports crossed, and stops that come from the host's own
// callbacks.
#include "JVEndPoint.h"

#include "DataCastTestSupport.h"
#include "ORV_Configuration.h"
#include "TunnelTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <random>

using namespace orv::test;

namespace {

class TestEndPoint : public CORV_JVEndPoint {
public:
    ~TestEndPoint() override
    {
        StopDataCastReceiver();
        DeInit();
    }
    void Set(const std::string& properties) { EXPECT_EQ(SetProperties(properties.c_str()), 0) << properties; }
    std::vector<std::string> Errors()
    {
        std::vector<std::string> out;
        for (std::string e; Messages().GetErrorMessage(e);)
            out.push_back(e);
        return out;
    }
};

// What the host's records were given; the records hold plain functions.
struct HostLog {
    std::mutex lock;
    std::vector<std::string> lines;
    std::function<void(const std::string&)> hook;
};
HostLog g_host;

void Note(const char* what, const char* a, const char* b)
{
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard guard(g_host.lock);
        g_host.lines.push_back(std::string(what) + " " + a + " " + b);
        hook = g_host.hook;
    }
    if (hook)
        hook(what);
}
bool HostSaw(const std::string& prefix, int ms)
{
    return WaitFor(
        [&] {
            std::lock_guard guard(g_host.lock);
            for (auto& l : g_host.lines)
                if (l.rfind(prefix, 0) == 0)
                    return true;
            return false;
        },
        ms);
}
std::string HostLine(const std::string& prefix)
{
    std::lock_guard guard(g_host.lock);
    for (auto& l : g_host.lines)
        if (l.rfind(prefix, 0) == 0)
            return l;
    return {};
}

struct Records {
    IORV_DataCastEvents2 sender;
    IORV_DataCastEvents2 receiver;
    Records()
    {
        {
            std::lock_guard guard(g_host.lock);
            g_host.lines.clear();
            g_host.hook = nullptr;
        }
        sender.OnProgress = [](const char* a, const char* b) { Note("s-progress", a, b); };
        sender.OnEnd = [](const char* a, const char* b) { Note("s-end", a, b); };
        sender.OnClientEnd = [](const char* a, const char* b) { Note("s-client", a, b); };
        receiver.OnStart = [](const char* a, const char* b) { Note("r-start", a, b); };
        receiver.OnProgress = [](const char* a, const char* b) { Note("r-progress", a, b); };
        receiver.OnEnd = [](const char* a, const char* b) { Note("r-end", a, b); };
    }
    ~Records()
    {
        std::lock_guard guard(g_host.lock);
        g_host.hook = nullptr;
    }
};

std::string Bytes(size_t n)
{
    std::mt19937 random(9);
    std::string s(n, '\0');
    for (auto& c : s)
        c = char(random());
    return s;
}

} // namespace

TEST(JVEndPointDataCast, SenderWithAFileThatCannotBeOpened)
{
    TestEndPoint e;
    e.Set("dc_file_path=/nonexistent/x.bin?dc_dst_addr=127.0.0.1");
    EXPECT_FALSE(e.StartDataCastSender());
    const auto errors = e.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("[500] Exception : \nFileSender\nThis file couldn't be opened or doesn't exist.\n", 0),
              0u)
        << errors[0];
    e.StopDataCastSender();
}

TEST(JVEndPointDataCast, TransferBetweenTwoEndpointsWithCrossedPorts)
{
    TempDir dir;
    const std::string bytes = Bytes(30000);
    std::ofstream(dir.file("slides.pdf"), std::ios::binary) << bytes;
    std::filesystem::create_directory(dir.file("in"));
    auto stacks = std::make_shared<Stacks>();
    Records records;
    TestEndPoint sender, receiver;
    sender.Configuration().SetSocketStackFactory(stacks);
    receiver.Configuration().SetSocketStackFactory(stacks);
    sender.SetIDataCastSenderEvents(&records.sender);
    receiver.SetIDataCastReceiverEvents(&records.receiver);
    // The sender sends to its dc_snd_port and hears on its dc_rcv_port; the
    // receiver the other way round.
    receiver.Set("dc_file_path=" + dir.file("in") + "?dc_rcv_port=6100?dc_snd_port=6101?dc_user_id=8");
    sender.Set("dc_file_path=" + dir.file("slides.pdf") +
               "?dc_dst_addr=127.0.0.1?dc_snd_port=6100?dc_rcv_port=6101?dc_user_id=3?dc_bitrate=20000");
    ASSERT_TRUE(receiver.StartDataCastReceiver());
    ASSERT_TRUE(sender.StartDataCastSender());
    ASSERT_TRUE(HostSaw("r-end", 10000));
    ASSERT_TRUE(HostSaw("s-client", 5000));
    ASSERT_TRUE(HostSaw("s-end", 5000));
    const std::string end = HostLine("r-end");
    const std::string id = end.substr(6, end.find(' ', 6) - 6);
    EXPECT_EQ(end, "r-end " + id + " slides.pdf");
    EXPECT_EQ(ReadFile(dir.file("in/" + id)), bytes);
    EXPECT_EQ(HostLine("s-client"), "s-client " + id + " 8");
    EXPECT_EQ(HostLine("r-start"), "r-start " + id + " OnStart Event");
    EXPECT_TRUE(sender.Errors().empty());
    EXPECT_TRUE(receiver.Errors().empty());
}

TEST(JVEndPointDataCast, StopsFromTheHostsOwnCallbacks)
{
    TempDir dir;
    std::ofstream(dir.file("a.bin"), std::ios::binary) << Bytes(5000);
    std::filesystem::create_directory(dir.file("in"));
    auto stacks = std::make_shared<Stacks>();
    Records records;
    TestEndPoint sender, receiver;
    sender.Configuration().SetSocketStackFactory(stacks);
    receiver.Configuration().SetSocketStackFactory(stacks);
    sender.SetIDataCastSenderEvents(&records.sender);
    receiver.SetIDataCastReceiverEvents(&records.receiver);
    receiver.Set("dc_file_path=" + dir.file("in") + "?dc_rcv_port=6200?dc_snd_port=6201");
    sender.Set("dc_file_path=" + dir.file("a.bin") + "?dc_snd_port=6200?dc_rcv_port=6201?dc_bitrate=50000");
    std::atomic<int> stops{0};
    {
        std::lock_guard guard(g_host.lock);
        g_host.hook = [&](const std::string& what) {
            // The host stops each feature from inside its callbacks.
            if (what == "r-end") {
                receiver.StopDataCastReceiver();
                ++stops;
            } else if (what == "s-end") {
                sender.StopDataCastSender();
                ++stops;
            }
        };
    }
    ASSERT_TRUE(receiver.StartDataCastReceiver());
    ASSERT_TRUE(sender.StartDataCastSender());
    ASSERT_TRUE(WaitFor([&] { return stops == 2; }, 10000));
    // The next commands from the host's thread delete what was retired, and
    // both features start again.
    ASSERT_TRUE(receiver.StartDataCastReceiver());
    ASSERT_TRUE(sender.StartDataCastSender());
    ASSERT_TRUE(WaitFor([&] { return stops == 4; }, 10000));
}
