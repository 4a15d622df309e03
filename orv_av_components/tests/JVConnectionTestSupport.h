// A media session for tests: microphone samples from a generator, no camera
// or screen, the probe's waits shortened, and readers of the message queue.
#pragma once

#include "JVConnection.h"
#include "ThreadCount.h"
#include "TunnelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orv::test {

// Takes every error text waiting in a message queue.
inline std::vector<std::string> QueuedErrors(CORV_Message& messages)
{
    std::vector<std::string> out;
    std::string text;
    while (messages.GetErrorMessage(text))
        out.push_back(text);
    return out;
}

class TestConnection : public CORV_JVConnection {
public:
    // Fills `count` samples starting at absolute sample index `first`.
    using Generator = std::function<void(short* samples, unsigned count, uint64_t first, unsigned rate)>;

    TestConnection() { SetProbeTimeouts(300, 500); }
    ~TestConnection() override { DeInit(); }

    void SetGenerator(Generator generator)
    {
        std::lock_guard guard(m_lock);
        m_generator = std::move(generator);
    }
    // Lets the sender read: sets the audio event as the engine object does
    // while samples wait. Samples come at the pace of a microphone from here.
    void FeedMicrophone()
    {
        {
            std::lock_guard guard(m_lock);
            m_feeding = {};
            m_fed = 0;
        }
        m_audioEvent.Set();
    }
    void StopMicrophone() { m_audioEvent.Reset(); }
    // For a test that runs the sender's passes itself: every read is served
    // at once.
    void ReadAtOnce()
    {
        std::lock_guard guard(m_lock);
        m_atOnce = true;
    }

    bool OnReadAudioSample(short* samples, unsigned count, unsigned, unsigned sampleRate) override
    {
        std::unique_lock guard(m_lock);
        if (!m_generator || sampleRate == 0)
            return false;
        // A frame is there once it has been recorded: the sender paces on
        // the microphone, as with the engine object.
        const auto now = std::chrono::steady_clock::now();
        if (m_feeding == std::chrono::steady_clock::time_point{})
            m_feeding = now;
        m_fed += count;
        const auto due = m_feeding + std::chrono::microseconds(m_fed * 1000000 / sampleRate);
        if (!m_atOnce) {
            guard.unlock();
            std::this_thread::sleep_until(due);
            const auto late = std::chrono::steady_clock::now() - due;
            guard.lock();
            m_latest = std::max(m_latest, late);
            if (late > kLateRead && m_lateReads.size() < m_lateReads.capacity())
                m_lateReads.emplace_back(due, late);
        }
        if (!m_generator)
            return false;
        m_generator(samples, count, m_produced, sampleRate);
        m_produced += count;
        m_rate = sampleRate;
        return true;
    }
    bool OnReadVideoImage(uint8_t**, int*, unsigned, unsigned, int&, int64_t&) override { return false; }
    bool OnReadScreenImage(uint8_t**, int*, unsigned&, unsigned&, unsigned&, unsigned&, unsigned&) override
    {
        return false;
    }

    // How late the sender got its samples at worst: the microphone's pace
    // is this class's, the lateness the sender thread's wake-up.
    std::chrono::milliseconds LatestRead()
    {
        std::lock_guard guard(m_lock);
        return std::chrono::duration_cast<std::chrono::milliseconds>(m_latest);
    }
    // Reads that came later than this are kept (the first kKeptLateReads):
    // when each was due, and how late it came.
    static constexpr std::chrono::milliseconds kLateRead{20};
    static constexpr size_t kKeptLateReads = 256;
    using LateRead = std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::duration>;
    std::vector<LateRead> LateReads()
    {
        std::lock_guard guard(m_lock);
        return m_lateReads;
    }
    // Rate of the last samples read by the sender; 0 before the first.
    unsigned InputRate()
    {
        std::lock_guard guard(m_lock);
        return m_rate;
    }

    std::vector<std::string> Logs()
    {
        std::vector<std::string> out;
        std::string text;
        while (Messages().GetLogMessage(text))
            out.push_back(text);
        return out;
    }
    std::vector<std::string> Errors() { return QueuedErrors(Messages()); }
    void Set(const std::string& properties) { EXPECT_EQ(SetProperties(properties.c_str()), 0) << properties; }

private:
    std::mutex m_lock;
    Generator m_generator;
    uint64_t m_produced = 0;
    // Since FeedMicrophone: when it was called, and the samples read since.
    std::chrono::steady_clock::time_point m_feeding{};
    uint64_t m_fed = 0;
    bool m_atOnce = false;
    unsigned m_rate = 0;
    std::chrono::steady_clock::duration m_latest{};
    // Reserved whole: the sender's reads never allocate.
    std::vector<LateRead> m_lateReads = [] {
        std::vector<LateRead> v;
        v.reserve(kKeptLateReads);
        return v;
    }();
};

// Power of one frequency in a block (Goertzel).
inline double Power(const std::vector<short>& s, unsigned rate, double hz)
{
    const double coeff = 2 * std::cos(2 * std::numbers::pi * hz / rate);
    double s1 = 0;
    double s2 = 0;
    for (short x : s) {
        const double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// The strongest frequency between 100 Hz and 4 kHz, to 0.1 Hz.
inline double PeakFrequency(const std::vector<short>& s, unsigned rate)
{
    auto best = [&](double lo, double hi, double step) {
        double at = lo;
        double power = -1;
        for (double f = lo; f <= hi; f += step) {
            const double p = Power(s, rate, f);
            if (p > power) {
                power = p;
                at = f;
            }
        }
        return at;
    };
    const double coarse = best(100, std::min(4000.0, rate / 2.0 - 100), 5);
    return best(coarse - 5, coarse + 5, 0.1);
}

// An RTP base port: even, as RTP wants, and free a moment ago (with the
// three ports above it, likely).
inline unsigned short RtpPort() { return static_cast<unsigned short>(FreeTcpPort() & ~3u); }

inline std::string Joined(const std::vector<std::string>& texts)
{
    std::string out;
    for (const auto& t : texts)
        out += t + "|";
    return out;
}

inline bool Contains(const std::vector<std::string>& texts, const std::string& needle)
{
    for (const auto& t : texts)
        if (t.find(needle) != std::string::npos)
            return true;
    return false;
}

} // namespace orv::test
