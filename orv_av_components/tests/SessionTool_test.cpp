// Session-tool jobs: recording access, conference data through a stand-in
// libjvmp, RTP reassembly across losses and the sequence wrap.
#include "IVCSaver.h"
#include "SessionToolConference.h"
#include "SessionToolRecording.h"
#include "SessionToolRtp.h"
#include "rtp/rtp_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Text of the exc_SessionTool that body throws, or "" when none.
template <class Body>
std::string failureText(Body body)
{
    // An empty result stands for success. Other exception types are not caught, so they fail the
    // test instead of passing for a text. Each caught one must also name the module, which every
    // use of this helper thereby checks.
    try {
        body();
    } catch (const ORV_BaseException& e) {
        EXPECT_EQ(e.module, "SessionTool");
        return e.message;
    }
    return {};
}

// A recording built in memory record by record.
struct RecordingBytes {
    std::string bytes;

    // A duration of 0 makes the header of a recording that was not closed. Otherwise both offsets
    // are 1, which is enough to count as closed but is no real position: no index is written here,
    // so the result suits readers that go through the records one after the other.
    explicit RecordingBytes(uint32_t duration = 60000, uint8_t version = 3)
    {
        ORV_IVCFileHeader h;
        h.version = version;
        h.duration = duration;
        h.indexOffset = duration ? 1 : 0;
        h.endOffset = duration ? 1 : ORV_IVCFileHeader::kOpenEndOffset;
        unsigned char raw[32];
        h.Serialize(raw);
        bytes.assign(reinterpret_cast<char*>(raw), 32);
    }
    // Without `length` the header tells the payload's true size; another value lets it claim more
    // or less than follows. ~0u is the mark for "not given", so that length itself cannot be
    // claimed. `kind` is signed so that negative kinds can be written as well. Returns the object,
    // so calls can be chained.
    RecordingBytes& add(int32_t kind, uint32_t time, int32_t port, const std::string& payload,
                        uint32_t length = ~0u)
    {
        unsigned char raw[16];
        ORV_IVCPacket{uint32_t(kind), time, port, length == ~0u ? uint32_t(payload.size()) : length}
            .Serialize(raw);
        bytes.append(reinterpret_cast<char*>(raw), 16);
        bytes += payload;
        return *this;
    }
};

} // namespace

// ------------------------------------------------------------ recording access

TEST(SessionToolRecording, TimeTextsFollowTheHhMmSsForm)
{
    // 01:02:03 is 3,600,000 + 120,000 + 3,000 = 3,723,000 ms. An empty text counts as 0. Hours and
    // seconds need two digits, minutes do not. The refusal of the seconds has dots in its text
    // where the others have colons, which tells the two checks apart.
    const struct {
        const char* text;
        long long ms;
        const char* failure;
    } cases[] = {
        {"", 0, ""},
        {"00:00:00", 0, ""},
        {"01:02:03", 3723000, ""},
        {"01:2:03", 3723000, ""}, // minutes "2:" read up to the colon
        {"1:02:03", 0, "time argument format(hh:mm:ss) for this option is wrong."},
        {"01:02", 0, "time argument format(hh:mm:ss) for this option is wrong."},
        {"01:02:3", 0, "time argument format(hh.mm.ss) for this option is wrong."},
    };
    for (const auto& c : cases) {
        long long ms = -1;
        EXPECT_EQ(failureText([&] { ms = CORV_SessionRecording::GetTimeStamp(c.text); }), c.failure)
            << c.text;
        // After a failure ms still holds -1, so the value is compared for accepted texts alone.
        if (!*c.failure) {
            EXPECT_EQ(ms, c.ms) << c.text;
        }
    }
}

TEST(SessionToolRecording, HeaderAndRecordChecksRefuseWhatIsNotARecording)
{
    // The XXXX header is a full 32 bytes long, so its first letters cause the refusal; "ORV" is
    // cut short and gets the same text. The header with duration 0 is used twice to show that
    // checkIndex decides whether an open recording passes.
    const struct {
        std::string bytes;
        bool checkIndex;
        const char* failure;
    } headers[] = {
        {"XXXX" + std::string(28, '\0'), true, "Source file opened isn't a ivc session file."},
        {RecordingBytes(1000, 2).bytes, true, "Invalid file version"},
        {RecordingBytes(0).bytes, true,
         "Index error. Use Fix command to correct session file and retry."},
        {RecordingBytes(0).bytes, false, ""},
        {"ORV", true, "Source file opened isn't a ivc session file."},
    };
    CORV_SessionRecording rec(nullptr, nullptr);
    for (const auto& c : headers) {
        std::istringstream in(c.bytes);
        ORV_IVCFileHeader h;
        std::streampos after;
        EXPECT_EQ(failureText([&] { rec.readFileHeader(in, h, after, c.checkIndex); }), c.failure);
    }

    // Three payload bytes follow whatever length is claimed. Kind 4 has a text of its own and kind
    // 7 is refused as unknown, but the negative kind -1 is accepted here: dropping such records is
    // left to the rewrites that copy a file.
    const struct {
        int32_t kind;
        uint32_t length;
        const char* failure;
    } records[] = {
        {4, 0, "Packet FILE not yet implemented."},
        {7, 0, "Packet read not valid"},
        {0, 0xfffffff0u, "Packet read not valid"}, // a crafted length allocates nothing
        {-1, 3, ""},
    };
    for (const auto& c : records) {
        RecordingBytes file;
        file.add(c.kind, 10, 60010, "abc", c.length);
        std::istringstream in(file.bytes);
        // readPacket starts where the stream stands, so the 32 bytes of the file header have to be
        // skipped first.
        in.seekg(32);
        ORV_IVCPacket r;
        std::streampos pos;
        std::vector<char> payload;
        EXPECT_EQ(failureText([&] { rec.readPacket(in, r, pos, payload); }), c.failure) << c.kind;
        // Checked after refusals too: the buffer must not have grown to the claimed size, nearly 4
        // GiB in the third case.
        EXPECT_LE(payload.size(), 3u);
    }
}

TEST(SessionToolRecording, ACutRecordReadsAsTheEnd)
{
    RecordingBytes file;
    file.add(0, 10, 60010, "first").add(0, 20, 60010, "second");
    // The second record is 16 + 6 = 22 bytes long. Losing 3 leaves its header whole and half of
    // its payload; losing 12 leaves 10 bytes, not even a header. Both have to read as a plain end
    // and not as a failure.
    for (size_t cut : {size_t(3), size_t(12)}) {
        std::istringstream in(file.bytes.substr(0, file.bytes.size() - cut));
        in.seekg(32);
        ORV_IVCPacket r;
        std::streampos pos;
        std::vector<char> payload;
        CORV_SessionRecording rec(nullptr, nullptr);
        // The result is the number of bytes taken, record header included, which leaves 0 free to
        // mean the end.
        EXPECT_EQ(rec.readPacket(in, r, pos, payload), 16 + 5);
        // The length comes from the record and not from payload.size(), so the test does not
        // depend on the buffer being exactly as long as the record.
        EXPECT_EQ(std::string(payload.data(), r.length), "first");
        EXPECT_EQ(rec.readPacket(in, r, pos, payload), 0) << cut;
    }
}

TEST(SessionToolRecording, IndexSlotsPointAtTheFirstRecordOfEachFiveSeconds)
{
    CORV_SessionRecording rec(nullptr, nullptr);
    // -7 can be no position, so an entry that still holds it was not touched.
    std::vector<int64_t> index(CORV_SessionRecording::kIndexEntries, -7);
    // The records lie at 100, 200, 300, 400 and 500. The one at 5000 ms fills entry 1 with 300.
    // The one at 17000 is the first past both 10000 and 15000, so entries 2 and 3 become 400, and
    // the late 16000 does not replace them. Nothing reaches 20000, so entry 4 stays as it was.
    const uint32_t times[] = {0, 4999, 5000, 17000, 16000};
    for (uint32_t i = 0; i < 5; ++i)
        rec.setIndex({ORV_IVC_TUNNEL_PACKET, times[i], 60010, 0}, std::streampos(100 * (i + 1)), index.data());
    EXPECT_EQ(index[1], 300);
    EXPECT_EQ(index[2], 400);
    EXPECT_EQ(index[3], 400);
    EXPECT_EQ(index[4], -7);

    // A long recording's index record holds 17,280 entries.
    std::stringstream out;
    ORV_IVCFileHeader h;
    // At one entry per 5 s this duration would need 20,001 entries. The table stops at 17,280,
    // which is 24 hours, and takes 17,280 x 8 = 138,240 bytes.
    h.duration = 100000000;
    h.indexOffset = 32;
    std::streampos pos;
    // Fills the place of the file header, so that the index record lands at the offset of 32
    // announced in the header.
    out.write(std::string(32, '\0').data(), 32);
    rec.writeFileHeaderAndIndex(out, h, index.data(), pos);
    EXPECT_EQ(h.endOffset, 32u + 16 + 138240);
    EXPECT_EQ(out.str().size(), size_t(32 + 16 + 138240));
}

namespace {

// What a reader makes of a recording: its header, its records and the
// entries of its index record (when it has one).
struct ReadBack {
    // `records` includes the index record but `payloads` does not. When there is an index,
    // `payloads` is therefore one shorter, and the two can be indexed side by side up to
    // payloads.size().
    ORV_IVCFileHeader header;
    std::vector<ORV_IVCPacket> records;
    std::vector<std::string> payloads;
    std::vector<uint64_t> index;
    // Where the index record was met while reading, kept apart from the header's own indexOffset
    // so that the two can be compared.
    uint64_t indexAt = 0;
};

// Goes through the records in file order and does not use the header's offsets, so it also reads a
// recording left open or broken off. It ends at the index record or at the first incomplete one,
// and anything behind the index is not looked at.
ReadBack readRecording(std::istream& in)
{
    ReadBack r;
    CORV_SessionRecording reader(nullptr, nullptr);
    std::streampos position;
    reader.readFileHeader(in, r.header, position, false);
    std::vector<char> payload;
    ORV_IVCPacket record;
    for (;;) {
        // Taken before the read, which moves the stream past the record header.
        const std::streampos start = in.tellg();
        if (reader.readPacket(in, record, position, payload) == 0)
            break;
        r.records.push_back(record);
        if (record.kind == ORV_IVC_INDEX) {
            // The reader stops in front of the index payload.
            r.indexAt = uint64_t(std::streamoff(start));
            std::vector<unsigned char> entries(record.length);
            in.read(reinterpret_cast<char*>(entries.data()), record.length);
            EXPECT_EQ(in.gcount(), std::streamsize(record.length));
            r.index = ORV_IVCIndex::Parse(entries.data(), record.length);
            break;
        }
        r.payloads.emplace_back(payload.data(), record.length);
    }
    return r;
}

} // namespace

