/*
 * Makes speech for the audio tests with external programs, moves raw samples between files and
 * memory, and measures levels in them. The tone measures assume 48000 samples a second. Levels are
 * in dB relative to a sample value of 1, not to full scale, so loud signals give positive numbers.
 */
#include "TestSpeech.h"

#include <algorithm>
#include <cmath>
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
    // Resamples and mixes down whatever format espeak-ng wrote, and strips the header. The
    // intermediate .wav stays beside the result, and -y lets a second run overwrite the old output
    // without asking.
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
    // An odd last byte, half a sample, is dropped.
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

double EnergyDb(const std::vector<short>& samples, std::size_t from, std::size_t to)
{
    // The tiny start value keeps the logarithm finite for pure silence. The sum is divided by the
    // length asked for, so a range running past the end counts the absent samples as silence.
    double sum = 1e-9;
    for (std::size_t i = from; i < std::min(to, samples.size()); ++i)
        sum += double(samples[i]) * samples[i];
    return 10 * std::log10(sum / double(std::max<std::size_t>(to - from, 1)));
}

double ToneDb(const std::vector<short>& samples, std::size_t from, std::size_t to, double hz)
{
    to = std::min(to, samples.size());
    // An empty range has no level; -200 lies below the -90 that the 1e-9 floor gives for silence.
    if (from >= to)
        return -200;
    // The Goertzel recurrence needs only the last two states and one factor per frequency: 1000 Hz
    // advances 7.5 degrees a sample, so k is about 1.983.
    const double k = 2 * std::cos(2 * M_PI * hz / 48000);
    double s1 = 0, s2 = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double s0 = samples[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // This is the squared magnitude at hz, which grows with the square of the length, hence the
    // two divisions. A sine of amplitude 1000 comes to about 250000, or 54 dB, which is 3 dB below
    // what EnergyDb gives for it.
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    return 10 * std::log10(power / double(to - from) / double(to - from) + 1e-9);
}

double MedianToneDb(const std::vector<short>& samples, double from, double to, double hz)
{
    const auto at = [](double seconds) { return static_cast<std::size_t>(seconds * 48000); };
    std::vector<double> levels;
    // Each stretch is 4800 samples; a remainder shorter than 100 ms is left out. Stretches beyond
    // the end of the recording enter the median as -200.
    for (double t = from; t + 0.1 <= to; t += 0.1)
        levels.push_back(ToneDb(samples, at(t), at(t + 0.1), hz));
    std::sort(levels.begin(), levels.end());
    // For an even count this takes the upper of the two middle values: with 10 levels, the sixth
    // lowest.
    return levels.empty() ? -200 : levels[levels.size() / 2];
}

}  // namespace orv::testing
