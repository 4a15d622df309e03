// DataCast: the packet and answer formats, the receiver's rules for what it
// keeps, the sender's passes and pacing, and whole transfers both ways
// against the Python peer (datacast_peer.py) with seeded loss and
// reordering, judged by SHA-256.
#include "DataCastPacket.h"
#include "FileReceiver.h"
#include "FileSender.h"
#include "DataCastTestSupport.h"
#include "TunnelTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>

using namespace orv::datacast;
using orv::test::Child;
using orv::test::TempDir;
using orv::test::Stacks;

namespace {

std::string Sha256(const std::string& bytes)
{
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string text;
    // Each byte gives its high four bits and then its low four as lowercase digits, so 0xB6
    // becomes "b6". The Python peer's sha256 text is compared with this string directly, so the
    // case matters.
    for (unsigned i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

// The same size and seed give the same bytes on each run, so a failing transfer can be repeated
// with its content.
std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes)
        c = char(random());
    return bytes;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    // The temporary stream is closed at the end of the statement, so the bytes have been handed to
    // the file before a sender opens it.
    std::ofstream(path, std::ios::binary) << bytes;
}

// The zeroed address asks for port 0, which makes the kernel choose a free port; getsockname then
// reads the choice back. The socket is closed before returning so that a sender, receiver or peer
// can bind the number itself.
unsigned short FreeUdpPort()
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    close(s);
    return ntohs(a.sin_port);
}

// What a worker reported, in order.
class Recorder : public IORV_DataCastEvents {
public:
    struct Event {
        std::string kind, first, second;
    };

    void OnProgress(const char* a, const char* b) override { add("progress", a, b); }
    void OnEnd(const char* a, const char* b) override { add("end", a, b); }
    void OnClientEnd(const char* a, const char* b) override { add("client", a, b); }
    void OnStart(const char* a, const char* b) override { add("start", a, b); }

    // Returns a copy taken under the lock, so a test can walk the events while a worker thread is
    // still adding more.
    std::vector<Event> Events()
    {
        std::lock_guard guard(m_lock);
        return m_events;
    }
    std::vector<Event> Of(const std::string& kind)
    {
        std::vector<Event> out;
        for (auto& e : Events())
            if (e.kind == kind)
                out.push_back(e);
        return out;
    }
    // Looks through everything recorded so far, so an event that came before the call counts and
    // the wait ends at once. It returns false when the time runs out without one.
    bool WaitFor(const std::string& kind, int ms)
    {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::milliseconds(ms), [&] {
            return std::any_of(m_events.begin(), m_events.end(), [&](auto& e) { return e.kind == kind; });
        });
    }
    // Runs on the thread that reports the event. Set it before the worker starts, since add reads
    // it without the lock.
    std::function<void(const std::string&)> hook;

private:
    void add(const char* kind, const char* a, const char* b)
    {
        {
            std::lock_guard guard(m_lock);
            m_events.push_back({kind, a, b});
        }
        // The event is stored and the waiters woken before the hook runs. A test returning from
        // WaitFor may thus be ahead of the hook and must wait separately for what the hook does.
        // The lock is already free here, so the hook may read the events too.
        m_changed.notify_all();
        if (hook)
            hook(kind);
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

// Puts the header fields in front of the payload without checking that they agree, which lets the
// receiver tests build forged datagrams as easily as proper ones.
std::string Packet(int32_t index, int32_t count, int32_t size, int64_t transfer, const std::string& payload)
{
    ORV_DataCastHeader header;
    header.blockIndex = index;
    header.blockCount = count;
    header.blockSize = size;
    header.transferId = transfer;
    const uint8_t loopback[4] = {127, 0, 0, 1};
    std::memcpy(header.senderAddress, loopback, 4);
    std::string bytes(ORV_DataCastHeader::kSize, '\0');
    header.Write(reinterpret_cast<unsigned char*>(bytes.data()));
    return bytes + payload;
}

// Hands the datagram straight to the receiver with a time the test chooses, in milliseconds. No
// socket or worker thread takes part, so idle limits can be crossed without sleeping.
void Feed(CORV_FileReceiver& receiver, const std::string& datagram, long long now)
{
    receiver.HandleDatagram(reinterpret_cast<const unsigned char*>(datagram.data()), datagram.size(), now);
}

// Kind 1 reports the run first..last as missing and kind 2 reports completion. The run may wrap:
// first 8 and last 1 of 10 blocks means 8, 9, 0 and 1.
std::string Answer(uint8_t kind, int64_t transfer, int64_t receiver, int32_t first, int32_t last)
{
    ORV_DataCastAnswer answer{kind, transfer, receiver, first, last};
    std::string bytes(ORV_DataCastAnswer::kSize, '\0');
    answer.Write(reinterpret_cast<unsigned char*>(bytes.data()));
    return bytes;
}

// Lists the block indices in the order they were sent to one port. Datagrams for other ports, or
// too malformed for the header to be read, are left out.
std::vector<int32_t> Indices(const std::vector<std::pair<unsigned short, std::string>>& sent, unsigned short port)
{
    std::vector<int32_t> out;
    for (auto& [p, d] : sent) {
        ORV_DataCastHeader h;
        if (p == port && h.Read(reinterpret_cast<const unsigned char*>(d.data()), d.size()))
            out.push_back(h.blockIndex);
    }
    return out;
}

} // namespace

// ----------------------------------------------------------------- format