TEST(RecordingFormat, WhatTheSessionToolWritesItReadsBack)
{
    // The fourth number is the payload length; the payload itself is made up later from the kind,
    // as that many equal letters. The ports include a negative one and the smallest 32-bit value,
    // and the last record has no payload at all.
    const std::vector<ORV_IVCPacket> records = {
        {ORV_IVC_EXTERNAL_HEADER, 0, -1, 3},
        {ORV_IVC_EXTERNAL_PACKET, 0, 7, 5},
        {ORV_IVC_TUNNEL_PACKET, 1200, 60010, 4},
        {ORV_IVC_TUNNEL_PACKET, 6000, -60010, 2}, // a negative port
        {ORV_IVC_TUNNEL_PACKET, 12000, INT32_MIN, 0},
    };
    // One entry stands for each started 5 s: 12000 ms gives slots 0, 5000 and 10000. A duration of
    // 0 still gets one entry, and the largest duration is held to kMaxEntries. The first case
    // leaves the second header write out altogether.
    const struct {
        const char* name;
        uint32_t duration;
        bool withIndex;
        size_t indexEntries;
    } cases[] = {
        {"never closed", 0, false, 0},
        {"duration 0 with its index", 0, true, 1},
        {"three slots", 12000, true, 3},
        {"the largest duration", UINT32_MAX, true, ORV_IVCIndex::kMaxEntries},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::stringstream file;
        CORV_SessionRecording writer(nullptr, nullptr);
        std::vector<int64_t> index(ORV_IVCIndex::kMaxEntries, 0);
        ORV_IVCFileHeader header;
        std::streampos position;
        // Without an index this writes the provisional header. It comes first because it takes up
        // the first 32 bytes, which the final call below overwrites once the duration and the
        // index position are known.
        writer.writeFileHeaderAndIndex(file, header, nullptr, position);
        std::vector<uint64_t> starts;
        for (ORV_IVCPacket record : records) {
            const std::string payload(record.length, char('a' + record.kind));
            // The start has to be noted before the record is written: setIndex gets this position,
            // and afterwards tellp() is already past the record.
            starts.push_back(uint64_t(std::streamoff(file.tellp())));
            if (record.kind == ORV_IVC_EXTERNAL_HEADER) {
                writer.writeExternalHeader(file, record, payload.data(), position, index.data());
            } else {
                writer.setIndex(record, starts.back(), index.data());
                writer.writePacket(file, record, payload.data(), position);
            }
        }
        if (c.withIndex) {
            header.duration = c.duration;
            // The end of the last record is where the index record will begin, so this is read
            // just before that record is written.
            header.indexOffset = uint64_t(std::streamoff(file.tellp()));
            writer.writeFileHeaderAndIndex(file, header, index.data(), position);
        }

        file.seekg(0);
        const ReadBack back = readRecording(file);
        EXPECT_EQ(back.header.version, 3);
        EXPECT_EQ(back.header.duration, c.duration);
        EXPECT_EQ(back.header.IsProvisional(), !c.withIndex);
        if (c.withIndex) {
            EXPECT_EQ(back.header.indexOffset, back.indexAt);
            EXPECT_EQ(back.header.endOffset, file.str().size());
            ASSERT_EQ(back.records.size(), records.size() + 1);
            const ORV_IVCPacket& last = back.records.back();
            EXPECT_EQ(last.kind, ORV_IVC_INDEX);
            EXPECT_EQ(last.value, -1);
            // The records start at 32, 51, 72, 92 and 110. Entry 0 is 51, behind the 16 + 3 bytes
            // of the external header; entry 1 is 92, the record at 6000 ms; entry 2 is 110, the
            // one at 12000 ms.
            ASSERT_EQ(back.index.size(), c.indexEntries);
            EXPECT_EQ(back.index[0], starts[1]) << "the first record after the external header";
            if (c.indexEntries > 2) {
                EXPECT_EQ(back.index[1], starts[3]);
                EXPECT_EQ(back.index[2], starts[4]);
            }
        } else {
            EXPECT_EQ(back.header.endOffset, ORV_IVCFileHeader::kOpenEndOffset);
            EXPECT_EQ(back.records.size(), records.size());
        }
        // The second bound keeps the loop inside what was read if records are missing, a case the
        // count checks above report. The index record is left out since `records` does not list
        // it.
        for (size_t i = 0; i < records.size() && i < back.records.size(); ++i) {
            EXPECT_EQ(back.records[i].kind, records[i].kind) << i;
            EXPECT_EQ(back.records[i].time, records[i].time) << i;
            EXPECT_EQ(back.records[i].value, records[i].value) << i;
            EXPECT_EQ(back.payloads[i], std::string(records[i].length, char('a' + records[i].kind))) << i;
        }
    }
}

TEST(RecordingFormat, WhatTheRecorderWritesTheSessionToolReads)
{
    const fs::path path = fs::temp_directory_path() / ("st_recorder_" + std::to_string(getpid()) + ".ivc");
    // A 12-byte RTP header and one payload byte: version 2, payload type 0x70 = 112, sequence 1,
    // timestamp 2 and SSRC 3.
    const unsigned char rtpBytes[] = {0x80, 0x70, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 'x'};
    CORV_IVCSaver saver;
    ASSERT_TRUE(saver.SetFilename(path.string()));
    // Handed over before the recording starts, and still expected in the file as the first record
    // behind the external header, with 12 as its value.
    EXPECT_TRUE(saver.SaveExternalPacket(reinterpret_cast<const unsigned char*>("conf"), 4, 12));
    ASSERT_TRUE(saver.StartRecording(CORV_Time::GetTimestamp()));
    saver.SavePacket(rtpBytes, sizeof rtpBytes, 60010);
    saver.SavePacket(rtpBytes, sizeof rtpBytes, -2); // a negative port
    ASSERT_TRUE(saver.StopRecording());

    std::ifstream in(path, std::ios::binary);
    const ReadBack back = readRecording(in);
    EXPECT_EQ(back.header.version, 3);
    EXPECT_FALSE(back.header.IsProvisional());
    EXPECT_EQ(back.header.endOffset, fs::file_size(path));
    EXPECT_EQ(back.header.indexOffset, back.indexAt);
    // Kinds and values can be stated exactly; the times depend on the clock, so none is compared
    // with a fixed number.
    const uint32_t kinds[] = {ORV_IVC_EXTERNAL_HEADER, ORV_IVC_EXTERNAL_PACKET, ORV_IVC_TUNNEL_PACKET,
                              ORV_IVC_TUNNEL_PACKET, ORV_IVC_INDEX};
    const int32_t values[] = {-1, 12, 60010, -2, -1};
    ASSERT_EQ(back.records.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(back.records[i].kind, kinds[i]) << i;
        EXPECT_EQ(back.records[i].value, values[i]) << i;
    }
    EXPECT_EQ(back.payloads[1], "conf");
    // The duration is the time of the last tunnel packet, not the moment of StopRecording.
    EXPECT_EQ(back.header.duration, back.records[3].time);
    // One entry, since the recording is far shorter than 5 s. It is 32 + 16 = 48, the record right
    // behind an external header without payload.
    EXPECT_EQ(back.index, (std::vector<uint64_t>{ORV_IVCFileHeader::kSize + ORV_IVCPacket::kSize}));
    fs::remove(path);
}

TEST(RecordingFormat, HeadersHaveTheirFixedLayout)
{
    ORV_IVCFileHeader header;
    header.duration = 0x01020304;
    header.indexOffset = 0x1122334455667788ull;
    unsigned char raw[ORV_IVCFileHeader::kSize];
    header.Serialize(raw);
    // The explicit length of 16 is needed because the text holds zero bytes, at which a plain
    // literal would end. The numbers are stored with the low byte first, so 0x01020304 reads 04 03
    // 02 01, and four zero bytes separate the duration from the index offset. An end offset that
    // was not set is eight bytes of 0xff.
    const std::string expected = std::string("ORVS\x03\0\0\0\x04\x03\x02\x01\0\0\0\0", 16) +
                                 "\x88\x77\x66\x55\x44\x33\x22\x11" + std::string(8, '\xff');
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), sizeof raw), expected);

    unsigned char record[ORV_IVCPacket::kSize];
    // A negative value is stored as its two's complement, so -2 becomes fe ff ff ff.
    ORV_IVCPacket{ORV_IVC_INDEX, 0x0a0b0c0d, -2, 0x100}.Serialize(record);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record), sizeof record),
              std::string("\x03\0\0\0\x0d\x0c\x0b\x0a\xfe\xff\xff\xff\0\x01\0\0", 16));
}

TEST(SessionToolRecording, DurationOfAnUnclosedRecordingIsItsLastTunnelPacket)
{
    const fs::path path = fs::temp_directory_path() / "st_unclosed.ivc";
    RecordingBytes file(0);
    // The header says 0, so the duration has to come from the records. Messages carry times too,
    // but the tunnel packets count: the last one is at 2400 ms.
    file.add(2, 0, -1, "").add(0, 1200, 60010, "a").add(1, 1500, 0, "msg").add(0, 2400, 60010, "b");
    std::ofstream(path, std::ios::binary) << file.bytes;
    CORV_SessionRecording rec(nullptr, nullptr);
    EXPECT_EQ(rec.GetFileDuration(path.c_str()), 2400u);
    EXPECT_EQ(failureText([&] { rec.GetFileDuration("/nonexistent/x.ivc"); }),
              "Source file open error.");
    fs::remove(path);
}

namespace {
// A global, because the callbacks are plain function pointers without a context argument.
std::vector<std::pair<std::string, std::string>> g_progress;
void onProgress(const char* source, const char* text) { g_progress.emplace_back(source, text); }
} // namespace

TEST(SessionToolRecording, ProgressEndsWithTwoHundredsAndOnlyThere)
{
    ISessionToolEvents2 events;
    events.OnProgress = onProgress;
    CORV_SessionRecording rec(&events, nullptr);
    g_progress.clear();
    rec.printProgress("src", 0, 10000, 2500); // first call: within the second, no report
    // Reports come at most once a second, so the calls below have to be outside the first second
    // for their silence to mean anything.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // Records stamped at the end, or so close that the percentage rounds up
    // to 100, report nothing: "100" belongs to the end of the operation.
    rec.printProgress("src", 0, 10000, 20000);
    rec.printProgress("src", 0, 10000, 10000);
    // 99,999,999 of 100,000,000 would be rounded to 100. The next call has a range of no length,
    // from 500 to 500, which must not be divided by.
    rec.printProgress("src", 0, 100000000, 99999999);
    rec.printProgress("src", 500, 500, 500);
    EXPECT_TRUE(g_progress.empty());
    // Half of the range gives "50". It comes through without another wait, so the silent calls
    // before it must not have started a new one-second interval.
    rec.printProgress("src", 0, 10000, 5000);
    // Accounts for both closing "100" reports.
    rec.printFinalProgress("src");
    const std::vector<std::pair<std::string, std::string>> expected{
        {"src", "50"}, {"src", "100"}, {"src", "100"}};
    EXPECT_EQ(g_progress, expected);
}

// ------------------------------------------------------------- RTP extraction

namespace {

using orv::rtp::test::Packet;

// The result holds a pointer to the payload and not a copy, so the packet has to stay alive while
// the result is used. The callers keep it in a variable or within the same expression.
RTPHeaderData parse(const std::string& packet)
{
    RTPHeaderData h;
    EXPECT_EQ(RTPConnection::GetRTPData(reinterpret_cast<const unsigned char*>(packet.data()),
                                        unsigned(packet.size()), h),
              0);
    return h;
}

} // namespace

TEST(SessionToolRtp, PortsMapToChannelBuffers)
{
    CORV_RtpReassembly r;
    // Channels count from 1 and take ten ports each above the base of 60000, so channel 3 starts
    // at 60030; buffers count from 0, so that port belongs to buffer 2.
    EXPECT_EQ(r.getChannelPort(3), 60030);
    EXPECT_EQ(r.getCurrentBufferIndex(60030), 2);
    EXPECT_EQ(r.getCurrentBufferIndex(60010), 0);

    using K = CORV_RtpReassembly::PortKind;
    // Any port of a channel's ten leads to its buffer: 60010 and 60019 both to 0. Port 60209
    // belongs to channel 20, the last with a buffer, and 60210 is already beyond. The two screens
    // lie 4 above and 4 below the base and share a buffer. Values that cannot be a port are sorted
    // out rather than calculated with.
    const struct {
        int32_t port;
        K kind;
        int buffer;
    } routes[] = {
        {60004, K::Screen, CORV_RtpReassembly::kScreenBuffer},
        {59996, K::SecondScreen, CORV_RtpReassembly::kScreenBuffer},
        {60010, K::Channel, 0},
        {60019, K::Channel, 0},
        {60209, K::Channel, 19},
        {60210, K::BeyondChannels, -1},
        {60009, K::None, -1},
        {60000, K::None, -1},
        {59999, K::None, -1},
        {-1, K::None, -1},
        {65536, K::None, -1},
        {INT32_MIN, K::None, -1},
    };
    for (const auto& c : routes) {
        const CORV_RtpReassembly::PortRoute route = r.routeOfPort(c.port);
        EXPECT_EQ(route.kind, c.kind) << c.port;
        EXPECT_EQ(route.buffer, c.buffer) << c.port;
    }
}

namespace {

// Feeds whole-frame packets (marker set, even timestamps) and collects the
// frames delivered, ending with the flush of what is still queued.
struct Feeder {
    CORV_RtpReassembly r;
    std::vector<std::string> frames;
    std::vector<int> results;
    unsigned char frame[64];

