// Movie files from the user: the input is written to a file, opened and read
// to its end in every target format the sender accepts.
#include "MovieReader.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {
// The fuzzer pulls its packets through GetNextPacket, so these callbacks drop whatever they are
// given.
class NoEvents : public IMovieReaderEvents {
public:
    void OnVideoData(unsigned char*, unsigned) override {}
    bool OnAudioData(unsigned char*, unsigned) override { return true; }
    void OnEnd() override {}
    void OnError(const char*) override {}
    bool GetMovieSenderLoop() override { return false; }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The process id keeps parallel fuzzers off each other's file. Within one process the name
    // stays the same, and opening with "wb" truncates, so a short input keeps no tail of a longer
    // one.
    static const std::string path = "/tmp/movie_reader_fuzz_" + std::to_string(getpid()) + ".bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    NoEvents events;
    // The last byte picks the format and also stays in the file: 5 gives index 2, hence format 8.
    const int format = size ? int(data[size - 1] % 3) : 0; // 0 -> 4, 1 -> 1, 2 -> 8
    const int ids[] = {4, 1, 8};
    CORV_MovieReader reader(&events);
    reader.setVideoTargetFormat(ids[format]);
    reader.setAudioTargetChannels(1);
    reader.SetTargetSize(33, 17);
    reader.SetAudioTargetRate(48000);
    if (reader.SetFile(path.c_str()) != 0)
        return 0;
    std::vector<unsigned char> buffer(64 * 1024);
    for (int i = 0; i < 2000; ++i) {
        // Set afresh on each pass, so a length changed by the call cannot shrink the room offered
        // to the next one.
        unsigned length = unsigned(buffer.size());
        long long timestamp = 0;
        bool isVideo = false;
        const int result = reader.GetNextPacket(buffer.data(), length, timestamp, isVideo);
        if (result == CORV_MovieReader::kEndOfFile || result < 0)
            break;
    }
    return 0;
}
