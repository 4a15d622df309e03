// A made-up meeting recorded the way the tunnel records a real one: the
// server's conference messages first, then the RTP packets of every
// participant's camera and microphone (and of a shared screen) on the
// conference ports, all written through the recording writer at the pace
// they would travel.
//
// What the pictures and tones carry, so that tests can find them again:
// - Participant k (0-based, channel k + 1) sends its camera on port
//   base + 10 (k + 1) and its microphone on that port + 2; the shared screen
//   travels on base + 4.
// - A camera picture is filled with the participant's colour (ColourOf) and
//   carries its frame number in its top band: kCounterBits blocks side by
//   side, most significant bit first, white for 1 and black for 0.
// - The conference announces the picture size of the options, odd sizes
//   included; the cameras encode at that size rounded up to a multiple of 8
//   (CodedSize), the smallest the video encoders take, and receivers scale.
// - A microphone sends a sine tone of ToneOf(k) Hz. With shortAudio its
//   80 ms Opus packets hold only the first 60 ms of their period (the last
//   20 ms frame is left out, as by a sender that drops a frame it cannot
//   join to the others) while their timestamps still move on 80 ms.
// - The shared screen shows a grey gradient with a white square that moves.
// - During a marker (Options::markersMs) every picture is white and every
//   tone silent for kMarkerMs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ivc_sample {

struct Options {
    std::string output;
    unsigned participants = 3;    // 1 to 20
    unsigned durationMs = 10000;
    unsigned width = 352;
    unsigned height = 288;
    unsigned fps = 20;
    unsigned videoCodec = 6;      // VP8
    unsigned videoKbps = 350;     // the conference's video rate
    unsigned audioCodec = 5;      // Opus
    unsigned audioKbps = 0;       // the rate Opus is announced with; 0: 24
    bool shortAudio = false;      // every Opus packet one 20 ms frame short of its period
    bool noAudio = false;         // no microphone sends
    unsigned basePort = 60000;
    bool screen = false;          // the first participant (kScreenSharer) shares a screen
    bool watermarks = true;       // the participants' and the conference's watermarks
    unsigned screenWidth = 1280;
    unsigned screenHeight = 720;
    unsigned screenFps = 5;
    unsigned messages = ~0u;      // conference messages written (all by default)
    uint16_t firstSequence = 0;   // a value near 65535 makes every stream wrap
    unsigned gapAtMs = 0;         // 0: none; else 3 s without media from then
    // 0: none; else the writer stalls for stallMs at the end of every
    // stallEveryMs and then writes what waited in one burst, as a recorder on
    // a loaded machine does (the RTP timestamps keep the media's own times).
    unsigned stallEveryMs = 0;
    unsigned stallMs = 0;
    // Markers: from each of these times (ms) for kMarkerMs every camera and
    // screen picture is white and every microphone sends silence, so that
    // tests can find where pictures and sound land.
    std::vector<unsigned> markersMs;
    unsigned muteAtMs = 0;        // 0: none; else every microphone sends nothing
    unsigned muteMs = 0;          // for this long from muteAtMs on
    bool camerasOff = false;      // no camera sends
    bool desktopScreen = false;   // the screen travels on the desktop port (base - 4)
    unsigned screenFromMs = 0;    // the screen is shared from here ...
    unsigned screenUntilMs = ~0u; // ... up to here,
    unsigned screenOffAtMs = 0;   // but paused from here (0: no pause)
    unsigned screenOffMs = 0;     // for this long
    bool leaveOpen = false;       // never close the recording
    unsigned truncatePercent = 0; // 0: none; else cut the file there, inside a record
};

// The conference's participant names, in channel order.
std::string NameOf(unsigned participant);
// The camera colour of a participant as RGB.
unsigned CodedSize(unsigned conferenceSize);
void ColourOf(unsigned participant, unsigned char rgb[3]);
unsigned ToneOf(unsigned participant);
// The watermark text the participant list gives a participant.
std::string WatermarkOf(unsigned participant);

constexpr unsigned kScreenSharer = 0;
constexpr const char* kConferenceWatermark = "Sample meeting - not for distribution";

constexpr unsigned kCounterBits = 16;
constexpr unsigned kGapMs = 3000;
constexpr unsigned kMarkerMs = 200;

// The framed conference messages a recorder writes when it starts, in order:
// the log-in reply, the configuration reply (the conference's media: channels,
// codecs, picture size and rate, base port), the participant list (ids,
// channel k + 1, names, watermarks), one presence message per participant
// putting it on its active channel k + 1, the screen-sharing command "started
// by kScreenSharer" when a screen is shared, and the conference watermark.
std::vector<std::string> ConferenceMessages(const Options& options);

// Makes the recording; false with a text on failure.
bool Record(const Options& options, std::string& error);

// Cuts a closed recording inside the record that holds `percent` of its
// length, so that it ends in a partial record.
bool Truncate(const std::string& path, unsigned percent, std::string& error);

} // namespace ivc_sample