    // A timestamp of 0 means "twice the sequence number", which is even, as the start of a frame
    // must be. The payload names the sequence number, so the list of frames shows by itself what
    // was delivered and in which order.
    void feed(uint16_t seq, uint32_t ssrc = 7, bool marker = true, uint32_t ts = 0)
    {
        const std::string payload = "f" + std::to_string(seq);
        const std::string p = Packet(seq, ts ? ts : 2 * uint32_t(seq), ssrc, marker, payload);
        // Goes in as the room in `frame` and comes out as the length of the frame, so it has to be
        // set again before every call.
        int size = sizeof(frame);
        const int result = r.receivePacket(0, parse(p), frame, &size);
        results.push_back(result);
        if (result == CORV_RtpReassembly::kFrameComplete)
            frames.emplace_back(reinterpret_cast<char*>(frame), size_t(size));
    }
    void flush()
    {
        // Results other than a complete frame do not end the loop; the queue is empty only when
        // kNoPacket comes back.
        for (;;) {
            int size = sizeof(frame);
            const int result = r.flushPacket(0, frame, &size);
            if (result == CORV_RtpReassembly::kNoPacket)
                break;
            if (result == CORV_RtpReassembly::kFrameComplete)
                frames.emplace_back(reinterpret_cast<char*>(frame), size_t(size));
        }
    }
};

} // namespace

TEST(SessionToolRtp, OutOfOrderPacketsAreDeliveredInOrder)
{
    Feeder f;
    for (uint16_t s : {10, 12, 11, 13})
        f.feed(s);
    // 241 is a complete frame and 246 says that none was delivered. Packet 12 comes too early and
    // is queued; 11 delivers itself; the call with 13 delivers the queued 12 and leaves 13
    // waiting. A call hands out one frame at most, which is why a flush is needed at the end.
    EXPECT_EQ(f.results, (std::vector<int>{241, 246, 241, 241}));
    EXPECT_EQ(f.frames, (std::vector<std::string>{"f10", "f11", "f12"}));
    EXPECT_EQ(f.r.queuedPackets(0), 1u);
    // The end of the recording delivers what is still queued.
    f.flush();
    EXPECT_EQ(f.frames.back(), "f13");

    // A duplicate of a delivered packet is late: dropped, never delivered again.
    Feeder g;
    for (uint16_t s : {10, 12, 11, 11})
        g.feed(s);
    g.flush();
    EXPECT_EQ(g.frames, (std::vector<std::string>{"f10", "f11", "f12"}));
}

TEST(SessionToolRtp, ASequenceWrapLosesNoFrame)
{
    // The inner cast turns the sequence number into the distance from 65533 across the wrap: 65535
    // gives 2 and 0 gives 3. The timestamps are thus 1000, 1002, 1006, 1004, 1008 and 1010, rising
    // in sending order although the sequence numbers start again.
    Feeder f;
    // 65533 .. 2 with 65535 and 0 swapped: queued across the wrap.
    for (uint16_t s : {65533, 65534, 0, 65535, 1, 2})
        f.feed(s, 7, true, 1000 + 2 * uint32_t(uint16_t(s - 65533)));
    f.flush();
    EXPECT_EQ(f.frames, (std::vector<std::string>{"f65533", "f65534", "f65535", "f0", "f1", "f2"}));
}

TEST(SessionToolRtp, LossAndRestartAbandonTheFrameBeingBuilt)
{
    Feeder f;
    // No marker, so the frame stays open. If its start were kept, the next packet would give
    // "f100f101".
    f.feed(100, 7, false);
    f.feed(101, 9, true); // new SSRC in mid-frame: the frame starts again
    EXPECT_EQ(f.frames, (std::vector<std::string>{"f101"}));

    // A frame larger than the caller's buffer: 245, then the next frame start is accepted.
    CORV_RtpReassembly r;
    // Four bytes of room against the seven of "toolong".
    unsigned char small[4];
    int size = sizeof(small);
    EXPECT_EQ(r.receivePacket(0, parse(Packet(1, 2, 5, true, "toolong")), small, &size), 245);
    size = sizeof(small);
    // An odd timestamp cannot start a frame.
    EXPECT_EQ(r.receivePacket(0, parse(Packet(2, 3, 5, true, "odd")), small, &size), 246);
    size = sizeof(small);
    // Sequence number 2 once more: the refused packet must not count as delivered, or this one
    // would be dropped as a duplicate.
    EXPECT_EQ(r.receivePacket(0, parse(Packet(2, 4, 5, true, "ok")), small, &size), 241);
    EXPECT_EQ(size, 2);
}

// ----------------------------------------------------------- conference data

namespace {

// The candidate list belongs to the whole process. The destructor hands over an empty list even
// when a failed ASSERT leaves the test early, so a list set for one test does not reach the next.
struct CandidatesScope {
    explicit CandidatesScope(std::vector<std::string> list) { ORV_SetJvmpLibraryCandidates(list); }
    ~CandidatesScope() { ORV_SetJvmpLibraryCandidates({}); }
};

// Expected wherever the library or one of its functions is absent, by the audio job as well as by
// the conference data.
const char* kNoEngine = "Coreengine support was not found. Needed to read conference configuration";

} // namespace

TEST(SessionToolConference, LibraryIsLookedForInTheLinuxOrder)
{
    const auto list = ORV_JvmpLibraryCandidates();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0], "libjvmp.so");
    // The second entry has a folder that differs from machine to machine, so its file name alone
    // is compared; for the third, the way from there into ../lib is.
    EXPECT_EQ(fs::path(list[1]).filename(), "libjvmp.so");
    EXPECT_NE(list[2].find("/../lib/libjvmp.so"), std::string::npos);
    EXPECT_EQ(list[3], "libjvmp.so");
}

TEST(SessionToolConference, MissingLibraryOrFunctionsFailWithTheCoreEngineText)
{
    {
        CandidatesScope scope({"/nonexistent/libjvmp.so"});
        CORV_ConferenceData data;
        // The absence of the library is not reported here but by the first call that needs it.
        data.loadLibrary();
        EXPECT_EQ(failureText([&] { data.decodeConferenceConfiguration("x", 1); }), kNoEngine);
        EXPECT_EQ(failureText([&] { data.getConferenceConfiguration(); }), kNoEngine);
        std::string text;
        // Reports the lack through its result instead of an exception, unlike the two calls above.
        EXPECT_FALSE(data.getParticipantConfiguration(text));
    }
    {
        // The first candidate does not exist, so the search has to go on to the second. That one
        // can decode but lacks what reading the configuration needs, which shows that functions
        // are checked one by one when used.
        CandidatesScope scope({"/nonexistent/libjvmp.so", FAKE_JVMP_DECODE_ONLY});
        CORV_ConferenceData data;
        data.loadLibrary();
        EXPECT_EQ(failureText([&] { data.decodeConferenceConfiguration("x", 1); }), "");
        EXPECT_EQ(failureText([&] { data.getConferenceConfiguration(); }), kNoEngine);
    }
}

TEST(SessionToolConference, MediaConfigurationIsCheckedAndKeptPerJob)
{
    CandidatesScope scope({FAKE_JVMP});
    // Keys the job knows but whose value it refuses are named in the text. An unknown key and an
    // empty configuration share the general text.
    const struct {
        const char* text;
        const char* failure;
    } cases[] = {
        {"conference_channels=4?conference_base_port=50000?audio_codec_idx=6?r_image_fps=25", ""},
        {"conference_audio_channels=2", "Invalid conference_audio_channels property from conference configuration"},
        {"conference_channels=0", "Invalid conference_channels property from conference configuration"},
        {"no_such_key=1", "Invalid property from conference configuration"},
        {"", "Invalid property from conference configuration"},
    };
    for (const auto& c : cases) {
        // New data for every case: a configuration kept from the case before would hide that this
        // one was refused.
        CORV_ConferenceData data;
        data.loadLibrary();
        // The CFG: prefix makes the fake library take the message as a configuration.
        const std::string message = std::string("CFG:") + c.text;
        data.decodeConferenceConfiguration(message.data(), int(message.size()));
        EXPECT_EQ(failureText([&] { data.getConferenceConfiguration(); }), c.failure) << c.text;
        if (!*c.failure) {
            EXPECT_EQ(data.conference().channels, 4);
            EXPECT_EQ(data.conference().basePort, 50000);
            EXPECT_EQ(data.conference().imageFps, 25);
            // 960 samples at 48000 Hz are the 20 ms of one packet of codec 6. Neither number is in
            // the text; both follow from the codec.
            EXPECT_EQ(data.conference().audioFrameSamples, 960u);
            EXPECT_EQ(data.conference().audioSampleRate, 48000u);
        }
    }
    // Audio codec 7 carries no audio stream (the configuration itself refuses it).
    CORV_ConferenceData data;
    data.loadLibrary();
    const std::string message = "CFG:audio_codec_idx=7";
    data.decodeConferenceConfiguration(message.data(), int(message.size()));
    EXPECT_EQ(failureText([&] { data.getConferenceConfiguration(); }),
              "Invalid property from conference configuration");
    // A text that does not fit the buffer counts as none.
    const std::string huge = "CFG:conference_channels=3?" + std::string(8000, 'x') + "=1";
    data.decodeConferenceConfiguration(huge.data(), int(huge.size()));
    EXPECT_EQ(failureText([&] { data.getConferenceConfiguration(); }),
              "Invalid property from conference configuration");
}

// ------------------------------------------------------------- audio job

#include "AudioCodec.h"
#include "SessionTool.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace {

// The outcome of one job, as its callbacks reported it.
struct JobOutcome {
    std::mutex lock;
    std::condition_variable done;
    std::vector<std::string> events;
    bool finished = false;
};
// The callbacks have no context argument, so they find their outcome through this pointer. It is
// valid while one helper below is running, and one job can be recorded at a time.
JobOutcome* g_outcome = nullptr;

// `last` marks the event that ends the job. Notifying happens with the lock held, so the waiting
// test cannot go on until the event is stored and the flag set.
void record(const std::string& text, bool last)
{
    std::lock_guard l(g_outcome->lock);
    g_outcome->events.push_back(text);
    if (last) {
        g_outcome->finished = true;
        g_outcome->done.notify_all();
    }
}
void jobStart(const char*) { record("start", false); }
void jobEnd(const char*, const char* destination) { record(std::string("end:") + destination, true); }
void jobError(const char*, const char* text) { record(std::string("error:") + text, true); }
void progressSeen(const char*, const char* percent) { record(std::string("progress:") + percent, false); }

// Points the start, end and error callbacks at the recorders above.
void recordEvents(ISessionToolEvents2& events)
{
    events.OnStart = jobStart;
    events.OnEnd = jobEnd;
    events.OnError = jobError;
}

// Runs one command with the given settings and returns every event, in
// order (progress reports too when asked for).
std::vector<std::string> jobEvents(const std::string& command, const IORV_SessionToolJob::Settings& settings,
                                   bool withProgress = false)
{
    // Sets just the audio operation. Commands such as "fix" have to be set by the caller
    // beforehand, and one that no test sets stays unavailable, which the failure test relies on
    // for "save".
    ORV_SetSessionToolOperation("audio", ORV_SaveAudio);
    JobOutcome outcome;
    g_outcome = &outcome;
    ISessionToolEvents2 events;
    recordEvents(events);
    if (withProgress)
        events.OnProgress = progressSeen;
    auto job = ORV_CreateSessionToolJob(nullptr, &events, command);
    job->Configure(settings);
    job->Run();
    {
        std::unique_lock l(outcome.lock);
        // The result of the wait is not used: after 60 s without an end, the caller gets the
        // events that did come and its comparison fails.
        outcome.done.wait_for(l, std::chrono::seconds(60), [&] { return outcome.finished; });
    }
    // Stop comes before the pointer is cleared and before the outcome and the callbacks leave the
    // stack, because the job may use them until then.
    job->Stop();
    g_outcome = nullptr;
    return outcome.events;
}

// Runs one command on a source and returns the last event ("end:..." or "error:...").
std::string runJob(const std::string& command, const std::string& source,
                   const std::string& destination = "", const std::string& format = "mp3")
{
    // An empty result means that not one event came in time. An empty destination lets the job
    // choose its own name.
    IORV_SessionToolJob::Settings s;
    s.sourceFile = source;
    s.destinationFile = destination;
    s.destinationFormat = format;
    const std::vector<std::string> events = jobEvents(command, s);
    return events.empty() ? "" : events.back();
}

