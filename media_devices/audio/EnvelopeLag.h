// The echo's delay from the audio itself: both ways' envelopes (the sum of
// |sample| over each millisecond, `kEnvelopeFrames` frames at 48 kHz) are
// cross-correlated, and the lag at which the capture's envelope matches the
// far end's best is the echo's delay, to a fraction of a millisecond. A
// coarse envelope is cheap and does not care about the echo path's colour
// or phase; speech's rises and falls are what it matches.
//
// The envelopes are read through accessors (`far(i)`, `capture(i)`, bin
// numbers counted from each side's first frame), so a recorder's arrays and
// the canceller's fixed rings share one method; bins outside
// [begin, end) are not read. Nothing is allocated.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

constexpr size_t kEnvelopeFrames = 48;  // a bin: 1 ms at 48 kHz
// A second of speech and its echo match far above this; a second of near
// end, silence or noise far below.
constexpr double kLeastEnvelopeCorrelation = 0.6;

struct ORV_EnvelopeSpan {
    int64_t begin = 0;
    int64_t end = 0;
};

// Pearson's correlation of capture bins [from, to) with the far-end bins
// `lag` before them, over the bins both have; -2 when fewer than `least`
// overlap or either is flat.
template <class Far, class Capture>
double ORV_EnvelopeCorrelation(const Far& far, ORV_EnvelopeSpan farSpan, const Capture& capture,
                               ORV_EnvelopeSpan captureSpan, int64_t from, int64_t to, int64_t lag, int64_t least) {
    from = std::max<int64_t>({from, farSpan.begin + lag, captureSpan.begin});
    to = std::min<int64_t>({to, captureSpan.end, farSpan.end + lag});
    const int64_t n = to - from;
    if (n < least || n <= 0) return -2;
    double sc = 0, sf = 0, scc = 0, sff = 0, scf = 0;
    for (int64_t i = from; i < to; ++i) {
        const double c = capture(i);
        const double f = far(i - lag);
        sc += c;
        sf += f;
        scc += c * c;
        sff += f * f;
        scf += c * f;
    }
    const double vc = scc - sc * sc / static_cast<double>(n);
    const double vf = sff - sf * sf / static_cast<double>(n);
    if (vc <= 0 || vf <= 1e-9 * (sff + 1)) return -2;
    return (scf - sc * sf / static_cast<double>(n)) / std::sqrt(vc * vf);
}

// The whole lag in [least, most] (bins) at which capture bins [from, to)
// match the far end best, and its correlation; `best` stays and `score`
// is -2 when none can be judged. A search may go in parts, each starting
// from what the last found.
template <class Far, class Capture>
void ORV_EnvelopePeak(const Far& far, ORV_EnvelopeSpan farSpan, const Capture& capture,
                      ORV_EnvelopeSpan captureSpan, int64_t from, int64_t to, int64_t least, int64_t most,
                      int64_t leastOverlap, int64_t& best, double& score) {
    for (int64_t lag = least; lag <= most; ++lag) {
        const double s = ORV_EnvelopeCorrelation(far, farSpan, capture, captureSpan, from, to, lag, leastOverlap);
        if (s > score) {
            score = s;
            best = lag;
        }
    }
}

// Peak `best` of score `score`, refined between bins from its neighbours
// when both lie in [least, most].
template <class Far, class Capture>
double ORV_EnvelopeRefine(const Far& far, ORV_EnvelopeSpan farSpan, const Capture& capture,
                          ORV_EnvelopeSpan captureSpan, int64_t from, int64_t to, int64_t least, int64_t most,
                          int64_t leastOverlap, int64_t best, double score) {
    double lag = static_cast<double>(best);
    if (best > least && best < most) {
        const double a = ORV_EnvelopeCorrelation(far, farSpan, capture, captureSpan, from, to, best - 1, leastOverlap);
        const double c = ORV_EnvelopeCorrelation(far, farSpan, capture, captureSpan, from, to, best + 1, leastOverlap);
        if (a > -2 && c > -2) {
            const double bend = a - 2 * score + c;
            if (bend < 0) lag += std::clamp(0.5 * (a - c) / bend, -0.5, 0.5);
        }
    }
    return lag;
}

// The lag in [least, most] (bins) at which capture bins [from, to) match
// the far end best, refined between bins; its correlation in `score`.
template <class Far, class Capture>
double ORV_EnvelopeBestLag(const Far& far, ORV_EnvelopeSpan farSpan, const Capture& capture,
                           ORV_EnvelopeSpan captureSpan, int64_t from, int64_t to, int64_t least, int64_t most,
                           int64_t leastOverlap, double& score) {
    int64_t best = least;
    score = -2;
    ORV_EnvelopePeak(far, farSpan, capture, captureSpan, from, to, least, most, leastOverlap, best, score);
    return ORV_EnvelopeRefine(far, farSpan, capture, captureSpan, from, to, least, most, leastOverlap, best, score);
}