TEST(DataCastFormat, BlocksOfAFile)
{
    // The count is the number of data blocks, rounded up, plus one block for the name. With
    // 950-byte blocks, 1901 bytes need three data blocks, so the count is 4 and the third block
    // holds 1901 - 1900 = 1 byte.
    struct Case {
        int64_t size;
        int64_t count;
        int64_t lastDataBytes;
    } cases[] = {
        {0, 1, 0},       // the name block alone
        {1, 2, 1},       //
        {1900, 3, 950},  // two full blocks
        {1901, 4, 1},    // a third with the one byte left
        {9500, 11, 950}, //
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(BlockCount(c.size, kDefaultBlockSize), c.count);
        // The last data block sits just before the name block, at count - 2. For the empty file
        // that index is -1, and BlockBytes has to answer 0 for it as well.
        EXPECT_EQ(BlockBytes(c.size, kDefaultBlockSize, c.count, c.count - 2), c.lastDataBytes);
        EXPECT_EQ(BlockBytes(c.size, kDefaultBlockSize, c.count, c.count - 1), 0) << "the name block";
    }
    // This size needs INT32_MAX data blocks, and the name block takes the count one past what the
    // header's 32-bit field can hold. BlockCount answers 0 for that.
    EXPECT_EQ(BlockCount(int64_t{INT32_MAX} * kDefaultBlockSize, kDefaultBlockSize), 0) << "no header can say it";
    // Offsets past 4 GiB stay exact.
    EXPECT_EQ(BlockOffset(70000, kMaxBlockSize), int64_t{70000} * 65504);
    // The first argument fills the upper 32 bits and only the low 32 bits of the second are kept:
    // 0x123456789 loses its leading 1 and leaves 0x23456789.
    EXPECT_EQ(MakeTransferId(7, 0x1'2345'6789LL), int64_t{0x0000'0007'2345'6789});
}

TEST(DataCastFormat, HeaderAndAnswerBytes)
{
    ORV_DataCastHeader h;
    h.blockIndex = 2;
    h.blockCount = 4;
    h.blockSize = 950;
    // A negative id shows that all 64 bits are written and read back with their sign: -2 is FE
    // followed by seven FF bytes.
    h.transferId = -2;
    const uint8_t address[4] = {10, 1, 2, 3};
    std::memcpy(h.senderAddress, address, 4);
    unsigned char bytes[32];
    h.Write(bytes);
    // Integers are little-endian, so 950 = 0x03B6 appears as B6 03. The three 32-bit fields end at
    // byte 12, four zero bytes follow, the id starts at byte 16 and the address at byte 24, and
    // four more zero bytes fill the header up to 32.
    const unsigned char expected[32] = {2, 0, 0, 0, 4, 0, 0, 0, 0xB6, 3, 0, 0, 0, 0, 0, 0,
                                        0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 10, 1, 2, 3, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(bytes, expected, 32));
    ORV_DataCastHeader back;
    EXPECT_FALSE(back.Read(bytes, 31));
    ASSERT_TRUE(back.Read(bytes, 32));
    EXPECT_EQ(back.transferId, -2);
    EXPECT_EQ(back.SenderAddressText(), "10.1.2.3");

    // Each byte of the transfer id differs, so the order shows: the lowest, 8, is at offset 8 and
    // the highest, 1, at offset 15. The receiver's id starts at 16, the first block at 24 and the
    // last at 28.
    ORV_DataCastAnswer a{ORV_DataCastAnswer::kComplete, 0x0102030405060708, 42, 8, 1};
    unsigned char ab[32];
    a.Write(ab);
    EXPECT_EQ(ab[0], 2);
    EXPECT_EQ(ab[8], 8);
    EXPECT_EQ(ab[15], 1);
    EXPECT_EQ(ab[16], 42);
    EXPECT_EQ(ab[24], 8);
    EXPECT_EQ(ab[28], 1);
}

TEST(DataCastFormat, PathsAndReportedNames)
{
    struct Case {
        const char* path;
        const char* file;
        const char* directory;
    } paths[] = {
        {"/a/b/c.txt", "c.txt", "/a/b/"},
        {"c.txt", "NoFileName", "NoFilePath"},
        {"/a/b/", "", "/a/b/"},
    };
    for (const Case& c : paths) {
        EXPECT_EQ(ExtractFilename(c.path), c.file) << c.path;
        EXPECT_EQ(ExtractDirectory(c.path), c.directory) << c.path;
    }
    // What a peer carries never reaches the host as a path.
    const std::pair<const char*, const char*> names[] = {
        {"report.pdf", "report.pdf"}, {"../../etc/passwd", "passwd"}, {"/abs/x", "x"},
        {"..", "NoFileName"},         {".", "NoFileName"},            {"", "NoFileName"},
        {"dir/", "NoFileName"},       {"a/..", "NoFileName"},
    };
    for (auto [carried, shown] : names)
        EXPECT_EQ(ReportedName(carried), shown) << carried;
}

// ------------------------------------------------------- missing blocks

TEST(DataCastMissing, ReceiverAsksForTheRunAfterTheLastBlock)
{
    // The search starts at `from`, skips blocks already received and stops short of `to`. With 0
    // and 3 received of 6, going from 0 to 3 gives 1..2. If nothing is missing on the way, the
    // answer is `to` alone, even when that block has arrived, as in the second case.
    struct Case {
        const char* what;
        int64_t count;
        std::vector<int64_t> received;
        int64_t from, to, first, last;
    } cases[] = {
        {"0 then 3 of 6", 6, {0, 3}, 0, 3, 1, 2},
        {"9 then 0 of 10: block 0 alone", 10, {9, 0}, 9, 0, 0, 0},
        {"same block", 6, {2}, 2, 2, 2, 2},
        {"renewal from block 0", 5, {0, 1, 3}, 0, 4, 2, 2},
        {"renewal with 0 missing", 5, {2}, 0, 4, 0, 1},
    };
    for (const Case& c : cases) {
        ORV_BlockSet set(c.count);
        for (int64_t b : c.received)
            set.Add(b);
        int32_t first = -1, last = -1;
        ASSERT_TRUE(MissingRun(set, c.from, c.to, first, last)) << c.what;
        EXPECT_EQ(first, c.first) << c.what;
        EXPECT_EQ(last, c.last) << c.what;
    }
    ORV_BlockSet set(4);
    int32_t first = 0, last = 0;
    // Both ends must lie in 0..count - 1. For four blocks, -1 and 4 are outside, and MissingRun
    // returns false without a run.
    EXPECT_FALSE(MissingRun(set, -1, 2, first, last));
    EXPECT_FALSE(MissingRun(set, 0, 4, first, last));
}

// The run the receiver asks for is the one a block-by-block walk finds, on
// random sets of every shape, wrapping or not.
TEST(DataCastMissing, RunsMatchABlockByBlockWalk)
{
    // The plain reference version, one block per step. With 10 blocks, none received, from 8 to 2,
    // it starts at 8 and extends over 9, 0 and 1, giving (8, 1); `to` itself stays out of the run.
    auto walk = [](const ORV_BlockSet& set, int64_t from, int64_t to) {
        const int64_t n = set.Count();
        if (from == to)
            return std::pair<int64_t, int64_t>(to, to);
        int64_t f = from;
        while (set.Has(f)) {
            f = (f + 1) % n;
            // Reaching `to` with nothing missing on the way ends the search. This check also keeps
            // the loop finite when every block has been received.
            if (f == to)
                return std::pair<int64_t, int64_t>(to, to);
        }
        int64_t l = f;
        while ((l + 1) % n != to && !set.Has((l + 1) % n))
            l = (l + 1) % n;
        return std::pair<int64_t, int64_t>(f, l);
    };
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        // Counts from 1 to 300 cover a single block, sets that fit one 64-block word, and sets of
        // several words whose last word is only partly used.
        const int64_t n = 1 + int64_t(random() % 300);
        ORV_BlockSet set(n);
        // 0 leaves the set empty and 100 fills it completely, because the draw below is in 0..99.
        // The two extremes therefore come up along with the mixed sets.
        const unsigned density = random() % 101; // percent received
        for (int64_t b = 0; b < n; ++b)
            if (random() % 100 < density)
                set.Add(b);
        const int64_t from = int64_t(random() % uint64_t(n)), to = int64_t(random() % uint64_t(n));
        int32_t first = -1, last = -1;
        ASSERT_TRUE(MissingRun(set, from, to, first, last));
        const auto expected = walk(set, from, to);
        ASSERT_EQ((std::pair<int64_t, int64_t>(first, last)), expected)
            << "count " << n << " from " << from << " to " << to << " density " << density;
    }
}

// A forged block count makes a transfer of 2^26 blocks with one received:
// the renewal pass's run reads the set a word (64 blocks) at a time.
TEST(DataCastMissing, AHugeForgedCountIsReadAWordAtATime)
{
    const int64_t n = kMaxBlockCount;
    ORV_BlockSet set(n);
    set.Add(5);
    int32_t first = -1, last = -1;
    ASSERT_TRUE(MissingRun(set, 0, n - 1, first, last));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 4);
    // Starts just after the only received block and goes round to it: 6 to the end, then 0 to 4,
    // stopping before 5. This makes the search cross the whole set once.
    ASSERT_TRUE(MissingRun(set, 6, 5, first, last)); // all but one block, wrapping
    EXPECT_EQ(first, 6);
    EXPECT_EQ(last, 4);
    // 2^26 blocks are 1,048,576 words of 64. The limit allows about one full crossing plus 8
    // words, where a walk testing each bit would need 64 times as many reads.
    EXPECT_LE(set.WordsRead(), uint64_t(n / 64) + 8) << "bits walked one by one";
}

