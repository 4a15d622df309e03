// The video sender's frame-rate limiter and pacing modes, on a simulated
// clock.

#include "JVVideoPacing.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kSlow = 0x80000000u;

// Frames admitted in [from, to) of a camera delivering one every `step` ms.
int Admitted(CORV_JVVideoPacing& p, long long from, long long to, long long step, long long start = 10000) {
    int n = 0;
    for (long long t = start; t < start + to; t += step) {
        long long sleep = 0;
        if (p.Admit(t, sleep)) {
            p.FrameSent(t, 1000, true);
            if (t >= start + from)
                ++n;
        }
    }
    return n;
}

TEST(VideoPacing, LimiterHalvesADoubleRateCamera) {
    CORV_JVVideoPacing p;
    p.Configure(15, 0);
    const int n = Admitted(p, 2000, 4000, 33);
    EXPECT_GE(n, 27);
    EXPECT_LE(n, 32);
}

// A source at the configured rate, with the jitter of a real clock, loses
// no frame; one a fifth faster is brought down to the rate.
TEST(VideoPacing, LimiterPassesASourceAtTheConfiguredRate) {
    for (const long long jitter : {0, 3}) {
        CORV_JVVideoPacing p;
        p.Configure(25, 0);
        int admitted = 0;
        for (long long i = 0; i < 250; ++i) {
            long long sleep = 0;
            const long long t = 10000 + 40 * i + (i % 3 == 1 ? jitter : 0);
            if (p.Admit(t, sleep)) {
                p.FrameSent(t, 1000, true);
                ++admitted;
            }
        }
        EXPECT_EQ(admitted, 250) << "jitter " << jitter;
    }
    CORV_JVVideoPacing p;
    p.Configure(25, 0);
    const int n = Admitted(p, 2000, 4000, 33);
    EXPECT_GE(n, 47);
    EXPECT_LE(n, 52);
}

TEST(VideoPacing, SlowRateSendsOneFrameEveryTwoSeconds) {
    CORV_JVVideoPacing p;
    p.Configure(kSlow | 20, 0);
    long long sleep = 0;
    ASSERT_TRUE(p.Admit(10000, sleep));
    p.FrameSent(10000, 5000, true);
    EXPECT_EQ(p.NextSendTime(), 12000);
    EXPECT_FALSE(p.Admit(10600, sleep));
    EXPECT_EQ(sleep, 500) << "more than 500 ms ahead: the pass sleeps 500 ms";
    EXPECT_FALSE(p.Admit(11800, sleep));
    EXPECT_EQ(sleep, 0);
    EXPECT_TRUE(p.Admit(12000, sleep));
}

TEST(VideoPacing, BytePacingWaitsForTheFrameSize) {
    CORV_JVVideoPacing p;
    p.Configure(20, static_cast<int32_t>(0x80000000u | 500));
    ASSERT_TRUE(p.BytePacing());
    long long sleep = 0;
    ASSERT_TRUE(p.Admit(10000, sleep));
    p.FrameSent(10000, 25000, true);
    EXPECT_EQ(p.NextSendTime(), 10400);
    EXPECT_FALSE(p.Admit(10399, sleep));
    EXPECT_TRUE(p.Admit(10400, sleep));
    // Within one frame interval of the planned time the plan is the base.
    p.FrameSent(10420, 25000, true);
    EXPECT_EQ(p.NextSendTime(), 10800);
}

// Values the configuration accepts but that hold no number.
TEST(VideoPacing, ZeroNumbersFallBack) {
    struct Case {
        uint32_t fps;
        int32_t bitrate;
        unsigned interval;
        bool bytePacing;
        long long nextAfterFrameAt0;
    };
    const Case cases[] = {
        {0, 0, 50, false, 0},                                       // unset: 20 fps
        {0x01000000u, 0, 50, false, 0},                             // high bits only: 20 fps
        {kSlow, 0, 50, false, 2000},                                // slow rate of 0: every 2 s
        {25, static_cast<int32_t>(0x80000000u), 40, false, 0},      // negative bitrate of 0: no pacing
        {25, static_cast<int32_t>(0x80000000u | 1), 40, true, 8000}, // 1 kbit/s: 1000 bytes take 8 s
    };
    for (const Case& c : cases) {
        CORV_JVVideoPacing p;
        p.Configure(c.fps, c.bitrate);
        EXPECT_EQ(p.FrameInterval(), c.interval) << c.fps;
        EXPECT_EQ(p.BytePacing(), c.bytePacing) << c.bitrate;
        long long sleep = 0;
        EXPECT_TRUE(p.Admit(10000, sleep));
        p.FrameSent(10000, 1000, true);
        EXPECT_EQ(p.NextSendTime() == 0 ? 0 : p.NextSendTime() - 10000, c.nextAfterFrameAt0) << c.fps;
    }
}

} // namespace