// A recording of conference messages and Opus (codec 6, 20 ms) audio of
// channel `channel`: tones in the listed time ranges.
struct Tone {
    uint32_t from, to; // ms
    double hz;
    uint32_t arrival = 0; // when not 0, every packet is recorded at this time (a burst)
};

std::string audioRecording(const std::vector<std::string>& messages, const std::vector<Tone>& tones,
                           unsigned channel = 0)
{
    RecordingBytes file(tones.empty() ? 1000 : tones.back().to);
    file.add(2, 0, -1, "");
    // The messages get 1, 2, 3 ms and so on, which keeps them ahead of the sound, whose records
    // start at 10 ms.
    uint32_t t = 1;
    for (const std::string& m : messages)
        file.add(1, t++, 0, m);
    CORV_AudioEncoder encoder;
    EXPECT_EQ(encoder.EncoderInit(6, 64000), 0);
    // At 20 ms a packet the number passes 65535 after 36 packets, that is 720 ms into the sound.
    uint16_t seq = 65500; // crosses the wrap
    std::vector<short> pcm(960);
    unsigned char coded[4000];
    // Kept across packets and tones: starting the sine anew in every packet would put a click at
    // each border and disturb the frequency measured later.
    double phase = 0;
    for (const Tone& tone : tones) {
        for (uint32_t ms = tone.from; ms < tone.to; ms += 20) {
            for (short& s : pcm) {
                s = short(8000 * std::sin(phase));
                phase += 2 * M_PI * tone.hz / 48000;
            }
            const int n = encoder.Encode(pcm.data(), 960, coded, sizeof(coded));
            EXPECT_GT(n, 0);
            // The RTP timestamp counts 48 kHz samples, so 20 ms move it by 960. It follows the
            // tone's own time even in a burst, where just the time of recording is shared.
            const std::string packet =
                Packet(seq++, ms * 48, 0x1234, true, std::string(reinterpret_cast<char*>(coded), size_t(n)), 122);
            // For channel 0 the port is 60010. A range from 1000 to 1600 with an arrival of 1600
            // gives 30 packets, all recorded at 1610 ms.
            file.add(0, 10 + (tone.arrival ? tone.arrival : ms), int32_t(60000 + 10 * (channel + 1)), packet);
        }
    }
    return file.bytes;
}

// The file decoded by ffmpeg into 48 kHz mono samples.
std::vector<short> decodeWithFfmpeg(const fs::path& path)
{
    // The path goes into single quotes for the shell, so it must not contain one. If ffmpeg is
    // absent or fails at once, its messages are thrown away and the result has no samples, which
    // the length check of the caller reports.
    const std::string command =
        "ffmpeg -v error -i '" + path.string() + "' -f s16le -ac 1 -ar 48000 - 2>/dev/null";
    std::vector<short> samples;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return samples;
    short buffer[4096];
    size_t n;
    while ((n = fread(buffer, sizeof(short), 4096, pipe)) > 0)
        samples.insert(samples.end(), buffer, buffer + n);
    pclose(pipe);
    return samples;
}

// The first line ffprobe prints for the given entries of the file, "" when none.
std::string ffprobe(const fs::path& path, const std::string& entries)
{
    FILE* probe = popen(("ffprobe -v error -show_entries " + entries + " -of csv=p=0 '" +
                         path.string() + "'")
                            .c_str(),
                        "r");
    if (!probe)
        return {};
    // Room for one short line. The line end is kept, so a caller has to expect "mp3,1\n".
    char line[128] = {};
    const bool read = fgets(line, sizeof(line), probe) != nullptr;
    pclose(probe);
    return read ? line : "";
}

// Frequency by zero crossings, and RMS, of [from, to) seconds.
std::pair<double, double> measure(const std::vector<short>& s, double from, double to)
{
    // The end is limited to the samples there are. A window with next to nothing in it measures as
    // 0 Hz and level 0, that is, like silence, so a caller that expects silence has to check the
    // total length separately.
    const size_t a = size_t(from * 48000), b = std::min(s.size(), size_t(to * 48000));
    if (a + 2 >= b)
        return {0, 0};
    int crossings = 0;
    double energy = 0;
    for (size_t i = a + 1; i < b; ++i) {
        // A sine changes its sign twice per period, hence the division by 2 below: 440 Hz gives
        // 880 changes a second.
        crossings += (s[i - 1] < 0) != (s[i] < 0);
        energy += double(s[i]) * s[i];
    }
    const double seconds = double(b - a) / 48000;
    return {crossings / 2.0 / seconds, std::sqrt(energy / double(b - a))};
}

// A participant, a configuration and a plain message: with fewer than three messages the job
// writes no audio. The base port of 60000 has to match the ports used by audioRecording().
const std::vector<std::string> kMessages = {
    "first", "PART:participant_1_name=Ann",
    "CFG:conference_channels=4?conference_base_port=60000?audio_codec_idx=6?audio_bitrate=64"};

// Writes the recording to source (its folder created) and runs the audio
// job on it with the stand-in libjvmp; the MP3 lands beside the source.
void convertToMp3(const fs::path& source, const std::string& recording)
{
    CandidatesScope scope({FAKE_JVMP});
    fs::create_directories(source.parent_path());
    std::ofstream(source, std::ios::binary) << recording;
    fs::path mp3 = source;
    mp3.replace_extension(".mp3");
    // An MP3 left by an earlier run would otherwise be taken for the result of this one.
    fs::remove(mp3);
    EXPECT_EQ(runJob("audio", source), "end:" + mp3.string());
}

} // namespace

TEST(SessionToolAudioJob, TonesAndTheGapReachTheMp3ToTheLastSecond)
{
    const fs::path dir = fs::temp_directory_path() / "st_audio_job";
    // 2 s of 440 Hz, 3 s of silence (no packets), 1 s of 880 Hz.
    convertToMp3(dir / "talk.ivc", audioRecording(kMessages, {{0, 2000, 440}, {5000, 6000, 880}}));

    // ffprobe reads one mono MP3 stream.
    EXPECT_EQ(ffprobe(dir / "talk.mp3", "stream=codec_name,channels"), "mp3,1\n");

    const std::vector<short> pcm = decodeWithFfmpeg(dir / "talk.mp3");
    // 2 s of tone, 3 s without packets and 1 s of tone: a job that left out the gap would come to
    // about 3 s.
    const double seconds = double(pcm.size()) / 48000;
    // No leading silence, the gap as silence, and the last second kept.
    EXPECT_NEAR(seconds, 6.0, 0.3);
    // The windows stay clear of the borders at 0, 2, 5 and 6 s, where the MP3 coding smears the
    // changes and shifts them slightly.
    const auto [first, firstLevel] = measure(pcm, 0.2, 1.8);
    const auto [gapHz, gapLevel] = measure(pcm, 2.4, 4.6);
    const auto [last, lastLevel] = measure(pcm, 5.2, 5.85);
    EXPECT_NEAR(first, 440, 10);
    EXPECT_GT(firstLevel, 2000);
    EXPECT_LT(gapLevel, 100);
    EXPECT_NEAR(last, 880, 15);
    EXPECT_GT(lastLevel, 2000);
    fs::remove_all(dir);
}

TEST(SessionToolAudioJob, ABurstAfterAGapDoesNotLengthenTheMp3)
{
    const fs::path dir = fs::temp_directory_path() / "st_audio_burst";
    // 1 s steady, then 600 ms of packets recorded at one time after the
    // gap, then steady again to 3 s.
    convertToMp3(dir / "burst.ivc",
                 audioRecording(kMessages, {{0, 1000, 440}, {1000, 1600, 440, 1600}, {1600, 3000, 440}}));
    const std::string duration = ffprobe(dir / "burst.mp3", "format=duration");
    ASSERT_FALSE(duration.empty());
    // Four periods are 80 ms and two frames of 1152 samples at 48 kHz are 48 ms, 128 ms together,
    // which leaves some room for the padding below the 150 ms allowed.
    const double seconds = std::stod(duration);
    // The recording lasts 3 s; the output may lead it by four 20 ms periods
    // and two encoder frames (plus the MP3's own padding).
    EXPECT_NEAR(seconds, 3.0, 0.15);
    fs::remove_all(dir);
}

TEST(SessionToolAudioJob, FailuresEndWithOnError)
{
    const fs::path dir = fs::temp_directory_path() / "st_audio_fail";
    fs::create_directories(dir);
    const fs::path source = dir / "a.ivc";
    const std::string tones = audioRecording(kMessages, {{0, 400, 440}});
    std::ofstream(source, std::ios::binary) << tones;
    {
        CandidatesScope scope({"/nonexistent/libjvmp.so"});
        // The text goes on with further lines behind the message, so just "error:" (6 characters)
        // and the known message are compared.
        EXPECT_EQ(runJob("audio", source).substr(0, 6 + std::strlen(kNoEngine)),
                  std::string("error:") + kNoEngine);
    }
    CandidatesScope scope({FAKE_JVMP});
    // Fewer than three conference messages: no file, so no success either.
    std::ofstream(source, std::ios::binary) << audioRecording({"a", "b"}, {{0, 400, 440}});
    // rfind with position 0 can match at the very beginning alone, so this asks whether the event
    // starts with the text.
    EXPECT_EQ(runJob("audio", source).rfind("error:No audio written", 0), 0u);
    EXPECT_FALSE(fs::exists(dir / "a.mp3"));
    // Pictures without a packet of sound: an MP3 without an audio frame is
    // no success either.
    RecordingBytes pictures(1000);
    // The packets lie on the port of channel 1, where sound would be accepted, and the
    // configuration is complete. Only the payload type, 119 instead of 122, tells that they are
    // not audio, so the port by itself must not make the job succeed.
    pictures.add(2, 0, -1, "");
    for (uint32_t i = 0; i < kMessages.size(); ++i)
        pictures.add(1, 1 + i, 0, kMessages[i]);
    for (uint16_t n = 0; n < 10; ++n)
        pictures.add(0, 10 + 50u * n, 60010, Packet(n, 50u * n, 0x99, true, "picture", 119));
    std::ofstream(source, std::ios::binary) << pictures.bytes;
    EXPECT_EQ(runJob("audio", source).rfind("error:No audio written", 0), 0u);
    EXPECT_FALSE(fs::exists(dir / "a.mp3"));

    // The command word is compared with its case. "save" is a known word without an operation set.
    // The third case has one digit for the hours, and its text is followed by the module name on
    // the next line.
    const struct {
        const char* command;
        const char* start;
        const char* expected;
    } cases[] = {
        {"Audio", "", "error:Unknown command"},
        {"save", "", "error:Command not available: save"}, // the composer is not linked here
        {"audio", "1:00:00", "error:time argument format(hh:mm:ss) for this option is wrong.\nSessionTool"},
    };
    // The tones are put back, so that these failures come from the command or the time and not
    // from the recording.
    std::ofstream(source, std::ios::binary) << tones;
    for (const auto& c : cases) {
        IORV_SessionToolJob::Settings s;
        s.sourceFile = source;
        s.startTime = c.start;
        const std::vector<std::string> events = jobEvents(c.command, s);
        ASSERT_EQ(events.size(), 1u) << c.command; // no OnStart before the failure
        EXPECT_EQ(events[0].rfind(c.expected, 0), 0u) << events[0];
    }
    fs::remove_all(dir);
}

// ------------------------------------------------------------- audio mixer

#include "SessionToolAudio.h"