TEST(DataCastMissing, SenderMarksReportedRunsOfItsTransfer)
{
    CORV_AnswerReceiver answers("127.0.0.1", 0, nullptr);
    answers.RequestStop();
    Recorder events;
    answers.AddEvents(&events);
    // Sets the transfer id and block count that the answers below are judged by: id 500 with valid
    // block indices 0..9.
    answers.Reset(500, 10);
    auto handle = [&](const std::string& a) {
        answers.HandleAnswer(reinterpret_cast<const unsigned char*>(a.data()), a.size());
    };
    handle(Answer(1, 500, 0, 8, 1));  // wraps: 8, 9, 0, 1
    handle(Answer(1, 499, 0, 4, 4));  // another transfer
    handle(Answer(1, 500, 0, 10, 0)); // first block = count: ignored
    handle(Answer(0, 500, 0, 5, 5));  // kind 0 is not an answer
    std::vector<int64_t> marked;
    // Taking a block also clears its mark, so asking from 0 each time yields the marked blocks in
    // ascending order until -1 says none is left. The wrapped run 8..1 comes out as 0, 1, 8, 9.
    for (int64_t b; (b = answers.Missing().TakeFrom(0)) >= 0;)
        marked.push_back(b);
    EXPECT_EQ(marked, (std::vector<int64_t>{0, 1, 8, 9}));

    // A receiver's completion is reported once, and only for this transfer.
    handle(Answer(2, 500, 42, 0, 0));
    handle(Answer(2, 500, 42, 0, 0));
    handle(Answer(2, 499, 43, 0, 0));
    const auto clients = events.Of("client");
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0].first, "500");
    EXPECT_EQ(clients[0].second, "42");
}

TEST(DataCastMissing, TakeFromDoesNotWrapAndKeepsItsCount)
{
    CORV_MissingBlocks m;
    m.Reset(200);
    m.MarkRun(190, 5); // 190..199, 0..5
    // The run wraps at 200: ten blocks from 190 to 199 and six from 0 to 5 make 16.
    EXPECT_EQ(m.Marked(), 16);
    EXPECT_EQ(m.TakeFrom(195), 195);
    EXPECT_EQ(m.TakeFrom(199), 199);
    // Blocks 0..5 are still marked, but a scan starting at 199 does not go round to them. The
    // caller has to begin again at 0 to find them.
    EXPECT_EQ(m.TakeFrom(199), -1) << "the scan stops at the end";
    EXPECT_EQ(m.TakeFrom(0), 0);
    // Three of the four calls took a block, 195, 199 and 0, so 16 - 3 = 13 remain. The call that
    // returned -1 leaves the count alone.
    EXPECT_EQ(m.Marked(), 13);
    m.Clear();
    EXPECT_EQ(m.TakeFrom(0), -1);
}

// ------------------------------------------------------------------ pacing

