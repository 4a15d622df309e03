#include "TestSpeech.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace orv::testing {

bool WriteSpeech(const std::string& file, std::string* why)
{
    const std::string wav = file + ".wav";
    const std::string speak =
        "espeak-ng -s 150 -w '" + wav +
        "' 'Good morning everyone. Thank you for joining the call today. We will go through the plan for the next "
        "release, then look at the open questions. The echo of the far end must not come back to the people who "
        "speak. Seven people joined at nine, and everyone could hear every word that was said in the room.'";
    const std::string convert = "ffmpeg -v error -y -i '" + wav + "' -ar 48000 -ac 1 -af volume=0.6 -f s16le '" +
                                file + "'";
    if (std::system(speak.c_str()) != 0) {
        if (why)
            *why = "espeak-ng failed (is it on PATH?): " + speak;
        return false;
    }
    if (std::system(convert.c_str()) != 0) {
        if (why)
            *why = "ffmpeg failed (is it on PATH?): " + convert;
        return false;
    }
    return true;
}

std::vector<short> ReadSamples(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<short> samples(bytes.size() / 2);
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

bool WriteSamples(const std::string& file, const std::vector<short>& samples)
{
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    return static_cast<bool>(out);
}

}  // namespace orv::testing