namespace {

// Counts what the mixer writes: MP3-sized frames of 1152 samples (24 ms).
struct CountingSink : IORV_AudioFrameSink {
    // Takes the place of the MP3 encoder, so the mixer's output can be counted to the sample
    // without coding losses. 1152 samples at 48 kHz last exactly 24 ms; the three functions have
    // to agree on that, since WriteFrame copies 1152 samples whatever the mixer holds.
    unsigned frames = 0;
    std::vector<int16_t> samples;
    unsigned FrameSamples() const override { return 1152; }
    int FrameDurationMs() const override { return 24; }
    void WriteFrame(const int16_t* s) override
    {
        ++frames;
        samples.insert(samples.end(), s, s + 1152);
    }
    void Drain() override {}
};

// One 20 ms Opus packet of a 440 Hz tone; the phase carries over.
std::vector<unsigned char> opusPacket(CORV_AudioEncoder& encoder, double& phase)
{
    // The phase is the caller's, so consecutive packets join without a jump. A failed encoding
    // ends up as an empty packet and not as a negative size.
    std::vector<short> pcm(960);
    for (short& s : pcm) {
        s = short(8000 * std::sin(phase));
        phase += 2 * M_PI * 440 / 48000;
    }
    std::vector<unsigned char> coded(4000);
    coded.resize(size_t(std::max(0, encoder.Encode(pcm.data(), 960, coded.data(), 4000))));
    return coded;
}

// Feeds the mixer one packet per (time, channel) and finishes it.
struct MixerRun {
    // Has to be declared before the mixer, which gets a reference to it: the sink is then built
    // first and destroyed last.
    CountingSink sink;
    CORV_SessionAudioMixer mixer{6, 64000, 960, 48000, sink};

    explicit MixerRun(const std::vector<std::pair<uint32_t, unsigned>>& packets)
    {
        EXPECT_TRUE(mixer.createAudioBuffers());
        CORV_AudioEncoder encoder;
        EXPECT_EQ(encoder.EncoderInit(6, 64000), 0);
        double phase = 0;
        for (const auto& [time, channel] : packets) {
            std::vector<unsigned char> coded = opusPacket(encoder, phase);
            RTPHeaderData packet;
            // Sequence number, timestamp and SSRC stay at their defaults, so in these runs the
            // arrival time is what places the sound. The payload points into `coded`, which lives
            // until the mixer's call is over.
            packet.payloadType = 122;
            packet.payload = coded.data();
            packet.payloadLength = uint32_t(coded.size());
            mixer.writeAudioPacket(time, packet, channel, true);
        }
        // Writes out what the mixer still holds; the sample count is complete only after this.
        mixer.finish();
    }
    double seconds() const { return double(sink.samples.size()) / 48000; }
};

} // namespace

TEST(SessionToolAudioMixer, OutputLeadsARecordingWithBurstsByAtMostTheBound)
{
    // Steady 20 ms packets to 1 s, a 600 ms gap, 30 packets at 1.6 s, steady
    // again to 3 s; the same with a second burst later on.
    std::vector<std::pair<uint32_t, unsigned>> oneBurst;
    // The 30 packets at 1.6 s hold 600 ms of sound, as much as the gap before them. But that gap
    // has been filled with silence by then, so playing all of them would make the output 600 ms
    // longer than the recording: some periods have to be dropped.
    for (uint32_t ms = 0; ms < 1000; ms += 20)
        oneBurst.emplace_back(ms, 0);
    for (int i = 0; i < 30; ++i)
        oneBurst.emplace_back(1600, 0);
    for (uint32_t ms = 1620; ms < 3000; ms += 20)
        oneBurst.emplace_back(ms, 0);
    std::vector<std::pair<uint32_t, unsigned>> twoBursts = oneBurst;
    // The same with 25 packets, 500 ms of sound after a gap of 500 ms. If each burst left the
    // output a little further ahead, the bound would be broken here.
    for (int i = 0; i < 25; ++i)
        twoBursts.emplace_back(3500, 0);
    for (uint32_t ms = 3520; ms < 5000; ms += 20)
        twoBursts.emplace_back(ms, 0);

    const struct {
        const std::vector<std::pair<uint32_t, unsigned>>& packets;
        double recording; // s
    } cases[] = {{oneBurst, 3.0}, {twoBursts, 5.0}};
    for (const auto& c : cases) {
        MixerRun run(c.packets);
        // The last packet's period at most, plus the frame the last mix
        // completed and the last frame completed with silence.
        EXPECT_GE(run.seconds(), c.recording - 0.05) << c.recording;
        // For the 3 s recording this is 3.069 s: one period of 20 ms, two frames of 24 ms and 1 ms
        // for rounding.
        EXPECT_LE(run.seconds(), c.recording + 0.02 + 2 * 0.024 + 0.001) << c.recording;
        EXPECT_GT(run.mixer.droppedPeriods(), 0u);
        EXPECT_GT(run.mixer.silentFrames(), 0u);
        // The steady tone after the last burst is still there.
        const auto [hz, level] = measure(run.sink.samples, c.recording - 1.0, c.recording - 0.2);
        // The windows are 2.0 to 2.8 s and 4.0 to 4.8 s, each behind the last burst of its
        // recording.
        EXPECT_NEAR(hz, 440, 10);
        EXPECT_GT(level, 2000);
    }
}