TEST(DataCastPacing, RateHoldsWithinOnePercentOnAVirtualClock)
{
    // A sender that takes no time of its own: the elapsed time is the waits
    // the pacer asks for, also when each is far below a millisecond.
    for (int kbps : {2000, 20000, 50000}) {
        CORV_DataCastPacer pacer(kbps);
        int64_t now = 1'000'000;
        pacer.Start(now);
        const int packets = 6000;
        for (int i = 0; i < packets; ++i)
            now += pacer.Sent(982, now);
        // Kilobits per second are bits per millisecond, hence the factor 1000 for microseconds. At
        // 2000 kbit/s, 47,136,000 bits take 23,568 ms, or 23,568,000 us.
        const double expected = packets * 982.0 * 8 / kbps * 1000; // us
        EXPECT_NEAR((now - 1'000'000) / expected, 1.0, 0.01) << kbps;
    }
}

TEST(DataCastPacing, LateWakeUpsAreCarriedAndLongWaitsSkipped)
{
    CORV_DataCastPacer pacer(8000); // 1 byte per microsecond
    pacer.Start(0);
    int64_t now = 0;
    // The first five packets ask for no wait. The sixth settles for the whole group: 6000 bytes at
    // one byte per microsecond are 6000 us.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(pacer.Sent(1000, now), 0);
    EXPECT_EQ(pacer.Sent(1000, now), 6000);
    now += 6500; // woke 500 us late
    for (int i = 0; i < 5; ++i)
        pacer.Sent(1000, now);
    // Waits are reckoned from Start and not from the last wake-up. Twelve packets are due at 12000
    // us and the clock stands at 6500, so 5500 us remain.
    EXPECT_EQ(pacer.Sent(1000, now), 12000 - 6500) << "the late 500 us come off the next wait";

    CORV_DataCastPacer slow(1); // 1 kbit/s: six packets would take minutes
    slow.Start(0);
    for (int i = 0; i < 5; ++i)
        slow.Sent(1000, 0);
    // At 1 kbit/s the six packets are 48,000 bits, or 48 s, far above the 5 s limit. The pacer
    // answers 0, so the sender goes on without sleeping.
    EXPECT_EQ(slow.Sent(1000, 0), 0) << "a wait of 5 s or more is not slept";
}

// --------------------------------------------------------- receiver rules

class DataCastReceiverRules : public ::testing::Test {
protected:
    DataCastReceiverRules() : receiver(&events) { receiver.SetDestinationPath(dir.path().string()); }
    // A received file is named after its transfer id in decimal. The name carried in the last
    // block appears only in the end event.
    std::string FileOf(int64_t transfer) { return orv::test::ReadFile(dir.file(std::to_string(transfer))); }
    bool HasFile(int64_t transfer) { return std::filesystem::exists(dir.file(std::to_string(transfer))); }

    // The order of these members matters: the receiver is built last and destroyed first, so the
    // recorder it reports to and the directory it writes in exist for its whole life.
    TempDir dir;
    Recorder events;
    CORV_FileReceiver receiver;
};

TEST_F(DataCastReceiverRules, ThreeBlocksInOrder)
{
    const std::string a(950, 'a'), b(950, 'b');
    Feed(receiver, Packet(0, 3, 950, 9, a), 1000);
    Feed(receiver, Packet(1, 3, 950, 9, b), 1001);
    // The last block carries the name as its payload and adds nothing to the file, which stays at
    // 1900 bytes. Its arrival fills the set of three and brings the end event.
    Feed(receiver, Packet(2, 3, 950, 9, "notes.txt"), 1002);
    EXPECT_EQ(FileOf(9), a + b);
    const auto all = events.Events();
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all.front().kind, "start");
    EXPECT_EQ(all.front().second, "OnStart Event");
    EXPECT_EQ(events.Of("start").size(), 1u);
    EXPECT_EQ(events.Of("progress").back().second, "100");
    ASSERT_EQ(events.Of("end").size(), 1u);
    EXPECT_EQ(events.Of("end")[0].first, "9");
    EXPECT_EQ(events.Of("end")[0].second, "notes.txt");
    // On completion the transfer moves from the live ones to the completed ones. The completed
    // record is what later stray packets are matched against.
    EXPECT_EQ(receiver.LiveTransfers(), 0u);
    EXPECT_EQ(receiver.CompletedTransfers(), 1u);
}

TEST_F(DataCastReceiverRules, CarriedNameIsReducedAndNeverAPath)
{
    // With a block count of 1 the only block is the name block, so one packet both starts and
    // completes an empty file.
    Feed(receiver, Packet(0, 1, 950, 5, "../../escape"), 1000);
    // The explicit length 7 keeps the embedded NUL and the "tail" behind it in the payload. Read
    // up to the NUL the name is "..", which turns into the placeholder.
    Feed(receiver, Packet(0, 1, 950, 6, std::string("..\0tail", 7)), 1000);
    const auto ends = events.Of("end");
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].second, "escape");
    EXPECT_EQ(ends[1].second, "NoFileName");
    EXPECT_TRUE(HasFile(5));
    // This is where "../../escape" would lead if it were joined to the destination directory.
    EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path().parent_path() / "escape"));
}

TEST_F(DataCastReceiverRules, ForgedPacketsCannotWriteOutsideTheFile)
{
    const std::string a(950, 'a');
    // The first packet accepted for an id fixes its block size and count, here 950 and 4. Later
    // packets have to agree with both to be written.
    Feed(receiver, Packet(0, 4, 950, 11, a), 1000);
    // Another block size, a payload longer than the block, another count: dropped.
    Feed(receiver, Packet(2, 4, 60000, 11, std::string(10, 'x')), 1001);
    Feed(receiver, Packet(1, 4, 950, 11, std::string(951, 'y')), 1002);
    Feed(receiver, Packet(1, 5, 950, 11, std::string(10, 'z')), 1003);
    EXPECT_EQ(FileOf(11), a) << "nothing past the one block written, and the file not emptied";
    EXPECT_EQ(events.Of("start").size(), 1u);

    // First packets the receiver refuses to build a transfer on.
    const std::string refused[] = {
        Packet(0, 3, 0, 12, "x"),                        // block size 0
        Packet(0, 3, kMaxBlockSize + 1, 13, "x"),        // block size too large
        Packet(0, kMaxBlockCount + 1, 950, 14, "x"),     // too many blocks
        Packet(0, 2, 950, 15, std::string(951, 'x')),    // payload above the block size
        Packet(3, 3, 950, 16, "x"),                      // index outside the transfer
        Packet(0, 0, 950, 17, ""),                       // no blocks
        Packet(0, 3, 950, 18, "x").substr(0, 31),        // short header
    };
    for (const auto& d : refused)
        Feed(receiver, d, 1004);
    for (int64_t id = 12; id <= 18; ++id)
        EXPECT_FALSE(HasFile(id)) << id;
    // Only transfer 11 is live: a refused first packet must not take up a place among the live
    // transfers either.
    EXPECT_EQ(receiver.LiveTransfers(), 1u);
}

