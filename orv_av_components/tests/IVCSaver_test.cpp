/*
 * Records packets through CORV_IVCSaver into temporary files and checks the result with a separate
 * reader, whose exit code and JSON summary carry the verdict. A saver needs SetFilename before
 * StartRecording, and StopRecording completes the file by writing the index. Some tests also
 * compare raw bytes, which fix the layout: a 32-byte file header, then records of a 16-byte header
 * plus payload, the index last. Failure cases use links, pipes, a file size limit and a killed
 * child process. Both the direct and the queued mode of the saver are covered.
 */
#include "IVCSaver.h"

#include "TunnelPeer.h"
#include "TunnelTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using orv::test::JsonInt;
using orv::test::RunIvcReader;
using orv::test::TempDir;

namespace {

// Collects error texts so that a test can count them as well as read them. It is declared before
// the saver that points to it, and so outlives it.
struct ErrorSink : IORV_TunnelEvents
{
    std::vector<std::string> errors;
    void OnConnect(const char*, unsigned short) override {}
    void OnDisconnect(const char*, int) override {}
    void OnError(const char* text, int) override { errors.push_back(text); }
};

// Exit code 0 means the reader found the file well formed. The summary is handed back for further
// checks, and being an EXPECT, a refusal does not stop the test.
void ExpectReaderAccepts(const std::string& file, std::string& summary, const std::vector<std::string>& options = {})
{
    EXPECT_EQ(RunIvcReader(file, options, summary), 0) << summary;
}

} // namespace

