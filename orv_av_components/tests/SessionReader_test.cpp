// The session player on small recordings written here: every refusal of the
// file checks with its text, the self-pause at the second conference
// message, the end, a record payload too long, seeks outside the recording,
// and a stop in the middle of a long gap (no end then).
#include "SessionReader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <thread>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

// One record before it is written out. It holds no length: Bytes() takes that from the payload, so
// these records cannot lie about their size. `value` is signed because messages carry -1 there and
// tunnel packets their port.
struct Record {
    uint32_t kind;
    uint32_t time;
    int32_t value;
    std::vector<unsigned char> payload;
};

// Writes the fixed-size record header alone. The caller has to append exactly the payload bytes
// announced in it right after, or the next header is read from the wrong place.
void Append(std::vector<unsigned char>& out, const ORV_IVCPacket& p)
{
    unsigned char bytes[ORV_IVCPacket::kSize];
    p.Serialize(bytes);
    out.insert(out.end(), bytes, bytes + sizeof bytes);
}

// A closed recording: header, external header, records, index. `indexLength`
// overrides the index record's length (its payload stays the real one).
struct Recording {
    uint32_t duration = 10000;
    std::vector<unsigned char> externalHeader{'H', 'D'};
    std::vector<Record> records;
    uint32_t externalKind = ORV_IVC_EXTERNAL_HEADER;
    uint32_t indexKind = ORV_IVC_INDEX;
    // Negative means "the real table size". Setting another length leaves the table as it is, so
    // the record announces more or fewer bytes than follow it.
    long long indexLength = -1;
    uint8_t version = ORV_IVCFileHeader::kVersion;
    uint64_t indexOffset = 0; // 0: where the index is

    std::vector<unsigned char> Bytes() const
    {
        // Room for the file header is kept at the front and filled in last, since the index and
        // end offsets are known only once everything behind it is laid out. It also makes
        // out.size() an absolute file position from here on.
        std::vector<unsigned char> out(ORV_IVCFileHeader::kSize);
        Append(out, {externalKind, 0, -1, uint32_t(externalHeader.size())});
        out.insert(out.end(), externalHeader.begin(), externalHeader.end());
        std::vector<uint64_t> offsets;
        for (const Record& r : records) {
            offsets.push_back(out.size());
            Append(out, {r.kind, r.time, r.value, uint32_t(r.payload.size())});
            out.insert(out.end(), r.payload.begin(), r.payload.end());
        }
        // Entry k: the first record at or after k x 5000 ms, else the index.
        std::vector<uint64_t> index(ORV_IVCIndex::EntriesFor(duration), out.size());
        // The records are searched in file order and the first match wins. With messages at 0, 10
        // and 20 ms, entry 0 gets the first one's offset, while entry 1 (5000 ms) finds none and
        // keeps out.size(), the place where the index record is about to go.
        for (size_t k = 0; k < index.size(); ++k)
            for (size_t i = 0; i < records.size(); ++i)
                if (records[i].time >= k * ORV_IVCIndex::kSlotMs) {
                    index[k] = offsets[i];
                    break;
                }
        ORV_IVCFileHeader header;
        header.version = version;
        header.duration = duration;
        // Has to be read before the index record is appended, while out.size() is still that
        // record's start.
        header.indexOffset = indexOffset ? indexOffset : out.size();
        const auto table = ORV_IVCIndex::Encode(index.data(), duration);
        Append(out, {indexKind, 0, -1, indexLength < 0 ? uint32_t(table.size()) : uint32_t(indexLength)});
        out.insert(out.end(), table.begin(), table.end());
        // Taken from the bytes really present, so a false index length does not move the end.
        header.endOffset = out.size();
        header.Serialize(out.data());
        return out;
    }
};

class TempFile {
public:
    // The process id and the counter keep the names apart, both between test programs running side
    // by side and within one test. The stream is a temporary: it is closed at the end of the
    // statement, so the file is complete before path() is used.
    explicit TempFile(const std::vector<unsigned char>& bytes)
        : m_path(testing::TempDir() + "player_" + std::to_string(::getpid()) + "_" +
                 std::to_string(s_count++) + ".ivc")
    {
        std::ofstream(m_path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       std::streamsize(bytes.size()));
    }
    ~TempFile() { std::remove(m_path.c_str()); }
    const char* path() const { return m_path.c_str(); }

private:
    static inline int s_count = 0;
    std::string m_path;
};