TEST_F(DataCastReceiverRules, OffsetsBeyondFourGigabytes)
{
    // Block 70000 of 65504 bytes starts at 4,585,280,000: past 32 bits.
    const int64_t block = 70000;
    // The only packet is for a block deep in the transfer, so the write has to land at its own
    // offset with nothing before it. An offset cut to 32 bits would be 4,585,280,000 -
    // 4,294,967,296 = 290,312,704, and the file size below would show it.
    Feed(receiver, Packet(int32_t(block), 80000, kMaxBlockSize, 21, "tail"), 1000);
    const std::string path = dir.file("21");
    ASSERT_EQ(std::filesystem::file_size(path), uint64_t(block) * kMaxBlockSize + 4);
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(block * kMaxBlockSize));
    char got[4] = {};
    in.read(got, 4);
    EXPECT_EQ(std::string(got, 4), "tail");
}

TEST_F(DataCastReceiverRules, StrayPacketsOfAFinishedTransferChangeNothing)
{
    const std::string a(950, 'a');
    Feed(receiver, Packet(0, 2, 950, 31, a), 1000);
    Feed(receiver, Packet(1, 2, 950, 31, "f.bin"), 1001);
    ASSERT_EQ(FileOf(31), a);
    // Runs the idle clean-up at a time well past the limit. The finished transfer must still be
    // remembered afterwards; if its id were forgotten, the next stray packet would open it anew
    // and write over the finished file.
    receiver.Renew(1001 + receiver.idleLimitMs + 1000);
    for (long long at : {2000LL, 1001 + receiver.idleLimitMs + 1000}) {
        Feed(receiver, Packet(0, 2, 950, 31, std::string(950, 'X')), at);
        Feed(receiver, Packet(0, 3, 950, 31, std::string(950, 'Y')), at); // another count too
    }
    EXPECT_EQ(FileOf(31), a);
    EXPECT_EQ(events.Of("start").size(), 1u);
    EXPECT_EQ(events.Of("end").size(), 1u);
}

TEST_F(DataCastReceiverRules, LiveTransfersAreCappedAndIdleOnesDropped)
{
    // Seventeen first packets, one more than the limit, arrive at times 1001 to 1017. Transfer 1
    // has the oldest activity and gives way to the last one.
    for (int64_t id = 1; id <= 17; ++id)
        Feed(receiver, Packet(0, 3, 950, id, "x"), 1000 + id);
    EXPECT_EQ(receiver.LiveTransfers(), CORV_FileReceiver::kMaxLiveTransfers);
    // The oldest went, and its file with it. It comes back as a new transfer
    // when its sender goes on.
    EXPECT_FALSE(HasFile(1));
    EXPECT_TRUE(HasFile(2));
    // Transfer 17 already has block 0. The name block comes before data block 1 here, so the end
    // arrives with the data block. One of the 16 live transfers finishes and 15 remain.
    Feed(receiver, Packet(2, 3, 950, 17, "n"), 2000);
    Feed(receiver, Packet(1, 3, 950, 17, "y"), 2001);
    EXPECT_EQ(events.Of("end").size(), 1u);
    EXPECT_EQ(receiver.LiveTransfers(), 15u);

    // Transfer 2 is the oldest still live, last active at 1002. This time is 10 ms short of its
    // limit, so nothing may be dropped yet.
    receiver.Renew(1002 + receiver.idleLimitMs - 10);
    EXPECT_EQ(receiver.LiveTransfers(), 15u) << "not idle long enough";
    // By now every unfinished transfer has been idle past the limit. They go together with their
    // files, while the completed one stays counted.
    receiver.Renew(3000 + receiver.idleLimitMs);
    EXPECT_EQ(receiver.LiveTransfers(), 0u);
    EXPECT_EQ(receiver.CompletedTransfers(), 1u);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"17"}) << "only the finished transfer keeps its file";
}

