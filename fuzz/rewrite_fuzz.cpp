// Untrusted recordings through the rewrites of the session tool ("fix",
// "audiofix", "nomsg", "cut", the channel cut) and the RTP loss report:
// whatever the input, each rewrite either fails with its text or writes a
// recording that the reader takes back whole.
// Input: the bytes of an ".ivc" file.

#include "SessionTool.h"
#include "SessionToolRewrite.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string& scratch(const char* what)
{
    static const std::string base = "/tmp/orv_rewrite_fuzz_" + std::to_string(getpid());
    static std::string names[2] = {base + ".ivc", base + "_out.ivc"};
    return names[what[0] == 'o'];
}

// The output read back to its end; any refusal is a fault of the writer.
// Rewrites that keep records of any kind ("nomsg", "cut") may pass on what
// the reader returns; the others write only media, messages and headers.
void readBack(const std::string& path, bool anyKind)
{
    std::ifstream in(path, std::ios::binary);
    CORV_SessionRecording reader(nullptr, nullptr);
    ORV_IVCFileHeader header;
    std::streampos position;
    reader.readFileHeader(in, header, position, false);
    std::vector<char> payload;
    ORV_IVCPacket record;
    while (reader.readPacket(in, record, position, payload) != 0 && record.kind != ORV_IVC_INDEX) {
        if (!anyKind && record.kind != ORV_IVC_TUNNEL_PACKET && record.kind != ORV_IVC_EXTERNAL_PACKET &&
            record.kind != ORV_IVC_EXTERNAL_HEADER)
            std::abort();
    }
    if (record.kind != ORV_IVC_INDEX)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CORV_SessionTool tool(nullptr, nullptr);
    const std::string& in = scratch("in");
    const std::string& out = scratch("out");
    std::ofstream(in, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));

    const struct {
        std::function<void()> run;
        bool anyKind;
    } rewrites[] = {
        {[&] { CORV_FileFix(tool, in, out).Run(); }, false},
        {[&] { CORV_FileAudioFix(tool, in, out).Run(); }, false},
        {[&] { CORV_FileDeleteMessage(tool, in, out, "6").Run(); }, true},
        {[&] { CORV_FileCut(tool, in, out, 0, -1).Run(); }, true},
        {[&] { CORV_FileCut(tool, in, out, 5000, 20000).Run(); }, true},
        {[&] { tool.ChannelCut(in.c_str(), out.c_str(), 1, 60000, true, 0, -1); }, false},
    };
    for (const auto& rewrite : rewrites) {
        bool written = false;
        try {
            rewrite.run();
            written = true;
        } catch (const ORV_BaseException&) {
        }
        if (written) {
            try {
                readBack(out, rewrite.anyKind);
            } catch (const ORV_BaseException&) {
                std::abort();
            }
        }
    }
    std::ostringstream report;
    try {
        tool.RTPSequenceCheck(in.c_str(), 60012, report, 0);
    } catch (const ORV_BaseException&) {
    }
    return 0;
}
