/*
 * Records audio calls with their times and a coarse loudness curve, and turns them into a text
 * trace that can be read back. Record() fills storage reserved by the constructor, Write() prints
 * the calls and then the delays that EchoDelays() finds by comparing the two curves, and Read()
 * parses the same format into ORV_AECTraceData. Curve 0 takes render and skip calls, curve 1
 * capture calls. Nothing here locks, so a caller must not record while another thread writes.
 */
#include "AECTrace.h"

#include "EnvelopeLag.h"
#include "WebRTCAEC.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

constexpr int64_t kBinsPerSecond = CORV_WebRTCAEC::kSampleRate / ORV_AECTrace::kEnvelopeFrames;

}  // namespace

ORV_AECTrace::ORV_AECTrace(size_t calls, size_t seconds)
{
    calls_.reserve(calls);
    for (auto& e : envelope_)
        e.reserve(seconds * static_cast<size_t>(kBinsPerSecond));
}

void ORV_AECTrace::Record(ORV_AECTraceCall::Kind kind, const int16_t* samples, size_t frames, size_t channels,
                          int64_t heardUs)
{
    // A full list drops the call instead of growing, so recording does not allocate. The count
    // goes into the header, where a reader can see that the trace is incomplete.
    if (calls_.size() == calls_.capacity()) {
        ++missed_;
        return;
    }
    const bool skip = kind == ORV_AECTraceCall::skip;
    calls_.push_back({kind, static_cast<uint32_t>(frames), CORV_WebRTCAEC::NowUs(),
                      skip ? CORV_WebRTCAEC::kUnknownTime : heardUs});
    // A skip counts as render: its frames add silence to that curve, so later render sound keeps
    // its place in time.
    const int k = kind == ORV_AECTraceCall::capture ? 1 : 0;
    channels = std::max<size_t>(channels, 1);
    if (!skip)
        channels_[k] = static_cast<unsigned>(channels);
    std::vector<float>& envelope = envelope_[k];
    for (size_t i = 0; i < frames && (samples || skip); ++i) {
        float mixed = 0;
        for (size_t c = 0; c < channels && !skip; ++c)
            mixed += static_cast<float>(samples[i * channels + c]);
        partial_[k] += std::fabs(mixed) / static_cast<float>(channels);
        // The frame count and the partial sum live on between calls, so a bin may span several
        // calls of any length.
        if (++frames_[k] % static_cast<int64_t>(kEnvelopeFrames) == 0) {
            if (envelope.size() < envelope.capacity())
                envelope.push_back(partial_[k]);
            partial_[k] = 0;
        }
    }
}

std::vector<ORV_AECTraceDelay> ORV_AECTrace::EchoDelays(int32_t mostMs) const
{
    const std::vector<float>& far = envelope_[0];
    const std::vector<float>& capture = envelope_[1];
    std::vector<ORV_AECTraceDelay> delays;
    // The limit in bins: at 100 bins a second, 500 ms would be 50.
    const int64_t most = mostMs * kBinsPerSecond / 1000;
    // One estimate for each second of capture; a last piece shorter than half a second is left
    // out.
    for (int64_t from = 0; from + kBinsPerSecond / 2 <= static_cast<int64_t>(capture.size()); from += kBinsPerSecond) {
        double score = 0;
        const double lag =
            ORV_EnvelopeBestLag([&](int64_t i) { return far[static_cast<size_t>(i)]; },
                                {0, static_cast<int64_t>(far.size())},
                                [&](int64_t i) { return capture[static_cast<size_t>(i)]; },
                                {0, static_cast<int64_t>(capture.size())}, from, from + kBinsPerSecond, -most, most,
                                kBinsPerSecond / 4, score);
        if (score < kLeastEnvelopeCorrelation)
            continue;
        const auto frames = static_cast<int64_t>(std::llround(lag * static_cast<double>(kEnvelopeFrames)));
        // A change of up to two bins counts as the same delay, so only real jumps add an entry.
        if (!delays.empty() && std::llabs(frames - delays.back().delayFrames) <= 2 * static_cast<int64_t>(kEnvelopeFrames))
            continue;
        // The first delay found is taken to hold from frame 0, even if the seconds before it gave
        // no clear match.
        delays.push_back({delays.empty() ? 0 : from * static_cast<int64_t>(kEnvelopeFrames), frames});
    }
    return delays;
}