// A spray of first packets at the receive port, through a real loopback
// socket: at most the live transfers have files, and a transfer that
// finished before keeps its own.
TEST(DataCastReceiverSpray, DroppedTransfersLeaveNoFiles)
{
    TempDir dir;
    Recorder events;
    CORV_FileReceiver receiver(&events);
    receiver.SetDestinationPath(dir.path().string());
    receiver.SetLocalAddress("127.0.0.1");
    receiver.answerPort = FreeUdpPort();
    ASSERT_TRUE(receiver.Start(1));
    // The real port is known only once Start has bound the socket, so it is read here and not
    // before.
    const unsigned short port = receiver.BoundDataPort();
    ASSERT_NE(port, 0);

    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto send = [&](const std::string& d) {
        ::sendto(s, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    };
    // This transfer completes before the spray begins: block 0 carries the data and block 1 the
    // name. Waiting for its end makes sure that it counts as finished, not as one of the live
    // transfers to be pushed out.
    send(Packet(0, 2, 950, 1, "kept"));
    send(Packet(1, 2, 950, 1, "kept.txt"));
    ASSERT_TRUE(events.WaitFor("end", 10000));
    constexpr int kSpray = 200;
    // Each id sends only the first of three blocks, so no sprayed transfer can complete and each
    // new one adds to the pressure on the live limit.
    for (int id = 1000; id < 1000 + kSpray; ++id) {
        send(Packet(0, 3, 950, id, "x"));
        if (id % 20 == 0)
            ::usleep(2000); // within the socket's buffer, so the spray is all read
    }
    const bool allSeen =
        orv::test::WaitFor([&] { return events.Of("start").size() == size_t(kSpray) + 1; }, 20000);
    ::close(s);
    // The worker is stopped before the files are counted. Otherwise the directory and the number
    // of live transfers could change between the two readings compared below.
    receiver.Stop();
    EXPECT_TRUE(allSeen) << events.Of("start").size() - 1 << " of " << kSpray << " transfers started";
    size_t files = 0;
    // The comparison adds 1 for each file except the finished transfer's, leaving just the files
    // of unfinished transfers.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        files += entry.path().filename() != "1";
    EXPECT_EQ(files, receiver.LiveTransfers());
    EXPECT_LE(files, CORV_FileReceiver::kMaxLiveTransfers);
    EXPECT_EQ(orv::test::ReadFile(dir.file("1")), "kept");
}

// --------------------------------------------------- sender and receiver

TEST(DataCastSender, MissingFileIsAnException)
{
    CORV_FileSender sender(static_cast<IORV_DataCastEvents*>(nullptr));
    sender.SetFileName("/nonexistent/file");
    sender.SetDestinationAddress("127.0.0.1");
    try {
        // The failure comes out of Start on the calling thread, so the caller learns of it by
        // exception and needs no event callback.
        sender.Start(1);
        FAIL();
    } catch (const exc_FileSender& e) {
        EXPECT_EQ(e.message, "This file couldn't be opened or doesn't exist.");
        EXPECT_EQ(e.module, "FileSender");
    }
}

TEST(DataCastSender, PassesResendReportedBlocksFirst)
{
    // 9500 bytes: 11 blocks, 33 packets. A report for 3..4 during the first
    // pass makes the second pass begin 3, 4, then 0.
    TempDir dir;
    WriteFile(dir.file("f.bin"), RandomBytes(9500, 1));
    auto stacks = std::make_shared<Stacks>();
    Recorder events;
    CORV_FileSender sender(&events);
    sender.SetFileName(dir.file("f.bin"));
    sender.socketStackFactory = stacks;
    // A low rate stretches the first pass to roughly 0.4 s, since its 11 packets hold nearly
    // 10,000 bytes. That leaves the sender time to read the answer before the second pass begins.
    sender.bitrate = 200;
    sender.dataPort = 4242;
    sender.answerPort = 4243;
    std::atomic<int> count{0};
    stacks->onSend = [&](unsigned short port, const std::string& d) {
        ORV_DataCastHeader h;
        h.Read(reinterpret_cast<const unsigned char*>(d.data()), d.size());
        // The answer is put in during the second data packet, while the first pass is under way.
        // Its transfer id is copied from the packet, because an answer with another id would be
        // ignored.
        if (port == 4242 && ++count == 2)
            stacks->Put(4243, Answer(1, h.transferId, 0, 3, 4));
    };
    sender.Start(3);
    ASSERT_TRUE(events.WaitFor("end", 10000));
    const auto indices = Indices(stacks->Sent(), 4242);
    // The total stays at three times 11 although two blocks were reported, so resent blocks take
    // places within a pass and do not lengthen it.
    ASSERT_EQ(indices.size(), 33u);
    const std::vector<int32_t> pass1(indices.begin(), indices.begin() + 11);
    const std::vector<int32_t> pass2(indices.begin() + 11, indices.begin() + 14);
    EXPECT_EQ(pass1, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(pass2, (std::vector<int32_t>{3, 4, 0}));
    EXPECT_EQ(events.Of("progress").back().second, "100");
    EXPECT_EQ(events.Of("end")[0].second, dir.file("f.bin"));
    // The carried name is the file's.
    const std::string nameBlock = stacks->Sent()[10].second;
    EXPECT_EQ(nameBlock.substr(32), "f.bin");
    sender.Stop();
    // The sender uses one stack for data and one for answers, and both must have been given back
    // by the time Stop returns.
    EXPECT_GE(stacks->released.load(), 2);
}

TEST(DataCastSender, StopMidPassReportsNoEndAndProgressIsSpacedOut)
{
    TempDir dir;
    WriteFile(dir.file("f.bin"), RandomBytes(200 * 950, 2));
    auto stacks = std::make_shared<Stacks>();
    Recorder events;
    CORV_FileSender sender(&events);
    sender.SetFileName(dir.file("f.bin"));
    sender.socketStackFactory = stacks;
    sender.bitrate = 2000; // about 1.2 s per pass
    sender.Start(3);
    ASSERT_TRUE(events.WaitFor("progress", 3000));
    // The three passes last much longer than the first progress report and this sleep together, so
    // Stop arrives while blocks are still being sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(sender.Stop());
    EXPECT_TRUE(events.Of("end").empty());
    const auto progress = events.Of("progress");
    EXPECT_GE(progress.size(), 1u);
    // 100 percent is reported for a transfer that ran to its end, so a stopped one must stay below
    // it.
    for (auto& p : progress)
        EXPECT_LT(std::stoi(p.second), 100);
}

TEST(DataCastSender, StopFromItsOwnCallbackDoesNotHang)
{
    TempDir dir;
    WriteFile(dir.file("f.bin"), RandomBytes(5000, 3));
    auto stacks = std::make_shared<Stacks>();
    Recorder events;
    auto sender = std::make_unique<CORV_FileSender>(&events);
    // -1 means that the hook has not finished yet, which keeps it apart from Stop answering false
    // (0) or true (1).
    std::atomic<int> stopAnswer{-1};
    // The hook runs on the sender's own thread, inside the end callback. A Stop that joined this
    // thread would wait for itself, so it has to return false at once instead.
    events.hook = [&](const std::string& kind) {
        if (kind == "end")
            stopAnswer = sender->Stop() ? 1 : 0;
    };
    sender->SetFileName(dir.file("f.bin"));
    sender->socketStackFactory = stacks;
    sender->bitrate = 50000;
    sender->Start(3);
    ASSERT_TRUE(events.WaitFor("end", 5000));
    // The end event wakes the waiter before the hook is called, so the answer may not be stored
    // yet when WaitFor returns.
    ASSERT_TRUE(orv::test::WaitFor([&] { return stopAnswer >= 0; }, 5000));
    EXPECT_EQ(stopAnswer.load(), 0) << "retired, not joined from its own thread";
    sender.reset(); // joined here, from another thread
}

// A sender and a receiver that meet through socket stacks: data from the
// sender's stacks to the receiver's pass `drop`, which loses what it answers
// true for; answers come back whole.
class DataCastTransfer : public ::testing::Test {
protected:
    static constexpr unsigned short kData = 5000, kAnswers = 5001;

    DataCastTransfer() : receiver(&received), sender(&sent)
    {
        receiver.SetDestinationPath(dir.path().string());
        receiver.socketStackFactory = receiverStacks;
        receiver.dataPort = kData;
        receiver.answerPort = kAnswers;
        // The two ends have separate Stacks because a stack set delivers what is sent to any port
        // registered in it. With a shared one, the packets that `drop` rejects would still reach
        // the receiver's queue.
        senderStacks->onSend = [this](unsigned short port, const std::string& d) {
            ORV_DataCastHeader h;
            h.Read(reinterpret_cast<const unsigned char*>(d.data()), d.size());
            if (port == kData && drop && drop(h.blockIndex))
                return;
            receiverStacks->Put(port, d);
        };
        receiverStacks->onSend = [this](unsigned short port, const std::string& d) {
            if (port == kAnswers)
                senderStacks->Put(kAnswers, d);
        };
        sender.socketStackFactory = senderStacks;
        sender.dataPort = kData;
        sender.answerPort = kAnswers;
    }
    // Starts both ends on a file of `bytes` named `name`.
    void Send(const std::string& name, const std::string& bytes, int kbps)
    {
        WriteFile(dir.file(name), bytes);
        ASSERT_TRUE(receiver.Start(42));
        sender.SetFileName(dir.file(name));
        sender.bitrate = kbps;
        sender.Start(7);
    }

    TempDir dir;
    std::shared_ptr<Stacks> senderStacks = std::make_shared<Stacks>();
    std::shared_ptr<Stacks> receiverStacks = std::make_shared<Stacks>();
    std::function<bool(int32_t)> drop; // called on the sender's thread
    Recorder received, sent;
    // Both workers come last in the class and so are destroyed first, while the recorders, the
    // stacks and `drop` that their threads use are still there.
    CORV_FileReceiver receiver;
    CORV_FileSender sender;
};

TEST_F(DataCastTransfer, SenderToReceiverThroughTunnelStacks)
{
    // The first pass loses a tenth of the blocks on the way.
    std::mt19937 random(5);
    std::mutex lostLock;
    std::set<int32_t> lost;
    // A block is lost once at most: an index already in the set is let through. A resend of a lost
    // block therefore arrives, and the transfer can complete whatever the draws were.
    drop = [&](int32_t block) {
        std::lock_guard guard(lostLock);
        if (lost.count(block) || random() % 10 != 0)
            return false;
        lost.insert(block);
        return true;
    };
    receiver.renewalPeriodMs = 100;
    const std::string bytes = RandomBytes(64 * 1024 + 7, 4);
    // 65,543 bytes make 69 data blocks, the last with 943 bytes, and with the name block 70 in
    // all.
    Send("doc.odt", bytes, 20000);
    ASSERT_TRUE(received.WaitFor("end", 10000));
    // This event shows the way back: the receiver's completion answer passed through both stack
    // sets and was read by the sender.
    ASSERT_TRUE(sent.WaitFor("client", 5000));
    {
        std::lock_guard guard(lostLock);
        EXPECT_FALSE(lost.empty());
    }
    EXPECT_EQ(sent.Of("client")[0].second, "42");
    const std::string id = received.Of("end")[0].first;
    EXPECT_EQ(Sha256(orv::test::ReadFile(dir.file(id))), Sha256(bytes));
    EXPECT_EQ(received.Of("end")[0].second, "doc.odt");
    EXPECT_EQ(id, std::to_string(sender.TransferId()));
    // Stopped before the test returns, because `drop` refers to local variables here that go away
    // before the fixture's sender does.
    sender.Stop();
}

TEST_F(DataCastTransfer, HeavyRandomLossEndsCompleteOrWithoutAnEnd)
{
    // A third of every pass lost at random: the sender stops after its
    // third pass whatever the answers, so the file may stay incomplete;
    // then no end is reported.
    std::mt19937 random(std::random_device{}());
    drop = [&](int32_t) { return random() % 3 == 0; };
    const std::string bytes = RandomBytes(200 * 950, 8);
    Send("big.bin", bytes, 50000);
    ASSERT_TRUE(sent.WaitFor("end", 10000));
    // Gives the receiver time to work through datagrams still queued when the sender reported its
    // end. Both workers are then stopped, so the results hold still while they are checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    receiver.Stop();
    sender.Stop();
    if (received.Of("end").empty()) {
        // Without an end the transfer must still be live, waiting for its missing blocks, and not
        // have been counted as complete.
        EXPECT_EQ(receiver.LiveTransfers(), 1u);
    } else {
        EXPECT_EQ(Sha256(orv::test::ReadFile(dir.file(std::to_string(sender.TransferId())))), Sha256(bytes));
        EXPECT_EQ(received.Of("end").size(), 1u);
    }
}

// ------------------------------------------------- against the Python peer

namespace {

// No line within the time gives a null value, and a line that is not JSON gives a discarded one,
// since exceptions are switched off. For both, contains answers false, so the callers fail on
// their own assertions and not with a parse error.
nlohmann::json ReadJson(Child& child, int ms)
{
    const auto line = child.ReadLine(ms);
    if (!line)
        return {};
    return nlohmann::json::parse(*line, nullptr, false);
}

std::vector<std::string> PeerArgs(const std::string& role)
{
    return {orv::test::Python(), orv::test::SourceDir() + "/orv_av_components/tests/datacast_peer.py", role};
}

} // namespace

TEST(DataCastPeer, OurSenderToPythonReceiverWithLossAndReordering)
{
    // An empty file, a single byte, exactly two blocks, one byte more than that, and 1 MiB, which
    // makes 1105 blocks with the name. The same sizes are used in the other direction.
    const size_t sizes[] = {0, 1, 1900, 1901, 1 << 20};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        TempDir dir;
        const std::string bytes = RandomBytes(size, unsigned(size) + 11);
        WriteFile(dir.file("payload.bin"), bytes);
        const unsigned short answerPort = FreeUdpPort();
        auto args = PeerArgs("receive");
        args.insert(args.end(), {"--folder", dir.path().string(), "--answer-port", std::to_string(answerPort),
                                 "--loss", "0.1", "--reorder", "0.05", "--seed", std::to_string(size), "--user-id",
                                 "99"});
        Child peer(args);
        // The peer's first line names the port it receives on. Reading it before the sender starts
        // also means that the peer is up when the first packet arrives.
        const auto hello = ReadJson(peer, orv::test::kSlowMs);
        ASSERT_TRUE(hello.contains("port"));
        Recorder events;
        CORV_FileSender sender(&events);
        sender.SetFileName(dir.file("payload.bin"));
        sender.SetDestinationAddress("127.0.0.1");
        sender.dataPort = hello["port"].get<unsigned short>();
        sender.answerPort = answerPort;
        sender.bitrate = 50000;
        sender.Start(5);
        const auto summary = ReadJson(peer, 30000);
        ASSERT_TRUE(summary.contains("sha256")) << summary.dump();
        EXPECT_EQ(summary["sha256"], Sha256(bytes));
        EXPECT_EQ(summary["name"], "payload.bin");
        EXPECT_EQ(summary["transfer"], std::to_string(sender.TransferId()));
        // Answers after the third pass are not read: a short transfer may
        // end before the receiver's confirmation arrives.
        if (size > 100 * 950) {
            ASSERT_TRUE(events.WaitFor("client", 5000));
            EXPECT_EQ(events.Of("client")[0].second, "99");
        }
        sender.Stop();
    }
}

TEST(DataCastPeer, ThreePassesOf9500BytesAre33Packets)
{
    TempDir dir;
    WriteFile(dir.file("n.bin"), RandomBytes(9500, 6));
    auto args = PeerArgs("receive");
    // The peer answers to a port the sender is not told about, and no loss is asked for. No report
    // can then change what the passes send, which leaves three plain rounds.
    args.insert(args.end(), {"--folder", dir.path().string(), "--answer-port", std::to_string(FreeUdpPort()),
                             "--linger", "1.0"});
    Child peer(args);
    const auto hello = ReadJson(peer, orv::test::kSlowMs);
    ASSERT_TRUE(hello.contains("port"));
    CORV_FileSender sender(static_cast<IORV_DataCastEvents*>(nullptr));
    sender.SetFileName(dir.file("n.bin"));
    sender.SetDestinationAddress("127.0.0.1");
    sender.dataPort = hello["port"].get<unsigned short>();
    sender.bitrate = 20000;
    sender.Start(5);
    const auto summary = ReadJson(peer, 20000);
    ASSERT_TRUE(summary.contains("packets")) << summary.dump();
    // 9500 bytes fill ten blocks of 950, and the name block makes 11. Three passes over them are
    // 33 packets.
    EXPECT_EQ(summary["blocks"], 11);
    EXPECT_EQ(summary["packets"], 33) << "three identical passes";
}

TEST(DataCastPeer, PythonSenderToOurReceiverWithLossAndReordering)
{
    const size_t sizes[] = {0, 1, 1900, 1901, 1 << 20};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        TempDir dir;
        const std::string bytes = RandomBytes(size, unsigned(size) + 21);
        WriteFile(dir.file("in.bin"), bytes);
        // Received files go to a directory of their own, apart from the input file.
        std::filesystem::create_directory(dir.file("out"));
        Recorder events;
        CORV_FileReceiver receiver(&events);
        receiver.SetDestinationPath(dir.file("out"));
        receiver.SetLocalAddress("127.0.0.1");
        receiver.answerPort = FreeUdpPort();
        receiver.renewalPeriodMs = 300;
        ASSERT_TRUE(receiver.Start(1234));
        auto args = PeerArgs("send");
        // The arguments are built after Start, because the data port they pass on is not known
        // until the receiver has bound it.
        args.insert(args.end(), {"--file", dir.file("in.bin"), "--port", std::to_string(receiver.BoundDataPort()),
                                 "--answer-port", std::to_string(receiver.answerPort), "--loss", "0.1",
                                 "--reorder", "0.05", "--seed", std::to_string(size + 3), "--bitrate", "20000",
                                 "--name", "../in.bin"});
        Child peer(args);
        const auto hello = ReadJson(peer, orv::test::kSlowMs);
        ASSERT_TRUE(hello.contains("transfer"));
        const auto summary = ReadJson(peer, 60000);
        ASSERT_TRUE(summary.contains("confirmed")) << summary.dump();
        ASSERT_TRUE(events.WaitFor("end", 2000));
        const auto end = events.Of("end")[0];
        // The peer chooses the transfer id and prints it in its first line. The same id must come
        // back in the end event, where it also names the received file.
        EXPECT_EQ(end.first, hello["transfer"]);
        // The peer was told to carry "../in.bin", so this also checks that the directory part is
        // removed from a name that came over a real socket.
        EXPECT_EQ(end.second, "in.bin");
        EXPECT_EQ(Sha256(orv::test::ReadFile(dir.file("out/" + end.first))), Sha256(bytes));
        // The receiver's id given to Start must have reached the peer, and the list must hold it
        // once although packets keep coming in repeated passes.
        EXPECT_EQ(summary["confirmed"], nlohmann::json::array({1234}));
        // Packets that arrive after completion, late or repeated, must not open the same transfer
        // a second time.
        EXPECT_EQ(events.Of("start").size(), 1u);
    }
}