// Collects what the player reports. Callbacks can arrive on the player's thread while the test
// waits, so both fields are written under `lock`.
struct Events : IORV_SessionReaderEvents {
    void OnEnd() override
    {
        std::lock_guard guard(lock);
        ++ends;
        changed.notify_all();
    }
    void OnExternalData(const char* data, unsigned long length) override
    {
        std::lock_guard guard(lock);
        messages.emplace_back(data, length);
        changed.notify_all();
    }
    // The predicate runs with `lock` held: it may read the fields directly but must not lock
    // again. If it already holds, the call returns at once; otherwise false comes back after `ms`.
    template <class P>
    bool WaitFor(P predicate, int ms = 5000)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::milliseconds(ms), predicate);
    }
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> messages;
    int ends = 0;
};

// Polls, because having seen OnEnd does not yet tell that IsRunning() has turned false. The result
// is the state after the wait, not whether the deadline was met.
bool WaitUntilStopped(CORV_SessionReader& reader)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (reader.IsRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !reader.IsRunning();
}

// A player started on a recording, its notifications collected.
struct Playing {
    explicit Playing(const Recording& r) : file(r.Bytes())
    {
        // Must come before SetFile, which already delivers the external header as the first
        // message.
        reader.SetSessionEvents(&events);
        // Run is not tried on a refused file. A constructor cannot use ASSERT, so the outcome is
        // left in `started` for the test to check.
        started = reader.SetFile(file.path()) && reader.Run();
    }
    // The order of these members matters: they are destroyed from the last to the first, so the
    // reader goes before the events it points to and before the file it plays.
    TempFile file;
    Events events;
    CORV_SessionReader reader{nullptr};
    bool started = false;
};

Record Message(uint32_t time, const std::string& text)
{
    return {ORV_IVC_EXTERNAL_PACKET, time, -1, std::vector<unsigned char>(text.begin(), text.end())};
}

} // namespace

TEST(SessionReader, RefusesDamagedFilesWithTheirText)
{
    struct Case {
        const char* name;
        std::function<std::vector<unsigned char>()> bytes;
        const char* error;
    };
    const auto good = [] { return Recording{}.Bytes(); };
    // Where the cuts fall: the file header takes bytes 0 to 31, the external header record 32 to
    // 47 and its payload starts at 48. So 20 bytes end inside the file header, 40 inside the
    // record header, and 60 leave 12 of the 100 payload bytes.
    const Case cases[] = {
        {"short header", [&] { auto b = good(); b.resize(20); return b; }, "Reading file header error."},
        {"magic", [&] { auto b = good(); b[0] = 'X'; return b; }, "Invalid file header."},
        {"version", [] { Recording r; r.version = 2; return r.Bytes(); }, "Invalid file version."},
        {"no external header", [&] { auto b = good(); b.resize(40); return b; },
         "Reading file external header error."},
        {"external kind", [] { Recording r; r.externalKind = 0; return r.Bytes(); }, "External header type error."},
        {"external header cut",
         [] { Recording r; r.externalHeader.assign(100, 1); auto b = r.Bytes(); b.resize(60); return b; },
         "Reading external header error."},
        {"external header over the cap",
         [] { Recording r; r.externalHeader.assign(CORV_SessionReader::kMaxIndexBytes + 1, 1); return r.Bytes(); },
         "Reading external header error."},
        {"index kind",
         [] { Recording r; r.indexKind = ORV_IVC_TUNNEL_PACKET; return r.Bytes(); },
         "Index error. Use Pavento utility to correct session file and retry playing."},
        {"index over the cap",
         [] { Recording r; r.indexLength = CORV_SessionReader::kMaxIndexBytes + 8; return r.Bytes(); },
         "Creating file index buffer error."},
        {"index offset past the file", [] { Recording r; r.indexOffset = 1u << 20; return r.Bytes(); },
         "Reading file index error."},
        {"index offset negative as a file offset",
         [] { Recording r; r.indexOffset = uint64_t(1) << 63; return r.Bytes(); },
         "EINVAL Seeking to index error."},
        {"index cut", [] { Recording r; r.indexLength = 800; return r.Bytes(); }, "Reading file indexes error."},
        {"never closed",
         [] {
             auto b = Recording{}.Bytes();
             // A default header is that of a recording still open. It replaces the good one
             // although the index record is in place, so the refusal rests on the header.
             ORV_IVCFileHeader open;
             open.Serialize(b.data());
             return b;
         },
         "Index error. Use Pavento utility to correct session file and retry playing."},
    };
    for (const Case& c : cases) {
        TempFile file(c.bytes());
        // A new reader per case, so that the text cannot be left over from the case before.
        CORV_SessionReader reader(nullptr);
        EXPECT_FALSE(reader.SetFile(file.path())) << c.name;
        EXPECT_EQ(reader.GetLastError(), c.error) << c.name;
    }
    CORV_SessionReader reader(nullptr);
    EXPECT_FALSE(reader.Run());
    EXPECT_EQ(reader.GetLastError(), "session file was not openned.");
}