bool ORV_AECTrace::Write(const std::string& path) const
{
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file)
        return false;
    std::fprintf(file, "orv-aec-trace 1 render-channels=%u capture-channels=%u rate=%d missed=%lld\n",
                 channels_[0], channels_[1], CORV_WebRTCAEC::kSampleRate, static_cast<long long>(missed_));
    int64_t before = 0;
    for (const ORV_AECTraceCall& c : calls_) {
        // Indexed by the kind, so the order must follow the values of ORV_AECTraceCall::Kind.
        static constexpr char kKinds[] = {'R', 'C', 'S'};
        // Times are stored as differences: calls at 1000000 and 1010000 us give 1000000 and 10000.
        // The heard time is relative to its own call, so 1030000 for the second call is written as
        // 20000.
        std::fprintf(file, "%c %lld %u", kKinds[c.kind], static_cast<long long>(c.callUs - before), c.frames);
        if (c.kind == ORV_AECTraceCall::skip)
            std::fprintf(file, "\n");
        else if (c.heardUs == CORV_WebRTCAEC::kUnknownTime)
            std::fprintf(file, " -\n");
        else
            std::fprintf(file, " %lld\n", static_cast<long long>(c.heardUs - c.callUs));
        before = c.callUs;
    }
    for (const ORV_AECTraceDelay& d : EchoDelays())
        std::fprintf(file, "D %lld %lld\n", static_cast<long long>(d.captureFrame), static_cast<long long>(d.delayFrames));
    // Buffered output may fail only when it is flushed, so the result of closing counts too.
    return std::fclose(file) == 0;
}

// Returns the path written, or an empty string both when no folder is set and when writing failed.
// The folder must exist, since fopen() does not create it.
std::string ORV_AECTrace::WriteIfAsked(const std::string& name) const
{
    const char* dir = std::getenv("ORV_AEC_TRACE_DIR");
    if (!dir || !*dir)
        return {};
    const std::string path = std::string(dir) + "/" + name + ".trace";
    return Write(path) ? path : std::string();
}

// If the file cannot be opened or has another version, data is left untouched; after a later
// failure it holds what was read up to the bad line.
bool ORV_AECTrace::Read(const std::string& path, ORV_AECTraceData& data, std::string* why)
{
    const auto fail = [&](const std::string& text) {
        if (why)
            *why = path + ": " + text;
        return false;
    };
    std::ifstream in(path);
    if (!in)
        return fail("cannot be read");
    std::string line;
    // The space after the 1 matters: without it, a version 10 would match too.
    if (!std::getline(in, line) || line.rfind("orv-aec-trace 1 ", 0) != 0)
        return fail("not a trace of this version");
    data = {};
    long long missed = 0;
    // The rate is skipped by %*d and not counted, hence three values.
    if (std::sscanf(line.c_str(), "orv-aec-trace 1 render-channels=%u capture-channels=%u rate=%*d missed=%lld",
                    &data.renderChannels, &data.captureChannels, &missed) != 3)
        return fail("a header without its channels");
    data.missed = missed;
    int64_t before = 0;
    for (int number = 2; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        char kind = 0;
        fields >> kind;
        if (kind == 'R' || kind == 'C') {
            long long delta = 0;
            unsigned frames = 0;
            std::string heard;
            if (!(fields >> delta >> frames >> heard))
                return fail("line " + std::to_string(number) + " is not a call");
            ORV_AECTraceCall call;
            call.kind = kind == 'R' ? ORV_AECTraceCall::render : ORV_AECTraceCall::capture;
            call.frames = frames;
            call.callUs = before + delta;
            call.heardUs = heard == "-" ? CORV_WebRTCAEC::kUnknownTime : call.callUs + std::atoll(heard.c_str());
            // Skips move this base time as well, just as in Write(); delay lines do not.
            before = call.callUs;
            data.calls.push_back(call);
        } else if (kind == 'S') {
            long long delta = 0;
            unsigned frames = 0;
            if (!(fields >> delta >> frames))
                return fail("line " + std::to_string(number) + " is not a skip");
            ORV_AECTraceCall call;
            call.kind = ORV_AECTraceCall::skip;
            call.frames = frames;
            call.callUs = before + delta;
            call.heardUs = CORV_WebRTCAEC::kUnknownTime;
            before = call.callUs;
            data.calls.push_back(call);
        } else if (kind == 'D') {
            long long from = 0, delay = 0;
            if (!(fields >> from >> delay))
                return fail("line " + std::to_string(number) + " is not a delay");
            data.delays.push_back({from, delay});
        } else {
            return fail("line " + std::to_string(number) + " is of no known kind");
        }
    }
    return true;
}
