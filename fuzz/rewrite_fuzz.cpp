// Untrusted recordings through the rewrites of the session tool ("fix"):
// whatever the input, the rewrite either fails with its text or writes a
// recording that the reader takes back whole.
// Input: the bytes of an ".ivc" file.

#include "SessionTool.h"
#include "SessionToolRewrite.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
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
void readBack(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    CORV_SessionRecording reader(nullptr, nullptr);
    ORV_IVCFileHeader header;
    std::streampos position;
    reader.readFileHeader(in, header, position, false);
    std::vector<char> payload;
    ORV_IVCPacket record;
    while (reader.readPacket(in, record, position, payload) != 0 && record.kind != ORV_IVC_INDEX) {
        if (record.kind != ORV_IVC_TUNNEL_PACKET && record.kind != ORV_IVC_EXTERNAL_PACKET &&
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
    std::ofstream(scratch("in"), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    bool written = false;
    try {
        CORV_FileFix(tool, scratch("in"), scratch("out")).Run();
        written = true;
    } catch (const ORV_BaseException&) {
    }
    if (written) {
        try {
            readBack(scratch("out"));
        } catch (const ORV_BaseException&) {
            std::abort();
        }
    }
    return 0;
}