TEST(SessionToolAudioMixer, SteadyAndJitteryRecordingsLoseNothing)
{
    // One channel in time; one whose packets come in pairs (every other one
    // 20 ms late); two channels 10 ms apart. Nothing is dropped and every
    // decoded period reaches the output.
    std::vector<std::pair<uint32_t, unsigned>> steady, pairs, two;
    // In `pairs` a packet at 0 is moved to 20 and the one at 20 stays, the next two both come at
    // 60, and so on: two periods at a time, then nothing for 40 ms. In `two` the channels are
    // mixed, so 300 packets still make 150 periods.
    for (uint32_t ms = 0; ms < 3000; ms += 20) {
        steady.emplace_back(ms, 0);
        pairs.emplace_back(ms % 40 ? ms : ms + 20, 0);
        two.emplace_back(ms, 0);
        two.emplace_back(ms + 10, 1);
    }
    std::sort(pairs.begin(), pairs.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (const auto* packets : {&steady, &pairs, &two}) {
        MixerRun run(*packets);
        // The length below is 150 x 960 = 144,000 samples, exactly 125 frames of 1152, so the
        // rounding up adds nothing: a single lost or added frame would show.
        EXPECT_EQ(run.mixer.droppedPeriods(), 0u);
        EXPECT_EQ(run.mixer.silentFrames(), 0u);
        // 150 periods of 960 samples, the last frame completed with silence.
        EXPECT_EQ(run.sink.samples.size(), (150 * 960 + 1151) / 1152 * 1152);
    }
}

TEST(SessionToolAudioMixer, AudioBeforeAPauseStaysBeforeIt)
{
    // A talker's packets to 1 s, three seconds without packets, then to
    // 5 s: the periods still held when the pause starts belong before it,
    // not after the silence that fills it.
    std::vector<std::pair<uint32_t, unsigned>> packets;
    for (uint32_t ms = 0; ms < 5000; ms += 20)
        if (ms < 1000 || ms >= 4000)
            packets.emplace_back(ms, 0);
    MixerRun run(packets);
    EXPECT_GT(run.mixer.silentFrames(), 0u);
    EXPECT_EQ(run.mixer.droppedPeriods(), 0u);
    // The narrow windows look at the last 20 ms before the pause and the first 20 ms after it.
    // Periods written too late would leave silence in the first and put sound into the wide silent
    // window.
    const struct {
        double from, to;
        bool tone;
    } windows[] = {{0.05, 0.95, true}, {0.98, 1.0, true}, {1.0, 3.99, false}, {4.0, 4.02, true}, {4.05, 4.95, true}};
    for (const auto& w : windows) {
        const auto [hz, level] = measure(run.sink.samples, w.from, w.to);
        if (w.tone) {
            // The tolerance is wide because of the short windows: in 20 ms one sign change more or
            // less already moves the result by 25 Hz.
            EXPECT_NEAR(hz, 440, 60) << w.from << " s to " << w.to << " s";
            EXPECT_GT(level, 2000) << w.from << " s to " << w.to << " s";
        } else {
            EXPECT_LT(level, 10) << w.from << " s to " << w.to << " s";
        }
    }
    // Two seconds of sound in five: nothing moved, nothing added.
    EXPECT_GE(run.seconds(), 5.0 - 0.001);
    // 5 s are 240,000 samples, a little over 208 frames, so the last frame has to be filled up:
    // 209 frames last 5.016 s.
    EXPECT_LE(run.seconds(), 5.0 + 0.024);
}

namespace {

// An 80 ms Opus packet (codec 5) of a 440 Hz tone: when it arrives (ms), its
// channel, its RTP timestamp and the 20 ms frames it holds.
struct OpusSend {
    uint32_t arrival;
    unsigned channel;
    uint32_t timestamp;
    unsigned frames;
};

// The mix of the sends, each channel's packets numbered in turn.
std::vector<int16_t> mixOpusSends(const std::vector<OpusSend>& sends)
{
    // Unlike MixerRun this fills in SSRC, sequence number and timestamp, since the timestamps
    // decide here how much a packet lacks. One period is 3840 samples, 80 ms at 48 kHz.
    CountingSink sink;
    CORV_SessionAudioMixer mixer{5, 24, 3840, 48000, sink};
    EXPECT_TRUE(mixer.createAudioBuffers());
    // Every channel has its own encoder and phase, as separate speakers would. There are three, so
    // a send may name channels 0 to 2.
    struct Sender {
        CORV_AudioEncoder encoder;
        double phase = 0;
        uint16_t sequence = 0;
    } senders[3];
    for (Sender& s : senders)
        EXPECT_EQ(s.encoder.EncoderInit(5, 24), 0);
    std::vector<short> pcm(3840);
    std::vector<unsigned char> coded(4000);
    for (const OpusSend& send : sends) {
        Sender& s = senders[send.channel];
        // The phase moves on by the full 80 ms even when fewer frames are encoded, so a short
        // packet is the start of its period with the rest missing and not a shortened tone.
        for (short& v : pcm) {
            v = short(8000 * std::sin(s.phase));
            s.phase += 2 * M_PI * 440 / 48000;
        }
        const int n = s.encoder.Encode(pcm.data(), 960 * send.frames, coded.data(), unsigned(coded.size()));
        EXPECT_GT(n, 0);
        RTPHeaderData packet;
        packet.payloadType = 115;
        packet.ssrc = 0x100 + send.channel;
        packet.sequence = s.sequence++;
        packet.timestamp = send.timestamp;
        packet.payload = coded.data();
        packet.payloadLength = uint32_t(std::max(n, 0));
        mixer.writeAudioPacket(send.arrival, packet, send.channel, true);
    }
    mixer.finish();
    return sink.samples;
}

// Takes sample positions, not seconds as measure() does. The divisor is at least 1, so an empty
// range gives 0.
double rmsOf(const std::vector<int16_t>& s, size_t from, size_t to)
{
    double energy = 0;
    for (size_t i = from; i < to; ++i)
        energy += double(s[i]) * s[i];
    return std::sqrt(energy / double(std::max<size_t>(1, to - from)));
}

} // namespace

TEST(SessionToolAudioMixer, ShortPacketsKeepTheirPlaceByTheirTimestamps)
{
    // A sender whose 80 ms packets hold only their first 60 ms: what they
    // lack is silence, the last 20 ms of every period in every channel at
    // once, whichever channel's packet comes first and whatever unit the
    // timestamps count in (48 kHz ones start a stretch at every packet).
    constexpr uint32_t kPeriods = 25;
    std::vector<OpusSend> one, three, otherUnit;
    // In `three` the packets of one period arrive 1 ms apart and the first channel changes: 0, 1,
    // 2, then 1, 2, 0. `otherUnit` counts samples, 80 ms x 48 = 3840 a packet, where the others
    // count milliseconds.
    for (uint32_t k = 0; k < kPeriods; ++k) {
        one.push_back({80 * k, 0, 80 * k, 3});
        for (unsigned i = 0; i < 3; ++i)
            three.push_back({80 * k + i, (k + i) % 3, 80 * k, 3});
        otherUnit.push_back({80 * k, 0, 3840 * k, 3});
    }
    for (const auto* sends : {&one, &three, &otherUnit}) {
        const std::vector<int16_t> mix = mixOpusSends(*sends);
        ASSERT_GE(mix.size(), (kPeriods - 1) * 3840u);
        // The last period is left out: no packet follows it whose timestamp could tell how long it
        // should have been.
        for (size_t k = 0; k + 1 < kPeriods; ++k) {
            const size_t start = k * 3840;
            // The 60 ms of tone end at sample 2880 of the period. The loud window keeps 5 ms away
            // from both ends; the silent one takes in the whole rest and must be exactly 0, so a
            // channel filling the hole at another place is noticed.
            EXPECT_GT(rmsOf(mix, start + 240, start + 2640), 2000) << "period " << k << " of " << sends->size();
            EXPECT_EQ(rmsOf(mix, start + 2880, start + 3840), 0) << "period " << k << " of " << sends->size();
        }
        EXPECT_NEAR(double(mix.size()) / 48000, kPeriods * 0.08, 0.08);
    }

    // Packets of 60 ms a sender stamps 60 ms apart lack nothing; packets
    // that decode whole are never completed, whatever their timestamps say.
    std::vector<OpusSend> sixty, whole, jittered;
    // `sixty` has the same short packets, but their timestamps are 60 ms apart, so nothing is
    // missing. In `jittered` every other timestamp is 2 ms late while the packets are whole.
    for (uint32_t k = 0; k < kPeriods; ++k) {
        sixty.push_back({60 * k, 0, 60 * k, 3});
        whole.push_back({80 * k, 0, 80 * k, 4});
        jittered.push_back({80 * k, 0, 80 * k + 2 * (k % 2), 4});
    }
    const std::vector<int16_t> continuous = mixOpusSends(sixty);
    EXPECT_NEAR(double(continuous.size()) / 48000, kPeriods * 0.06, 0.05);
    // Windows of 10 ms move on by 5 ms, so a hole of 20 ms anywhere would cover at least one of
    // them. The last 100 ms are left out, where the sound may already have ended.
    for (size_t from = 0; from + 480 <= continuous.size() - 4800; from += 240)
        EXPECT_GT(rmsOf(continuous, from, from + 480), 2000) << from;
    // Compared sample by sample: the uneven timestamps must not change the mix at all.
    EXPECT_EQ(mixOpusSends(jittered), mixOpusSends(whole));
}

TEST(SessionToolJob, DefaultDestinationNames)
{
    // Operations are set for the command words of the table only.
    EXPECT_FALSE(ORV_SetSessionToolOperation("Audio", ORV_SaveAudio));

    EXPECT_EQ(ORV_SessionToolDefaultName("/rec/m1.ivc", "mp4", ""), "/rec/m1.mp4");
    // The suffix goes behind the extension, not before it. The extension is put on even when the
    // source has none, as in /rec/m1.
    EXPECT_EQ(ORV_SessionToolDefaultName("/rec/m1.ivc", "ivc", "_cut"), "/rec/m1.ivc_cut");
    EXPECT_EQ(ORV_SessionToolDefaultName("/rec/m1", "ivc", "_fix"), "/rec/m1.ivc_fix");
    EXPECT_EQ(ORV_SessionToolDefaultName("/rec/a.ivc", "ivc", "_fix"), "/rec/a.ivc_fix");
    // The dot in the folder name must not be taken for the start of an extension, or the name
    // would become /r.mp4 or the like.
    EXPECT_EQ(ORV_SessionToolDefaultName("/r.d/m1", "mkv", ""), "/r.d/m1.mkv");
}

// ------------------------------------------------------------- job lifetime

#include "ORV_Api.h"

namespace {

// Atomic, since the jobs' threads change the counters while the test's thread polls them.
std::atomic<int> g_chainLeft{0};
std::atomic<int> g_chainEnded{0};
std::string g_chainSource;

// What a host that converts a batch does: the end of one job starts the
// next, from the job's own thread.
void chainNext(const char*, const char*)
{
    // fetch_sub gives the value before the subtraction. With 2 left, the first call sees 2 and
    // starts a job; the end of that job sees 1 and starts none. The counter of calls therefore
    // ends at the number of jobs plus one.
    g_chainEnded.fetch_add(1);
    if (g_chainLeft.fetch_sub(1) > 1)
        CORV_JoviraEngine::Instance().SetProperties(
            ("jv_st_source_file=" + g_chainSource + "?jv_st_destination_file_format=mp3?jv_st_start=audio")
                .c_str());
}

size_t processThreads()
{
    // Linux lists one entry per thread of the process here.
    return size_t(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// Waits until the engine holds no job (it joins the finished ones).
bool engineHoldsNoJob()
{
    // 1000 rounds of 10 ms, so about 10 s before it gives up.
    for (int i = 0; i < 1000; ++i) {
        if (CORV_JoviraEngine::Instance().GetJobCount() == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

TEST(SessionToolJob, FinishedJobsAreJoinedAndLeaveNoThread)
{
    CandidatesScope scope({FAKE_JVMP});
    ORV_SetSessionToolOperation("audio", ORV_SaveAudio);
    const fs::path dir = fs::temp_directory_path() / "st_job_lifetime";
    fs::create_directories(dir);
    g_chainSource = (dir / "a.ivc").string();
    std::ofstream(g_chainSource, std::ios::binary) << audioRecording(kMessages, {{0, 400, 440}});

    CORV_JoviraEngine& engine = CORV_JoviraEngine::Instance();
    // The engine creates its jobs through this factory, so it has to be set before the first
    // command is sent.
    ORV_GetEngineFactories().sessionToolJob = ORV_CreateSessionToolJob;
    engine.sessionToolEvents.OnEnd = chainNext;
    // The same function for errors, so a failing job cannot leave the chain waiting. Whether the
    // conversion worked is shown by the MP3 at the end.
    engine.sessionToolEvents.OnError = chainNext;
    const auto runChain = [&](int jobs) {
        // Both counters have to be set before the first job is started, since its thread may
        // change them right away.
        g_chainEnded = 0;
        g_chainLeft = jobs + 1; // the first is started here
        chainNext(nullptr, nullptr);
        for (int i = 0; i < 3000 && g_chainEnded.load() < jobs + 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(g_chainEnded.load(), jobs + 1);
    };
    // One job first, so that whatever the engine starts once is running.
    runChain(1);
    ASSERT_TRUE(engineHoldsNoJob());
    // Taken after one complete job, with its thread already joined. Five more jobs must lead back
    // to this same number: a thread left behind by any of them would show.
    const size_t threads = processThreads();

    runChain(5);
    EXPECT_TRUE(engineHoldsNoJob());
    EXPECT_EQ(processThreads(), threads);
    EXPECT_TRUE(fs::exists(dir / "a.mp3"));

    // The engine is shared by the whole process and outlives this test, so its callbacks and the
    // factory are taken back.
    engine.sessionToolEvents.OnEnd = nullptr;
    engine.sessionToolEvents.OnError = nullptr;
    ORV_GetEngineFactories().sessionToolJob = nullptr;
    fs::remove_all(dir);
}

// ------------------------------------------------------------- "fix"

#include "SessionToolRewrite.h"

namespace {

std::string fileBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    // The iterator takes every byte as it is, blanks and line ends included. A file that cannot be
    // opened gives an empty string.
    return {std::istreambuf_iterator<char>(in), {}};
}

ReadBack readBack(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return readRecording(in);
}

struct FixDir {
    // The process id keeps test programs running side by side apart. The constructor clears what
    // an earlier run with the same id may have left.
    fs::path dir = fs::temp_directory_path() / ("st_fix_" + std::to_string(getpid()));
    FixDir() { fs::remove_all(dir), fs::create_directories(dir); }
    ~FixDir() { fs::remove_all(dir); }
    fs::path write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    }
};

// Sets its operation itself, as jobEvents() knows just the audio one. Without a destination the
// job writes to the source's name with _fix behind it.
std::vector<std::string> runFix(const fs::path& source, const std::string& destination = "")
{
    ORV_SetSessionToolOperation("fix", ORV_FileFix);
    IORV_SessionToolJob::Settings s;
    s.sourceFile = source;
    s.destinationFile = destination;
    return jobEvents("fix", s);
}

} // namespace

TEST(SessionToolFix, ClosesWhatTheWriterLeftOpen)
{
    const FixDir d;
    // Never closed, times from 100 ms; conference messages before media.
    RecordingBytes open(0);
    // The first record behind the external header is moved to time 1, and the others by the same
    // amount: here 99, so 200 becomes 101 and 12200 becomes 12101. The loop adds 13 packets.
    open.add(2, 0, -1, "hdr").add(1, 100, 0, "m1").add(1, 100, 0, "m2");
    for (uint32_t t = 200; t <= 12200; t += 1000)
        open.add(0, t, 60010, "rtp" + std::to_string(t));
    const fs::path source = d.write("a.ivc", open.bytes);

    EXPECT_EQ(runFix(source), (std::vector<std::string>{"start", "end:" + source.string() + "_fix"}));
    const ReadBack r = readBack(source.string() + "_fix");
    EXPECT_FALSE(r.header.IsProvisional());
    ASSERT_EQ(r.records.size(), 1 + 2 + 13 + 1u);
    EXPECT_EQ(r.records[0].kind, ORV_IVC_EXTERNAL_HEADER);
    EXPECT_EQ(r.payloads[0], "hdr");
    EXPECT_EQ(r.records[1].time, 1u) << "first record after the external header";
    EXPECT_EQ(r.records[2].time, 1u);
    EXPECT_EQ(r.records[3].time, 101u);
    EXPECT_EQ(r.payloads[3], "rtp200");
    EXPECT_EQ(r.header.duration, 12101u) << "the last tunnel packet, rebased";
    ASSERT_EQ(r.index.size(), 3u);
    EXPECT_EQ(r.index[0], 32u + 16 + 3) << "after the external header";
    EXPECT_EQ(r.header.indexOffset, r.indexAt);
    EXPECT_EQ(r.header.endOffset, fs::file_size(source.string() + "_fix"));
    // 64-bit positions: each entry points at a record start of its slot.
    for (size_t k = 1; k < r.index.size(); ++k) {
        // The packets are now at 101, 1101 and so on, so slot 1 has to point at 5101 and slot 2 at
        // 10101, both within a second of the slot's start. Reading the file there shows that the
        // entry is the start of a record and not just a plausible number.
        std::ifstream in(source.string() + "_fix", std::ios::binary);
        in.seekg(std::streamoff(r.index[k]));
        unsigned char raw[16];
        in.read(reinterpret_cast<char*>(raw), 16);
        const ORV_IVCPacket at = ORV_IVCPacket::Parse(raw);
        EXPECT_EQ(at.kind, ORV_IVC_TUNNEL_PACKET);
        EXPECT_GE(at.time, k * 5000);
        EXPECT_LT(at.time, k * 5000 + 1000);
    }
}

TEST(SessionToolFix, RecordShapes)
{
    const FixDir d;
    // First record a tunnel packet; further external headers and negative
    // kinds dropped; a first kept record at time 1 keeps the others' times.
    RecordingBytes noHeader(0);
    // Three records remain: p1 at 1, msg at 50 and p2 at 5001. As the first is at 1 already,
    // nothing is moved. The file has no external header in front, so an empty one is written.
    noHeader.add(0, 1, 60010, "p1").add(2, 2, -1, "again").add(-5, 3, 0, "neg").add(1, 50, 0, "msg")
        .add(0, 5001, 60010, "p2");
    const fs::path source = d.write("b.ivc", noHeader.bytes);
    ASSERT_EQ(runFix(source).back(), "end:" + source.string() + "_fix");
    ReadBack r = readBack(source.string() + "_fix");
    ASSERT_EQ(r.records.size(), 5u);
    EXPECT_EQ(r.records[0].kind, ORV_IVC_EXTERNAL_HEADER);
    EXPECT_EQ(r.records[0].time, 0u);
    EXPECT_EQ(r.records[0].value, -1);
    EXPECT_EQ(r.records[0].length, 0u);
    // Here entry 0 is the external header itself, at 32. When the source brings its own header, as
    // in the test before, entry 0 points behind it.
    EXPECT_EQ(r.index[0], 32u) << "index entry 0 at the empty external header";
    const uint32_t times[] = {1, 50, 5001};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(r.records[1 + i].time, times[i]) << i;
    EXPECT_EQ(r.payloads[2], "msg");
    EXPECT_EQ(r.header.duration, 5001u);

    // Cut inside a record: read to the cut, the records before kept one for one.
    RecordingBytes cut(0);
    // The first record behind the header is at 0 and is moved to 1, so times can also grow: 10
    // becomes 11. One byte is missing from "bb", so that record is dropped as a whole and the
    // duration ends with "aa".
    cut.add(2, 0, -1, "").add(1, 0, 0, "m").add(0, 10, 60010, "aa").add(0, 20, 60010, "bb");
    const std::string truncated = cut.bytes.substr(0, cut.bytes.size() - 1);
    const fs::path cutSource = d.write("c.ivc", truncated);
    ASSERT_EQ(runFix(cutSource).back(), "end:" + cutSource.string() + "_fix");
    r = readBack(cutSource.string() + "_fix");
    ASSERT_EQ(r.records.size(), 4u);
    EXPECT_EQ(r.payloads[2], "aa");
    EXPECT_EQ(r.records[2].time, 11u);
    EXPECT_EQ(r.records[3].kind, ORV_IVC_INDEX);
    EXPECT_EQ(r.header.duration, 11u);
}

TEST(SessionToolFix, FailuresEndWithOnErrorAndLeaveTheSourceAlone)
{
    const FixDir d;
    RecordingBytes open(0);
    open.add(2, 0, -1, "").add(0, 10, 60010, "p");
    const fs::path source = d.write("a.ivc", open.bytes);
    // Two more names for the same file. Comparing paths would not recognise them, and opening one
    // for writing would empty the source.
    fs::create_hard_link(source, d.dir / "hard.ivc");
    fs::create_symlink(source, d.dir / "soft.ivc");

    // A name that is too long has a text of its own, apart from those that cannot be opened. The
    // backslash is an ordinary character in a Linux file name and must be kept as it is.
    const struct {
        std::string destination;
        const char* expected;
    } cases[] = {
        {source.string(), "error:Destination file open error."},
        {(d.dir / "hard.ivc").string(), "error:Destination file open error."},
        {(d.dir / "soft.ivc").string(), "error:Destination file open error."},
        {(d.dir / "missing" / "x.ivc").string(), "error:Destination file open error."},
        {(d.dir / std::string(1100, 'n')).string(), "error:Destination file name too long."},
        {(d.dir / "back\\slash.ivc").string(), "end:"},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> events = runFix(source, c.destination);
        EXPECT_EQ(events.back().rfind(c.expected, 0), 0u) << c.destination << ": " << events.back();
        EXPECT_EQ(fileBytes(source), open.bytes) << "the source unchanged";
    }
    EXPECT_TRUE(fs::exists(d.dir / "back\\slash.ivc"));

    // A record over 1 MiB, after one that is copied (a closed source, so
    // that the failure comes in the middle of the copy).
    RecordingBytes huge(1000);
    // The record is complete in the file, so it is its length, one byte above 1 MiB, that is
    // refused and not a short read.
    huge.add(2, 0, -1, "").add(0, 5, 60010, "p").add(0, 10, 60010, std::string((1u << 20) + 1, 'x'));
    const fs::path big = d.write("big.ivc", huge.bytes);
    const std::vector<std::string> events = runFix(big);
    EXPECT_EQ(events.back().rfind("error:Packet read not valid", 0), 0u) << events.back();
    // What a failure leaves is refused by readers, and "fix" repairs it.
    const ReadBack partial = readBack(big.string() + "_fix");
    // The final header is written after the last record, so a copy that broke off still carries
    // the provisional one. The external header and "p" are what was copied before.
    EXPECT_TRUE(partial.header.IsProvisional());
    EXPECT_EQ(partial.records.size(), 2u);
}

namespace {

// Runs an operation straight on a tool whose callbacks are recorded; the
// events, in order. The operation must not fail.
std::vector<std::string> toolEvents(const std::function<void(CORV_SessionTool&)>& operation)
{
    // The operation runs on the calling thread, so all events are there when it returns and no
    // waiting is needed. An exception comes out as a text and fails the check, since no job is
    // there to turn it into an error event.
    JobOutcome outcome;
    g_outcome = &outcome;
    ISessionToolEvents2 events;
    recordEvents(events);
    events.OnProgress = progressSeen;
    CORV_SessionTool tool(nullptr, &events);
    EXPECT_EQ(failureText([&] { operation(tool); }), "");
    g_outcome = nullptr;
    return outcome.events;
}

// A rewrite asked to stop once it has handled its first record.
template <class Rewrite>
class Stopped : public Rewrite {
public:
    template <class... Args>
    Stopped(CORV_SessionTool& tool, Args&&... args) : Rewrite(tool, std::forward<Args>(args)...), m_tool(tool)
    {
    }

protected:
    bool handleRecord(ORV_IVCPacket& record, const char* payload) override
    {
        // The record is handled in full first, and the rewrite's own answer is passed on. The stop
        // is thus seen through the tool and not through the result of this function.
        const bool more = Rewrite::handleRecord(record, payload);
        m_tool.RequestStop();
        return more;
    }

private:
    CORV_SessionTool& m_tool;
};

} // namespace

TEST(SessionToolFix, StopMidJobLeavesTheProvisionalHeader)
{
    const FixDir d;
    RecordingBytes open(0);
    open.add(2, 0, -1, "").add(0, 10, 60010, "p").add(0, 20, 60010, "q");
    const fs::path source = d.write("a.ivc", open.bytes);

    const std::string destination = (d.dir / "out.ivc").string();
    // A stopped rewrite still reports both closing "100" and its end, not an error. That the file
    // is incomplete can be seen from its header alone.
    EXPECT_EQ(toolEvents([&](CORV_SessionTool& tool) {
                  Stopped<CORV_FileFix>(tool, source.string(), destination).Run();
              }),
              (std::vector<std::string>{"start", "progress:100", "progress:100", "end:" + destination}));
    const ReadBack r = readBack(destination);
    EXPECT_TRUE(r.header.IsProvisional());
    ASSERT_EQ(r.records.size(), 2u) << "the external header and the record copied";
    EXPECT_EQ(r.payloads[1], "p");
}

// ------------------------------------------- "audiofix", "nomsg" and "cut"

namespace {

void registerRewrites()
{
    // Setting an operation again replaces it with the same one, so this can be called before every
    // job.
    ORV_SetSessionToolOperation("fix", ORV_FileFix);
    ORV_SetSessionToolOperation("audiofix", ORV_FileAudioFix);
    ORV_SetSessionToolOperation("nomsg", ORV_FileDeleteMessage);
    ORV_SetSessionToolOperation("cut", ORV_FileCut);
}

// Runs a rewrite job with progress recorded too.
std::vector<std::string> runRewrite(const std::string& command, const fs::path& source,
                                    const std::string& start = "", const std::string& end = "")
{
    registerRewrites();
    IORV_SessionToolJob::Settings s;
    s.sourceFile = source.string();
    s.startTime = start;
    s.endTime = end;
    return jobEvents(command, s, true);
}

// A recorded conference message: its frame (version 2, type, length) and body.
std::string message(uint8_t type, const std::string& body)
{
    // The length is two bytes with the high one first, unlike the numbers of the recording format.
    // message(6, "hello") gives 02 06 00 05 and the text; the type is the second byte.
    return std::string{'\x02', char(type), char(body.size() >> 8), char(body.size())} + body;
}

// The tunnel packets of a rewrite's output, as (time, port) pairs.
std::vector<std::pair<uint32_t, int32_t>> tunnelPackets(const ReadBack& r)
{
    std::vector<std::pair<uint32_t, int32_t>> out;
    for (const ORV_IVCPacket& p : r.records)
        if (p.kind == ORV_IVC_TUNNEL_PACKET)
            out.emplace_back(p.time, p.value);
    return out;
}

} // namespace

TEST(SessionToolRewrite, AudioFixMarksAudioFramesAndMovesEveryTimeByOne)
{
    const FixDir d;
    RecordingBytes closed(5000);
    // Payload type 112 gets the marker and 113 on the other port does not. The last packet is a
    // bare 12-byte header at 4999, which becomes 5000 and so opens a second index slot.
    closed.add(2, 0, -1, "hdr")
        .add(1, 3, 0, message(20, "cfg"))
        .add(0, 10, 60012, Packet(1, 0, 9, false, "opus", 112))
        .add(0, 20, 60010, Packet(1, 0, 8, false, "vp8", 113))
        .add(0, 30, 60012, Packet(2, 0, 9, true, "opus", 112))
        .add(0, 40, 60012, "p") // too short to carry a payload type
        .add(2, 50, -1, "again")
        .add(0, 4999, 60012, Packet(3, 0, 9, false, "", 112));
    const fs::path source = d.write("a.ivc", closed.bytes);
    const std::vector<std::string> events = runRewrite("audiofix", source);
    ASSERT_EQ(events.back(), "end:" + source.string() + "_audiofix");
    const ReadBack r = readBack(source.string() + "_audiofix");
    // The external header, one message, five tunnel packets and the index.
    ASSERT_EQ(r.records.size(), 1 + 1 + 5 + 1u) << "the second external header dropped";
    EXPECT_EQ(r.payloads[0], "hdr");
    const uint32_t times[] = {4, 11, 21, 31, 41, 5000};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(r.records[1 + i].time, times[i]) << i;
    EXPECT_EQ(r.payloads[1], message(20, "cfg"));
    EXPECT_EQ(r.payloads[2], Packet(1, 0, 9, true, "opus", 112)) << "112 gets the marker";
    EXPECT_EQ(r.payloads[3], Packet(1, 0, 8, false, "vp8", 113)) << "113 unchanged";
    EXPECT_EQ(r.payloads[4], Packet(2, 0, 9, true, "opus", 112));
    // One byte is no RTP header: the record is copied as it is instead of being dropped or
    // changed.
    EXPECT_EQ(r.payloads[5], "p");
    EXPECT_EQ(r.payloads[6], Packet(3, 0, 9, true, "", 112));
    EXPECT_EQ(r.header.duration, 5000u);
    EXPECT_EQ(r.index.size(), 2u);
}

TEST(SessionToolRewrite, NoMsgRemovesChatMessagesOnly)
{
    const FixDir d;
    RecordingBytes closed(6000);
    // Type 6, the second byte, is what gets removed. A message of just the two bytes 02 06 is
    // enough for that, without a length or a body. The single byte 06 is not at the type's place
    // and so stays.
    closed.add(2, 0, -1, "hdr")
        .add(1, 1, 0, message(20, "config"))
        .add(1, 2, 0, message(6, "hello"))
        .add(0, 10, 60010, "p1")
        .add(1, 20, 0, message(129, "watermark"))
        .add(1, 25, 0, std::string("\x06", 1)) // shorter than a type: kept
        .add(1, 26, 0, std::string("\x02\x06", 2))
        .add(2, 30, -1, "again")
        .add(1, 40, 0, message(6, "bye"))
        .add(0, 5500, 60010, "p2");
    const fs::path source = d.write("n.ivc", closed.bytes);
    ASSERT_EQ(runRewrite("nomsg", source).back(), "end:" + source.string() + "_nomsg");
    const ReadBack r = readBack(source.string() + "_nomsg");
    const std::vector<std::string> kept = {"hdr", message(20, "config"), "p1", message(129, "watermark"),
                                           std::string("\x06", 1), "p2"};
    // Unlike "fix" and "audiofix", this rewrite leaves the times as they were, so the removed
    // messages leave gaps.
    const uint32_t times[] = {0, 1, 10, 20, 25, 5500};
    ASSERT_EQ(r.payloads.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(r.payloads[i], kept[i]) << i;
        EXPECT_EQ(r.records[i].time, times[i]) << i;
    }
    EXPECT_EQ(r.header.duration, 5500u);
    ASSERT_EQ(r.index.size(), 2u);
    EXPECT_EQ(r.index[0], 32u + 16 + 3);
    EXPECT_EQ(r.header.endOffset, fs::file_size(source.string() + "_nomsg"));
}

TEST(SessionToolRewrite, CutKeepsTheRangeAndTheConferenceBeforeIt)
{
    const FixDir d;
    // 20 s: six messages at the start, one at 3 s and one at 7 s, a packet
    // every 100 ms.
    RecordingBytes meeting(20000);
    meeting.add(2, 0, -1, "hdr");
    for (int i = 1; i <= 6; ++i)
        meeting.add(1, uint32_t(i), 0, "m" + std::to_string(i));
    // The packet is added before the message of the same time, which decides the positions checked
    // below.
    for (uint32_t t = 100; t <= 20000; t += 100) {
        meeting.add(0, t, 60010, "p" + std::to_string(t));
        if (t == 3000)
            meeting.add(1, t, 0, "m7");
        if (t == 7000)
            meeting.add(1, t, 0, "m8");
    }
    const fs::path source = d.write("c.ivc", meeting.bytes);

    const std::vector<std::string> events = runRewrite("cut", source, "00:00:05", "00:00:10");
    ASSERT_EQ(events.back(), "end:" + source.string() + "_cut");
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[events.size() - 2], "progress:100");
    EXPECT_EQ(events[events.size() - 3], "progress:100");
    // The 58 payloads are the header, m1 to m4, m7, the 51 packets from 5000 to 10000 with both
    // ends, and m8. m5 and m6 are gone: the first four messages are kept, and of the others before
    // the range just the last.
    ReadBack r = readBack(source.string() + "_cut");
    // The header, m1 to m4 as read, m7 at 0, then 5 s of records from 0.
    ASSERT_EQ(r.payloads.size(), 1 + 4 + 1 + 51 + 1u);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(r.payloads[size_t(i)], "m" + std::to_string(i));
        EXPECT_EQ(r.records[size_t(i)].time, uint32_t(i));
    }
    EXPECT_EQ(r.payloads[5], "m7");
    EXPECT_EQ(r.records[5].time, 0u);
    EXPECT_EQ(r.payloads[6], "p5000");
    EXPECT_EQ(r.records[6].time, 0u);
    // p5000 is at 6 and p7000 twenty places on at 26, so m8, written behind it, is at 27. Its time
    // is 7000 - 5000.
    EXPECT_EQ(r.payloads[27], "m8");
    EXPECT_EQ(r.records[27].time, 2000u);
    EXPECT_EQ(r.payloads.back(), "p10000");
    // records.back() would be the index, so the last packet is found through the number of
    // payloads.
    EXPECT_EQ(r.records[r.payloads.size() - 1].time, 5000u);
    EXPECT_EQ(r.header.duration, 5000u);
    ASSERT_EQ(r.index.size(), 2u);

    // A start beyond the last packet: the header and the copied messages.
    ASSERT_EQ(runRewrite("cut", source, "00:00:30", "00:00:40").back(), "end:" + source.string() + "_cut");
    r = readBack(source.string() + "_cut");
    // m7 and m8 are missing here: with no record in the range there is nothing for an earlier
    // message to be put in front of.
    ASSERT_EQ(r.payloads.size(), 5u);
    EXPECT_EQ(r.payloads[4], "m4");
    EXPECT_EQ(r.header.duration, 0u);
    EXPECT_EQ(r.index.size(), 1u);

    // No message before the range: the first one in it comes twice.
    RecordingBytes late(20000);
    // One message in the whole recording, at 6000 ms and thus behind the start of the range.
    late.add(2, 0, -1, "");
    for (uint32_t t = 100; t <= 8000; t += 100) {
        late.add(0, t, 60010, "p" + std::to_string(t));
        if (t == 6000)
            late.add(1, t, 0, "late");
    }
    const fs::path lateSource = d.write("l.ivc", late.bytes);
    ASSERT_EQ(runRewrite("cut", lateSource, "00:00:05", "").back(), "end:" + lateSource.string() + "_cut");
    r = readBack(lateSource.string() + "_cut");
    std::vector<std::pair<std::string, uint32_t>> messages;
    for (size_t i = 0; i < r.payloads.size(); ++i)
        if (r.records[i].kind == ORV_IVC_EXTERNAL_PACKET)
            messages.emplace_back(r.payloads[i], r.records[i].time);
    // The copy in front keeps the time it was read with, 6000, and the one in its own place has a
    // time counted within the cut. The times in the file therefore do not rise throughout.
    EXPECT_EQ(messages, (std::vector<std::pair<std::string, uint32_t>>{{"late", 6000}, {"late", 1100}}));
    EXPECT_EQ(r.header.duration, 3000u) << "to the last packet: no end time";
}

TEST(SessionToolRewrite, UnclosedSourcesAreRefusedButByFix)
{
    const FixDir d;
    RecordingBytes open(0);
    open.add(2, 0, -1, "").add(0, 10, 60010, "p");
    const fs::path source = d.write("o.ivc", open.bytes);
    for (const char* command : {"audiofix", "cut", "nomsg"}) {
        const std::vector<std::string> events = runRewrite(command, source);
        // The start is reported before the source is looked at, unlike a wrong time text, which
        // fails before any start.
        EXPECT_EQ(events.front(), "start") << command;
        EXPECT_EQ(events.back().rfind("error:Index error. Use Fix command to correct session file and retry.", 0),
                  0u)
            << command << ": " << events.back();
        EXPECT_FALSE(fs::exists(source.string() + "_" + command)) << "refused before the destination opens";
    }
}

TEST(SessionToolRewrite, StopMidJobLeavesTheProvisionalHeader)
{
    const FixDir d;
    RecordingBytes closed(1000);
    closed.add(2, 0, -1, "").add(0, 10, 60010, "p").add(1, 15, 0, message(20, "c")).add(0, 20, 60010, "q");
    const fs::path source = d.write("s.ivc", closed.bytes);
    const std::string src = source.string(), out = (d.dir / "out.ivc").string();
    // The rewrites are called directly, with the arguments their commands would pass: "6" is the
    // message type to remove, and an end of -1 means that there is none. Channel 1 at base 60000
    // has port 60010, so its first record is kept as well. All four write to the same file one
    // after the other.
    const struct {
        const char* name;
        std::function<void(CORV_SessionTool&)> run;
    } cases[] = {
        {"audiofix", [&](CORV_SessionTool& t) { Stopped<CORV_FileAudioFix>(t, src, out).Run(); }},
        {"nomsg", [&](CORV_SessionTool& t) { Stopped<CORV_FileDeleteMessage>(t, src, out, "6").Run(); }},
        {"cut", [&](CORV_SessionTool& t) { Stopped<CORV_FileCut>(t, src, out, 0ll, -1ll).Run(); }},
        {"channel", [&](CORV_SessionTool& t) {
             Stopped<CORV_ChannelCut>(t, src, out, 1u, 60000u, true, 0ll, -1ll).Run();
         }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toolEvents(c.run),
                  (std::vector<std::string>{"start", "progress:100", "progress:100", "end:" + out}))
            << c.name;
        const ReadBack r = readBack(out);
        // The header has to be checked for every rewrite, since each brings its own handling of
        // records while the end is shared.
        EXPECT_TRUE(r.header.IsProvisional()) << c.name;
        EXPECT_EQ(r.records.size(), 2u) << c.name << ": the external header and one record";
    }
}

// ------------------------------------------------ channel cut, loss report

TEST(SessionToolRewrite, ChannelCutKeepsOneChannelsPorts)
{
    const FixDir d;
    RecordingBytes closed(9000);
    closed.add(2, 0, -1, "hdr").add(1, 1, 0, message(20, "cfg"));
    // Channel 2 has 60020 and 60022 in this list; 60024 lies in the same ten ports but is not
    // taken over. 60030 and 60010 are its neighbours and 60004 is a screen.
    const int32_t ports[] = {60010, 60020, 60022, 60024, 60030, 60004};
    for (uint32_t t : {100u, 2000u, 8000u, 9000u})
        for (int32_t port : ports)
            closed.add(0, t, port, std::to_string(port) + "@" + std::to_string(t));
    // Stamped before the range and placed behind all packets, and still kept: this cut copies
    // later external headers whatever their time, where the rewrites above drop them.
    closed.add(2, 500, -1, "later header");
    const fs::path source = d.write("ch.ivc", closed.bytes);
    const std::string out = (d.dir / "ch2.ivc").string();

    // The range from 1000 to 8500 leaves the packets at 2000 and 8000. Without video the channel's
    // base port goes and 60022 stays.
    const struct {
        bool withVideo;
        std::vector<std::pair<uint32_t, int32_t>> kept;
    } cases[] = {
        {true, {{2000, 60020}, {2000, 60022}, {8000, 60020}, {8000, 60022}}},
        {false, {{2000, 60022}, {8000, 60022}}},
    };
    for (const auto& c : cases) {
        CORV_SessionTool tool(nullptr, nullptr);
        EXPECT_EQ(failureText([&] { tool.ChannelCut(source.c_str(), out.c_str(), 2, 60000, c.withVideo, 1000, 8500); }),
                  "");
        const ReadBack r = readBack(out);
        EXPECT_EQ(tunnelPackets(r), c.kept) << "times kept, other ports and the range's outside dropped";
        for (const ORV_IVCPacket& p : r.records)
            EXPECT_NE(p.kind, ORV_IVC_EXTERNAL_PACKET) << "conference messages dropped";
        EXPECT_EQ(r.payloads.back(), "later header");
        // The time of the last packet kept. The times are not moved to the start of the range as
        // "cut" does it, so this is more than the range is long.
        EXPECT_EQ(r.header.duration, 8000u);
    }
}

TEST(SessionToolRewrite, RtpSequenceCheckReportsLossPerSsrc)
{
    const FixDir d;
    struct Sent {
        uint32_t ssrc;
        uint16_t sequence;
    };
    // The rate is the loss per 10,000 packets read: 1 of 5 gives 2000, 2 of 2 gives 10000. From
    // 65535 to 2 the numbers 0 and 1 are missing, so two are lost. After a late 9 the next number
    // expected is still 12; going back to 10 would count a loss that did not happen.
    const struct {
        const char* name;
        std::vector<Sent> packets;
        std::string report;
    } cases[] = {
        {"one loss", {{0xA, 1}, {0xA, 2}, {0xA, 3}, {0xA, 5}, {0xA, 6}},
         "RTP SSRC: 10\nPacket lost: 1\nPacket read: 5\nLost packet rate: 2000/10000.\n"},
        {"a new SSRC closes the block of the old one, loss or not",
         {{0xA, 1}, {0xA, 2}, {0xB, 7}},
         "RTP SSRC: 10\nPacket lost: 0\nPacket read: 2\nLost packet rate: 0/10000.\n"},
        {"no loss, no block", {{0xA, 1}, {0xA, 2}}, ""},
        {"the 16-bit sequence wraps without loss", {{0xA, 65534}, {0xA, 65535}, {0xA, 0}, {0xA, 1}}, ""},
        {"across the wrap", {{0xA, 65535}, {0xA, 2}},
         "RTP SSRC: 10\nPacket lost: 2\nPacket read: 2\nLost packet rate: 10000/10000.\n"},
        {"a duplicate and a late packet lose nothing", {{0xA, 10}, {0xA, 11}, {0xA, 11}, {0xA, 9}, {0xA, 12}}, ""},
        {"sequence 0 counts as a packet", {{0xA, 0}, {0xA, 2}},
         "RTP SSRC: 10\nPacket lost: 1\nPacket read: 2\nLost packet rate: 5000/10000.\n"},
    };
    for (const auto& c : cases) {
        RecordingBytes closed(1000);
        closed.add(2, 0, -1, "").add(1, 1, 0, message(20, "cfg"));
        uint32_t t = 10;
        for (const Sent& s : c.packets) {
            closed.add(0, t, 60012, Packet(s.sequence, t, s.ssrc, true, "a", 122));
            // The same SSRC on another port with numbers 7 apart: if the check did not look at the
            // port, every case would report losses.
            closed.add(0, t, 60010, Packet(uint16_t(s.sequence * 7), t, s.ssrc, true, "v"));
            ++t;
        }
        closed.add(0, t, 60012, "short"); // not an RTP packet: skipped
        const fs::path source = d.write("seq.ivc", closed.bytes);

        std::ostringstream report;
        // The check writes to the given stream and is not a job with a destination, so none of the
        // callbacks may be called.
        EXPECT_TRUE(toolEvents([&](CORV_SessionTool& tool) {
                        tool.RTPSequenceCheck(source.c_str(), 60012, report, 0);
                    }).empty())
            << c.name << ": no start, progress or end";
        EXPECT_EQ(report.str(), c.report) << c.name;
    }
    CORV_SessionTool tool(nullptr, nullptr);
    std::ostringstream report;
    EXPECT_EQ(failureText([&] { tool.RTPSequenceCheck((d.dir / "none.ivc").c_str(), 60012, report, 0); }),
              "Source file open error.");
}
