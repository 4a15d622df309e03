// Movies for the movie tests, made by FFmpeg once per build folder (every
// test runs in a process of its own): a 25 frames-per-second test picture
// with a 1 kHz tone at 44.1 kHz, as AAC in MP4 ("aac.mp4"), MP3 alone
// ("tone.mp3") and Vorbis in WebM ("vorbis.webm").
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

namespace orv::test {

// The movie's path; empty when FFmpeg could not make it.
inline std::string TestMovie(const std::string& name, int seconds)
{
    const char* binary = std::getenv("ORV_BINARY_DIR");
    const std::filesystem::path cache = std::filesystem::path(binary ? binary : "/tmp") / "test-movies";
    std::filesystem::create_directories(cache);
    const std::filesystem::path movie = cache / (std::to_string(seconds) + "s-" + name);
    if (std::filesystem::exists(movie))
        return movie.string();
    const std::string duration = " -t " + std::to_string(seconds);
    const std::string tone = " -f lavfi -i sine=frequency=1000:sample_rate=44100";
    const std::string picture = " -f lavfi -i testsrc2=size=320x240:rate=25";
    std::string arguments;
    if (name == "aac.mp4")
        arguments = picture + tone + duration + " -c:v libx264 -pix_fmt yuv420p -c:a aac";
    else if (name == "tone.mp3")
        arguments = tone + duration + " -c:a libmp3lame";
    else if (name == "vorbis.webm")
        arguments = picture + tone + duration + " -c:v libvpx -c:a libvorbis";
    else
        return {};
    // Made beside the cache and renamed: parallel tests never see half a file.
    const std::string part = movie.string() + "." + std::to_string(getpid()) + movie.extension().string();
    const std::string command = "ffmpeg -loglevel error -y" + arguments + " '" + part + "'";
    if (std::system(command.c_str()) != 0)
        return {};
    std::filesystem::rename(part, movie);
    return movie.string();
}

// Breaks in a tone of `period` samples (a 1 kHz tone at 48 kHz: 48): upward
// zero crossings whose distance is not the period, give or take a sample,
// leaving out `margin` samples at each end (the codecs' own start and tail).
// Samples lost or repeated inside the tone show here; a whole number of
// periods never does.
inline int ToneBreaks(const std::vector<short>& s, int period, size_t margin)
{
    int breaks = 0;
    long long last = -1;
    for (size_t i = std::max<size_t>(margin, 1); i + margin < s.size(); ++i) {
        if (!(s[i - 1] < 0 && s[i] >= 0))
            continue;
        if (last >= 0 && std::abs(static_cast<long long>(i) - last - period) > 1)
            ++breaks;
        last = static_cast<long long>(i);
    }
    return breaks;
}

} // namespace orv::test