TEST(SessionReader, PausesItselfAtTheSecondMessageAndEndsAfterTheLast)
{
    Recording r;
    r.records = {Message(0, "one"), Message(10, "two"), Message(20, "three")};
    TempFile file(r.Bytes());
    Events events;
    CORV_SessionReader reader(nullptr);
    reader.SetSessionEvents(&events);
    ASSERT_TRUE(reader.SetFile(file.path()));
    // The length comes from the header's duration; the last record is at 20 ms.
    EXPECT_EQ(reader.GetTimeLength(), 10000u);
    // Seeks outside the recording change nothing.
    EXPECT_FALSE(reader.Seek(-1));
    EXPECT_FALSE(reader.Seek(10001));
    events.messages.clear(); // the external header of SetFile
    ASSERT_TRUE(reader.Run());

    // Three, because Run delivers the external header again: "HD", "one", "two".
    ASSERT_TRUE(events.WaitFor([&] { return events.messages.size() >= 3; }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The pause has no callback of its own and may follow the second message a little later, hence
    // the polling.
    while (!reader.IsPaused() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(reader.IsPaused());
    std::this_thread::sleep_for(std::chrono::milliseconds(250)); // stays there
    {
        std::lock_guard guard(events.lock);
        EXPECT_EQ(events.messages, (std::vector<std::string>{"HD", "one", "two"}));
        EXPECT_EQ(events.ends, 0);
    }
    // Pause on a paused player resumes it; "three" and the end can follow only now.
    reader.Pause();
    ASSERT_TRUE(events.WaitFor([&] { return events.ends == 1; }));
    EXPECT_EQ(events.messages.back(), "three");

    // A new Run after the end plays the file again from its start.
    ASSERT_TRUE(WaitUntilStopped(reader));
    ASSERT_TRUE(reader.Run());
    // Four messages from the first pass ("HD", "one", "two", "three") and three from the second,
    // so "HD" is at 4, "one" at 5 and "two" at 6.
    ASSERT_TRUE(events.WaitFor([&] { return events.messages.size() >= 7; }));
    EXPECT_EQ(events.messages[5], "one");
    EXPECT_EQ(events.messages[6], "two");
    reader.Stop();
}

TEST(SessionReader, RecordPayloadOverTheCapEndsPlayback)
{
    Recording r;
    // One byte more than a record may hold, and really present in the file, so the length limit
    // and not a short read ends the playback.
    r.records = {Message(0, std::string(ORV_IVCPacket::kMaxPayload + 1, 'x'))};
    Playing playing(r);
    ASSERT_TRUE(playing.started);
    Events& events = playing.events;
    CORV_SessionReader& reader = playing.reader;
    ASSERT_TRUE(events.WaitFor([&] { return events.ends == 1; }));
    EXPECT_EQ(reader.GetLastError(), "Read Packet header error: header not valid.");
    std::lock_guard guard(events.lock);
    EXPECT_EQ(events.messages.size(), 2u); // the external header, twice
}

TEST(SessionReader, StopInsideALongGapReturnsAtOnceWithoutEnd)
{
    Recording r;
    r.duration = 40000;
    // Twelve bytes are the size of an RTP header without payload, and a first byte of 0x80 says
    // version 2.
    const std::vector<unsigned char> packet(12, 0x80);
    // Nearly thirty seconds without a record lie between the two packets, and the test stops the
    // player in there.
    r.records = {{ORV_IVC_TUNNEL_PACKET, 0, 60010, packet}, {ORV_IVC_TUNNEL_PACKET, 30000, 60010, packet}};
    Playing playing(r);
    ASSERT_TRUE(playing.started);
    Events& events = playing.events;
    CORV_SessionReader& reader = playing.reader;
    // Past the pre-roll and into the gap.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (reader.GetPlayTime() < 300 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(reader.GetPlayTime(), 300);
    const auto before = std::chrono::steady_clock::now();
    reader.Stop();
    // The next packet is still more than 20 s away: a Stop that sat out the wait would miss this
    // bound by far.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1100));
    EXPECT_FALSE(reader.IsRunning());
    EXPECT_EQ(reader.GetPlayTime(), 0);
    std::lock_guard guard(events.lock);
    EXPECT_EQ(events.ends, 0);
}