TEST(IVCSaver, EmptyRecordingIsSeventyTwoBytes)
{
    TempDir dir;
    const std::string file = dir.file("empty.ivc");
    CORV_IVCSaver saver;
    EXPECT_FALSE(saver.StartRecording(CORV_Time::GetTimestamp())) << "no file yet";
    ASSERT_TRUE(saver.SetFilename(file));
    EXPECT_TRUE(saver.IsOpen());
    // Stopping succeeds though recording never started, and still writes a complete file.
    ASSERT_TRUE(saver.StopRecording());
    EXPECT_FALSE(saver.IsOpen());

    const std::string bytes = orv::test::ReadFile(file);
    // The 72 bytes are the 32-byte file header, an empty external header record (16), and the
    // index record (16) with one 8-byte entry. With no packet to point at, that entry holds 48,
    // the offset of the index itself.
    const unsigned char expected[72] = {
        'O', 'R', 'V', 'S', 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // magic, version, duration 0
        48, 0, 0, 0, 0, 0, 0, 0, 72, 0, 0, 0, 0, 0, 0, 0,       // index offset 48, end offset 72
        2, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, // external header: time 0, value -1, empty
        3, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 8, 0, 0, 0, // index: time (below), value -1, 8 bytes
        48, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(bytes.size(), 72u);
    std::string masked = bytes;
    std::memset(masked.data() + 52, 0, 4); // the index record's time: the clock's low 32 bits
    EXPECT_EQ(std::memcmp(masked.data(), expected, 72), 0);

    struct stat info{};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "recordings are readable by their owner only";
    std::string summary;
    ExpectReaderAccepts(file, summary);
}

TEST(IVCSaver, IndexPointsAtTheFirstRecordOfEachSlot)
{
    // Both modes must produce the same layout, so the direct and the queued writer share these
    // expectations.
    for (const bool queued : {false, true}) {
        TempDir dir;
        const std::string file = dir.file("index.ivc");
        CORV_IVCSaver saver(queued);
        const unsigned char header[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        // Handed over before the file is opened, the header becomes the first record, at offset
        // 32.
        saver.SaveExternalHeader(header, sizeof header);
        ASSERT_TRUE(saver.SetFilename(file));
        EXPECT_TRUE(saver.SaveExternalPacket(header, 4, 33)) << "kept before the start, at time 0";
        // A start time 14.8 s in the past: the records cross from slot 2 into
        // slot 3. Entry 0 follows the 10-byte header record, entries 1 and 2
        // point at the first tunnel packet, after the 4-byte external packet.
        ASSERT_TRUE(saver.StartRecording(CORV_Time::GetTimestamp() - 14800));
        EXPECT_FALSE(saver.StartRecording(CORV_Time::GetTimestamp())) << "already recording";
        std::vector<unsigned char> payload(200, 0x42);
        // Forty pauses of 10 ms take at least 400 ms, which carries the recording from 14.8 s past
        // the 15 s boundary between slots.
        for (int i = 0; i < 40; ++i) {
            saver.SavePacket(payload.data(), int(payload.size()), 5004 + i % 2);
            CORV_Time::Sleep(10);
        }
        ASSERT_TRUE(saver.StopRecording());
        std::string summary;
        ExpectReaderAccepts(file, summary);
        // The header record ends at 32 + 16 + 10 = 58, and the external packet after it at 58 + 16
        // + 4 = 78. The fourth entry depends on timing and is left open.
        EXPECT_NE(summary.find("\"index\": [58, 78, 78, "), std::string::npos) << summary;
        // Forty tunnel packets and one external packet; the header record is not counted.
        EXPECT_NE(summary.find("\"records\": 41"), std::string::npos) << summary;
        EXPECT_NE(summary.find("\"header_length\": 10"), std::string::npos) << summary;
    }
}

TEST(IVCSaver, QueuedModeKeepsEveryRecord)
{
    TempDir dir;
    const std::string file = dir.file("burst.ivc");
    CORV_IVCSaver saver(true);
    ASSERT_TRUE(saver.SetFilename(file));
    // Passes just the low 32 bits of the clock, where other tests pass the full value; a start
    // must work with either.
    ASSERT_TRUE(saver.StartRecording(CORV_Time::GetTimestamp() & 0xFFFFFFFF));
    std::vector<unsigned char> payload(1100, 7);
    // Far beyond 500 records in one writer pass, and conference messages
    // among them: none may be lost.
    for (int i = 0; i < 6000; ++i) {
        saver.SavePacket(payload.data(), int(payload.size()), 5004);
        if (i % 100 == 0) {
            EXPECT_TRUE(saver.SaveExternalPacket(payload.data(), 50, 1));
        }
    }
    EXPECT_TRUE(saver.SaveExternalPacket(payload.data(), 0, 2)) << "an empty conference message is kept too";
    ASSERT_TRUE(saver.StopRecording());
    EXPECT_EQ(saver.GetDroppedRecords(), 0u);
    std::string summary;
    ExpectReaderAccepts(file, summary);
    // The loop adds an external packet at i = 0, 100, up to 5900, which makes 60, and the empty
    // one is the 61st.
    EXPECT_NE(summary.find("\"kinds\": {\"0\": 6000, \"1\": 61}"), std::string::npos) << summary;
}

TEST(IVCSaver, SecondFileCompletesTheFirst)
{
    TempDir dir;
    CORV_IVCSaver saver(true);
    ASSERT_TRUE(saver.SetFilename(dir.file("a.ivc")));
    ASSERT_TRUE(saver.StartRecording(CORV_Time::GetTimestamp() & 0xFFFFFFFF));
    const unsigned char payload[3] = {1, 2, 3};
    saver.SavePacket(payload, 3, 5004);
    // Naming a new file while recording finishes the old one, index included, and ends the
    // recording state.
    ASSERT_TRUE(saver.SetFilename(dir.file("b.ivc")));
    saver.SavePacket(payload, 3, 5004); // not recording: the new file waits for a start
    ASSERT_TRUE(saver.StopRecording());
    std::string a;
    std::string b;
    ExpectReaderAccepts(dir.file("a.ivc"), a);
    ExpectReaderAccepts(dir.file("b.ivc"), b);
    EXPECT_NE(a.find("\"records\": 1"), std::string::npos) << a;
    EXPECT_NE(b.find("\"records\": 0"), std::string::npos) << b;
    // A name that cannot be opened still closes the previous file, so the saver ends up with none.
    EXPECT_FALSE(saver.SetFilename(dir.file("missing/c.ivc")));
    EXPECT_FALSE(saver.IsOpen());
}

// A recording whose writes fail is reported, and closing it says so.
TEST(IVCSaver, WritesOnlyARegularFileAndFollowsNoLink)
{
    TempDir dir;
    const std::string target = dir.file("someone_elses.txt");
    {
        std::FILE* f = std::fopen(target.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("keep me", f);
        std::fclose(f);
    }
    // Sets the mode explicitly, whatever the umask, so that the check at the end can tell whether
    // the saver changed it to its own 0600.
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    const std::string link = dir.file("link.ivc");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    const std::string pipe = dir.file("pipe.ivc");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

    // A fresh sink and saver for each path, so that exactly one error can be expected from each
    // attempt.
    for (const std::string& path : {link, pipe}) {
        SCOPED_TRACE(path);
        ErrorSink sink;
        CORV_IVCSaver saver;
        saver.SetEventSink(&sink);
        EXPECT_FALSE(saver.SetFilename(path));  // a pipe without a reader must not block here
        EXPECT_FALSE(saver.IsOpen());
        ASSERT_EQ(sink.errors.size(), 1u);
        EXPECT_NE(sink.errors[0].find("cannot create"), std::string::npos) << sink.errors[0];
    }
    EXPECT_EQ(orv::test::ReadFile(target), "keep me");
    struct stat info{};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u) << "the link's target keeps its rights";
}

TEST(IVCSaver, FailedWritesAreReported)
{
    TempDir dir;
    const std::string file = dir.file("full.ivc");
    // The size limit belongs to a process, so a child takes it and the test runner keeps its own.
    // The child reports by exit code: 0 as expected, 1 for wrong behaviour, 2 when the setup
    // failed. It leaves through _exit, which skips the destructors and exit handlers copied from
    // the parent.
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Twenty records of 1016 bytes far exceed 4096, so writes start to fail after a few. With
        // SIGXFSZ ignored, write returns an error instead of the signal ending the process.
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ErrorSink sink;
        CORV_IVCSaver saver(true);
        saver.SetEventSink(&sink);
        if (!saver.SetFilename(file) || !saver.StartRecording(CORV_Time::GetTimestamp() & 0xFFFFFFFF))
            ::_exit(2);
        std::vector<unsigned char> payload(1000, 1);
        for (int i = 0; i < 20; ++i)
            saver.SavePacket(payload.data(), 1000, 5004);
        const bool closed = saver.StopRecording();
        // Many records fail, yet one error is expected, and it must name the file.
        const bool reported = sink.errors.size() == 1 && sink.errors[0].find("full.ivc") != std::string::npos;
        ::_exit(!closed && reported ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A writer killed mid-recording leaves its provisional header and every
// complete record readable.
TEST(IVCSaver, KilledWriterLeavesReadableRecords)
{
    TempDir dir;
    const std::string file = dir.file("killed.ivc");
    const pid_t child = ::fork();
    if (child == 0) {
        CORV_IVCSaver saver(true);
        if (!saver.SetFilename(file) || !saver.StartRecording(CORV_Time::GetTimestamp() & 0xFFFFFFFF))
            ::_exit(2);
        std::vector<unsigned char> payload(700, 9);
        // Runs until the parent kills it, so StopRecording is never reached and no index is
        // written.
        for (;;) {
            saver.SavePacket(payload.data(), int(payload.size()), 5004);
            saver.SaveExternalPacket(payload.data(), 20, 1);
            CORV_Time::Sleep(1);
        }
    }
    // Each pass adds 716 + 36 = 752 bytes, so 20000 bytes mean that some 26 passes have reached
    // the disk before the kill.
    ASSERT_TRUE(orv::test::WaitFor([&] { return orv::test::ReadFile(file).size() > 20000; }, orv::test::kSlowMs));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::string summary;
    // The option tells the reader to accept a file that was never completed.
    ExpectReaderAccepts(file, summary, {"--provisional"});
    EXPECT_NE(summary.find("\"provisional\": true"), std::string::npos) << summary;
}

TEST(IVCSaver, IndexStopsAtOneDay)
{
    TempDir dir;
    const std::string file = dir.file("day.ivc");
    CORV_IVCSaver saver(true);
    ASSERT_TRUE(saver.SetFilename(file));
    // Started a day and ten seconds ago: the records lie beyond the last slot.
    ASSERT_TRUE(saver.StartRecording(CORV_Time::GetTimestamp() - 86410000LL));
    const unsigned char payload[4] = {1, 2, 3, 4};
    saver.SavePacket(payload, 4, 5004);
    saver.SavePacket(payload, 4, 5004);
    ASSERT_TRUE(saver.StopRecording());
    std::string summary;
    ExpectReaderAccepts(file, summary);
    // Durations are in milliseconds: a day is 86400000, plus the ten seconds.
    EXPECT_GE(JsonInt(summary, "duration"), 86410000);
    const std::string bytes = orv::test::ReadFile(file);
    const size_t indexOffset = size_t(JsonInt(summary, "index_offset"));
    ASSERT_GT(bytes.size(), indexOffset + 16);
    // Reads the length field, 12 bytes into the index record, in little-endian order. Three bytes
    // are enough for 138240, and the casts to uint8_t keep bytes above 127 from being
    // sign-extended.
    const uint32_t length = uint32_t(uint8_t(bytes[indexOffset + 12])) | uint32_t(uint8_t(bytes[indexOffset + 13])) << 8 |
                            uint32_t(uint8_t(bytes[indexOffset + 14])) << 16;
    // 17280 slots of 5 s make up one day, with 8 bytes for each entry; later records get no entry
    // of their own.
    EXPECT_EQ(length, 17280u * 8);
}

// The reader is a checker: it refuses recordings that break the format.
TEST(IVCSaver, ReaderRejectsBrokenRecordings)
{
    TempDir dir;
    const std::string file = dir.file("good.ivc");
    CORV_IVCSaver saver;
    ASSERT_TRUE(saver.SetFilename(file));
    // Six seconds back puts the packets into slot 1, so the index has a second entry for a case
    // below to damage.
    ASSERT_TRUE(saver.StartRecording(CORV_Time::GetTimestamp() - 6000));
    const unsigned char payload[8] = {};
    saver.SavePacket(payload, 8, 5004);
    saver.SavePacket(payload, 8, 5004);
    ASSERT_TRUE(saver.StopRecording());
    const std::string good = orv::test::ReadFile(file);
    std::string summary;
    ExpectReaderAccepts(file, summary);
    const size_t indexOffset = size_t(JsonInt(summary, "index_offset"));

    struct Case
    {
        const char* what;
        std::function<void(std::string&)> damage;
    };
    // Each change breaks one rule. Offset 48 holds the first packet's record, as the empty header
    // record fills 32 to 47, and its length at 48 + 12 goes from 8 to 9. The index entry changed
    // is the second one, past the 16-byte record header and the first entry.
    const Case cases[] = {
        {"magic", [](std::string& b) { b[0] = 'X'; }},
        {"version", [](std::string& b) { b[4] = 2; }},
        {"cut file", [](std::string& b) { b.resize(b.size() - 1); }},
        {"record length", [](std::string& b) { b[48 + 12] = 9; }},
        {"index entry off a boundary", [&](std::string& b) { b[indexOffset + 16 + 8] += 1; }},
        {"duration", [](std::string& b) { b[8] += 1; }},
    };
    for (const Case& c : cases) {
        // Damages a fresh copy each time, so that a refusal can be traced to a single fault.
        std::string bytes = good;
        c.damage(bytes);
        const std::string broken = dir.file("broken.ivc");
        FILE* f = std::fopen(broken.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        std::string output;
        // Exactly 1 is the reader's refusal; a crash or another failure would give a different
        // code.
        EXPECT_EQ(RunIvcReader(broken, {}, output), 1) << c.what << "\n" << output;
    }
}
