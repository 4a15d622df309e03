// Untrusted recordings played: the header, external header and index checks
// of the player's file open, then one pass of the player thread over the
// records with the seek and the self-pause taken, without a tunnel and
// without the waits of the pacing.
// Input: the bytes of an ".ivc" file.

#include "SessionReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

class InstantReader : public CORV_SessionReader {
public:
    InstantReader() : CORV_SessionReader(nullptr) {}
    ~InstantReader() override { Stop(); }

protected:
    bool waitForStop(long long) override { return false; }
};

struct Sink : IORV_SessionReaderEvents {
    void OnEnd() override { ++ends; }
    void OnExternalData(const char* data, unsigned long length) override
    {
        for (unsigned long i = 0; i < length; ++i)
            sum += static_cast<unsigned char>(data[i]);
    }
    unsigned ends = 0;
    unsigned sum = 0;
};

// The file each input is written to, removed when the process ends.
struct ScratchFile {
    ~ScratchFile() { std::remove(path.c_str()); }
    std::string path = "/tmp/session_player_fuzz." + std::to_string(::getpid()) + ".ivc";
};

const std::string& scratchPath()
{
    static const ScratchFile file;
    return file.path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = scratchPath();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    Sink sink;
    InstantReader reader;
    reader.SetSessionEvents(&sink);
    if (reader.SetFile(path.c_str())) {
        // The first byte picks a seek, taken at the first step of the pass.
        if (size > 0)
            reader.Seek(static_cast<long long>(data[0]) * 1000);
        reader.Run();
        while (reader.IsRunning()) {
            if (reader.IsPaused())
                reader.Pause();
            std::this_thread::yield();
        }
        reader.Stop();
    }
    reader.RemoveEvents();
    return 0;
}
